// The multiplexer's evaluation of every block at once gives what the interpreter gives block
// by block: on random trees of every shape the kernel grows over and, or, not and if, at 3, 6,
// 11 and 20 bits (one block short of 32 cases, two, and many), then 3 again, hits and fitness
// agree exactly; up to two blocks the reading in one word gives the block walk's words.
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "multiplexer.h"

namespace {

using BlockWalkTest = KernelModulesTest;

TEST_F(BlockWalkTest, EveryBlockAtOnceGivesTheInterpretersFitness) {
    struct size {
        const char *bits;
        int trees;
        int word_blocks;  // the blocks read in one word, 0 for none
    };
    // The first size again after larger ones: nothing of a larger set's rows is left to the
    // walk in one word.
    const size sizes[] = {{"3", 400, 1}, {"6", 400, 2}, {"11", 200, 0}, {"20", 8, 0}, {"3", 200, 1}};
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
            const uint32_t *words = words_of_blocks(&e.fast);
            ASSERT_NE(words, nullptr) << z.bits << " round " << round;
            uint64_t word = 0;
            ASSERT_EQ(word_of_blocks(&e.fast, &word), z.word_blocks > 0) << z.bits;
            for (int b = 0; b < z.word_blocks; ++b)
                ASSERT_EQ(static_cast<uint32_t>(word >> (32 * b)), words[b])
                    << z.bits << " round " << round << " block " << b;
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << z.bits << " round " << round;
            free_tree(&tree);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
