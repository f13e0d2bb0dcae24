// Trees holding counting stand-ins (as the probe puts them in front of the primitives) are
// evaluated through the interpreter: every node's code is called as interpret_fitness calls
// it, whether the stand-ins came before the problem was set up or after, on one block (the
// one-word walk) and several (the block walk).
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "parity.h"
#include "stand_ins.h"

namespace {

using ParityStandInTest = KernelModulesTest;

TEST_F(ParityStandInTest, EveryCallReachesTheStandIns) {
    const stand_ins::setting settings[] = {{"2", true}, {"5", false}, {"5", true}, {"8", false}};
    int seed = 1;
    for (const stand_ins::setting &s : settings) {
        ASSERT_NO_FATAL_FAILURE(stand_ins::set_up_problem(s));
        random_seed(&globrand, seed++);
        for (int round = 0; round < 50; ++round) {
            stored_tree trees[3];
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[0], 0, 1 + round % 5));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[1], 1, round % 4));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[2], 2, round % 4));
            const stand_ins::counted_evaluation e =
                stand_ins::evaluate_counting(trees, interpret_fitness);
            ASSERT_GT(e.fast_calls, 0) << s.bits << " round " << round;
            ASSERT_EQ(e.fast_calls, e.slow_calls) << s.bits << " round " << round;
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << s.bits << " round " << round;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
