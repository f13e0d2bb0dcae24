// A tree holding a counting stand-in (as the probe puts them in front of the primitives) is
// evaluated through the interpreter: every node's code is called once per block, as
// interpret_fitness calls it, whether the stand-ins came before the problem was set up or
// after, on one block, two (the one-word walk) and many (the block walk).
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "multiplexer.h"
#include "stand_ins.h"

namespace {

using StandInTest = KernelModulesTest;

TEST_F(StandInTest, EveryCallReachesTheStandIns) {
    const stand_ins::setting settings[] = {{"3", true}, {"6", false}, {"6", true}, {"11", false}};
    int seed = 1;
    for (const stand_ins::setting &s : settings) {
        ASSERT_NO_FATAL_FAILURE(stand_ins::set_up_problem(s));
        random_seed(&globrand, seed++);
        for (int round = 0; round < 50; ++round) {
            stored_tree tree;
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&tree, 0, round % 6));
            const stand_ins::counted_evaluation e =
                stand_ins::evaluate_counting(&tree, interpret_fitness);
            ASSERT_GT(e.fast_calls, 0) << s.bits << " round " << round;
            ASSERT_EQ(e.fast_calls, e.slow_calls) << s.bits << " round " << round;
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << s.bits << " round " << round;
            free_tree(&tree);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
