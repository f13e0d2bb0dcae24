// Mutation: typed fresh subtrees, the depth option, every limit, the retry bound, the order of
// draws, and the option checks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "breed_helpers.h"

namespace {

using breed::BreedTest;
using breed::make_parents;
using breed::phase_run;
using breed::text;
using breed::well_typed;

// The fixture for the mutation tests. A test builds the world first, then the parents, and hands
// both to mutate(); each test gives back the offspring population and the parents itself.
class MutateTest : public BreedTest {
protected:
    // Runs one whole mutation phase of the given number of calls, into a population made for that
    // many offspring. The caller owns the result and ends it with breed::drop_offspring().
    population *mutate(population *old_pop, const char *options, int calls) {
        population *new_pop = breed::make_offspring_pop(calls);
        breed::run_phase(operator_mutate_init, options, old_pop, new_pop, calls);
        return new_pop;
    }
};

// A lone node is always the point: tree t's new tree is a fresh subtree of t's type.
TEST_F(MutateTest, OneNodeTreeGetsANewRootOfItsType) {
    // Two trees that share function set 0 and differ in type: tree 0 yields type 0 and tree 1 type
    // 1, which is why the checks below pass the tree number as the type.
    breed::build_world({{0, 0}, {0, 1}});
    // Naming a single tree option keeps mutation to that tree: in twenty calls the other tree must
    // never change.
    for (int tree : {0, 1}) {
        population *old_pop = make_parents({{{"a", "s"}, 9.0}});
        const char *options = tree == 0 ? "select=best,tree0=1,method=full,depth=2"
                                        : "select=best,tree1=1,method=full,depth=2";
        population *new_pop = mutate(old_pop, options, 20);
        for (int i = 0; i < 20; ++i) {
            const individual *child = &new_pop->individuals[i];
            EXPECT_TRUE(well_typed(child->trees[tree].cells, tree))
                << text(child->trees[tree].cells);
            // The fresh subtree takes the place of the root, so the depth of the whole tree is the
            // depth of the subtree, and "full" with depth=2 gives exactly 2.
            EXPECT_EQ(tree_depth(child->trees[tree].cells), 2);
            EXPECT_EQ(text(child->trees[1 - tree].cells), tree == 0 ? "s" : "a");
            // A changed child needs a new evaluation and carries no marks; a plain copy of the
            // parent, as in the limits test, has the reverse, 0 and 1.
            EXPECT_EQ(child->needs_eval, 1);
            EXPECT_EQ(child->marks, 0);
        }
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
}

// At the sensor of "(if s a b)" the new subtree is boolean, at an action it is an action.
TEST_F(MutateTest, NewSubtreesKeepTheTypeOfThePoint) {
    breed::build_world({{0, 0}});
    population *old_pop = make_parents({{{"(if s a b)"}, 9.0}});
    // external=1 sends the point to a terminal, here s, a or b. Sixty calls make it all but sure
    // that the boolean place and the action places are both hit.
    population *new_pop = mutate(old_pop, "select=best,external=1,method=grow,depth=0-3", 60);
    for (int i = 0; i < 60; ++i) {
        const tree_node *cells = new_pop->individuals[i].trees[0].cells;
        EXPECT_TRUE(well_typed(cells, 0)) << text(cells);
        // The root is internal and so is never the point. The std::string makes this a comparison
        // of texts; two char pointers would be compared by address.
        EXPECT_EQ(cells[0].entry->name, std::string("if"));
        // The stored count must be brought up to date when the subtree is spliced in; it is
        // checked against a fresh count of the cells.
        EXPECT_EQ(new_pop->individuals[i].trees[0].node_count, tree_nodes(cells));
    }
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

// One option string with the depths its subtrees may have. Both bounds are inclusive.
struct DepthCase {
    const char *options;
    int lowest;
    int highest;
    bool every_depth;  // every depth from lowest to highest occurs
};

TEST_F(MutateTest, DepthOptionBoundsTheNewSubtree) {
    // "full" reaches the drawn depth exactly, so each depth of the range must turn up. "grow" may
    // stop early: depth=2 allows 0 to 2, but which of these occur is left open. Without a depth
    // option the range is 0 to 4.
    const DepthCase cases[] = {
        {"select=best,method=full,depth=3", 3, 3, true},
        {"select=best,method=full", 0, 4, true},
        {"select=best,method=full,depth=1-2", 1, 2, true},
        {"select=best,method=grow,depth=2", 0, 2, false},
    };
    breed::build_world({{0, 0}});
    for (const DepthCase &c : cases) {
        // With a lone node as the parent, the depth of the offspring is the depth of the new
        // subtree.
        population *old_pop = make_parents({{{"a"}, 9.0}});
        // Eighty calls are enough for the widest range: an even draw from five depths misses one
        // of them with a chance of about 5 * 0.8^80, less than one in ten million.
        population *new_pop = mutate(old_pop, c.options, 80);
        std::set<int> seen;
        for (int i = 0; i < 80; ++i)
            seen.insert(tree_depth(new_pop->individuals[i].trees[0].cells));
        // The set is sorted, so its first element is the least depth seen and its last the
        // greatest.
        EXPECT_GE(*seen.begin(), c.lowest) << c.options;
        EXPECT_LE(*seen.rbegin(), c.highest) << c.options;
        if (c.every_depth) {
            // Within the bounds checked above, the right number of distinct depths means that none
            // is missing: 0 to 4 needs five.
            EXPECT_EQ(static_cast<int>(seen.size()), c.highest - c.lowest + 1) << c.options;
        }
        breed::drop_offspring(new_pop);
        free_population(old_pop);
    }
}

// One setting of the three limits, where -1 means no limit, and whether the offspring is then
// expected to differ from its parent.
struct LimitCase {
    int node_limit;
    int depth_limit;
    int individual_limit;
    bool changed;
};

// "(u (u a))" mutated at its only terminal (depth 2) by a full subtree of depth 1 (2 to 4
// nodes): the offspring has depth 3 and 4 to 6 nodes, plus the 3 nodes of tree 1.
TEST_F(MutateTest, EveryLimitTurnsTheOffspringIntoItsParent) {
    // The limits are inclusive: depth 3 passes a limit of 3, 6 nodes pass 6, and 6 + 3 = 9 nodes
    // pass 9. The refusing values lie below anything that can be drawn: depth 2 under 3, 3 nodes
    // under 4, and 6 for the individual under 4 + 3 = 7. So no outcome depends on luck.
    const LimitCase cases[] = {
        {-1, -1, -1, true}, {-1, 3, -1, true}, {-1, 2, -1, false}, {6, -1, -1, true},
        {3, -1, -1, false}, {-1, -1, 9, true}, {-1, -1, 6, false}, {6, 3, 9, true},
    };
    breed::build_world({{0, 0}, {0, 1}});
    for (const LimitCase &c : cases) {
        // In the refusing cases no redraw can ever fit, so with keep_trying the phase only ends
        // because the number of tries is bounded, and the result must be the same copy of the
        // parent.
        for (const char *retry : {"", ",keep_trying=yes"}) {
            // The limits are globals, so every case sets all three, the -1 values too; otherwise a
            // limit of the case before would still hold.
            tree_map[0].node_limit = c.node_limit;
            tree_map[0].depth_limit = c.depth_limit;
            ind_nodelimit = c.individual_limit;
            population *old_pop = make_parents({{{"(u (u a))", "(and s s)"}, 9.0}});
            const std::string options =
                std::string("select=best,tree0=1,external=1,method=full,depth=1") + retry;
            population *new_pop = mutate(old_pop, options.c_str(), 10);
            for (int i = 0; i < 10; ++i) {
                const individual *child = &new_pop->individuals[i];
                const tree_node *cells = child->trees[0].cells;
                if (c.changed) {
                    EXPECT_EQ(tree_depth(cells), 3);
                    // rfind() with position 0 can match only at the start. Both old "u" nodes must
                    // still be there, and the third parenthesis shows that a function has replaced
                    // the terminal "a".
                    EXPECT_EQ(text(cells).rfind("(u (u (", 0), 0u) << text(cells);
                    EXPECT_EQ(child->needs_eval, 1);
                } else {
                    EXPECT_EQ(text(cells), "(u (u a))") << options;
                    // The offspring given up on is a copy of the parent that keeps its fitness of
                    // 9.0, so it needs no new evaluation.
                    EXPECT_EQ(child->needs_eval, 0);
                    EXPECT_EQ(child->marks, 1);
                    EXPECT_EQ(child->adjusted_fitness, 9.0);
                }
                EXPECT_EQ(text(child->trees[1].cells), "(and s s)");
            }
            breed::drop_offspring(new_pop);
            free_population(old_pop);
        }
    }
}

// The tree, the parent, the point, the depth, the half-and-half coin and the growth are drawn
// in that order: replaying them on the saved generator state rebuilds each offspring.
TEST_F(MutateTest, DrawsFollowTheDocumentedOrder) {
    breed::build_world({{0, 0}, {0, 1}});
    // The first parent has inner nodes in both trees and the second only lone nodes, so both ways
    // of choosing the point are replayed.
    population *old_pop = make_parents({{{"(p2 (u a) (if s b k))", "(and s (and s s))"}, 9.0},
                                        {{"b", "s"}, 4.0}});
    const int calls = 40;
    // The phase is driven call by call here, not through mutate(), because the generator state has
    // to be saved around every single call.
    phase_run run;
    run.init(operator_mutate_init, "select=random,depth=0-3");
    population *new_pop = breed::make_offspring_pop(calls);
    run.start(old_pop);
    std::set<int> depths;
    for (int call = 0; call < calls; ++call) {
        int size = 0;
        // random_get_state() hands out a buffer that belongs to the caller; both buffers are
        // released at the end of each round.
        unsigned char *before = random_get_state(&globrand, &size);
        run.operate(old_pop, new_pop);
        unsigned char *after = random_get_state(&globrand, &size);

        random_set_state(&globrand, before);
        // Without tree options both trees weigh 1, a sum of 2.0: a draw of 0.3 gives 0.6 and tree
        // 0, a draw of 0.7 gives 1.4 and tree 1.
        const int tree = random_double(&globrand) * 2.0 < 1.0 ? 0 : 1;
        const individual *parent = &old_pop->individuals[random_int(&globrand, 2)];
        tree_node *cells = parent->trees[tree].cells;
        tree_node *point;
        // A lone node takes no internal-or-external coin, yet the index is still asked for with a
        // range of 1; the replay has to make the same calls.
        if (parent->trees[tree].node_count == 1) {
            point = get_subtree(cells, random_int(&globrand, 1));
        } else if (random_double(&globrand) < 0.9) {
            // Without point options nine draws in ten go to an internal node; the index is then
            // drawn among the nodes of that kind alone.
            point = get_subtree_internal(cells, random_int(&globrand, tree_nodes_internal(cells)));
        } else {
            point = get_subtree_external(cells, random_int(&globrand, tree_nodes_external(cells)));
        }
        // Space 1 holds the fresh subtree and space 0 the finished tree. Space 1 is emptied first,
        // so that nothing of the previous round is left in front.
        gensp_reset(1);
        // depth=0-3 has four values starting at 0, so the draw itself is the depth.
        const int depth = random_int(&globrand, 4);
        depths.insert(depth);
        const function_set *set = &fset[0];
        // Without a method option a coin decides: below 0.5 the subtree is full, otherwise grown.
        // Either way it gets the return type of the point.
        if (random_double(&globrand) < 0.5)
            generate_random_full_tree(1, depth, set, point->entry->return_type);
        else
            generate_random_grow_tree(1, depth, set, point->entry->return_type);
        tree_node *fresh = gensp[1].cells;
        int replaced = 0;
        copy_tree_replace_many(0, cells, &point, &fresh, 1, &replaced);
        const individual *child = &new_pop->individuals[call];
        EXPECT_EQ(text(child->trees[tree].cells), text(gensp[0].cells)) << call;
        EXPECT_EQ(text(child->trees[1 - tree].cells), text(parent->trees[1 - tree].cells));
        // The hits come over from the parent and so confirm which parent was drawn.
        EXPECT_EQ(child->hits, parent->hits);

        // Equal trees do not prove equal numbers of draws. The state the operator left goes into a
        // second generator, and the next number of both must agree.
        random_set_state(&replay, after);
        EXPECT_EQ(random_double(&globrand), random_double(&replay)) << call;
        // The comparison itself took a number, so the state after the operator is put back before
        // the next call.
        random_set_state(&globrand, after);
        track_free(before);
        track_free(after);
    }
    // Makes sure that the forty replays covered every depth of the range.
    EXPECT_EQ(depths.size(), 4u);
    run.end();
    run.free();
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

// "best" takes the second parent, with 9.0 and 2 hits; if the first option still counted, "worst"
// would take the one with 1.0.
TEST_F(MutateTest, LastSelectWins) {
    breed::build_world({{0, 0}});
    population *old_pop = make_parents({{{"a"}, 1.0}, {{"b"}, 9.0}, {{"a"}, 5.0}});
    population *new_pop = mutate(old_pop, "select=worst,select=best", 1);
    EXPECT_EQ(new_pop->individuals[0].hits, 2);
    breed::drop_offspring(new_pop);
    free_population(old_pop);
}

TEST_F(MutateTest, OptionProblemsAreReportedAndCounted) {
    // Each row holds the options, the number of problems and the messages. A refused name may
    // leave its value to be read as an option of its own, so "tree2=1" and "size=3" count two
    // problems, while "tree1s=1" counts one.
    const std::vector<breed::option_case> cases = {
        {"select=best", 0, {}},
        {"select=(tournament,size=2),method=grow,depth=1-6,keep_trying=y,num_times=n,tree=(1,2)",
         0, {}},
        {"", 1, {"ERROR: mutation: no selection method specified."}},
        {"select=best,select=bogus", 1,
         {"ERROR: mutation: \"bogus\" is not a known selection method."}},
        {"select=best,method=bushy", 1,
         {"ERROR: mutation: \"bushy\" is not a known generation method."}},
        {"select=best,method=Full", 1,
         {"ERROR: mutation: \"Full\" is not a known generation method."}},
        {"select=best,depth=2x", 1, {"ERROR: mutation: malformed depth string \"2x\"."}},
        {"select=best,depth=2-3x", 1, {"ERROR: mutation: malformed depth string \"2-3x\"."}},
        {"select=best,depth=99999999999", 1,
         {"ERROR: mutation: malformed depth string \"99999999999\"."}},
        {"select=best,depth=5-2", 1, {"ERROR: mutation: bad depth range.\n"}},
        {"select=best,depth=-1", 1, {"ERROR: mutation: bad depth range.\n"}},
        {"select=best,depth=0-1000000", 1,
         {"ERROR: mutation: \"depth\" asks for subtrees deeper than 10000 levels."}},
        {"select=best,keep_trying=Yes", 1,
         {"ERROR: mutation: \"Yes\" is not a valid setting for \"keep_trying\"."}},
        {"select=best,num_times=many", 1,
         {"ERROR: mutation: \"many\" is not a valid setting for \"num_times\"."}},
        {"select=best,internal=-2", 1, {"ERROR: mutation: \"internal\" must be nonnegative."}},
        {"select=best,external=-2", 1, {"ERROR: mutation: \"external\" must be nonnegative."}},
        {"select=best,internal=inf", 1, {"ERROR: mutation: \"internal\" must be finite."}},
        {"select=best,tree=(1)", 1, {"ERROR: mutation: wrong number of tree fields: \"1\"."}},
        {"select=best,tree=(1,y)", 1, {"ERROR: mutation: \"y\" is not a number."}},
        {"select=best,tree2=1", 2,
         {"ERROR: mutation: \"tree2\" is out of range.",
          "ERROR: mutation: unknown option \"1\"."}},
        {"select=best,tree1s=1", 1, {"ERROR: mutation: unknown option \"tree1s\"."}},
        {"select=best,size=3", 2,
         {"ERROR: mutation: unknown option \"size\".", "ERROR: mutation: unknown option \"3\"."}},
        {"select=best,depth", 1, {"ERROR: mutation: option \"depth\" has no value."}},
        {"select=best,tree0", 1, {"ERROR: mutation: option \"tree0\" has no value."}},
        {"select=(best", 1, {"ERROR: mutation: malformed option string \"select=(best\"."}},
    };
    // The two trees matter to the rows above: tree=(1,2) fits, tree=(1) has a field too few, and
    // tree2 is the first number out of range.
    breed::build_world({{0, 0}, {0, 1}});
    breed::expect_option_problems(operator_mutate_init, cases, [](const breed_phase &) {});
}

}  // namespace
