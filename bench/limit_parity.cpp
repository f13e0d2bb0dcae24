// ravex-limit-parity: a solution of even-5-parity with both subroutines, evaluated as a run
// evaluates it (app_eval_fitness of parity/app.cpp over the 32 cases), as the same program
// written by hand in C++ with the same bitwise operations on the same block of cases, and
// through the application's interpreter path. The ratios to the hand-written time are how far
// each is from the hand-written program.
//
// usage: ravex-limit-parity [evaluations per repetition, default 200000]
#include <bit>
#include <cstdint>
#include <cstdio>

#include "app.h"
#include "kernel.h"
#include "limit.h"
#include "parity.h"

// ADF0 is exclusive or, ADF1 exclusive or of three; MAIN the exclusive or of d0..d2 with the
// equivalence of d3 and d4.
static const char *const PROGRAMS[3] = {"(adf0 (adf1 d0 d1 d2) (or (and d3 d4) (nor d3 d4)))",
                                        "(nor (and arg0 arg1) (nor arg0 arg1))",
                                        "(adf0 (adf0 arg0 arg1) arg2)"};
constexpr int BITS = 5;
constexpr int CASES = 1 << BITS;

static uint32_t exclusive(uint32_t a, uint32_t b) { return ~((a & b) | ~(a | b)); }

// The 32 cases in one block: lane c holds case c, input i its bit i.
struct block {
    uint32_t inputs[BITS];
    uint32_t target;
};

static block block_of_cases() {
    block k = {};
    for (uint32_t c = 0; c < CASES; ++c) {
        for (int i = 0; i < BITS; ++i)
            k.inputs[i] |= ((c >> i) & 1u) << c;
        k.target |= (std::popcount(c) % 2 == 0 ? 1u : 0u) << c;
    }
    return k;
}

// The same program by hand, a call of its own as app_eval_fitness is.
[[gnu::noinline]] static void hand_written_evaluation(individual *ind, const block *k) {
    const uint32_t *d = k->inputs;
    const uint32_t three = exclusive(exclusive(d[0], d[1]), d[2]);
    const uint32_t same = (d[3] & d[4]) | ~(d[3] | d[4]);
    const uint32_t got = exclusive(three, same);
    const int hits = count_ones(~(got ^ k->target));
    set_fitness(ind, hits, hits, CASES - hits);
}

int main(int argc, char **argv) {
    const int evaluations = evaluations_argument(argc, argv, 200000, 1, "ravex-limit-parity");
    if (evaluations == 0)
        return 2;
    start_kernel();
    add_parameter("app.bits", "5", PARAM_COPY_BOTH);
    if (start_application() != 0)
        return 1;
    const block cases = block_of_cases();

    stored_tree trees[3];
    store_programs(PROGRAMS, 3, trees);
    individual run = {};
    run.trees = trees;
    individual hand = {};
    const auto by_hand = [&cases](individual *ind) { hand_written_evaluation(ind, &cases); };
    if (!score_both("ravex-limit-parity", &run, &hand, by_hand, CASES))
        return 1;

    const limit_times times = time_ways(evaluations, &run, &hand, by_hand, interpret_fitness);
    std::printf("even-5-parity solution: MAIN %s, ADF0 %s, ADF1 %s; all %d cases right\n",
                PROGRAMS[0], PROGRAMS[1], PROGRAMS[2], CASES);
    print_times(times, APPLICATION_LINES);

    free_programs(trees, 3);
    stop_application();
    stop_kernel();
    return 0;
}
