// The multiplexer's evaluation of every block at once gives what the interpreter gives block
// by block: on random trees of every shape the kernel grows over and, or, not and if, at 3, 6,
// 11 and 20 bits (one block short of 32 cases, two, and many), hits and fitness agree exactly.
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "multiplexer.h"

namespace {

using BlockWalkTest = KernelModulesTest;

TEST_F(BlockWalkTest, EveryBlockAtOnceGivesTheInterpretersFitness) {
    struct size {
        const char *bits;
        int trees;
    };
    const size sizes[] = {{"3", 400}, {"6", 400}, {"11", 200}, {"20", 8}};
    int seed = 1;
    for (const size &z : sizes) {
        add_parameter("app.bits", z.bits, PARAM_COPY_BOTH);
        ASSERT_EQ(app_build_function_sets(), 0);
        ASSERT_EQ(app_initialize(0), 0);
        random_seed(&globrand, seed++);
        for (int round = 0; round < z.trees; ++round) {
            stored_tree tree;
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&tree, 0, round % 8));
            const two_evaluations e = evaluate_both_ways(&tree, interpret_fitness);
            ASSERT_NE(words_of_blocks(&e.fast), nullptr) << z.bits << " round " << round;
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << z.bits << " round " << round;
            free_tree(&tree);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
