// Measured trees and one-point splices: on random trees, every measure of the one-walk table
// agrees with the separate walks, and a splice by the table gives the cells the full copy with
// its skip cells recounted gives.
#include "trees_support.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace trees_test {
namespace {

class TreeMeasureTest : public TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        build_ant_like_sets();
    }

    // A random tree of the action type, stored: full or grow by the draw, depth 0 to 5.
    stored_tree random_tree() {
        gensp_reset(0);
        const int depth = random_int(&globrand, 6);
        const function_set *set = &fset[0];
        const int failed = random_int(&globrand, 2) == 0
                               ? generate_random_full_tree(0, depth, set, 0)
                               : generate_random_grow_tree(0, depth, set, 0);
        EXPECT_EQ(failed, 0);
        stored_tree tree;
        gensp_dup_tree(0, &tree);
        return tree;
    }

    // count random trees, with the kept store emptied for them.
    std::vector<stored_tree> random_trees(int count) {
        std::vector<stored_tree> trees;
        for (int i = 0; i < count; ++i)
            trees.push_back(random_tree());
        forget_kept_measures();
        return trees;
    }

    // Releases the trees, the store's tables and the scratch table's arrays.
    static void release(std::vector<stored_tree> &trees, tree_measures &scratch) {
        for (stored_tree &t : trees)
            free_tree(&t);
        forget_kept_measures();
        std::free(scratch.offset);
    }

    // A position in the live trees, by one draw.
    static size_t any_of(const std::vector<stored_tree> &live) {
        return static_cast<size_t>(random_int(&globrand, static_cast<int>(live.size())));
    }
};

TEST_F(TreeMeasureTest, EveryMeasureAgreesWithItsWalk) {
    tree_measures measures{};
    for (int round = 0; round < 100; ++round) {
        stored_tree tree = random_tree();
        measure_tree(&measures, &tree);
        ASSERT_EQ(measures.nodes, tree.node_count);
        EXPECT_EQ(measures.internal_count, tree_nodes_internal(tree.cells));
        EXPECT_EQ(measures.external_count, tree_nodes_external(tree.cells));
        EXPECT_EQ(measures.cell_count, tree.cell_count);
        EXPECT_EQ(measures.height, tree_depth(tree.cells));
        int deepest = 0;
        for (int n = 0; n < measures.nodes; ++n)
            deepest += measures.depth[n] == measures.height ? 1 : 0;
        EXPECT_EQ(measures.deepest_count, deepest);
        for (int n = 0; n < measures.nodes; ++n) {
            tree_node *node = get_subtree(tree.cells, n);
            ASSERT_EQ(tree.cells + measures.offset[n], node);
            const subtree_measure at = measure_subtree(&measures, n);
            EXPECT_EQ(at.node, n);
            EXPECT_EQ(at.nodes, tree_nodes(node));
            EXPECT_EQ(at.height, tree_depth(node));
            EXPECT_EQ(at.depth, tree_depth_to_subtree(tree.cells, node));
            EXPECT_EQ(measures.depth[n], at.depth);
            int reaching = 0;
            for (int d = n; d < n + at.nodes; ++d)
                reaching += measures.depth[d] == measures.height ? 1 : 0;
            EXPECT_EQ(at.deepest_nodes, reaching);
            const tree_node *end = node;
            skip_over_subtree(&end);
            EXPECT_EQ(node + at.cells, end);
            if (n == 0) {
                EXPECT_EQ(at.cells, tree.cell_count);
                EXPECT_EQ(at.depth, 0);
            } else {
                // The parent: the last node before this one a level above it.
                int up = n - 1;
                while (measures.depth[up] != at.depth - 1)
                    --up;
                const subtree_measure above = measure_subtree(&measures, up);
                EXPECT_LT(n, up + above.nodes);
                EXPECT_LE(measures.offset[n] + at.cells, measures.offset[up] + above.cells);
                EXPECT_EQ(at.depth, above.depth + 1);
            }
        }
        for (int k = 0; k < measures.internal_count; ++k)
            EXPECT_EQ(tree.cells + measures.offset[measures_internal(&measures, k)],
                      get_subtree_internal(tree.cells, k));
        for (int k = 0; k < measures.external_count; ++k)
            EXPECT_EQ(tree.cells + measures.offset[measures_external(&measures, k)],
                      get_subtree_external(tree.cells, k));
        free_tree(&tree);
    }
    std::free(measures.offset);
}

TEST_F(TreeMeasureTest, SpliceEqualsTheFullRecount) {
    tree_measures measures{};
    tree_measures donor_measures{};
    for (int round = 0; round < 300; ++round) {
        stored_tree tree = random_tree();
        stored_tree donor = random_tree();
        measure_tree(&measures, &tree);
        measure_tree(&donor_measures, &donor);
        const int point = random_int(&globrand, measures.nodes);
        // A donor node of the point's type.
        const int type = tree.cells[measures.offset[point]].entry->return_type;
        int from = -1;
        for (int tries = 0; tries < 50 && from < 0; ++tries) {
            const int n = random_int(&globrand, donor_measures.nodes);
            if (donor.cells[donor_measures.offset[n]].entry->return_type == type)
                from = n;
        }
        if (from < 0) {
            free_tree(&tree);
            free_tree(&donor);
            continue;
        }
        const subtree_measure at = measure_subtree(&measures, point);
        const subtree_measure graft = measure_subtree(&donor_measures, from);
        tree_node *old_position = tree.cells + measures.offset[point];
        tree_node *new_subtree = donor.cells + donor_measures.offset[from];
        // The splice first, after whatever the space last held (the donor's generation).
        gensp_make_room(0, tree.cell_count - at.cells + graft.cells);
        // The space is left as clean as a reset leaves it.
        EXPECT_EQ(gensp[0].next_free, 0);
        for (int c = 0; c < gensp[0].capacity; ++c)
            ASSERT_EQ(gensp[0].cells[c].entry, nullptr) << "cell " << c;
        stored_tree spliced;
        splice_tree(&spliced, &measures, &at, new_subtree, graft.cells,
                    measures.nodes - at.nodes + graft.nodes);
        const int capacity = gensp[0].capacity;

        int replaced = 0;
        copy_tree_replace_many(0, tree.cells, &old_position, &new_subtree, 1, &replaced);
        ASSERT_EQ(replaced, 1);
        stored_tree expected;
        gensp_dup_tree(0, &expected);
        EXPECT_EQ(gensp[0].capacity, capacity);
        ASSERT_EQ(spliced.cell_count, expected.cell_count);
        EXPECT_EQ(spliced.node_count, expected.node_count);
        EXPECT_EQ(std::memcmp(spliced.cells, expected.cells,
                              sizeof(tree_node) * static_cast<size_t>(expected.cell_count)),
                  0)
            << "round " << round;
        free_tree(&spliced);
        EXPECT_EQ(spliced_tree_depth(&measures, &at, graft.height), tree_depth(expected.cells));
        free_tree(&expected);
        free_tree(&tree);
        free_tree(&donor);
    }
    std::free(measures.offset);
    std::free(donor_measures.offset);
}

// Arrays come and go at reused addresses, copies inherit depths and some depths are told
// rather than measured: every live tree's known depth stays its walked depth.
TEST_F(TreeMeasureTest, KnownDepthsFollowTheirArrays) {
    std::vector<stored_tree> live;
    for (int step = 0; step < 3000; ++step) {
        const int action = live.empty() ? 0 : random_int(&globrand, 4);
        if (action == 0) {
            live.push_back(random_tree());
            if (random_int(&globrand, 2) == 0)
                remember_tree_depth(&live.back(), tree_depth(live.back().cells));
        } else if (action == 1) {
            stored_tree copy;
            copy_tree(&copy, &live[any_of(live)]);
            live.push_back(copy);
        } else if (action == 2) {
            const size_t k = any_of(live);
            free_tree(&live[k]);
            live.erase(live.begin() + static_cast<long>(k));
        } else {
            const stored_tree &t = live[any_of(live)];
            ASSERT_EQ(stored_tree_depth(&t), tree_depth(t.cells));
        }
    }
    for (stored_tree &t : live) {
        EXPECT_EQ(stored_tree_depth(&t), tree_depth(t.cells));
        free_tree(&t);
    }
}

// Kept tables are reused for the same live array and never outlive it, even when a new tree
// takes the released address.
TEST_F(TreeMeasureTest, KeptMeasuresFollowTheirArrays) {
    tree_measures scratch{};
    std::vector<stored_tree> live;
    for (int step = 0; step < 3000; ++step) {
        const int action = live.empty() ? 0 : random_int(&globrand, 3);
        if (action == 0) {
            live.push_back(random_tree());
        } else if (action == 1) {
            const size_t k = any_of(live);
            free_tree(&live[k]);
            live.erase(live.begin() + static_cast<long>(k));
        } else {
            const stored_tree &t = live[any_of(live)];
            const tree_measures *m = measure_kept_tree(&t, &scratch);
            ASSERT_EQ(m->cells, t.cells);
            ASSERT_EQ(m->nodes, t.node_count);
            ASSERT_EQ(m->height, tree_depth(t.cells));
            ASSERT_EQ(m->external_count, tree_nodes_external(t.cells));
            if (m != &scratch) {
                EXPECT_EQ(measure_kept_tree(&t, &scratch), m);
            }
        }
    }
    release(live, scratch);
}

// More trees than the first store holds: the overflow is measured into scratch, correctly,
// and after the next emptying the store has grown to keep them all.
TEST_F(TreeMeasureTest, TheKeptStoreGrowsToAGenerationsDemand) {
    tree_measures scratch{};
    std::vector<stored_tree> live = random_trees(5000);
    int in_scratch = 0;
    for (const stored_tree &t : live) {
        const tree_measures *m = measure_kept_tree(&t, &scratch);
        ASSERT_EQ(m->nodes, t.node_count);
        ASSERT_EQ(m->height, tree_depth(t.cells));
        in_scratch += m == &scratch ? 1 : 0;
    }
    EXPECT_GT(in_scratch, 0);
    forget_kept_measures();
    std::vector<const tree_measures *> kept;
    for (const stored_tree &t : live) {
        kept.push_back(measure_kept_tree(&t, &scratch));
        ASSERT_NE(kept.back(), &scratch);
    }
    for (size_t i = 0; i < live.size(); ++i) {
        ASSERT_EQ(measure_kept_tree(&live[i], &scratch), kept[i]);
        ASSERT_EQ(kept[i]->external_count, tree_nodes_external(live[i].cells));
    }
    release(live, scratch);
}

// Tables reserved for measuring ahead: a second thread measures some while this one asks for
// all of them, so that some are found ready, some measured here and some waited for; each must
// come out as measuring the tree here would, with its depth remembered.
TEST_F(TreeMeasureTest, TablesMeasuredAheadMatchTablesMeasuredHere) {
    tree_measures scratch{};
    std::vector<stored_tree> live = random_trees(400);
    std::vector<int> slots;
    for (const stored_tree &t : live) {
        slots.push_back(reserve_kept_measures(&t));
        ASSERT_GE(slots.back(), 0);
    }
    EXPECT_EQ(reserve_kept_measures(&live[0]), -1);  // reserved already
    std::thread ahead([&slots] {
        for (size_t i = 0; i < slots.size(); i += 2)
            measure_reserved(slots[i]);
        release_measure_scratch();
    });
    for (size_t i = live.size(); i-- > 0;) {
        const stored_tree &t = live[i];
        const tree_measures *m = measure_kept_tree(&t, &scratch);
        ASSERT_NE(m, &scratch);
        ASSERT_TRUE(same_as_measured_here(m, &t)) << i;
        EXPECT_EQ(stored_tree_depth(&t), tree_depth(t.cells));
    }
    ahead.join();
    forget_kept_measures();
    EXPECT_EQ(kept_measures_wanted(), live.size());
    release(live, scratch);
}

}  // namespace
}  // namespace trees_test
