// Even-n-parity's evaluation of every block at once gives what the interpreter gives block by
// block: on random MAIN, ADF0 and ADF1 trees of every shape the kernel grows (calls of both
// subroutines, ADF1 calling ADF0, every argument), at 2, 5, 8 and 12 bits (one block short of
// 32 cases, one, several and many), hits and fitness agree exactly.
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "parity.h"

namespace {

using ParityBlockWalkTest = KernelModulesTest;

TEST_F(ParityBlockWalkTest, EveryBlockAtOnceGivesTheInterpretersFitness) {
    const char *const sizes[] = {"2", "5", "8", "12"};
    int seed = 1;
    for (const char *bits : sizes) {
        add_parameter("app.bits", bits, PARAM_COPY_BOTH);
        ASSERT_EQ(app_build_function_sets(), 0);
        ASSERT_EQ(app_initialize(0), 0);
        random_seed(&globrand, seed++);
        for (int round = 0; round < 300; ++round) {
            stored_tree trees[3];
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[0], 0, 1 + round % 6));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[1], 1, round % 4));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[2], 2, round % 5));
            const two_evaluations e = evaluate_both_ways(trees, interpret_fitness);
            ASSERT_NE(words_of_blocks(&e.fast), nullptr) << bits << " round " << round;
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << bits << " round " << round;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
