// Crossover: typed swaps on hand-built parents with known points, every limit, the retry rule
// and its bound, one slot left, the order of draws, and the option checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "breed_helpers.h"

namespace {

using breed::BreedTest;
using breed::make_parents;
using breed::phase_run;
using breed::text;

class CrossoverTest : public BreedTest {
protected:
    // Runs `calls` crossovers of old_pop into a new population of `size` slots.
    population *cross(population *old_pop, const char *options, int size, int calls) {
        population *new_pop = breed::make_offspring_pop(size);
        breed::run_phase(operator_crossover_init, options, old_pop, new_pop, calls);
        return new_pop;
    }
    void expect_copy(const individual *child, const char *tree, double fitness) {
        EXPECT_EQ(text(child->trees[0].cells), tree);
        EXPECT_EQ(child->adjusted_fitness, fitness);
        EXPECT_EQ(child->needs_eval, 0);
        EXPECT_EQ(child->marks, 1);
    }
    void expect_changed(const individual *child, const char *tree) {
        EXPECT_EQ(text(child->trees[0].cells), tree);
        EXPECT_EQ(child->needs_eval, 1);
        EXPECT_EQ(child->marks, 0);
    }
};

TEST_F(CrossoverTest, SubtreesOfDifferentTypesAreNotSwapped) {
    breed::build_world({{0, 0}});
    // internal=1 and one internal node each: both points are the roots.
    population *old_pop = make_parents({{{"(and s s)"}, 9.0}, {{"(p2 a b)"}, 5.0}});
    population *new_pop = cross(old_pop, "internal=1,select=best", 2, 1);
    ASSERT_EQ(new_pop->filled, 2);
    expect_copy(&new_pop->individuals[0], "(and s s)", 9.0);
    expect_copy(&new_pop->individuals[1], "(p2 a b)", 5.0);
    EXPECT_EQ(new_pop->individuals[0].hits, 1);
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

struct LimitCase {
    int node_limit;
    int depth_limit;
    int individual_limit;
    bool first_changed;
};

// Parent 1 "a" and parent 2 "(p2 a b)" swap whole trees: offspring 1 becomes "(p2 a b)"
// (3 nodes, depth 1), offspring 2 becomes "a".
TEST_F(CrossoverTest, EveryLimitTurnsTheOffspringIntoItsParent) {
    const LimitCase cases[] = {
        {-1, -1, -1, true}, {3, -1, -1, true},  {2, -1, -1, false}, {-1, 1, -1, true},
        {-1, 0, -1, false}, {-1, -1, 3, true},  {-1, -1, 2, false}, {3, 1, 3, true},
    };
    breed::build_world({{0, 0}});
    for (const LimitCase &c : cases) {
        tree_map[0].node_limit = c.node_limit;
        tree_map[0].depth_limit = c.depth_limit;
        ind_nodelimit = c.individual_limit;
        population *old_pop = make_parents({{{"a"}, 9.0}, {{"(p2 a b)"}, 5.0}});
        population *new_pop = cross(old_pop, "internal=1,select=best", 2, 1);
        if (c.first_changed)
            expect_changed(&new_pop->individuals[0], "(p2 a b)");
        else
            expect_copy(&new_pop->individuals[0], "a", 9.0);
        expect_changed(&new_pop->individuals[1], "a");
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
}

TEST_F(CrossoverTest, IndividualLimitCountsTheOtherTrees) {
    breed::build_world({{0, 0}, {0, 1}});
    for (int limit : {6, 5}) {
        ind_nodelimit = limit;
        population *old_pop = make_parents(
            {{{"a", "(and s s)"}, 9.0}, {{"(p2 a b)", "s"}, 5.0}});
        population *new_pop = cross(old_pop, "internal=1,select=best,tree0=1", 2, 1);
        const individual *first = &new_pop->individuals[0];
        if (limit == 6)
            expect_changed(first, "(p2 a b)");
        else
            expect_copy(first, "a", 9.0);
        EXPECT_EQ(text(first->trees[1].cells), "(and s s)");
        expect_changed(&new_pop->individuals[1], "a");
        EXPECT_EQ(text(new_pop->individuals[1].trees[1].cells), "s");
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
}

// Parent 1 "(u (u a))" (two internal points), parent 2 "(p2 a b)" (its root), depth limit 1:
// the root of parent 1 gives offspring 1 "(p2 a b)" but offspring 2 depth 2; the inner point
// gives offspring 1 depth 2 but offspring 2 "(u a)". Exactly one offspring changes per call.
TEST_F(CrossoverTest, DepthLimitCountsTheDepthOfThePoint) {
    breed::build_world({{0, 0}});
    tree_map[0].depth_limit = 1;
    population *old_pop = make_parents({{{"(u (u a))"}, 9.0}, {{"(p2 a b)"}, 5.0}});
    population *new_pop = cross(old_pop, "internal=1,select=best", 80, 40);
    int first = 0;
    int second = 0;
    for (int i = 0; i < 80; i += 2) {
        const individual *one = &new_pop->individuals[i];
        const individual *two = &new_pop->individuals[i + 1];
        if (one->needs_eval) {
            expect_changed(one, "(p2 a b)");
            expect_copy(two, "(p2 a b)", 5.0);
            ++first;
        } else {
            expect_copy(one, "(u (u a))", 9.0);
            expect_changed(two, "(u a)");
            ++second;
        }
    }
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

struct RetryCase {
    const char *options;
    int draws;  // 3 tree draws, then 4 point draws per attempt
};

// With the depth scenario above no attempt can pass, so the attempts made show in the draws.
TEST_F(CrossoverTest, RetriesFollowTheAllowanceAndStopAtTheBound) {
    const RetryCase cases[] = {
        {"internal=1,select=best", 7},
        {"internal=1,select=best,keep_trying=no", 7},
        {"internal=1,select=best,keep_trying=yes,num_times=yes", 7},
        {"internal=1,select=best,keep_trying=on,num_times=0", 3 + 4 * KEEP_TRYING_BOUND},
    };
    breed::build_world({{0, 0}});
    tree_map[0].depth_limit = 1;
    for (const RetryCase &c : cases) {
        random_seed(&globrand, 99);
        random_seed(&replay, 99);
        population *old_pop = make_parents({{{"(u (u a))"}, 9.0}, {{"(p2 a b)"}, 5.0}});
        population *new_pop = cross(old_pop, c.options, 2, 1);
        skip_draws(c.draws);
        expect_in_step();
        EXPECT_NE(new_pop->individuals[0].needs_eval, new_pop->individuals[1].needs_eval)
            << c.options;
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
}

// Parent 1 "(if s a b)" at a terminal against the lone "b": the sensor s refuses the swap.
TEST_F(CrossoverTest, KeepTryingFindsPointsThatPass) {
    breed::build_world({{0, 0}});
    for (const char *options : {"external=1,select=best,keep_trying=yes",
                                "external=1,select=best"}) {
        const bool keep_trying = std::string(options).find("keep") != std::string::npos;
        population *old_pop = make_parents({{{"(if s a b)"}, 9.0}, {{"b"}, 5.0}});
        population *new_pop = cross(old_pop, options, 60, 30);
        int copies = 0;
        for (int i = 0; i < 60; i += 2) {
            const individual *one = &new_pop->individuals[i];
            const individual *two = &new_pop->individuals[i + 1];
            EXPECT_EQ(one->needs_eval, two->needs_eval);
            if (one->needs_eval == 0) {
                ++copies;
                expect_copy(one, "(if s a b)", 9.0);
                expect_copy(two, "b", 5.0);
                continue;
            }
            const std::string child = text(one->trees[0].cells);
            EXPECT_TRUE(child == "(if s b b)" || child == "(if s a b)") << child;
            const std::string other = text(two->trees[0].cells);
            EXPECT_TRUE(other == "a" || other == "b") << other;
        }
        if (keep_trying)
            EXPECT_EQ(copies, 0);
        else
            EXPECT_GT(copies, 0);
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
}

// A call with one slot left makes offspring 1 only, after drawing both parents.
TEST_F(CrossoverTest, OneSlotLeftStillSelectsTheSecondParent) {
    breed::build_world({{0, 0}});
    population *old_pop = make_parents({{{"a"}, 1.0}, {{"b"}, 2.0}, {{"k"}, 3.0}});
    population *new_pop = cross(old_pop, "select=random", 3, 2);
    EXPECT_EQ(new_pop->filled, 3);
    // Per call: function set, two trees, two random selections, two lone-node points.
    skip_draws(7 + 3);
    const int parent1 = random_int(&replay, 3);
    random_int(&replay, 3);
    skip_draws(2);
    expect_in_step();
    EXPECT_EQ(new_pop->individuals[2].hits, old_pop->individuals[parent1].hits);
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

// Given twice, "select" sets the first parent's method and leaves the earlier one to the second.
TEST_F(CrossoverTest, SecondSelectKeepsTheFirstForTheSecondParent) {
    breed::build_world({{0, 0}});
    population *old_pop = make_parents(
        {{{"(and s s)"}, 1.0}, {{"(p2 a b)"}, 5.0}, {{"(p2 a b)"}, 9.0}});
    population *new_pop = cross(old_pop, "internal=1,select=best,select=worst", 2, 1);
    expect_copy(&new_pop->individuals[0], "(and s s)", 1.0);
    expect_copy(&new_pop->individuals[1], "(p2 a b)", 9.0);
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

// An offspring whose swap puts back the very cells it takes out keeps its parent's fitness when
// the application allows it; a changed one, and every one without the permission, is evaluated.
TEST_F(CrossoverTest, AnUnchangedOffspringKeepsItsFitnessOnlyWhenReuseIsAllowed) {
    breed::build_world({{0, 0}});
    for (int allowed : {0, 1}) {
        allow_fitness_reuse(allowed);
        population *old_pop = make_parents(
            {{{"(p2 b a)"}, 1.0}, {{"(p2 a b)"}, 5.0}, {{"(p2 a b)"}, 9.0}});
        // The two best parents hold equal trees: root for root changes nothing.
        population *same = cross(old_pop, "internal=1,select=best", 2, 1);
        // The worst and the best: each offspring becomes the other parent.
        population *changed = cross(old_pop, "internal=1,select=best,select=worst", 2, 1);
        allow_fitness_reuse(0);
        for (int i = 0; i < 2; ++i) {
            const individual *child = &same->individuals[i];
            EXPECT_EQ(text(child->trees[0].cells), "(p2 a b)");
            EXPECT_EQ(child->needs_eval, allowed ? 0 : 1);
            EXPECT_EQ(child->adjusted_fitness, i == 0 ? 9.0 : 5.0);
            EXPECT_EQ(child->hits, i == 0 ? 3 : 2);
            EXPECT_EQ(child->marks, 0);
        }
        expect_changed(&changed->individuals[0], "(p2 a b)");
        expect_changed(&changed->individuals[1], "(p2 b a)");
        breed::drop_offspring(same);
        breed::drop_offspring(changed);
        free_population(old_pop);
    }
}

// A parent whose last evaluation never reached its else-branch "(p2 a a)" (cells 6 to 8): an
// offspring changed only there keeps the parent's fitness, unevaluated, and the parent's reach
// with none in the subtree put there; one changed where the evaluation went is evaluated, and
// so is every one while the parent's reach is not known.
TEST_F(CrossoverTest, AnOffspringChangedOnlyWhereItsParentNeverWentKeepsItsFitness) {
    breed::build_world({{0, 0}});
    allow_fitness_reuse(1);
    for (bool known : {false, true}) {
        population *old_pop = make_parents({{{"(if s b (p2 a a))"}, 9.0}, {{"a"}, 5.0}});
        stored_tree *parent = &old_pop->individuals[0].trees[0];
        ASSERT_EQ(parent->cell_count, 9);
        uint8_t *reach = tree_reach_bits(parent);
        ASSERT_NE(reach, nullptr);
        reach[0] = 0x3F;  // cells 0 to 5
        reach[1] = 0;
        set_tree_reach_known(parent, known ? 1 : 0);
        population *new_pop = cross(old_pop, "select=best", 80, 40);
        int kept = 0;
        for (int i = 0; i < 80; i += 2) {
            const individual *child = &new_pop->individuals[i];
            const std::string tree = text(child->trees[0].cells);
            if (child->marks == 1 || tree == "(if s b (p2 a a))")
                continue;  // a copy, or the very cells put back
            if (tree == "(if s b a)") {
                EXPECT_EQ(child->needs_eval, known ? 0 : 1) << tree;
                if (!known)
                    continue;
                EXPECT_EQ(child->adjusted_fitness, 9.0);
                const uint8_t *child_reach = tree_reach_bits(&child->trees[0]);
                ASSERT_NE(child_reach, nullptr);
                EXPECT_EQ(child_reach[0] & 0x7F, 0x3F) << tree;
                ++kept;
                continue;
            }
            EXPECT_EQ(child->needs_eval, 1) << tree;
        }
        if (known) {
            EXPECT_GT(kept, 0);
        }
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
    allow_fitness_reuse(0);
}

// The expected point of one parent's tree, drawn from the replay generator as the operator
// draws it with the default weights 0.9 and 0.1.
tree_node *replay_point(random_state *replay, tree_node *cells, int nodes) {
    if (nodes == 1)
        return get_subtree(cells, random_int(replay, nodes));
    const double r = random_double(replay) * (0.9 + 0.1);
    if (r < 0.9)
        return get_subtree_internal(cells, random_int(replay, tree_nodes_internal(cells)));
    return get_subtree_external(cells, random_int(replay, tree_nodes_external(cells)));
}

std::string replaced_text(const tree_node *cells, tree_node *old_point, tree_node *new_point) {
    int replaced = 0;
    copy_tree_replace_many(1, cells, &old_point, &new_point, 1, &replaced);
    EXPECT_EQ(replaced, 1);
    return text(gensp[1].cells);
}

// Three trees, two in set 0 and one in set 1, default weights: the set, the trees, the parents
// and the points come from the generator in the documented order.
TEST_F(CrossoverTest, DrawsFollowTheDocumentedOrder) {
    breed::build_world({{0, 0}, {1, 0}, {0, 1}});
    population *old_pop = make_parents({
        {{"(p2 (u a) (if s b (u k)))", "(m2 x (m2 x x))", "(and s (and s s))"}, 1.0},
        {{"(if (and s s) (p2 a b) k)", "x", "s"}, 2.0},
        {{"a", "(m2 (m2 x x) x)", "(and (and s s) s)"}, 3.0},
    });
    const int calls = 30;
    population *new_pop = cross(old_pop, "select=random", 2 * calls, calls);
    const double tree_bounds[2][3] = {{1.0, 1.0, 2.0}, {0.0, 1.0, 1.0}};
    int swaps = 0;
    int refusals = 0;
    for (int call = 0; call < calls; ++call) {
        const int set = random_double(&replay) * 3.0 < 2.0 ? 0 : 1;
        const double total = set == 0 ? 2.0 : 1.0;
        int trees[2];
        for (int &t : trees) {
            const double r = random_double(&replay) * total;
            t = 0;
            while (tree_bounds[set][t] <= r)
                ++t;
        }
        const int first = random_int(&replay, 3);
        const int second = random_int(&replay, 3);
        const individual *parents[2] = {&old_pop->individuals[first],
                                        &old_pop->individuals[second]};
        tree_node *points[2];
        for (int side = 0; side < 2; ++side) {
            const stored_tree *tree = &parents[side]->trees[trees[side]];
            points[side] = replay_point(&replay, tree->cells, tree->node_count);
        }
        const bool same_type = points[0]->entry->return_type == points[1]->entry->return_type;
        for (int side = 0; side < 2; ++side) {
            const individual *child = &new_pop->individuals[2 * call + side];
            const tree_node *cells = parents[side]->trees[trees[side]].cells;
            const std::string expected =
                same_type ? replaced_text(cells, points[side], points[1 - side]) : text(cells);
            EXPECT_EQ(text(child->trees[trees[side]].cells), expected) << call << side;
            EXPECT_EQ(child->needs_eval, same_type ? 1 : 0);
            EXPECT_EQ(child->hits, parents[side]->hits);
        }
        same_type ? ++swaps : ++refusals;
    }
    expect_in_step();
    EXPECT_GT(swaps, 0);
    EXPECT_GT(refusals, 0);
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

TEST_F(CrossoverTest, OptionProblemsAreReportedAndCounted) {
    const std::vector<breed::option_case> cases = {
        {"select=best", 0, {}},
        {"select=(tournament,size=3),select2=worst,internal=0.5,external=0.5", 0, {}},
        {"select=best,tree=(1,0),tree1=2,keep_trying=TRUE", 1,
         {"ERROR: crossover: \"TRUE\" is not a valid setting for \"keep_trying\"."}},
        {"", 1, {"ERROR: crossover: no selection method specified."}},
        {"select=bogus", 1, {"ERROR: crossover: \"bogus\" is not a known selection method."}},
        {"select=best,select2=fit", 1,
         {"ERROR: crossover: \"fit\" is not a known selection method."}},
        {"select=best,keep_trying=maybe", 1,
         {"ERROR: crossover: \"maybe\" is not a valid setting for \"keep_trying\"."}},
        {"select=best,num_times=2", 1,
         {"ERROR: crossover: \"2\" is not a valid setting for \"num_times\"."}},
        {"select=best,internal=-1", 1, {"ERROR: crossover: \"internal\" must be nonnegative."}},
        {"select=best,external=-0.5", 1,
         {"ERROR: crossover: \"external\" must be nonnegative."}},
        {"select=best,tree=(1,2,3)", 1,
         {"ERROR: crossover: wrong number of tree fields: \"1,2,3\"."}},
        {"select=best,tree=(1,x)", 1, {"ERROR: crossover: \"x\" is not a number."}},
        {"select=best,internal=inf", 1, {"ERROR: crossover: \"internal\" must be finite."}},
        {"select=best,external=Infinity", 1,
         {"ERROR: crossover: \"external\" must be finite."}},
        {"select=best,tree=(inf,1)", 1,
         {"ERROR: crossover: tree weight \"inf\" must be finite."}},
        {"select=best,tree0=nan", 1, {"ERROR: crossover: tree weight \"nan\" must be finite."}},
        {"select=best,tree7=1", 2,
         {"ERROR: crossover: \"tree7\" is out of range.",
          "ERROR: crossover: unknown option \"1\"."}},
        {"select=best,tree0x=1", 1, {"ERROR: crossover: unknown option \"tree0x\"."}},
        {"select=best,tree1=1z", 1, {"ERROR: crossover: \"1z\" is not a number."}},
        {"select=best,bogus=1", 2,
         {"ERROR: crossover: unknown option \"bogus\".",
          "ERROR: crossover: unknown option \"1\"."}},
        {"select=best,internal", 1, {"ERROR: crossover: option \"internal\" has no value."}},
        {"select", 2,
         {"ERROR: crossover: option \"select\" has no value.",
          "ERROR: crossover: no selection method specified."}},
        {"select=(best", 1, {"ERROR: crossover: malformed option string \"select=(best\"."}},
        {"select=best)", 1, {"ERROR: crossover: malformed option string \"select=best)\"."}},
    };
    breed::build_world({{0, 0}, {0, 1}});
    breed::expect_option_problems(operator_crossover_init, cases, [](const breed_phase &phase) {
        EXPECT_EQ(phase.rate, 0.0);
    });
}

}  // namespace
