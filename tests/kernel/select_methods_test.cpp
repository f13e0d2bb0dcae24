// The nine selection methods: their weights, orders, draws and option faults.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kernel.h"
#include "select_helpers.h"

namespace {

using MethodTest = ReplayTest<1234>;

// ---- fitness, inverse_fitness -------------------------------------------------------------

TEST_F(MethodTest, FitnessTableFollowsPopulationOrder) {
    population *pop = make_population({0.5, 0.25, 0.25});
    select_context *context = make_context(pop, "fitness");
    const interval_data *data = intervals_of(context);
    ASSERT_EQ(data->count, 3);
    // Entry 0 is a lower bound with no individual, so the table has one entry more than its count.
    // Entry k ends the interval of individual k - 1: individual 1 owns the stretch from 0.5 to
    // 0.75.
    const interval_entry expected[] = {{0.0, -1}, {0.5, 0}, {0.75, 1}, {1.0, 2}};
    for (int k = 0; k <= 3; ++k) {
        EXPECT_DOUBLE_EQ(data->intervals[k].cumulative, expected[k].cumulative) << k;
        EXPECT_EQ(data->intervals[k].index, expected[k].index) << k;
    }
    EXPECT_DOUBLE_EQ(data->total, 1.0);
    EXPECT_EQ(context->draw_method, select_interval);
    EXPECT_EQ(context->population, pop);
    drop_context(context);
    drop_population(pop);
}

TEST_F(MethodTest, InverseFitnessWeighsTheReciprocal) {
    population *pop = make_population({0.5, 0.25, 0.25});
    select_context *context = make_context(pop, "inverse_fitness");
    // The weights are 1/0.5 = 2 and twice 1/0.25 = 4, 10 in all, so individual 0 should get 2/10
    // of the draws.
    EXPECT_DOUBLE_EQ(weight_of_entry(context, 1), 2.0);
    EXPECT_DOUBLE_EQ(weight_of_entry(context, 2), 4.0);
    EXPECT_DOUBLE_EQ(weight_of_entry(context, 3), 4.0);
    int zeros = 0;
    for (int i = 0; i < 10000; ++i)
        zeros += context->draw_method(context) == 0;
    // The standard deviation of this share is sqrt(0.2 * 0.8 / 10000) = 0.004, so the tolerance is
    // five of them. The fixed seed makes the outcome repeatable.
    EXPECT_NEAR(zeros / 10000.0, 0.2, 0.02);
    drop_context(context);
    drop_population(pop);
}

TEST_F(MethodTest, InverseFitnessOfZeroIsHugeButFinite) {
    population *pop = make_population({0.5, 0.0, 0.0, 0.25});
    select_context *context = make_context(pop, "inverse_fitness");
    // The reciprocal of 0 would be infinite, so such an individual gets this weight instead. Two
    // of them add up to DBL_MAX / 2, which keeps the total finite. The 2.0 is the weight of the
    // 0.5 before it and is lost in rounding at this size.
    EXPECT_EQ(intervals_of(context)->intervals[2].cumulative - 2.0, DBL_MAX / 4);
    EXPECT_TRUE(std::isfinite(intervals_of(context)->total));
    for (int i = 0; i < 1000; ++i) {
        const int drawn = context->draw_method(context);
        // The other weights, 2 and 4, are far too small beside the huge ones to be hit.
        EXPECT_TRUE(drawn == 1 || drawn == 2) << drawn;
    }
    drop_context(context);
    drop_population(pop);
}

// ---- fitness_overselect ---------------------------------------------------------------------

TEST_F(MethodTest, OverselectFiveIndividualExample) {
    // The fitnesses 0.1 .. 1.0 of the worked example, shuffled in the population.
    population *pop = make_population({0.4, 1.0, 0.1, 0.3, 0.2});
    select_context *context = make_context(pop, "fitness_overselect,cutoff=0.5,proportion=0.8");
    const interval_data *data = intervals_of(context);
    // The table runs from the least fit to the fittest, and each entry keeps its individual's
    // index in the population.
    const int order[] = {2, 4, 3, 0, 1};
    // With this cutoff only the fittest is favoured, and its 1.0 is multiplied by the proportion
    // 0.8. The others are multiplied by 1 - 0.8 = 0.2, so 0.1 becomes 0.02 and 0.4 becomes 0.08.
    const double weights[] = {0.02, 0.04, 0.06, 0.08, 0.8};
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(data->intervals[k].index, order[k - 1]) << k;
        EXPECT_NEAR(weight_of_entry(context, k), weights[k - 1], 1e-12) << k;
    }
    EXPECT_EQ(data->intervals[0].index, -1);
    EXPECT_NEAR(data->total, 1.0, 1e-12);
    drop_context(context);
    drop_population(pop);
}

TEST_F(MethodTest, OverselectKeepsPopulationOrderAmongEquals) {
    population *pop = make_population({0.5, 0.2, 0.5, 0.2, 0.5});
    select_context *context = make_context(pop, "fitness_overselect");
    // The two at 0.2 come first as 1, 3, then the three at 0.5 as 0, 2, 4. An unstable sort could
    // mix the indices within a group.
    const int order[] = {1, 3, 0, 2, 4};
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(intervals_of(context)->intervals[k].index, order[k - 1]) << k;
    drop_context(context);
    drop_population(pop);
}

// Fitnesses 1, 2, ..., n in reverse population order.
static population *ramp_population(int n) {
    // Falling values make the population order the opposite of the table order, so the table comes
    // out right only if it is really sorted.
    std::vector<double> fitness;
    for (int i = n; i >= 1; --i)
        fitness.push_back(i);
    return make_population(fitness);
}

static std::vector<double> table_of(population *pop, const char *string) {
    select_context *context = make_context(pop, string);
    std::vector<double> table;
    // Entry 0 is included, so the result has size + 1 values. The context is freed here, the
    // population stays with the caller.
    for (int k = 0; k <= pop->size; ++k)
        table.push_back(intervals_of(context)->intervals[k].cumulative);
    drop_context(context);
    return table;
}

struct DefaultCutoffCase {
    int size;
    const char *explicit_string;
    // Without this comparison the test would also pass if the cutoff had no influence on the table
    // at all.
    const char *other_string;  // a cutoff that gives a different table
};

TEST_F(MethodTest, OverselectDefaultCutoffFollowsPopulationSize) {
    // For sizes 320, 500 and 1000 the expected default is 320 / size: 1.0, 0.64 and 0.32. For 100
    // that quotient would be 3.2, above the allowed range, and 0.32 is expected. The first row
    // also spells out the proportion, which pins its default to 0.8.
    const DefaultCutoffCase cases[] = {
        {100, "fitness_overselect,cutoff=0.32,proportion=0.8", "fitness_overselect,cutoff=0.5"},
        {500, "fitness_overselect,cutoff=0.64", "fitness_overselect,cutoff=0.32"},
        {320, "fitness_overselect,cutoff=1.0", "fitness_overselect,cutoff=0.32"},
        {1000, "fitness_overselect,cutoff=0.32", "fitness_overselect,cutoff=0.64"},
    };
    for (const DefaultCutoffCase &c : cases) {
        population *pop = ramp_population(c.size);
        const std::vector<double> defaults = table_of(pop, "fitness_overselect");
        EXPECT_EQ(defaults, table_of(pop, c.explicit_string)) << c.size;
        EXPECT_NE(defaults, table_of(pop, c.other_string)) << c.size;
        drop_population(pop);
    }
}

TEST_F(MethodTest, OverselectWithoutPreferenceDrawsLikeFitness) {
    // A cutoff of 1.0 puts everyone in the favoured group, so one factor applies to all. A
    // proportion of 0.5 multiplies both groups by 0.5. Either way the shares stay those of plain
    // fitness.
    const char *strings[] = {"fitness_overselect,cutoff=1.0", "fitness_overselect,proportion=0.5"};
    for (const char *string : strings) {
        population *pop = make_population({0.1, 0.4, 0.2, 0.3});
        select_context *context = make_context(pop, string);
        const interval_data *data = intervals_of(context);
        for (int k = 1; k <= 4; ++k) {
            const double a = pop->individuals[data->intervals[k].index].adjusted_fitness;
            // The weights are scaled by the common factor, so they are divided by the total first.
            // The fitnesses add up to 1, which makes each one its own expected share.
            EXPECT_NEAR(weight_of_entry(context, k) / data->total, a, 1e-12) << string;
        }
        drop_context(context);
        drop_population(pop);
    }
}

TEST_F(MethodTest, OverselectWithNoWeightGivesTheFittest) {
    population *pop = make_population({0.3, 0.9, 0.1});
    // A cutoff of 0 favours nobody, and a proportion of 1 gives the rest the factor 1 - 1 = 0, so
    // every weight is 0.
    select_context *context = make_context(pop, "fitness_overselect,cutoff=0,proportion=1");
    EXPECT_EQ(intervals_of(context)->total, 0.0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(context->draw_method(context), 1);
    drop_context(context);
    drop_population(pop);
}

TEST_F(MethodTest, OverselectRepeatedOptionTakesTheLastValue) {
    population *pop = ramp_population(50);
    EXPECT_EQ(table_of(pop, "fitness_overselect,cutoff=0.9,cutoff=0.1"),
              table_of(pop, "fitness_overselect,cutoff=0.1"));
    drop_population(pop);
}

struct FatalCase {
    const char *string;
    std::string message;
};

// Each selection string is fatal with its message when a context is made from it.
static void expect_refused(const std::vector<FatalCase> &cases) {
    for (const FatalCase &c : cases) {
        // The statement runs in a child process, so the fatal exit ends only that child and the
        // loop goes on. What it allocates is not counted in this process. The console is sent to
        // stderr because that is the stream the pattern is matched against.
        EXPECT_EXIT(
            {
                console_to_stderr();
                population *pop = make_population({0.5, 0.5});
                make_context(pop, c.string);
            },
            ::testing::ExitedWithCode(1), fatal_pattern(c.message))
            << c.string;
    }
}

TEST(MethodDeathTest, OverselectOptionFaults) {
    // When both values are out of range the cutoff is reported, even if the proportion stands
    // first in the string. NaN has rows of its own because it compares false with both limits, so
    // a test for "below 0 or above 1" alone would let it through.
    const std::vector<FatalCase> cases = {
        {"fitness_overselect,cut=0.5", "unknown fitness_overselect option \"cut\"."},
        {"fitness_overselect,cutoff=1.5",
         "Overselected fitness cutoff out of range.  (fitness_overselect,cutoff=1.5)"},
        {"fitness_overselect,proportion=-0.1",
         "Overselected fitness proportion out of range.  (fitness_overselect,proportion=-0.1)"},
        {"fitness_overselect,proportion=2,cutoff=-1",
         "Overselected fitness cutoff out of range.  (fitness_overselect,proportion=2,cutoff=-1)"},
        {"fitness_overselect,cutoff=nan",
         "Overselected fitness cutoff out of range.  (fitness_overselect,cutoff=nan)"},
        {"fitness_overselect,proportion=NaN",
         "Overselected fitness proportion out of range.  (fitness_overselect,proportion=NaN)"},
        {"fitness_overselect,cutoff=inf",
         "Overselected fitness cutoff out of range.  (fitness_overselect,cutoff=inf)"},
        {"fitness_overselect,cutoff",
         "fitness_overselect option \"cutoff\" has no value.  (fitness_overselect,cutoff)"},
        {"fitness_overselect,cutoff=(0.5",
         "malformed fitness_overselect option string.  (fitness_overselect,cutoff=(0.5)"},
    };
    expect_refused(cases);
}

// ---- tournament, random -------------------------------------------------------------------

// The winner of one tournament replayed on the reference generator.
static int replay_tournament(random_state *replay, const population *pop, int size) {
    // -1 means that there is no contestant yet. It has to be tested before the comparison below,
    // which would otherwise index the population with it. A size below 1 would return it.
    int winner = -1;
    for (int i = 0; i < size; ++i) {
        const int k = random_int(replay, pop->size);
        // The strict comparison leaves the winner in place on a tie, so the first one drawn wins.
        if (winner == -1 ||
            pop->individuals[k].adjusted_fitness > pop->individuals[winner].adjusted_fitness)
            winner = k;
    }
    return winner;
}

struct TournamentCase {
    const char *string;
    int size;
};

TEST_F(MethodTest, TournamentDrawsSizeContestantsFirstOfEqualsWins) {
    // The fourth row shows that the last size counts, and the last that a comma may stand between
    // the option and its value.
    const TournamentCase cases[] = {
        {"tournament", 2},
        {"tournament,size=1", 1},
        {"tournament, size = 7", 7},
        {"tournament,size=5,size=3", 3},
        {"tournament,size,4", 4},
    };
    // Ties everywhere, so that only the first-drawn rule decides among equals. Opened while
    // the population is bred from, a tournament reads the breeding view's fitness values.
    population *pop = make_population({0.5, 0.9, 0.5, 0.1, 0.9, 0.5, 0.1});
    for (const bool breeding : {false, true}) {
        for (const TournamentCase &c : cases) {
            // The view is opened before the context is made and closed after the context is
            // dropped, so the context lives entirely within it.
            if (breeding)
                open_breeding_view(pop);
            select_context *context = make_context(pop, c.string);
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(context->draw_method(context), replay_tournament(&replay, pop, c.size))
                    << c.string << " draw " << i << (breeding ? " (breeding)" : "");
            // Equal winners alone would not reveal an extra draw after the last tournament;
            // comparing the next draw of both generators does.
            expect_in_step();
            drop_context(context);
            if (breeding)
                close_breeding_view();
        }
    }
    drop_population(pop);
}

TEST_F(MethodTest, TournamentOfOneIsAUniformChoice) {
    population *pop = make_population({0.1, 0.9, 0.3});
    select_context *context = make_context(pop, "tournament,size=1");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(context->draw_method(context), random_int(&replay, 3));
    drop_context(context);
    drop_population(pop);
}

TEST_F(MethodTest, RandomIsOneUniformDrawEach) {
    population *pop = make_population({0.1, 0.9, 0.3, 0.4, 0.5});
    select_context *context = make_context(pop, "random");
    // The method keeps no data of its own between draws.
    EXPECT_EQ(context->private_data, nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(context->draw_method(context), random_int(&replay, 5));
    expect_in_step();
    drop_context(context);
    drop_population(pop);
}

TEST(MethodDeathTest, TournamentOptionFaults) {
    // "abc" is refused with the same message as 0, so text that is not a number ends up below the
    // minimum and does not fall back to the default size of 2.
    const std::vector<FatalCase> cases = {
        {"tournament,size=0", "tournament size must be at least 1.  (tournament,size=0)"},
        {"tournament,size=abc", "tournament size must be at least 1.  (tournament,size=abc)"},
        {"tournament,sz=3", "unknown tournament option \"sz\"."},
        {"tournament,size", "tournament option \"size\" has no value.  (tournament,size)"},
        {"tournament,size=(3", "malformed tournament option string.  (tournament,size=(3)"},
        {"tournament,size=3)", "malformed tournament option string.  (tournament,size=3))"},
    };
    expect_refused(cases);
}

// ---- best, worst --------------------------------------------------------------------------

struct OrderCase {
    const char *string;
    std::vector<double> fitness;
    std::vector<int> handed_out;  // two rounds: the order wraps around
};

TEST_F(MethodTest, BestAndWorstHandOutInOrderAndWrap) {
    // Among equals both methods go by population order, so "worst" is not simply "best" reversed:
    // for the four values it gives 0, 2, 1, 3, not 2, 0, 3, 1. The last row shows that a size
    // option has no effect on "best", and that a single individual is handed out again and again.
    const OrderCase cases[] = {
        {"best", {0.2, 0.9, 0.5}, {1, 2, 0, 1, 2, 0}},
        {"worst", {0.2, 0.9, 0.5}, {0, 2, 1, 0, 2, 1}},
        {"best", {0.5, 0.9, 0.5, 0.9}, {1, 3, 0, 2, 1, 3, 0, 2}},
        {"worst", {0.5, 0.9, 0.5, 0.9}, {0, 2, 1, 3, 0, 2, 1, 3}},
        {"best,size=3", {0.7}, {0, 0}},
    };
    for (const OrderCase &c : cases) {
        population *pop = make_population(c.fitness);
        select_context *context = make_context(pop, c.string);
        std::vector<int> drawn;
        for (size_t i = 0; i < c.handed_out.size(); ++i)
            drawn.push_back(context->draw_method(context));
        EXPECT_EQ(drawn, c.handed_out) << c.string;
        drop_context(context);
        drop_population(pop);
    }
    expect_in_step();  // no numbers drawn
}

// ---- sigma --------------------------------------------------------------------------------

struct SigmaCase {
    std::vector<double> fitness;
    // May be shorter than the fitnesses; only the leading entries are then checked.
    std::vector<double> weights;
};

TEST_F(MethodTest, SigmaScalesByTheSampleDeviation) {
    // The weight is 1 + (fitness - mean) / (2 * sigma), with sigma taken over n - 1. For 1, 2, 3
    // the mean is 2 and sigma is 1, which gives 0.5, 1 and 1.5. Equal fitnesses have sigma 0 and a
    // single individual has n - 1 = 0; both must give weight 1 and not a division by zero.
    const SigmaCase cases[] = {
        {{1.0, 2.0, 3.0}, {0.5, 1.0, 1.5}},
        {{0.4, 0.4, 0.4}, {1.0, 1.0, 1.0}},
        {{0.7}, {1.0}},
        // Nine at 10 and one at 0: mean 9, sigma sqrt(10); the outlier's weight stays negative.
        {{0, 10, 10, 10, 10, 10, 10, 10, 10, 10},
         {1.0 - 9.0 / (2.0 * std::sqrt(10.0)), 1.0 + 1.0 / (2.0 * std::sqrt(10.0))}},
    };
    for (const SigmaCase &c : cases) {
        population *pop = make_population(c.fitness);
        select_context *context = make_context(pop, "sigma");
        for (size_t k = 1; k <= c.weights.size(); ++k)
            EXPECT_NEAR(weight_of_entry(context, static_cast<int>(k)), c.weights[k - 1], 1e-12)
                << c.fitness.size() << " entry " << k;
        // The last entry belongs to the last individual, as the table follows population order and
        // is not sorted.
        EXPECT_EQ(intervals_of(context)->intervals[c.fitness.size()].index,
                  static_cast<int>(c.fitness.size()) - 1);
        drop_context(context);
        drop_population(pop);
    }
}

TEST_F(MethodTest, SigmaNeverDrawsANegativeWeight) {
    population *pop = make_population({0, 10, 10, 10, 10, 10, 10, 10, 10, 10});
    select_context *context = make_context(pop, "sigma");
    // The weight is 1 - 9 / (2 * sqrt(10)), about -0.42, so the table dips below zero at entry 1
    // and rises from there. No point from zero upwards lies in that entry, so individual 0 must
    // never come up.
    ASSERT_LT(weight_of_entry(context, 1), 0.0);
    for (int i = 0; i < 5000; ++i)
        ASSERT_NE(context->draw_method(context), 0);
    drop_context(context);
    drop_population(pop);
}

}  // namespace
