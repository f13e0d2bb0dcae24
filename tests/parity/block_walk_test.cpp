// Even-n-parity's evaluation of every block at once gives what the interpreter gives block by
// block: on random MAIN, ADF0 and ADF1 trees of every shape the kernel grows (calls of both
// subroutines, ADF1 calling ADF0, every argument), at 2, 5, 8 and 12 bits (one block short of
// 32 cases, one, several and many), then 2 again, hits and fitness agree exactly; up to one
// block the reading in one word, the subroutines as truth tables, gives the block walk's word.
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "parity.h"

namespace {

using ParityBlockWalkTest = KernelModulesTest;

TEST_F(ParityBlockWalkTest, EveryBlockAtOnceGivesTheInterpretersFitness) {
    struct size {
        const char *bits;
        bool in_one_word;
    };
    // The first size again after larger ones: nothing of a larger set's rows is left to the
    // walk in one word.
    const size sizes[] = {{"2", true}, {"5", true}, {"8", false}, {"12", false}, {"2", true}};
    int seed = 1;
    for (const auto &[bits, in_one_word] : sizes) {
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
            const uint32_t *words = words_of_blocks(&e.fast);
            ASSERT_NE(words, nullptr) << bits << " round " << round;
            uint64_t word = 0;
            ASSERT_EQ(word_of_blocks(&e.fast, &word), in_one_word) << bits;
            if (in_one_word) {
                ASSERT_EQ(static_cast<uint32_t>(word), words[0]) << bits << " round " << round;
            }
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << bits << " round " << round;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
