// Shared by the unit tests that grow and evaluate trees: a fixture that brings up parameters,
// constants and generation spaces and checks the counted memory on the way out, a random tree
// grown as the kernel grows them, and the check that two ways of evaluating agree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "app.h"
#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"

// Parameters, constants and generation spaces up, messages collected and dropped; all torn down
// at the end with the counted memory back at its starting point. A test fixture that needs more
// calls these first in its SetUp and last in its TearDown.
class KernelModulesTest : public counted_memory_test {
  protected:
    void SetUp() override {
        quietmode = 1;
        initialize_output_streams();
        remember_memory();
        initialize_parameters();
        initialize_ephem_const();
        initialize_genspace();
    }

    void TearDown() override {
        free_genspace();
        free_ephem_const();
        free_parameters();
        initialize_output_streams();
        expect_memory_returned();
    }
};

// A random tree for tree `tree` of the tree map, full or grow by the draw, depth 0 to max_depth,
// stored in `stored` (the draws: the depth, then the method, then the tree's own).
inline void grow_random_tree(stored_tree *stored, int tree, int max_depth) {
    gensp_reset(0);
    const int depth = random_int(&globrand, max_depth + 1);
    const function_set *set = &fset[tree_map[tree].function_set_index];
    const int failed = random_int(&globrand, 2) == 0
                           ? generate_random_full_tree(0, depth, set, tree_map[tree].return_type)
                           : generate_random_grow_tree(0, depth, set, tree_map[tree].return_type);
    ASSERT_EQ(failed, 0);
    gensp_dup_tree(0, stored);
}

// One individual of the trees evaluated by the application, one by the application's
// interpreter.
struct two_evaluations {
    individual fast, slow;
};

inline two_evaluations evaluate_both_ways(stored_tree *trees, void (*interpret)(individual *)) {
    two_evaluations e{};
    e.fast.trees = trees;
    e.slow = e.fast;
    app_eval_fitness(&e.fast);
    interpret(&e.slow);
    return e;
}

// Whether two evaluations of one individual agree: the hits, and every fitness figure to the
// bit (a zero's sign and a value that is not a number included).
inline ::testing::AssertionResult same_fitness(const individual &fast, const individual &slow) {
    const auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    if (fast.hits != slow.hits)
        return ::testing::AssertionFailure() << "hits " << fast.hits << " against " << slow.hits;
    if (!same_bits(fast.raw_fitness, slow.raw_fitness))
        return ::testing::AssertionFailure()
               << "raw fitness " << fast.raw_fitness << " against " << slow.raw_fitness;
    if (!same_bits(fast.standardized_fitness, slow.standardized_fitness))
        return ::testing::AssertionFailure() << "standardized fitness " << fast.standardized_fitness
                                             << " against " << slow.standardized_fitness;
    if (!same_bits(fast.adjusted_fitness, slow.adjusted_fitness))
        return ::testing::AssertionFailure() << "adjusted fitness " << fast.adjusted_fitness
                                             << " against " << slow.adjusted_fitness;
    return ::testing::AssertionSuccess();
}
