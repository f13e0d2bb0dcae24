// Boltzmann selection: the run-wide temperature schedule and the weights it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"
#include "select_helpers.h"

namespace {

// Expected weights are compared exactly in several tests, so this must stay the same shortened
// value the selection code uses; the full e would differ in the last digits.
constexpr double BASE = 2.718281828459;

// The temperature schedule lives in globals shared by the whole program, so this fixture puts it
// back to its unstarted state before each test.
class BoltzmanTest : public counted_memory_test {
protected:
    void SetUp() override {
        set_detail_level(1);  // keep start-up lines from collecting in the console's pending text
        // The baseline is taken before the parameters are set up, so their memory counts as
        // something TearDown must give back.
        remember_memory();
        initialize_parameters();
        random_seed(&globrand, 99);
        // With the flag at 0 the next context starts the schedule afresh from the parameters.
        boltzman_initialized = 0;
        boltzman_hi = boltzman_low = boltzman_step = boltzman_t = 0.0;
    }
    // Everything SetUp made is released before the memory check, which would otherwise report it
    // as lost.
    void TearDown() override {
        random_destroy(&globrand);
        free_parameters();
        expect_memory_returned();
    }
    static void set(const char *name, const char *value) {
        add_parameter(name, value, PARAM_COPY_BOTH);
    }
    // The weight the first individual gets from a fresh context.
    static double first_weight(population *pop) {
        // Making the context is also what starts the schedule if it has not started yet.
        select_context *context = make_context(pop, "boltzman");
        const double weight = weight_of_entry(context, 1);
        drop_context(context);
        return weight;
    }
};

// A weight is the base raised to fitness divided by temperature: at temperature 1, fitnesses 1, 0
// and 2 give the base, 1 and the base squared.
TEST_F(BoltzmanTest, WeightsAtTemperatureOne) {
    set("boltzman_hi", "1");
    population *pop = make_population({1.0, 0.0, 2.0});
    select_context *context = make_context(pop, "boltzman");
    EXPECT_EQ(weight_of_entry(context, 1), BASE) << "the base is e to twelve decimals";
    EXPECT_DOUBLE_EQ(weight_of_entry(context, 2), 1.0);
    EXPECT_DOUBLE_EQ(weight_of_entry(context, 3), std::pow(BASE, 2.0));
    // Entries count from 1 but individuals from 0, so entry 3 holds individual 2.
    EXPECT_EQ(intervals_of(context)->intervals[3].index, 2);
    EXPECT_EQ(context->draw_method, select_interval);
    drop_context(context);
    drop_population(pop);
}

struct StartCase {
    const char *hi;               // null: unset
    const char *max_generations;  // null: unset
    double expected;
};

TEST_F(BoltzmanTest, StartingTemperature) {
    // boltzman_hi wins when set, otherwise max_generations is the start, and with neither the
    // start is 51.
    const StartCase cases[] = {
        {nullptr, "30", 30.0},
        {nullptr, nullptr, 51.0},
        {"12.5", "30", 12.5},
    };
    for (const StartCase &c : cases) {
        // Parameters set by the previous row would carry over, and a started schedule would not
        // read the new ones.
        free_parameters();
        initialize_parameters();
        boltzman_initialized = 0;
        if (c.hi != nullptr)
            set("boltzman_hi", c.hi);
        if (c.max_generations != nullptr)
            set("max_generations", c.max_generations);
        // A fitness equal to the expected temperature makes the exponent exactly 1, so the weight
        // is the base itself.
        population *pop = make_population({c.expected});
        EXPECT_EQ(first_weight(pop), BASE) << c.expected;
        EXPECT_EQ(boltzman_t, c.expected);
        EXPECT_EQ(boltzman_initialized, 1);
        drop_population(pop);
    }
}

// Had the two early calls counted, the temperature would be 2 and the weight of fitness 4 the base
// squared; the base itself shows it is still 4.
TEST_F(BoltzmanTest, LoweringWaitsForTheFirstContext) {
    set("boltzman_hi", "4");
    boltzman_lower_temperature();
    boltzman_lower_temperature();
    population *pop = make_population({4.0});
    EXPECT_EQ(first_weight(pop), BASE);
    drop_population(pop);
}

TEST_F(BoltzmanTest, ScheduleFallsBySteps) {
    set("boltzman_hi", "3");
    population *pop = make_population({0.0});
    // Called only to start the schedule, since lowering does nothing before the first context.
    first_weight(pop);
    // With only the start set, the step is 1 and the floor 0, so the fourth call leaves the
    // temperature at 0.
    const double temperatures[] = {2.0, 1.0, 0.0, 0.0};
    for (double t : temperatures) {
        boltzman_lower_temperature();
        EXPECT_EQ(boltzman_t, t);
    }
    drop_population(pop);
}

TEST_F(BoltzmanTest, ContextsShareTheSchedule) {
    set("boltzman_hi", "3");
    // Fitness 2 gives the exponent 2/3 at temperature 3 and exactly 1 once it has been lowered to
    // 2.
    population *pop = make_population({2.0});
    EXPECT_DOUBLE_EQ(first_weight(pop), std::pow(BASE, 2.0 / 3.0));
    EXPECT_DOUBLE_EQ(first_weight(pop), std::pow(BASE, 2.0 / 3.0)) << "making contexts lowers nothing";
    boltzman_lower_temperature();
    EXPECT_EQ(first_weight(pop), BASE);
    drop_population(pop);
}

TEST_F(BoltzmanTest, TemperatureNeverBelowTheFloor) {
    set("boltzman_hi", "5");
    set("boltzman_low", "2");
    set("boltzman_step", "2");
    population *pop = make_population({2.0});
    first_weight(pop);
    boltzman_lower_temperature();
    EXPECT_EQ(boltzman_t, 3.0);
    boltzman_lower_temperature();
    EXPECT_EQ(boltzman_t, 2.0);
    // The second step from 3 would reach 1 and was held at 2; a further call must not move it
    // either.
    boltzman_lower_temperature();
    EXPECT_EQ(boltzman_t, 2.0);
    EXPECT_EQ(first_weight(pop), BASE);
    drop_population(pop);
}

TEST_F(BoltzmanTest, ColdestTemperatureStaysAboveZero) {
    // The floor of -10 set below leaves both starts as they are, so the weights must cope with a
    // temperature of zero or less.
    const char *starts[] = {"0", "-3"};
    for (const char *start : starts) {
        free_parameters();
        initialize_parameters();
        boltzman_initialized = 0;
        set("boltzman_hi", start);
        set("boltzman_low", "-10");
        // A weight near the base for fitness 1e-9 means the divisor used is about 1e-9, and
        // fitness 0 must give exactly 1 rather than the NaN of 0/0.
        population *pop = make_population({1e-9, 0.0});
        select_context *context = make_context(pop, "boltzman");
        EXPECT_NEAR(weight_of_entry(context, 1), BASE, 1e-9) << start;
        EXPECT_EQ(weight_of_entry(context, 2), 1.0) << start;
        EXPECT_TRUE(std::isfinite(intervals_of(context)->total));
        drop_context(context);
        drop_population(pop);
    }
}

}  // namespace
