// Symbolic regression's evaluation of every case at once gives what the interpreter gives case
// by case: on random trees of every shape the kernel grows over the whole set (the protected
// division and logarithm, sin, cos and exp among them), on the built-in cases and on two files of
// cases (an odd number of them, x among them zero of both signs and inputs that put sin, exp and
// rlog of x to their edges, and an even number other than twenty), with constants that make
// zeros, overflows and values that are not numbers, every case's value, the hits and every
// fitness figure agree to the bit, with the walk taking two and four cases at a time (each
// width this processor runs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "app.h"
#include "kernel_fixture.h"
#include "symreg.h"

namespace {

class SymregCaseWalkTest : public KernelModulesTest {
  protected:
    void SetUp() override {
        KernelModulesTest::SetUp();
        for (const char *name : {"app.use_sin", "app.use_cos", "app.use_exp", "app.use_rlog"})
            add_parameter(name, "1", PARAM_COPY_BOTH);
        ASSERT_EQ(app_build_function_sets(), 0);
    }
    void TearDown() override {
        free_function_sets();
        KernelModulesTest::TearDown();
    }
};

// Some constants of the tree set to values that put the primitives' protections to work.
void sharpen_constants(stored_tree *tree) {
    const double values[] = {0.0, -0.0, 1e308, -1e308, 700.0, 1e-320,
                             std::numeric_limits<double>::infinity(), 0.5, -1.0};
    tree_measures m{};
    measure_tree(&m, tree);
    for (int n = 0; n < m.nodes; ++n) {
        tree_node *cell = &tree->cells[m.offset[n]];
        if (cell->entry->kind == KIND_CONSTANT && random_int(&globrand, 2) == 0)
            cell[1].constant->value = values[random_int(&globrand, 9)];
    }
    std::free(m.offset);
}

TEST_F(SymregCaseWalkTest, EveryCaseAtOnceGivesTheInterpretersFitness) {
    const std::string dir = make_scratch_dir("symreg-case-walk");
    const std::string odd =
        write_scratch_file(dir, "odd.csv",
                           "x,y\n0,1\n-2.5,3\n1e-300,0\n7,-1\n3.25,40\n-0,2\n800,1\n-800,0\n1e22,5\n");
    const std::string even =
        write_scratch_file(dir, "even.csv", "x,y\n0.5,0.75\n-1,0\n2,30\n0,0\n");
    // The built-in twenty cases (the walk made for their count), an odd count and an even one.
    const char *const files[] = {nullptr, odd.c_str(), even.c_str()};
    const int widest = case_walk_lanes();
    for (const int lanes : {2, 4}) {
        if (!use_case_walk(lanes)) {  // wider than this processor runs
            ASSERT_GT(lanes, widest);
            continue;
        }
        for (int pass = 0; pass < 3; ++pass) {
            const std::string where =
                std::to_string(lanes) + " lanes, pass " + std::to_string(pass) + ", round ";
            if (files[pass] != nullptr)
                add_parameter("app.cases", files[pass], PARAM_COPY_BOTH);
            else
                delete_parameter("app.cases");
            ASSERT_EQ(app_initialize(0), 0);
            ASSERT_EQ(case_walk_lanes(), lanes);
            random_seed(&globrand, 1 + pass);
            for (int round = 0; round < 600; ++round) {
                stored_tree tree;
                ASSERT_NO_FATAL_FAILURE(grow_random_tree(&tree, 0, round % 8));
                reference_ephem_constants(tree.cells, +1);
                if (round % 3 == 0)
                    sharpen_constants(&tree);
                two_evaluations e = evaluate_both_ways(&tree, interpret_fitness);
                ASSERT_TRUE(same_fitness(e.fast, e.slow)) << where << round;
                // Each case's value, of which the fitness is made (any value that is not a
                // number matches any other, as fitness counts them all alike).
                const double *values = values_of_cases(&e.fast);
                ASSERT_NE(values, nullptr) << where << round;
                set_current_individual(&e.slow);
                for (int i = 0; i < case_count; ++i) {
                    current_x = cases[i].x;
                    const double want = evaluate_tree(tree.cells, 0);
                    if (std::isnan(want))
                        ASSERT_TRUE(std::isnan(values[i])) << where << round;
                    else
                        ASSERT_EQ(std::memcmp(&values[i], &want, sizeof(double)), 0)
                            << where << round << " case " << i;
                }
                reference_ephem_constants(tree.cells, -1);
                free_tree(&tree);
            }
            app_uninitialize();
        }
    }
    ASSERT_TRUE(use_case_walk(widest));
}

}  // namespace
