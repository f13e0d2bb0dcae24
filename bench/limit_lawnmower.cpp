// ravex-limit-lawnmower: a fixed program of the lawnmower with both subroutines, evaluated as a
// run evaluates it (app_eval_fitness of lawnmower/app.cpp: the mower started on a fresh 8 by 8
// lawn, the program recorded and its record run once), through the application's interpreter
// path, and as the same program written by hand in C++ moving a mower of its own by the same
// rules. The ratios to the hand-written time are how far each is from the hand-written program.
//
// usage: ravex-limit-lawnmower [evaluations per repetition, default 200000]
#include <cstdio>

#include "app.h"
#include "kernel.h"
#include "lawnmower.h"
#include "limit.h"

// ADF0 mows three squares and turns left; ADF1 frogs by its argument, then runs ADF0 twice;
// MAIN calls ADF1 three times.
static const char *const PROGRAMS[3] = {
    "(progn2 (adf1 adf0) (progn2 (adf1 (v8a adf0 adf0)) (adf1 adf0)))",
    "(progn2 (progn2 mow mow) (progn2 mow left))", "(progn2 (frog arg0) (progn2 adf0 adf0))"};

// The default lawn and budgets, and the mower of the hand-written program, by the same rules
// as the application's: north first, a left turn adds one to the heading, a jump goes x
// squares to the right and y ahead on the torus and cuts where it lands.
constexpr int SIDE = 8;
constexpr int BUDGET = 100;
constexpr int AHEAD_COLUMN[4] = {0, -1, 0, 1};
constexpr int AHEAD_ROW[4] = {-1, 0, 1, 0};

struct mower {
    int column, row, heading, moves, turns, mowed;
    unsigned char cut[SIDE * SIDE];
};

static int wrap(int value) { return ((value % SIDE) + SIDE) % SIDE; }
static bool spent(const mower &m) { return m.moves >= BUDGET || m.turns >= BUDGET; }

static void jump(mower &m, int x, int y) {
    if (spent(m)) return;
    const int right = (m.heading + 3) % 4;
    m.column = wrap(m.column + x * AHEAD_COLUMN[right] + y * AHEAD_COLUMN[m.heading]);
    m.row = wrap(m.row + x * AHEAD_ROW[right] + y * AHEAD_ROW[m.heading]);
    ++m.moves;
    unsigned char &square = m.cut[m.row * SIDE + m.column];
    if (!square) {
        square = 1;
        ++m.mowed;
    }
}

static void left(mower &m) {
    if (spent(m)) return;
    m.heading = (m.heading + 1) % 4;
    ++m.turns;
}

// ADF0: three mows and a left turn; its value is <0,0>.
static void adf0(mower &m) {
    jump(m, 0, 1);
    jump(m, 0, 1);
    jump(m, 0, 1);
    left(m);
}

// ADF1 with the vector (x, y): a frog, then ADF0 twice.
static void adf1(mower &m, int x, int y) {
    jump(m, x, y);
    adf0(m);
    adf0(m);
}

// The program by hand, a call of its own as app_eval_fitness is. The arguments run before each
// call: adf0 for <0,0>, and (v8a adf0 adf0) for its two runs and <0,0>.
[[gnu::noinline]] static void hand_written_evaluation(individual *ind) {
    mower m = {.column = SIDE / 2, .row = SIDE / 2, .heading = 0, .moves = 0, .turns = 0,
               .mowed = 0, .cut = {}};
    adf0(m);
    adf1(m, 0, 0);
    adf0(m);
    adf0(m);
    adf1(m, 0, 0);
    adf0(m);
    adf1(m, 0, 0);
    set_fitness(ind, m.mowed, m.mowed, SIDE * SIDE - m.mowed);
}

int main(int argc, char **argv) {
    const int evaluations = evaluations_argument(argc, argv, 200000, 1, "ravex-limit-lawnmower");
    if (evaluations == 0)
        return 2;
    start_kernel();
    if (start_application() != 0)
        return 1;

    stored_tree trees[3];
    store_programs(PROGRAMS, 3, trees);
    individual run = {};
    run.trees = trees;
    individual hand = {};
    const auto by_hand = [](individual *ind) { hand_written_evaluation(ind); };
    if (!score_both("ravex-limit-lawnmower", &run, &hand, by_hand, -1))
        return 1;
    individual interpreted = run;
    interpret_fitness(&interpreted);
    if (!same_scores("ravex-limit-lawnmower", run, interpreted, -1))
        return 1;

    const limit_times times = time_ways(evaluations, &run, &hand, by_hand, interpret_fitness);
    std::printf("lawnmower program: MAIN %s, ADF0 %s, ADF1 %s; %d of %d squares mowed\n",
                PROGRAMS[0], PROGRAMS[1], PROGRAMS[2], run.hits, SIDE * SIDE);
    print_times(times, APPLICATION_LINES);

    free_programs(trees, 3);
    stop_application();
    stop_kernel();
    return 0;
}
