// ravex-limit-multiplexer: a solution of the 6-bit and one of the 11-bit Boolean multiplexer,
// each evaluated as a run evaluates it (app_eval_fitness of multiplexer/app.cpp over every
// case), as the same program written by hand in C++ with the same bitwise operations on the
// same blocks of 32 cases, and through the application's interpreter path. The ratios to the
// hand-written time are how far each is from the hand-written program.
//
// usage: ravex-limit-multiplexer [evaluations per repetition of the 6-bit problem, default
//        200000; the 11-bit one gets a thirtieth]
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app.h"
#include "kernel.h"
#include "limit.h"
#include "multiplexer.h"

static const char *const SIX_BIT_PROGRAM = "(if a0 (if a1 d3 d1) (if a1 d2 d0))";
static const char *const ELEVEN_BIT_PROGRAM =
    "(if a2 (if a1 (if a0 d7 d6) (if a0 d5 d4)) (if a1 (if a0 d3 d2) (if a0 d1 d0)))";

// The blocks of a problem as the hand-written program reads them: input bit `bit` of block b at
// inputs[b * bits + bit], lane l of block b being case 32b + l; the right answers per block.
struct blocks {
    int address_bits;
    int bits;
    int count;
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> targets;
};

static blocks blocks_of(int address_bits) {
    blocks p;
    p.address_bits = address_bits;
    p.bits = address_bits + (1 << address_bits);
    p.count = (1 << p.bits) / 32;
    for (int b = 0; b < p.count; ++b) {
        uint32_t target = 0;
        for (int bit = 0; bit < p.bits; ++bit) {
            uint32_t pattern = 0;
            for (uint32_t lane = 0; lane < 32; ++lane)
                pattern |= (((static_cast<uint32_t>(b) * 32 + lane) >> bit) & 1u) << lane;
            p.inputs.push_back(pattern);
        }
        for (uint32_t lane = 0; lane < 32; ++lane) {
            const uint32_t c = static_cast<uint32_t>(b) * 32 + lane;
            const uint32_t address = c & ((1u << address_bits) - 1);
            target |= ((c >> (address_bits + static_cast<int>(address))) & 1u) << lane;
        }
        p.targets.push_back(target);
    }
    return p;
}

static uint32_t choose(uint32_t c, uint32_t x, uint32_t y) { return (c & x) | (~c & y); }

// The programs by hand, each a call of its own, as app_eval_fitness is, counting the right
// answers in place as the application does.
[[gnu::noinline]] static void six_by_hand(individual *ind, const blocks *p) {
    int hits = 0;
    for (int b = 0; b < p->count; ++b) {
        const uint32_t *in = &p->inputs[static_cast<size_t>(b * p->bits)];
        const uint32_t a0 = in[0], a1 = in[1];
        const uint32_t *d = in + 2;
        const uint32_t got = choose(a0, choose(a1, d[3], d[1]), choose(a1, d[2], d[0]));
        hits += count_ones(~(got ^ p->targets[static_cast<size_t>(b)]));
    }
    set_fitness(ind, hits, hits, 32 * p->count - hits);
}

[[gnu::noinline]] static void eleven_by_hand(individual *ind, const blocks *p) {
    int hits = 0;
    for (int b = 0; b < p->count; ++b) {
        const uint32_t *in = &p->inputs[static_cast<size_t>(b * p->bits)];
        const uint32_t a0 = in[0], a1 = in[1], a2 = in[2];
        const uint32_t *d = in + 3;
        const uint32_t got =
            choose(a2, choose(a1, choose(a0, d[7], d[6]), choose(a0, d[5], d[4])),
                   choose(a1, choose(a0, d[3], d[2]), choose(a0, d[1], d[0])));
        hits += count_ones(~(got ^ p->targets[static_cast<size_t>(b)]));
    }
    set_fitness(ind, hits, hits, 32 * p->count - hits);
}

// Sets the problem up at `bits`, checks that both ways score the program alike, and prints the
// median times and the medians of the ratios. 1 when they differ.
static int time_problem(const char *bits, int address_bits, const char *program,
                        void (*by_hand)(individual *, const blocks *), int evaluations) {
    add_parameter("app.bits", bits, PARAM_COPY_BOTH);
    if (start_application() != 0)
        return 1;
    const blocks problem = blocks_of(address_bits);
    stored_tree tree;
    store_programs(&program, 1, &tree);
    individual run = {};
    run.trees = &tree;
    individual hand = {};
    const auto written = [by_hand, &problem](individual *ind) { by_hand(ind, &problem); };
    if (!score_both("ravex-limit-multiplexer", &run, &hand, written, 32 * problem.count))
        return 1;
    const limit_times times = time_ways(evaluations, &run, &hand, written, interpret_fitness);
    std::printf("%s-bit multiplexer solution %s, all %d cases right\n", bits, program,
                32 * problem.count);
    print_times(times, APPLICATION_LINES);
    free_programs(&tree, 1);
    stop_application();
    return 0;
}

int main(int argc, char **argv) {
    const int evaluations = evaluations_argument(argc, argv, 200000, 30, "ravex-limit-multiplexer");
    if (evaluations == 0)
        return 2;
    start_kernel();
    int failed = time_problem("6", 2, SIX_BIT_PROGRAM, six_by_hand, evaluations);
    if (failed == 0)
        failed = time_problem("11", 3, ELEVEN_BIT_PROGRAM, eleven_by_hand, evaluations / 30);
    stop_kernel();
    return failed;
}
