// Trees holding counting stand-ins (as the probe puts them in front of the primitives) are
// evaluated through the interpreter: every call of primitive code reaches the stand-ins as
// interpret_fitness makes it, whether the stand-ins came before the lawn was set up or after,
// with budgets that run out and that do not.
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "lawnmower.h"
#include "stand_ins.h"

namespace {

using LawnmowerStandInTest = KernelModulesTest;

struct stand_in_case {
    const char *width, *budget;
    bool before_initialize;
};

TEST_F(LawnmowerStandInTest, EveryCallReachesTheStandIns) {
    const stand_in_case cases[] = {{"8", "100", true}, {"8", "100", false}, {"1", "6", false}};
    int seed = 1;
    for (const stand_in_case &c : cases) {
        add_parameter("app.width", c.width, PARAM_COPY_BOTH);
        add_parameter("app.max_moves", c.budget, PARAM_COPY_BOTH);
        add_parameter("app.max_turns", c.budget, PARAM_COPY_BOTH);
        ASSERT_EQ(app_build_function_sets(), 0);
        if (c.before_initialize)
            stand_ins::put_every_set();
        ASSERT_EQ(app_initialize(0), 0);
        if (!c.before_initialize)
            stand_ins::put_every_set();
        random_seed(&globrand, seed++);
        long calls = 0;
        for (int round = 0; round < 100; ++round) {
            stored_tree trees[3];
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[0], 0, 1 + round % 6));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[1], 1, round % 4));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[2], 2, round % 5));
            const stand_ins::counted_evaluation e =
                stand_ins::evaluate_counting(trees, interpret_fitness);
            ASSERT_EQ(e.fast_calls, e.slow_calls) << c.width << " round " << round;
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << c.width << " round " << round;
            if (e.slow_calls > 0) {
                ASSERT_FALSE(program_recorded(&e.fast)) << c.width << " round " << round;
            }
            calls += e.slow_calls;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        EXPECT_GT(calls, 0) << c.width;
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
