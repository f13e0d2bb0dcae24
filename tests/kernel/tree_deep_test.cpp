// Trees far deeper than the walks' local stack: every measure, search and copy still sees the
// whole tree, and the block copy makes the same cells as the node-by-node splice.
#include "trees_support.h"

#include <cstring>

namespace trees_test {
namespace {

constexpr int DEEP = 300;  // several times the walks' local stack

// What the builder records about each node, in prefix order.
struct node_facts {
    int cell;
    int depth;
    int height;
    int end;  // the cell after its subtree
    bool internal;
};

// Writes into a space the chain if(food-ahead, <deeper>, left), progn2(<deeper>, right),
// progn2(move, <deeper>), ... down to `bottom` at depth DEEP, recording every node's facts.
class DeepBuilder {
  public:
    DeepBuilder(int space, const char *bottom) : space_(space), bottom_(bottom) {
        gensp_reset(space_);
        build(0);
    }
    std::vector<node_facts> facts;
    int deepest_cell = -1;  // where `bottom` was written

  private:
    int space_;
    const char *bottom_;

    int here() const { return gensp[space_].next_free; }
    void row(const char *name) { gensp_next(space_)->entry = row_named(name); }

    // A terminal as a node of its own.
    void leaf(const char *name, int depth) {
        facts.push_back({here(), depth, 0, here() + 1, false});
        row(name);
    }
    // One lazy argument: its skip cell, then the argument built by `argument`.
    template <class F> void lazy_argument(F argument) {
        const int slot = here();
        gensp_next(space_)->skip = 0;
        argument();
        gensp[space_].cells[slot].skip = here() - slot - 1;
    }
    // The chain from depth on; returns its height.
    int build(int depth) {
        if (depth == DEEP) {
            deepest_cell = here();
            leaf(bottom_, depth);
            return 0;
        }
        const size_t me = facts.size();
        facts.push_back({here(), depth, 0, 0, true});
        int below = 0;
        switch (depth % 3) {
        case 0:
            row("if");
            lazy_argument([&] { leaf("food-ahead", depth + 1); });
            lazy_argument([&] { below = build(depth + 1); });
            lazy_argument([&] { leaf("left", depth + 1); });
            break;
        case 1:
            row("progn2");
            below = build(depth + 1);
            leaf("right", depth + 1);
            break;
        default:
            row("progn2");
            leaf("move", depth + 1);
            below = build(depth + 1);
            break;
        }
        facts[me].height = below + 1;
        facts[me].end = here();
        return below + 1;
    }
};

class DeepTreeTest : public TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        build_ant_like_sets();
    }
};

TEST_F(DeepTreeTest, MeasuresAndSearchesSeeTheWholeTree) {
    const DeepBuilder built(0, "move");
    tree_node *cells = gensp[0].cells;
    const int total = static_cast<int>(built.facts.size());
    int internal = 0;
    for (const node_facts &f : built.facts)
        internal += f.internal ? 1 : 0;
    EXPECT_EQ(tree_nodes(cells), total);
    EXPECT_EQ(tree_nodes_internal(cells), internal);
    EXPECT_EQ(tree_nodes_external(cells), total - internal);
    EXPECT_EQ(tree_depth(cells), DEEP);

    int n_internal = 0;
    int n_external = 0;
    for (int n = 0; n < total; ++n) {
        const node_facts &f = built.facts[n];
        tree_node *node = cells + f.cell;
        ASSERT_EQ(get_subtree(cells, n), node) << n;
        EXPECT_EQ(f.internal ? get_subtree_internal(cells, n_internal++)
                             : get_subtree_external(cells, n_external++),
                  node) << n;
        EXPECT_EQ(tree_depth_to_subtree(cells, node), f.depth) << n;
        EXPECT_EQ(tree_depth(node), f.height) << n;
        const tree_node *cursor = node;
        skip_over_subtree(&cursor);
        EXPECT_EQ(cursor, cells + f.end) << n;
    }
    EXPECT_EQ(get_subtree(cells, total), nullptr);
    EXPECT_EQ(get_subtree_internal(cells, internal), nullptr);
    EXPECT_EQ(get_subtree_external(cells, total - internal), nullptr);
    EXPECT_EQ(tree_depth_to_subtree(cells, cells + 1), -1);  // a skip cell starts no node
}

// The deepest terminal swapped for another: by blocks (one old position) and node by node
// (a second old position that matches nothing), both equal to the tree built with it.
TEST_F(DeepTreeTest, CopiesReplaceTheDeepestNode) {
    const DeepBuilder expected(1, "right");
    const int length = gensp[1].next_free;
    const DeepBuilder built(0, "move");
    stored_tree source;
    gensp_dup_tree(0, &source);
    stored_tree replacement;
    gensp_reset(0);
    gensp_next(0)->entry = row_named("right");
    gensp_dup_tree(0, &replacement);

    tree_node *old_positions[] = {source.cells + built.deepest_cell, source.cells + length};
    tree_node *new_subtrees[] = {replacement.cells, replacement.cells};
    for (const int count : {1, 2}) {
        int replaced = -1;
        copy_tree_replace_many(0, source.cells, old_positions, new_subtrees, count, &replaced);
        EXPECT_EQ(replaced, 1) << count;
        ASSERT_EQ(gensp[0].next_free, length) << count;
        EXPECT_EQ(std::memcmp(gensp[0].cells, gensp[1].cells, length * sizeof(tree_node)), 0)
            << count;
    }
    free_tree(&replacement);
    free_tree(&source);
}

// The table of the deep tree (its open nodes far past the measuring stack's first room), and
// the splice of its deepest terminal by that table.
TEST_F(DeepTreeTest, TheTableMeasuresAndSplicesTheWholeTree) {
    const DeepBuilder expected(1, "right");
    const DeepBuilder built(0, "move");
    stored_tree source;
    gensp_dup_tree(0, &source);
    tree_measures measures{};
    measure_tree(&measures, &source);
    const int total = static_cast<int>(built.facts.size());
    ASSERT_EQ(measures.nodes, total);
    EXPECT_EQ(measures.height, DEEP);
    int deepest = 0;
    for (const node_facts &f : built.facts)
        deepest += f.depth == DEEP ? 1 : 0;
    EXPECT_EQ(measures.deepest_count, deepest);
    int point = -1;
    for (int n = 0; n < total; ++n) {
        const node_facts &f = built.facts[n];
        ASSERT_EQ(measures.offset[n], f.cell) << n;
        EXPECT_EQ(measures.depth[n], f.depth) << n;
        const subtree_measure at = measure_subtree(&measures, n);
        EXPECT_EQ(at.height, f.height) << n;
        EXPECT_EQ(f.cell + at.cells, f.end) << n;
        if (f.cell == built.deepest_cell)
            point = n;
    }
    ASSERT_GE(point, 0);
    const subtree_measure at = measure_subtree(&measures, point);
    EXPECT_EQ(at.deepest_nodes, 1);
    const tree_node right = {.entry = row_named("right")};
    stored_tree spliced;
    splice_tree(&spliced, &measures, &at, &right, 1, total);
    ASSERT_EQ(spliced.cell_count, gensp[1].next_free);
    EXPECT_EQ(std::memcmp(spliced.cells, gensp[1].cells,
                          static_cast<size_t>(spliced.cell_count) * sizeof(tree_node)),
              0);
    EXPECT_EQ(spliced_tree_depth(&measures, &at, 0), DEEP);
    free_tree(&spliced);
    free_tree(&source);
    std::free(measures.offset);
}

}  // namespace
}  // namespace trees_test
