// Measured trees and one-point splices: on random trees, every measure of the one-walk table
// agrees with the separate walks, a splice by the table gives the cells the full copy with its
// skip cells recounted gives, the measures a tree carries are the ones a walk gives, and an
// offspring that runs as its parent ran takes the parent's reach, bit for bit.
#include "trees_support.h"

#include <cstdlib>
#include <cstring>
#include <string>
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

    // Releases the trees and the scratch table's arrays.
    static void release(std::vector<stored_tree> &trees, tree_measures &scratch) {
        for (stored_tree &t : trees)
            free_tree(&t);
        std::free(scratch.offset);
    }

    // A position in the live trees, by one draw.
    static size_t any_of(const std::vector<stored_tree> &live) {
        return static_cast<size_t>(random_int(&globrand, static_cast<int>(live.size())));
    }

    // A copy of one live tree, by the draw, joins them.
    static void copy_any(std::vector<stored_tree> &live) {
        stored_tree copy;
        copy_tree(&copy, &live[any_of(live)]);
        live.push_back(copy);
    }

    // One live tree, by the draw, is freed and leaves them.
    static void free_any(std::vector<stored_tree> &live) {
        const size_t k = any_of(live);
        free_tree(&live[k]);
        live.erase(live.begin() + static_cast<long>(k));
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
        // The same splice from the measures the two trees carry, whose skip cells are found
        // from the flags, the point's cell counted once or told.
        tree_measures parent_view{};
        tree_measures donor_view{};
        tree_measures scratch{};
        const tree_measures *p = measures_of_tree(&tree, &parent_view, &scratch);
        const tree_measures *d = measures_of_tree(&donor, &donor_view, &scratch);
        ASSERT_TRUE(p->kept && d->kept);
        for (const bool told : {false, true}) {
            subtree_measure compact_at = measure_subtree(p, point);
            if (told)
                compact_at.cell = measures.offset[point];
            splice_tree(&spliced, p, &compact_at, new_subtree, graft.cells,
                        measures.nodes - at.nodes + graft.nodes, d, from);
            ASSERT_EQ(spliced.cell_count, expected.cell_count);
            EXPECT_EQ(std::memcmp(spliced.cells, expected.cells,
                                  sizeof(tree_node) * static_cast<size_t>(expected.cell_count)),
                      0)
                << "round " << round << (told ? ", cell told" : "");
            free_tree(&spliced);
        }
        EXPECT_EQ(spliced_tree_depth(&measures, &at, graft.height), tree_depth(expected.cells));
        free_tree(&expected);
        free_tree(&tree);
        free_tree(&donor);
    }
    std::free(measures.offset);
    std::free(donor_measures.offset);
}

// A parent with random reach bits, known: an offspring spliced at a point its parent never
// reached keeps the fitness and takes the parent's bits outside the point, shifted past the new
// subtree, none inside it; one that puts back the very cells at a point reached takes the
// parent's bits as they are; one changed at a point reached is evaluated.
TEST_F(TreeMeasureTest, AnOffspringThatRunsAsItsParentTakesItsReach) {
    const auto bit = [](const uint8_t *bits, int c) { return (bits[c >> 3] >> (c & 7)) & 1; };
    tree_measures scratch{};
    int missed = 0;
    for (int round = 0; round < 600; ++round) {
        stored_tree tree = random_tree();
        stored_tree donor = random_tree();
        tree_measures parent_view{};
        tree_measures donor_view{};
        const tree_measures *p = measures_of_tree(&tree, &parent_view, &scratch);
        const tree_measures *d = measures_of_tree(&donor, &donor_view, &scratch);
        ASSERT_TRUE(p->kept && d->kept);
        uint8_t *reach = tree_reach_bits(&tree);
        ASSERT_NE(reach, nullptr);
        for (int b = 0; b < (tree.cell_count + 7) / 8; ++b)
            reach[b] = static_cast<uint8_t>(random_int(&globrand, 256));
        set_tree_reach_known(&tree, 1);
        const int point = random_int(&globrand, p->nodes);
        const int point_cell = measures_offset(p, point);
        const int kind = round % 3;  // 0: missed, 1: the same cells put back, 2: changed
        const int point_bit = 1 << (point_cell & 7);
        uint8_t *const point_byte = &reach[point_cell >> 3];
        *point_byte = static_cast<uint8_t>(kind == 0 ? *point_byte & ~point_bit
                                                     : *point_byte | point_bit);
        const tree_measures *from = kind == 1 ? p : d;
        const int from_node = kind == 1 ? point : random_int(&globrand, d->nodes);
        const stored_tree *source = kind == 1 ? &tree : &donor;
        const tree_node *subtree = source->cells + measures_offset(from, from_node);
        const subtree_measure at = measure_subtree(p, point);
        const subtree_measure graft = measure_subtree(from, from_node);
        stored_tree made{};
        individual offspring{};
        offspring.trees = &made;
        offspring.needs_eval = 1;
        pending_splice plan = plan_splice(&made, p, &at, subtree, graft.cells,
                                          p->nodes - at.nodes + graft.nodes, -1, from, from_node);
        plan.keeps_fitness = 1;
        fill_offspring_cells(&offspring, plan);
        const std::string where = "round " + std::to_string(round) + ", cell ";
        const bool same = graft.cells == at.cells &&
                          std::memcmp(tree.cells + point_cell, subtree,
                                      sizeof(tree_node) * static_cast<size_t>(at.cells)) == 0;
        if (kind == 2 && !same) {
            EXPECT_EQ(offspring.needs_eval, 1) << where;
        } else if (kind != 2 && tree_has_shape(&made)) {
            EXPECT_EQ(offspring.needs_eval, 0) << where;
            const uint8_t *got = tree_reach_bits(&made);
            ASSERT_NE(got, nullptr);
            const int end = point_cell + graft.cells;
            for (int c = 0; c < made.cell_count; ++c) {
                const int want = kind == 1 || c < point_cell ? bit(reach, c)
                                 : c < end ? 0
                                           : bit(reach, c - graft.cells + at.cells);
                ASSERT_EQ(bit(got, c), want) << where << c;
            }
            missed += kind == 0 ? 1 : 0;
        }
        free_tree(&made);
        free_tree(&tree);
        free_tree(&donor);
    }
    std::free(scratch.offset);
    EXPECT_GT(missed, 150);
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
            copy_any(live);
        } else if (action == 2) {
            free_any(live);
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

// Trees made from the generation space, copied and spliced, on random trees and points: each
// carries measures, and they are what a walk over its cells gives; a splice whose donor is
// measured only by a walk writes them by a walk, as does a tree too deep for the compact form.
TEST_F(TreeMeasureTest, CarriedMeasuresAreTheWalkedOnes) {
    tree_measures scratch{};
    tree_measures view{};
    tree_measures walked_donor{};
    std::vector<stored_tree> live;
    for (int step = 0; step < 3000; ++step) {
        const int action = live.size() < 2 ? 0 : random_int(&globrand, 5);
        if (action == 0) {
            live.push_back(random_tree());
        } else if (action == 1) {
            copy_any(live);
        } else if (action == 2) {
            free_any(live);
        } else {
            // A splice of a point of one live tree by a node of the same type of another.
            const stored_tree parent = live[any_of(live)];
            const stored_tree donor = live[any_of(live)];
            tree_measures parent_view{};
            tree_measures donor_view{};
            const tree_measures *p = measures_of_tree(&parent, &parent_view, &scratch);
            const tree_measures *d = action == 3 ? measures_of_tree(&donor, &donor_view, &scratch)
                                                 : (measure_tree(&walked_donor, &donor), &walked_donor);
            ASSERT_EQ(p->kept, 1);
            const int point = random_int(&globrand, p->nodes);
            const int type = parent.cells[measures_offset(p, point)].entry->return_type;
            const int from = random_int(&globrand, d->nodes);
            if (donor.cells[measures_offset(d, from)].entry->return_type != type)
                continue;
            const subtree_measure at = measure_subtree(p, point);
            const subtree_measure graft = measure_subtree(d, from);
            stored_tree spliced;
            splice_tree(&spliced, p, &at, donor.cells + measures_offset(d, from), graft.cells,
                        p->nodes - at.nodes + graft.nodes, d, from);
            live.push_back(spliced);
        }
        if (live.empty())
            continue;
        const stored_tree &t = live.back();
        ASSERT_TRUE(tree_has_shape(&t)) << step;
        ASSERT_TRUE(same_as_measured_here(measures_of_tree(&t, &view, &scratch), &t)) << step;
        ASSERT_EQ(stored_tree_depth(&t), tree_depth(t.cells)) << step;
    }
    for (const stored_tree &t : live)
        ASSERT_TRUE(same_as_measured_here(measures_of_tree(&t, &view, &scratch), &t));
    release(live, scratch);
    std::free(walked_donor.offset);
}

// A tree deeper than the compact form holds carries no measures and is measured where used.
TEST_F(TreeMeasureTest, TreesTooDeepAreMeasuredWhereUsed) {
    gensp_reset(0);
    const int deep = 70;
    for (int level = 0; level < deep; ++level) {
        put_row(row_named("progn2"));
        put_row(row_named("move"));
    }
    put_row(row_named("left"));
    stored_tree tree;
    gensp_dup_tree(0, &tree);
    EXPECT_FALSE(tree_has_shape(&tree));
    EXPECT_EQ(stored_tree_depth(&tree), deep);
    tree_measures view{};
    tree_measures scratch{};
    const tree_measures *m = measures_of_tree(&tree, &view, &scratch);
    EXPECT_EQ(m, &scratch);
    EXPECT_TRUE(same_as_measured_here(m, &tree));
    stored_tree copy;
    copy_tree(&copy, &tree);
    EXPECT_FALSE(tree_has_shape(&copy));
    EXPECT_EQ(stored_tree_depth(&copy), deep);
    free_tree(&copy);
    free_tree(&tree);
    std::free(scratch.offset);
}

}  // namespace
}  // namespace trees_test
