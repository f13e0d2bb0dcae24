// The ant's primitives and its function table.
//
// Parameters read here: none (the time budget lives in global_g, set by app_initialize).
#include <cstddef>

#include "ant.h"

// Each evaluating thread has an ant of its own.
constinit thread_local globaldata global_g{};

globaldata *get_globaldata() { return &global_g; }

static int time_used_up(const globaldata *g) { return g->time_taken >= g->maxtime; }

// A cell of the path, found from row 0 since the rows lie end to end.
static unsigned char *path_cell(unsigned char **path, int width, int row, int column) {
    return path[0] + static_cast<ptrdiff_t>(row) * width + column;
}

// The cell of path next to the ant in direction (facing + turn) mod 4, wrapping at the edges.
static int neighbour_holds_food(const globaldata *g, int turn) {
    const int direction = (g->facing + turn) & 3;
    const int r = ant_wrap(g->row + ant_row_step[direction], g->height);
    const int c = ant_wrap(g->column + ant_column_step[direction], g->width);
    return *path_cell(g->path, g->width, r, c) == CELL_FOOD ? 1 : 0;
}

static value_type sense(int turn) {
    const globaldata *g = get_globaldata();
    if (time_used_up(g))
        return 0;
    return neighbour_holds_food(g, turn);
}

value_type f_food_ahead(int, argument_slot *) { return sense(0); }
value_type f_food_left(int, argument_slot *) { return sense(1); }
value_type f_food_behind(int, argument_slot *) { return sense(2); }
value_type f_food_right(int, argument_slot *) { return sense(3); }

// One cell forward: the cell left behind is marked, food in the new cell is eaten, and the new
// cell shows the direction the ant entered it with. Costs one unit of time. The ant's state is
// read into locals first: stores into the grid's bytes could alias anything, so the record
// would otherwise be read again after each of them.
value_type f_move(int, argument_slot *) {
    globaldata *g = get_globaldata();
    const int time = g->time_taken;
    if (time >= g->maxtime)
        return 0;
    const int facing = g->facing;
    const int row = g->row;
    const int column = g->column;
    const int width = g->width;
    const int new_row = ant_wrap(row + ant_row_step[facing], g->height);
    const int new_column = ant_wrap(column + ant_column_step[facing], width);
    unsigned char **const path = g->path;
    int food = g->food_consumed;
    g->time_taken = time + 1;
    g->row = new_row;
    g->column = new_column;
    *path_cell(path, width, row, column) = CELL_VISITED;
    // Read after the mark: on a one-cell-wide trail the ant steps back onto the same cell.
    unsigned char *const to = path_cell(path, width, new_row, new_column);
    food += *to == CELL_FOOD ? 1 : 0;
    g->food_consumed = food;
    *to = static_cast<unsigned char>(CELL_ANT + facing);
    return 0;
}

// Turns cost one unit of time and leave the cell's letter as it was.
static value_type turn(int quarter_turns) {
    globaldata *g = get_globaldata();
    if (time_used_up(g))
        return 0;
    ++g->time_taken;
    g->facing = (g->facing + quarter_turns) & 3;
    return 0;
}

value_type f_left(int, argument_slot *) { return turn(1); }
value_type f_right(int, argument_slot *) { return turn(3); }

// Lazy conditional: runs exactly one branch, and nothing once the time is used up.
value_type f_if(int tree, argument_slot *frame) {
    if (time_used_up(get_globaldata()))
        return 0;
    if (evaluate_tree(frame[0].subtree, tree))
        evaluate_tree(frame[1].subtree, tree);
    else
        evaluate_tree(frame[2].subtree, tree);
    return 0;
}

value_type f_and(int, argument_slot *frame) { return frame[0].value && frame[1].value ? 1 : 0; }
value_type f_or(int, argument_slot *frame) { return frame[0].value || frame[1].value ? 1 : 0; }
value_type f_not(int, argument_slot *frame) { return frame[0].value ? 0 : 1; }

// The kernel has already run the action arguments in order.
value_type f_progn2(int, argument_slot *) { return 0; }
value_type f_progn3(int, argument_slot *) { return 0; }
value_type f_progn4(int, argument_slot *) { return 0; }

// Types: 0 action, 1 boolean. "progn4" stands last so the set can be built from the first 13.
const function_entry ant_function_table[ANT_FUNCTION_ROWS] = {
    // one row per primitive: code, no constants, arity, name, kind, no eval tree, types
    {.code = f_if,          .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 3, .name = "if",          .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {1, 0, 0, 0}},
    {.code = f_food_ahead,  .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-ahead",  .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {0, 0, 0, 0}},
    {.code = f_food_behind, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-behind", .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {0, 0, 0, 0}},
    {.code = f_food_left,   .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-left",   .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {0, 0, 0, 0}},
    {.code = f_food_right,  .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-right",  .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {0, 0, 0, 0}},
    {.code = f_and,         .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "and",         .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {1, 1, 0, 0}},
    {.code = f_or,          .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "or",          .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {1, 1, 0, 0}},
    {.code = f_not,         .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 1, .name = "not",         .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {1, 0, 0, 0}},
    {.code = f_progn2,      .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "progn2",      .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_progn3,      .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 3, .name = "progn3",      .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_move,        .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "move",        .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_right,       .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "right",       .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_left,        .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "left",        .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_progn4,      .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 4, .name = "progn4",      .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
};
