// The multiplexer's evaluation of every block at once gives what the interpreter gives block
// by block: on random trees of every shape the kernel grows over and, or, not and if, at 3, 6,
// 11 and 20 bits (one block short of 32 cases, two, and many), hits and fitness agree exactly.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "kernel.h"
#include "multiplexer.h"

namespace {

class BlockWalkTest : public ::testing::Test {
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
};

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
            gensp_reset(0);
            const int depth = random_int(&globrand, 1 + round % 8);
            const int failed = random_int(&globrand, 2) == 0
                                   ? generate_random_full_tree(0, depth, &fset[0], 0)
                                   : generate_random_grow_tree(0, depth, &fset[0], 0);
            ASSERT_EQ(failed, 0);
            stored_tree tree;
            gensp_dup_tree(0, &tree);
            individual fast = {};
            fast.trees = &tree;
            individual slow = fast;
            ASSERT_NE(words_of_blocks(&fast), nullptr) << z.bits << " round " << round;
            app_eval_fitness(&fast);
            interpret_fitness(&slow);
            ASSERT_EQ(fast.hits, slow.hits) << z.bits << " round " << round;
            ASSERT_EQ(fast.standardized_fitness, slow.standardized_fitness) << round;
            ASSERT_EQ(fast.adjusted_fitness, slow.adjusted_fitness) << round;
            free_tree(&tree);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
