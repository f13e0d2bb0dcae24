// The artificial ant: its world on a toroidal grid, its fourteen primitives and the grid printer.
#pragma once

#include <cstdint>

#include "kernel.h"

// Directions, in the order of `facing`; turning left adds 1, turning right adds 3 (mod 4).
constexpr int FACING_EAST = 0;
constexpr int FACING_NORTH = 1;
constexpr int FACING_WEST = 2;
constexpr int FACING_SOUTH = 3;

// Cell values of the grids.
constexpr unsigned char CELL_EMPTY = 0;
constexpr unsigned char CELL_FOOD = 1;
constexpr unsigned char CELL_VISITED = 2;
constexpr unsigned char CELL_ANT = 3;  // plus the facing with which the ant entered the cell

// Step in row and in column for each facing.
constexpr int ant_row_step[4] = {0, -1, 0, 1};
constexpr int ant_column_step[4] = {1, 0, -1, 0};

// A coordinate one step from [0, size) brought back onto the torus; a compare instead of a
// division, since every sensor and every move wraps.
inline int ant_wrap(int coordinate, int size) {
    if (coordinate < 0)
        return coordinate + size;
    return coordinate >= size ? coordinate - size : coordinate;
}

struct globaldata {
    int width;               // columns, at least 1
    int height;              // rows, at least 1
    // Both grids hold their rows end to end: row r starts width * r cells after row 0.
    unsigned char **trail;   // height rows of width cells: 0 empty, 1 food; fixed after loading
    int column;              // the ant's column
    int row;                 // the ant's row
    int facing;              // 0 E, 1 N, 2 W, 3 S
    int time_taken;          // actions performed in this evaluation
    int maxtime;             // time budget of one evaluation
    int food_consumed;       // food eaten in this evaluation
    int food_total;          // food cells of the trail
    unsigned char **path;    // working grid: food left, cells left behind, the ant's cell
};

// The calling thread's ant: the run's thread's, or an evaluating worker's own.
extern constinit thread_local globaldata global_g;

globaldata *get_globaldata();
// Puts the ant back at its start on a fresh copy of the trail, before each evaluation.
void reset_ant(globaldata *g);

// Where the ant stood, and when, at the start of one run of its program; its place is its
// cell's offset from row 0 (row * width + column).
struct ant_mark {
    int place;
    int facing;
    int time_taken;
    int food_consumed;  // -1: no mark
};

// Runs the program from its root again and again until the time is used up or all food is
// eaten. An ant back where it stood at an earlier run's start, facing the same way and with
// nothing eaten since, is in a loop: the food left is the same (only eating, and leaving the
// start cell, takes food away, and the ant cannot sense its own cell), so every run repeats
// what it did a loop earlier, rewriting the same marks on the path. Whole turns of the loop
// are skipped, which changes only the time; the last, partial turn runs, since where the time
// runs out decides the marks left on the path. Marks are taken at runs 1, 2, 4, 8, ... after
// each meal, so that finding a loop costs one compare per run and no memory. On a grid one
// cell wide or high the ant does sense its own cell, where the start cell's food lies until the
// ant first leaves it: no mark is taken before then.
//
// The watch is kept apart from the loop so that a loop keeping the ant in registers (the
// compiled programs') asks the same questions: ant_runs_again before each run.
struct ant_loop_watch {
    ant_mark mark;
    int runs_since_mark;
    int runs_between_marks;
    bool senses_own_cell;
};

inline ant_loop_watch ant_watch(const globaldata *g) {
    return {{0, 0, 0, -1}, 0, 1, g->width == 1 || g->height == 1};
}

// The ant as the loop watch sees it, and its world's limits.
struct ant_at_run {
    int time_taken;
    int place;
    int facing;
    int food_consumed;
    int maxtime;
    int food_total;
};

// Whether the program runs again, for the ant `a` on the path whose first cell is `path_cells`;
// the time moves on past the whole turns of a loop found.
inline bool ant_runs_again(ant_loop_watch *w, ant_at_run *a, const unsigned char *path_cells) {
    if (a->time_taken >= a->maxtime || a->food_consumed >= a->food_total)
        return false;
    if (a->food_consumed == w->mark.food_consumed && a->place == w->mark.place &&
        a->facing == w->mark.facing) {
        const int turn = a->time_taken - w->mark.time_taken;
        const int left = a->maxtime - a->time_taken;
        if (turn > 0)
            a->time_taken += left - left % turn;
        w->mark.food_consumed = -1;
        if (a->time_taken >= a->maxtime)
            return false;
    } else if (w->senses_own_cell && path_cells[0] == CELL_FOOD) {
        // the start cell's food still in sight: no mark yet
    } else if (a->food_consumed != w->mark.food_consumed ||
               ++w->runs_since_mark == w->runs_between_marks) {
        w->runs_between_marks =
            a->food_consumed != w->mark.food_consumed ? 1 : 2 * w->runs_between_marks;
        w->runs_since_mark = 0;
        w->mark = ant_mark{a->place, a->facing, a->time_taken, a->food_consumed};
    }
    return true;
}

template <typename Program>
void run_ant(globaldata *g, Program run_program) {
    ant_loop_watch watch = ant_watch(g);
    for (;;) {
        ant_at_run a = {g->time_taken,    g->row * g->width + g->column, g->facing,
                        g->food_consumed, g->maxtime,                   g->food_total};
        const bool again = ant_runs_again(&watch, &a, g->path[0]);
        g->time_taken = a.time_taken;
        if (!again)
            return;
        run_program();
    }
}

// A program compiled for the ant: the tree as a short array of operations that one loop runs
// with the ant's state in registers, no call per node. Progns become sequences, an "if" a test
// and a jump, and a condition, which only senses, a truth table over the four sensors.
// The actions come in runs: a move, a move with the turns made just before it, or turns alone
// where no move follows them before a test or a join. `direction` holds the number of turns (at
// most ANT_TURNS_AT_ONCE) and, above ANT_TURN_SHIFT, their sum in quarter turns left; bit j of
// `table` is set when the j-th of them, counted back from the last (0), turns left.
constexpr uint8_t ANT_OP_MOVE = 0;
constexpr uint8_t ANT_OP_TURNED_MOVE = 1;
constexpr uint8_t ANT_OP_TURNS = 2;
// An action that closes a branch, followed by a jump to target or by the program's end: the
// action's code plus one of these. The jump or end is written after it all the same, for the
// branches written later that go on there.
constexpr uint8_t ANT_OP_THEN_JUMP = 3;
constexpr uint8_t ANT_OP_THEN_END = 6;
constexpr uint8_t ANT_OP_UNLESS_FOOD = 9;      // go to target when no food lies in direction
constexpr uint8_t ANT_OP_UNLESS_NO_FOOD = 10;  // go to target when food lies in direction
constexpr uint8_t ANT_OP_UNLESS_TABLE = 11;    // go to target when the table gives false
constexpr uint8_t ANT_OP_JUMP = 12;
constexpr uint8_t ANT_OP_END = 13;
// The three tests while their branch not in line is not written yet: its first cell is the
// target. Which branch of an "if" is in line (falls through) is the compiler's choice.
constexpr uint8_t ANT_OP_LATER = 5;
constexpr uint8_t ANT_OP_UNLESS_FOOD_LATER = ANT_OP_UNLESS_FOOD + ANT_OP_LATER;
constexpr uint8_t ANT_OP_UNLESS_NO_FOOD_LATER = ANT_OP_UNLESS_NO_FOOD + ANT_OP_LATER;
constexpr uint8_t ANT_OP_UNLESS_TABLE_LATER = ANT_OP_UNLESS_TABLE + ANT_OP_LATER;
// Any of the six tests while the program has not yet taken its branch in line: the test's code
// plus this. The first pass that way takes it off, so that what the evaluation never reached is
// known when it ends.
constexpr uint8_t ANT_OP_UNTAKEN = 8;
constexpr int ANT_TURNS_AT_ONCE = 15;
constexpr int ANT_TURN_SHIFT = 4;

// Bit k of a sensing index is the food in direction facing + k: ahead, left, behind, right.
constexpr int ANT_SENSORS = 4;

struct ant_op {
    uint8_t code;       // ANT_OP_*
    uint8_t direction;  // quarter turns from facing, for a one-sensor test; turns, for an action
    uint16_t table;     // bit i: the condition's value at sensing index i; left turns, for an action
    int32_t target;     // operation to go on with, for a jump or a failed test
};

// Compiles the action tree of `cell_count` cells at `cells` into the calling thread's buffer
// and returns its first operation, valid until the thread's next compile; null when the tree
// holds a row other than the ant's own or one out of its type, which only the interpreter runs.
// One branch of each "if" is compiled as it is first taken, so the cells must stay as they are
// while the program runs.
ant_op *compile_ant_program(const tree_node *cells, int cell_count);

// One run of a compiled program from its first operation: exactly what evaluate_tree does to the
// ant and its path, stopping where the time runs out. False, with the time used up, when an
// branch taken for the first time holds a row the compiler does not know: the evaluation
// must start again through the interpreter (the compiled runs called no primitive).
bool run_ant_program(globaldata *g, ant_op *program);

// A whole evaluation's runs of a compiled program, as run_ant runs them; false as
// run_ant_program is.
bool run_ant_compiled(globaldata *g, ant_op *program);

// After the runs of the calling thread's last compiled program: a bit per cell of its tree
// (bit c of reach[c / 8]) set when the runs may have reached the cell, clear for the cells of
// every branch they never took (a branch never written, a branch in line never entered, the
// branch of a condition decided as the tree was compiled). The time running out is not
// followed: what comes after its last action is marked reached.
void mark_ant_reach(uint8_t *reach);

// The application's rows, in the order "progn4" last; ANT_FUNCTION_ROWS of them.
constexpr int ANT_FUNCTION_ROWS = 14;
extern const function_entry ant_function_table[ANT_FUNCTION_ROWS];

value_type f_if(int tree, argument_slot *frame);
value_type f_food_ahead(int tree, argument_slot *frame);
value_type f_food_behind(int tree, argument_slot *frame);
value_type f_food_left(int tree, argument_slot *frame);
value_type f_food_right(int tree, argument_slot *frame);
value_type f_and(int tree, argument_slot *frame);
value_type f_or(int tree, argument_slot *frame);
value_type f_not(int tree, argument_slot *frame);
value_type f_progn2(int tree, argument_slot *frame);
value_type f_progn3(int tree, argument_slot *frame);
value_type f_progn4(int tree, argument_slot *frame);
value_type f_move(int tree, argument_slot *frame);
value_type f_right(int tree, argument_slot *frame);
value_type f_left(int tree, argument_slot *frame);

// Prints a grid (trail or path) on a stream at detail 50, one line per row.
void app_print_trail(int stream, unsigned char **grid, int width, int height);
