// Reproduction: copies of the selected individuals, the last "select" winning, and the option
// checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "breed_helpers.h"

namespace {

using breed::BreedTest;
using breed::make_parents;
using breed::phase_run;
using breed::text;

class ReproduceTest : public BreedTest {};

// Best selection draws nothing, so the copies come in fitness order and the generator is
// untouched; the tournament given first is forgotten.
TEST_F(ReproduceTest, CopiesTheSelectedIndividualsWithTheirFitness) {
    breed::build_world({{0, 0}});
    // By fitness the order is index 1 (9.0), index 2 (5.0), index 0 (1.0).
    population *old_pop =
        make_parents({{{"(p2 a k)"}, 1.0}, {{"(if s a b)"}, 9.0}, {{"b"}, 5.0}});
    // Only this parent is marked, which shows that a copy takes over the flag as it stands and
    // neither sets nor clears it.
    old_pop->individuals[2].needs_eval = 1;
    phase_run run;
    // The parentheses keep the comma before "size" inside the value of the first "select".
    run.init(operator_reproduce_init, "select=(tournament,size=3),select=best");
    ASSERT_EQ(run.errors, 0);
    // One slot more than there are parents, so the fourth copy shows the order wrapping back to
    // index 1.
    population *new_pop = breed::make_offspring_pop(4);
    run.start(old_pop);
    for (int i = 0; i < 4; ++i) {
        run.operate(old_pop, new_pop);
        EXPECT_EQ(new_pop->filled, i + 1);
    }
    run.end();
    run.free();
    expect_in_step();

    const int order[] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
        const individual *child = &new_pop->individuals[i];
        const individual *parent = &old_pop->individuals[order[i]];
        EXPECT_EQ(text(child->trees[0].cells), text(parent->trees[0].cells));
        // Parent and child must not share cells, because the two populations are freed separately.
        EXPECT_NE(child->trees[0].cells, parent->trees[0].cells);
        EXPECT_EQ(child->trees[0].node_count, parent->trees[0].node_count);
        EXPECT_EQ(child->adjusted_fitness, parent->adjusted_fitness);
        EXPECT_EQ(child->standardized_fitness, parent->standardized_fitness);
        EXPECT_EQ(child->hits, parent->hits);
        EXPECT_EQ(child->needs_eval, parent->needs_eval);
        EXPECT_EQ(child->marks, 0);
    }
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

TEST_F(ReproduceTest, OptionProblemsAreReportedAndCounted) {
    // Each row gives the option string, the error count and the messages in order. Without
    // parentheses, "size" and "4" are read as options of reproduction itself, hence two errors. A
    // bare "select" counts twice as it also leaves no method, but after "select=best" it counts
    // once because the earlier method stands. A malformed string gives its one message and no
    // complaint about a missing method.
    const std::vector<breed::option_case> cases = {
        {"select=best", 0, {}},
        {" select = (tournament, size = 2) ", 0, {}},
        {"", 1, {"ERROR: reproduction: no selection method specified."}},
        {"select=bogus", 1, {"ERROR: reproduction: \"bogus\" is not a known selection method."}},
        {"select=best,size=4", 2,
         {"ERROR: reproduction: unknown option \"size\".",
          "ERROR: reproduction: unknown option \"4\"."}},
        {"select", 2,
         {"ERROR: reproduction: option \"select\" has no value.",
          "ERROR: reproduction: no selection method specified."}},
        {"select=best,select", 1, {"ERROR: reproduction: option \"select\" has no value."}},
        {"select=(best", 1, {"ERROR: reproduction: malformed option string \"select=(best\"."}},
        {"select=best))", 1,
         {"ERROR: reproduction: malformed option string \"select=best))\"."}},
    };
    breed::build_world({{0, 0}});
    // The phase must have its operate method even after a string that was refused.
    breed::expect_option_problems(operator_reproduce_init, cases, [](const breed_phase &phase) {
        EXPECT_NE(phase.operate_method, nullptr);
    });
}

}  // namespace
