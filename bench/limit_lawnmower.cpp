// ravex-limit-lawnmower: a fixed program of the lawnmower with both subroutines, evaluated as a
// run evaluates it (app_eval_fitness of lawnmower/app.cpp: the mower started on a fresh 8 by 8
// lawn, the program run once) and as the same program written by hand in C++ moving a mower of
// its own by the same rules. The ratio of the two times is how far a run's evaluation is from
// the hand-written program.
//
// usage: ravex-limit-lawnmower [evaluations per repetition, default 200000]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app.h"
#include "kernel.h"
#include "limit.h"

// ADF0 mows three squares and turns left; ADF1 frogs by its argument, then runs ADF0 twice;
// MAIN calls ADF1 three times.
static const char *const MAIN_PROGRAM =
    "(progn2 (adf1 adf0) (progn2 (adf1 (v8a adf0 adf0)) (adf1 adf0)))";
static const char *const ADF0_PROGRAM = "(progn2 (progn2 mow mow) (progn2 mow left))";
static const char *const ADF1_PROGRAM = "(progn2 (frog arg0) (progn2 adf0 adf0))";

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
    const double left_over = SIDE * SIDE - m.mowed;
    ind->hits = m.mowed;
    ind->raw_fitness = m.mowed;
    ind->standardized_fitness = left_over;
    ind->adjusted_fitness = 1.0 / (1.0 + left_over);
    ind->needs_eval = 0;
}

static volatile double sink;

int main(int argc, char **argv) {
    const int evaluations = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (evaluations < 1) {
        std::fprintf(stderr, "usage: ravex-limit-lawnmower [evaluations]\n");
        return 2;
    }
    quietmode = 1;  // the start-up messages stay off the console
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
    if (app_build_function_sets() != 0 || app_initialize(0) != 0)
        return 1;

    stored_tree trees[3] = {stored_program(MAIN_PROGRAM, 0), stored_program(ADF0_PROGRAM, 1),
                            stored_program(ADF1_PROGRAM, 2)};
    individual run = {};
    run.trees = trees;
    individual hand = {};
    app_eval_fitness(&run);
    hand_written_evaluation(&hand);
    if (run.hits != hand.hits) {
        std::fprintf(stderr, "ravex-limit-lawnmower: the programs differ (%d against %d)\n",
                     run.hits, hand.hits);
        return 1;
    }

    const int repetitions = 11;
    std::vector<double> evaluated, written, ratios;
    for (int k = 0; k < repetitions; ++k) {
        evaluated.push_back(seconds_of(evaluations, [&] {
            app_eval_fitness(&run);
            sink = run.standardized_fitness;
        }));
        written.push_back(seconds_of(evaluations, [&] {
            hand_written_evaluation(&hand);
            sink = hand.standardized_fitness;
        }));
        ratios.push_back(evaluated.back() / written.back());
    }

    std::printf("lawnmower program: MAIN %s, ADF0 %s, ADF1 %s; %d of %d squares mowed\n",
                MAIN_PROGRAM, ADF0_PROGRAM, ADF1_PROGRAM, run.hits, SIDE * SIDE);
    std::printf("as a run evaluates (app_eval_fitness) %9.1f ns per evaluation\n",
                1e9 * median(evaluated) / evaluations);
    std::printf("hand-written C++                      %9.1f ns per evaluation\n",
                1e9 * median(written) / evaluations);
    std::printf("ratio to hand-written (median of %d alternating pairs of %d evaluations each):\n",
                repetitions, evaluations);
    print_goal("as a run evaluates", median(ratios));

    for (stored_tree &t : trees)
        free_tree(&t);
    app_uninitialize();
    free_parameters();
    free_ephem_const();
    free_genspace();
    free_function_sets();
    return 0;
}
