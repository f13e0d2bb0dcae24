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

// Stand-ins in front of the rows of all three sets.
void put_stand_ins() {
    stand_ins::reset();
    for (int t = 0; t < 3; ++t)
        stand_ins::put(&fset[tree_map[t].function_set_index]);
}

TEST_F(ParityStandInTest, EveryCallReachesTheStandIns) {
    struct setting {
        const char *bits;
        bool before_initialize;
    };
    const setting settings[] = {{"2", true}, {"5", false}, {"5", true}, {"8", false}};
    int seed = 1;
    for (const setting &s : settings) {
        add_parameter("app.bits", s.bits, PARAM_COPY_BOTH);
        ASSERT_EQ(app_build_function_sets(), 0);
        if (s.before_initialize)
            put_stand_ins();
        ASSERT_EQ(app_initialize(0), 0);
        if (!s.before_initialize)
            put_stand_ins();
        random_seed(&globrand, seed++);
        for (int round = 0; round < 50; ++round) {
            stored_tree trees[3];
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[0], 0, 1 + round % 5));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[1], 1, round % 4));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[2], 2, round % 4));
            individual fast = {};
            fast.trees = trees;
            individual slow = fast;
            stand_ins::calls = 0;
            app_eval_fitness(&fast);
            const long fast_calls = stand_ins::calls;
            stand_ins::calls = 0;
            interpret_fitness(&slow);
            ASSERT_GT(fast_calls, 0) << s.bits << " round " << round;
            ASSERT_EQ(fast_calls, stand_ins::calls) << s.bits << " round " << round;
            ASSERT_TRUE(same_fitness(fast, slow)) << s.bits << " round " << round;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
