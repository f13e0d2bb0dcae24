// The integer regression's evaluation of every case at once gives what the interpreter gives
// case by case: on random MAIN and ADF trees of every shape the kernel grows (constants, "if",
// "lt", "xneg" and calls of the subroutine among them), on the default cases and on wider
// ranges, with constants far out of range as tree files may hold, every case's value, the hits
// and both fitness figures agree to the bit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "kernel_fixture.h"
#include "regression.h"

namespace {

class CaseWalkTest : public KernelModulesTest {
  protected:
    void SetUp() override {
        KernelModulesTest::SetUp();
        ASSERT_EQ(app_build_function_sets(), 0);
    }
    void TearDown() override {
        app_uninitialize();
        free_function_sets();
        KernelModulesTest::TearDown();
    }

    // A random tree of tree `tree` holding its constants.
    static void grow(stored_tree *stored, int tree, int max_depth) {
        ASSERT_NO_FATAL_FAILURE(grow_random_tree(stored, tree, max_depth));
        reference_ephem_constants(stored->cells, +1);
    }

    static void release(stored_tree *stored) {
        reference_ephem_constants(stored->cells, -1);
        free_tree(stored);
    }
};

// Every constant of the tree set to a value drawn from a wide range, some far past the limit.
void widen_constants(stored_tree *tree) {
    const int values[] = {0, 7, -7, 999999, 1000001, -1000001, INT_MAX, INT_MIN, 123456};
    tree_measures m{};
    measure_tree(&m, tree);
    for (int n = 0; n < m.nodes; ++n) {
        tree_node *cell = &tree->cells[m.offset[n]];
        if (cell->entry->kind == KIND_CONSTANT)
            cell[1].constant->value = values[random_int(&globrand, 9)];
    }
    std::free(m.offset);
}

TEST_F(CaseWalkTest, EveryCaseAtOnceGivesTheInterpretersFitness) {
    struct range {
        const char *low;
        const char *high;
        bool wide_constants;
    };
    // Odd and even counts of cases, in six pairs (the default's own walk) and in other counts.
    const range ranges[] = {{"-5", "5", false},     {"-100", "100", false}, {"3", "3", false},
                            {"-20", "40", true},    {"-6", "5", true},      {"0", "9", true},
                            {"-5", "6", false}};
    int seed = 1;
    for (const range &r : ranges) {
        add_parameter("app.low", r.low, PARAM_COPY_BOTH);
        add_parameter("app.high", r.high, PARAM_COPY_BOTH);
        ASSERT_EQ(app_initialize(0), 0);
        random_seed(&globrand, seed++);
        for (int round = 0; round < 400; ++round) {
            stored_tree trees[2];
            grow(&trees[0], 0, 1 + round % 7);
            grow(&trees[1], 1, round % 5);
            if (r.wide_constants) {
                widen_constants(&trees[0]);
                widen_constants(&trees[1]);
            }
            two_evaluations e = evaluate_both_ways(trees, interpret_fitness);
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << r.low << " round " << round;
            // Each case's value, of which the fitness is made.
            const value_type *values = values_of_cases(&e.fast);
            ASSERT_NE(values, nullptr) << round;
            const int low = std::atoi(r.low);
            for (int x = low; x <= std::atoi(r.high); ++x)
                ASSERT_EQ(values[x - low], interpret_case(&e.slow, x))
                    << r.low << " round " << round << " x " << x;
            release(&trees[0]);
            release(&trees[1]);
        }
    }
}

}  // namespace
