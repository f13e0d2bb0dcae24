// Even-n-parity's evaluation of every block at once gives what the interpreter gives block by
// block: on random MAIN, ADF0 and ADF1 trees of every shape the kernel grows (calls of both
// subroutines, ADF1 calling ADF0, every argument), at 2, 5, 8 and 12 bits (one block short of
// 32 cases, one, several and many), hits and fitness agree exactly.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "kernel.h"
#include "parity.h"

namespace {

class ParityBlockWalkTest : public ::testing::Test {
  protected:
    int baseline = 0;
    void SetUp() override {
        quietmode = 1;
        initialize_output_streams();
        baseline = memory_in_use();
        initialize_parameters();
        initialize_ephem_const();
        initialize_genspace();
    }
    void TearDown() override {
        free_genspace();
        free_ephem_const();
        free_parameters();
        initialize_output_streams();
        EXPECT_EQ(memory_in_use(), baseline);
    }

    // A random tree of tree `tree`, full or grow by the draw, depth 0 to max_depth.
    static void grow(stored_tree *stored, int tree, int max_depth) {
        gensp_reset(0);
        const int depth = random_int(&globrand, max_depth + 1);
        const function_set *set = &fset[tree_map[tree].function_set_index];
        const int failed = random_int(&globrand, 2) == 0
                               ? generate_random_full_tree(0, depth, set, tree_map[tree].return_type)
                               : generate_random_grow_tree(0, depth, set, tree_map[tree].return_type);
        ASSERT_EQ(failed, 0);
        gensp_dup_tree(0, stored);
    }
};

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
            grow(&trees[0], 0, 1 + round % 6);
            grow(&trees[1], 1, round % 4);
            grow(&trees[2], 2, round % 5);
            individual fast = {};
            fast.trees = trees;
            individual slow = fast;
            ASSERT_NE(words_of_blocks(&fast), nullptr) << bits << " round " << round;
            app_eval_fitness(&fast);
            interpret_fitness(&slow);
            ASSERT_EQ(fast.hits, slow.hits) << bits << " round " << round;
            ASSERT_EQ(fast.standardized_fitness, slow.standardized_fitness) << round;
            ASSERT_EQ(fast.adjusted_fitness, slow.adjusted_fitness) << round;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
