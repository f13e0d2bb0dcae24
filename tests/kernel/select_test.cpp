// Method lookup, the option tokenizer and the roulette walk.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kernel.h"
#include "select_helpers.h"

namespace {

// Pins down the three steps that take a selection string to a drawn individual: finding the
// factory for the method word, cutting the options into tokens, and walking the cumulative
// intervals. The lookup and tokenizer tests run tables of cases and compare memory_in_use before
// and after, so a leaked block fails them. The roulette tests predict each draw from replay, a
// second generator expected to give the same numbers as globrand. The two must therefore advance
// together: each draw under test is matched by one number taken from replay.
struct LookupCase {
    const char *string;
    // Null marks a string that names no method, for which exists_select_method must return 0.
    context_factory expected;
};

TEST(SelectLookup, FindsTheMethodWordOnly) {
    // The word ends at the first comma or newline, and blanks inside it are dropped, so "fit ness"
    // still matches. A parenthesis does not end it, so "fitness(cutoff=0.5)" is looked up whole
    // and not found. Case counts, and a leading comma leaves an empty word.
    const LookupCase cases[] = {
        {"fitness", select_afit_context},
        {"  fitness \t", select_afit_context},
        {"fit ness", select_afit_context},
        {"Fitness", nullptr},
        {"fitness_overselect,cutoff=0.5", select_afit_overselect_context},
        {"fitness(cutoff=0.5)", nullptr},
        {"random\nsize=3", select_random_context},
        {"tournament,size=7", select_tournament_context},
        {"inverse_fitness", select_inverse_afit_context},
        {"best", select_best_context},
        {"worst", select_worst_context},
        {"boltzman", select_boltzman_context},
        {"boltzmann", nullptr},
        {"sigma", select_sigma_context},
        {"", nullptr},
        {",fitness", nullptr},
    };
    const int baseline = memory_in_use();
    for (const LookupCase &c : cases) {
        EXPECT_EQ(get_select_context(c.string), c.expected) << '"' << c.string << '"';
        EXPECT_EQ(exists_select_method(c.string), c.expected != nullptr ? 1 : 0)
            << '"' << c.string << '"';
    }
    EXPECT_EQ(memory_in_use(), baseline);
}

TEST(SelectLookup, TableEndsWithANullRow) {
    int rows = 0;
    while (select_method_table[rows].name != nullptr)
        ++rows;
    // Adding a method changes this count, and a row inserted before index 7 also breaks the order
    // checked below.
    EXPECT_EQ(rows, 9);
    EXPECT_EQ(select_method_table[rows].factory, nullptr);
    EXPECT_STREQ(select_method_table[0].name, "fitness");
    EXPECT_STREQ(select_method_table[7].name, "boltzman");
}

struct TokenCase {
    const char *input;
    // The token count, or -1 when the parentheses do not balance.
    int result;
    std::vector<std::string> tokens;
};

TEST(ParseORama, CutsTokensAsDocumented) {
    // One outer pair of parentheses is stripped and its content stays a single token with blanks
    // removed: "(tournament, size=4)" gives "tournament,size=4", and "(a(b)c)" keeps its inner
    // pair. Empty tokens vanish, so ",,a,," yields one.
    const TokenCase cases[] = {
        {"tournament, size = 4", 3, {"tournament", "size", "4"}},
        {"select=(tournament, size=4), internal=0.9", 4,
         {"select", "tournament,size=4", "internal", "0.9"}},
        {"x=(a(b)c)", 2, {"x", "a(b)c"}},
        {"", 0, {}},
        {"size,4", 2, {"size", "4"}},
        {"a\nb = c", 3, {"a", "b", "c"}},
        {",,a,,", 1, {"a"}},
        {"(a)(b)", 2, {"a", "b"}},
        {"sel ect=( best )", 2, {"select", "best"}},
        {"a)b", -1, {}},
        {"x=(a", -1, {}},
        {"x=(a(b)", -1, {}},
        {"a=(b))", -1, {}},
        {"(", -1, {}},
    };
    for (const TokenCase &c : cases) {
        const int baseline = memory_in_use();
        char *sentinel = nullptr;
        char **tokens = &sentinel;  // must stay untouched on -1
        char **const untouched = tokens;
        const int count = parse_o_rama(c.input, &tokens);
        // Stops the test on a wrong count, because the loop below uses it to index both token
        // lists.
        ASSERT_EQ(count, c.result) << '"' << c.input << '"';
        if (count < 0) {
            EXPECT_EQ(tokens, untouched);
            EXPECT_EQ(memory_in_use(), baseline);
            continue;
        }
        ASSERT_NE(tokens, untouched) << "the token array is always set";
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(std::string(tokens[i]), c.tokens[i]) << '"' << c.input << "\" token " << i;
        // Needed for a count of 0 too, since the array is set even without tokens.
        free_o_rama(count, &tokens);
        EXPECT_EQ(tokens, nullptr);
        EXPECT_EQ(memory_in_use(), baseline) << '"' << c.input << '"';
    }
}

TEST(RevIndCompare, OrdersByTheLeadingDouble) {
    // The indices run opposite to the doubles, so a comparison by index would fail here.
    const interval_entry low{0.25, 7};
    const interval_entry high{0.5, 1};
    // Both < and > are false against NaN, so it compares as equal either way round.
    const interval_entry nan{std::nan(""), 2};
    EXPECT_EQ(rev_ind_compare(&high, &low), 1);
    EXPECT_EQ(rev_ind_compare(&low, &high), -1);
    EXPECT_EQ(rev_ind_compare(&low, &low), 0);
    EXPECT_EQ(rev_ind_compare(&nan, &low), 0);
    EXPECT_EQ(rev_ind_compare(&low, &nan), 0);
}

using RouletteTest = ReplayTest<4711>;

// The entry whose interval holds target, found by a plain scan of the table.
static int owner_of(const interval_data *data, double target) {
    // Entries are read from 1, and the last one is the fallback when no earlier bound exceeds
    // target. The strict < skips a zero-weight entry, whose bound equals the one before it.
    for (int k = 1; k < data->count; ++k)
        if (target < data->intervals[k].cumulative)
            return data->intervals[k].index;
    return data->intervals[data->count].index;
}

TEST_F(RouletteTest, EachDrawIsOneNumberLandingInItsInterval) {
    population *pop = make_population({1.0, 0.0, 3.0});
    select_context *context = make_context(pop, "fitness");
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i) {
        const double target = random_double(&replay) * intervals_of(context)->total;
        const int drawn = context->draw_method(context);
        ASSERT_EQ(drawn, owner_of(intervals_of(context), target)) << "draw " << i;
        ++counts[drawn];
    }
    EXPECT_EQ(counts[1], 0);
    // Weights 1 and 3 split the 20000 draws into about 5000 and 15000.
    EXPECT_NEAR(static_cast<double>(counts[2]) / counts[0], 3.0, 0.2);
    // The next numbers agree only if every draw took exactly one.
    EXPECT_EQ(random_double(&globrand), random_double(&replay));
    drop_context(context);
    drop_population(pop);
}

TEST_F(RouletteTest, AllWeightsZeroGiveTheLastEntry) {
    population *pop = make_population({0.0, 0.0, 0.0, 0.0});
    select_context *context = make_context(pop, "fitness");
    // The total is 0, so target is 0 and 0 < 0 fails at every bound, leaving the last entry, index
    // 3.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(context->draw_method(context), 3);
    drop_context(context);
    drop_population(pop);
}

TEST_F(RouletteTest, EmptyPopulationMisfires) {
    population *pop = make_population({});
    select_context *context = make_context(pop, "fitness");
    ::testing::internal::CaptureStderr();
    const int drawn = context->draw_method(context);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(drawn, -1);
    EXPECT_EQ(text, "afitness select misfired.\n");
    random_double(&replay);  // the walk still consumes its one number
    EXPECT_EQ(random_double(&globrand), random_double(&replay));
    drop_context(context);
    drop_population(pop);
}

TEST_F(RouletteTest, UnknownOperationsDoNothing) {
    population *pop = make_population({1.0, 2.0});
    // Taken after the population is built, so only what the factories allocate would show.
    const int before = memory_in_use();
    for (const select_method_row *row = select_method_table; row->name != nullptr; ++row)
        EXPECT_EQ(row->factory(2, nullptr, pop, row->name), nullptr) << row->name;
    EXPECT_EQ(memory_in_use(), before);
    drop_population(pop);
}

}  // namespace
