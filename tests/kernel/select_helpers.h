// Small hand-made populations and helpers for the selection tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "fixtures.h"
#include "kernel.h"

// A population whose individuals carry only the given adjusted fitnesses (no trees).
inline population *make_population(const std::vector<double> &fitness) {
    population *pop = track_new_array<population>(1);
    pop->size = static_cast<int>(fitness.size());
    pop->filled = pop->size;
    pop->individuals = track_new_array<individual>(pop->size);
    for (int i = 0; i < pop->size; ++i) {
        individual &ind = pop->individuals[i];
        ind.trees = nullptr;
        ind.raw_fitness = 0.0;
        ind.standardized_fitness = 0.0;
        ind.adjusted_fitness = fitness[i];
        ind.hits = 0;
        ind.needs_eval = 0;
        ind.marks = 0;
    }
    return pop;
}

inline void drop_population(population *pop) {
    track_free(pop->individuals);
    track_free(pop);
}

// A context made through the method table, as the breeding operators make them.
inline select_context *make_context(population *pop, const char *string) {
    context_factory factory = get_select_context(string);
    if (factory == nullptr) {
        ADD_FAILURE() << "no selection method for " << string;
        return nullptr;
    }
    return factory(CONTEXT_CREATE, nullptr, pop, string);
}

inline void drop_context(select_context *context) {
    context->factory(CONTEXT_FREE, context, nullptr, nullptr);
}

inline const interval_data *intervals_of(const select_context *context) {
    return static_cast<const interval_data *>(context->private_data);
}

// The weight entry k added to the roulette table.
inline double weight_of_entry(const select_context *context, int k) {
    const interval_data *data = intervals_of(context);
    return data->intervals[k].cumulative - data->intervals[k - 1].cumulative;
}

// A generator seeded with Seed and a twin on the same seed that replays the draws a test
// expects; memory back at its baseline at the end.
template <int Seed>
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = memory_in_use();
        random_seed(&globrand, Seed);
        random_seed(&replay, Seed);
    }
    void TearDown() override {
        random_destroy(&replay);
        random_destroy(&globrand);
        EXPECT_EQ(memory_in_use(), baseline);
    }
    // globrand has made exactly as many draws as replay.
    void expect_in_step() { EXPECT_EQ(random_double(&globrand), random_double(&replay)); }

    int baseline = 0;
    random_state replay{};
};
