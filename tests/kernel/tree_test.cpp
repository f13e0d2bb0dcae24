// Tree operations: measures and walks, typed random generation with its draw order and
// backtracking, copies, splicing, and constant references.
#include "trees_support.h"

#include <cstdio>
#include <vector>

namespace trees_test {
namespace {

// Builds trees as runs of prefix-order cells in generation space 0, either by hand or with the
// random generators, and checks what the kernel says about them or makes of them. A node takes one
// cell, a lazy node's arguments each have a skip cell in front, and a constant node has a second
// cell for its constant. The usual path is to reset the space, fill it, copy it into a stored_tree
// where it has to outlive the next fill, and free that copy at the end. Draw-order tests run a
// second generator from the same seed as globrand and replay the expected draws on it.
class TreeTest : public TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        build_ant_like_sets();
    }
};

TEST_F(TreeTest, WorkedExampleMeasures) {
    assemble_worked_example();
    tree_node *cells = gensp[0].cells;
    EXPECT_EQ(tree_nodes(cells), 6);
    EXPECT_EQ(tree_nodes_internal(cells), 2);
    EXPECT_EQ(tree_nodes_external(cells), 4);
    EXPECT_EQ(tree_depth(cells), 2);
    // The walk moves the caller's cursor to the cell just past the subtree: from the root to 9,
    // from progn2 at cell 6 also to 9, and from the terminal at cell 2 to 3.
    const tree_node *cursor = cells;
    skip_over_subtree(&cursor);
    EXPECT_EQ(cursor, cells + 9);
    cursor = cells + 6;
    skip_over_subtree(&cursor);
    EXPECT_EQ(cursor, cells + 9);
    cursor = cells + 2;
    skip_over_subtree(&cursor);
    EXPECT_EQ(cursor, cells + 3);
}

TEST_F(TreeTest, NthNodeOfEachSort) {
    assemble_worked_example();
    tree_node *cells = gensp[0].cells;
    // Cell offsets of the six nodes in prefix order. Offsets 1, 3 and 5 hold the skip counts of
    // the lazy `if`, so counting nodes must pass over them.
    const int all[] = {0, 2, 4, 6, 7, 8};
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(get_subtree(cells, n), cells + all[n]) << n;
    EXPECT_EQ(get_subtree(cells, 6), nullptr);
    EXPECT_EQ(get_subtree_internal(cells, 0), cells);
    EXPECT_EQ(get_subtree_internal(cells, 1), cells + 6);
    EXPECT_EQ(get_subtree_internal(cells, 2), nullptr);
    // The terminals food-ahead, move, left and move; the internal nodes are the other two, at
    // offsets 0 and 6.
    const int external[] = {2, 4, 7, 8};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(get_subtree_external(cells, n), cells + external[n]) << n;
    EXPECT_EQ(get_subtree_external(cells, 4), nullptr);

    // A lone terminal is the boundary case: it has no internal node, so index 0 already gives null
    // there, while the root itself is external node 0.
    gensp_reset(0);
    put_row(row_named("move"));
    EXPECT_EQ(get_subtree_internal(gensp[0].cells, 0), nullptr);
    EXPECT_EQ(get_subtree_external(gensp[0].cells, 0), gensp[0].cells);
}

TEST_F(TreeTest, DepthToSubtree) {
    assemble_worked_example();
    tree_node *cells = gensp[0].cells;
    // Depth counts edges from the root, so the `move` at offset 8, under progn2 under `if`, is at
    // 2. A pointer that doesn't address a node of this tree gives -1, be it a skip cell or a cell
    // of another space.
    EXPECT_EQ(tree_depth_to_subtree(cells, cells), 0);
    EXPECT_EQ(tree_depth_to_subtree(cells, cells + 2), 1);
    EXPECT_EQ(tree_depth_to_subtree(cells, cells + 6), 1);
    EXPECT_EQ(tree_depth_to_subtree(cells, cells + 8), 2);
    EXPECT_EQ(tree_depth_to_subtree(cells, cells + 1), -1);  // a skip cell
    EXPECT_EQ(tree_depth_to_subtree(cells, cells + 5), -1);
    EXPECT_EQ(tree_depth_to_subtree(cells, gensp[1].cells), -1);
}

TEST_F(TreeTest, LoneTerminalsTakeOneOrTwoCells) {
    // A local row with a generator makes this terminal a constant: its tree needs the row cell and
    // the constant cell put after it, which is why two cells count as one node.
    function_entry erc = {.code = nullptr, .ephem_gen = [](value_type *v) { *v = 5; }, .ephem_str = nullptr, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}};
    ephem_const *c = new_ephemeral_const(&erc);
    gensp_reset(0);
    put_row(&erc);
    put_constant(c);
    stored_tree tree;
    gensp_dup_tree(0, &tree);
    EXPECT_EQ(tree.cell_count, 2);
    EXPECT_EQ(tree.node_count, 1);
    EXPECT_EQ(tree_depth(tree.cells), 0);
    free_tree(&tree);
    // Freeing also resets the struct, with -1 rather than 0 in the counts, so a freed tree can't
    // pass for an empty one.
    EXPECT_EQ(tree.cells, nullptr);
    EXPECT_EQ(tree.cell_count, -1);
    EXPECT_EQ(tree.node_count, -1);
}

// Shape checks over many seeds: full trees are exactly as deep as asked, grow trees at most.
TEST_F(TreeTest, FullIsExactlyTheDepthGrowWithinIt) {
    for (int seed = 1; seed <= 40; ++seed) {
        random_seed(&globrand, seed);
        for (int depth = 0; depth <= 5; ++depth) {
            for (int type = 0; type < 2; ++type) {
                gensp_reset(0);
                ASSERT_EQ(generate_random_full_tree(0, depth, &fset[0], type), 0);
                EXPECT_EQ(tree_depth(gensp[0].cells), depth);
                EXPECT_EQ(gensp[0].cells[0].entry->return_type, type);
                // One walk from the root must end exactly at next_free, which shows that the
                // generator left a single complete tree with no cells missing or left over.
                const tree_node *end = gensp[0].cells;
                skip_over_subtree(&end);
                EXPECT_EQ(end - gensp[0].cells, gensp[0].next_free);

                gensp_reset(0);
                ASSERT_EQ(generate_random_grow_tree(0, depth, &fset[0], type), 0);
                EXPECT_LE(tree_depth(gensp[0].cells), depth);
                end = gensp[0].cells;
                skip_over_subtree(&end);
                EXPECT_EQ(end - gensp[0].cells, gensp[0].next_free);
            }
        }
    }
}

// Types are kept: every argument's root returns the type the parent declares for it.
void check_types(const tree_node *&cursor, int type) {
    const function_entry *row = cursor->entry;
    EXPECT_EQ(row->return_type, type) << row->name;
    ++cursor;
    if (row->arity == 0) {
        // A constant terminal's second cell holds a pointer and not a node, so the cursor must
        // step over it before the caller reads the next argument.
        if (row->ephem_gen)
            ++cursor;
        return;
    }
    const bool lazy = is_lazy_row(row);
    for (int j = 0; j < row->arity; ++j) {
        // Remember the skip cell now and check it after the recursion, since the argument's length
        // is known only once it has been walked.
        const tree_node *skip_cell = cursor;
        if (lazy)
            ++cursor;
        const tree_node *start = cursor;
        check_types(cursor, row->argument_types[j]);
        if (lazy) {
            // The skip counts the argument's cells without the skip cell itself: in the worked
            // example the one before progn2(left, move) is 3.
            EXPECT_EQ(skip_cell->skip, cursor - start);
        }
    }
}

TEST_F(TreeTest, GeneratedTreesAreWellTypedWithTrueSkips) {
    for (int seed = 1; seed <= 20; ++seed) {
        random_seed(&globrand, seed);
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 4, &fset[0], 0), 0);
        const tree_node *cursor = gensp[0].cells;
        check_types(cursor, 0);
        gensp_reset(0);
        ASSERT_EQ(generate_random_grow_tree(0, 6, &fset[0], 0), 0);
        cursor = gensp[0].cells;
        check_types(cursor, 0);
    }
}

TEST_F(TreeTest, SameSeedSameTree) {
    std::vector<tree_node> first;
    for (int round = 0; round < 2; ++round) {
        random_seed(&globrand, 12345);
        gensp_reset(0);
        ASSERT_EQ(generate_random_grow_tree(0, 6, &fset[0], 0), 0);
        // The cells are copied out because the second round generates into the same space and
        // would overwrite them.
        std::vector<tree_node> cells(gensp[0].cells, gensp[0].cells + gensp[0].next_free);
        if (round == 0) {
            first = cells;
            continue;
        }
        ASSERT_EQ(cells.size(), first.size());
        // Comparing bytes covers rows and skips together. The ant rows include no constants, whose
        // cells would hold pointers to separately made objects.
        EXPECT_EQ(std::memcmp(cells.data(), first.data(), cells.size() * sizeof(tree_node)), 0);
    }
}

TEST_F(TreeTest, DepthZeroIsOneTerminalFromOneDraw) {
    random_state reference = {};
    // SetUp seeds globrand with 1, so the same seed here gives a parallel stream on which the
    // generator's draws can be repeated.
    random_seed(&reference, 1);
    for (int i = 0; i < 20; ++i) {
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 0, &fset[0], 1), 0);
        ASSERT_EQ(gensp[0].next_free, 1);
        const int drawn = random_int(&reference, 4);
        // Type 1 has three functions (and, or, not) ahead of its four terminals, so a draw of 2
        // means index 5.
        EXPECT_EQ(gensp[0].cells[0].entry, &fset[0].type_rows[1][3 + drawn]);
    }
    for (int i = 0; i < 20; ++i) {
        gensp_reset(0);
        ASSERT_EQ(generate_random_grow_tree(0, 0, &fset[0], 0), 0);
        ASSERT_EQ(gensp[0].next_free, 1);
        random_double(&reference);  // the grow draw comes first, even at depth 0
        const int drawn = random_int(&reference, 3);
        // Type 0 has four functions before its three terminals, hence the offset 4 and the range
        // 3.
        EXPECT_EQ(gensp[0].cells[0].entry, &fset[0].type_rows[0][4 + drawn]);
    }
    // Equal next values show that the generator used up just as many draws as the replay, so an
    // extra hidden draw would be noticed here.
    EXPECT_EQ(random_double(&globrand), random_double(&reference));
    random_destroy(&reference);
}

// A grow node above depth 0 is a function when the draw falls below the functions' share.
TEST_F(TreeTest, GrowChoosesByTheFunctionShare) {
    random_state reference = {};
    for (int seed = 1; seed <= 30; ++seed) {
        random_seed(&globrand, seed);
        random_seed(&reference, seed);
        gensp_reset(0);
        ASSERT_EQ(generate_random_grow_tree(0, 1, &fset[0], 0), 0);
        const double x = random_double(&reference);
        // Type 0 has 4 functions among 7 rows, a share of about 0.571: a draw of 0.50 gives a
        // function, 0.60 a terminal.
        const bool function = x < 4.0 / 7.0;
        EXPECT_EQ(gensp[0].cells[0].entry->arity > 0, function) << seed;
        if (!function) {
            // For a terminal the next draw picks the row, so it can be replayed. After a function
            // the further draws depend on its arguments and aren't followed here.
            EXPECT_EQ(gensp[0].cells[0].entry,
                      &fset[0].type_rows[0][4 + random_int(&reference, 3)]);
        }
        random_destroy(&reference);
    }
}

class NoBooleanTerminalTest : public TreesTest {
  protected:
    // Type 1 has a function and no terminal, so nothing of type 1 can ever be built; `if`
    // (whose condition is type 1) must always be abandoned for `progn2`.
    void SetUp() override {
        TreesTest::SetUp();
        // Keeps if, not, progn2, move and right. `not` is the one type 1 row left and itself needs
        // a type 1 argument, so the recursion can never end.
        build_sets({ant_like_rows[0], ant_like_rows[3], ant_like_rows[4], ant_like_rows[7],
                    ant_like_rows[8]});
    }
};

TEST_F(NoBooleanTerminalTest, TypeWithoutTerminalsFailsAndLeavesTheSpace) {
    gensp_reset(0);
    // Three cells are put in first so that a failed build has something to damage: it must return
    // 1, set next_free back to 3 and leave these cells as they were.
    for (int i = 0; i < 3; ++i)
        put_row(row_named("move"));
    for (int depth = 0; depth <= 4; ++depth) {
        EXPECT_EQ(generate_random_full_tree(0, depth, &fset[0], 1), 1);
        EXPECT_EQ(gensp[0].next_free, 3);
        EXPECT_EQ(generate_random_grow_tree(0, depth, &fset[0], 1), 1);
        EXPECT_EQ(gensp[0].next_free, 3);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gensp[0].cells[i].entry, row_named("move"));
}

TEST_F(NoBooleanTerminalTest, BacktracksToAFunctionThatCanBeBuilt) {
    for (int seed = 1; seed <= 20; ++seed) {
        random_seed(&globrand, seed);
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 3, &fset[0], 0), 0);
        // Depth 3 gives 1 + 2 + 4 + 8 = 15 nodes, 7 of them internal. progn2 isn't lazy, so there
        // are no skip cells and the cell count is the same.
        EXPECT_EQ(gensp[0].next_free, 15);  // a full binary tree of progn2 nodes
        EXPECT_EQ(tree_nodes_internal(gensp[0].cells), 7);
        EXPECT_EQ(tree_depth(gensp[0].cells), 3);
    }
}

// The exact draws of a full build of depth 1: root indices until an untried one that works
// (`if` fails at once, its condition having no terminal), then one index per terminal.
TEST_F(NoBooleanTerminalTest, FullDrawOrder) {
    random_state reference = {};
    for (int seed = 1; seed <= 20; ++seed) {
        random_seed(&globrand, seed);
        random_seed(&reference, seed);
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 1, &fset[0], 0), 0);
        const function_entry *type0 = fset[0].type_rows[0];  // if, progn2, move, right
        // Index 0 is `if`. The first 0 tries it and fails without a further draw; later 0s are
        // repeats of a tried row and are just drawn again. Draws of 0, 0, 1 thus reach progn2 on
        // the third.
        if (random_int(&reference, 2) == 0)
            while (random_int(&reference, 2) == 0) {
            }
        // The terminals follow in argument order, each drawn from move and right, which sit at
        // indices 2 and 3 of the type's rows.
        const int a = random_int(&reference, 2);
        const int b = random_int(&reference, 2);
        ASSERT_EQ(gensp[0].next_free, 3);
        EXPECT_EQ(gensp[0].cells[0].entry, &type0[1]);
        EXPECT_EQ(gensp[0].cells[1].entry, &type0[2 + a]);
        EXPECT_EQ(gensp[0].cells[2].entry, &type0[2 + b]);
        EXPECT_EQ(random_double(&globrand), random_double(&reference));
        random_destroy(&reference);
    }
}

// Counts up across the whole test process and is never reset, so successive constants get the
// distinct values 100, 101, 102 and so on. Tests shouldn't rely on a particular value.
int erc_draws = 0;
void erc_gen(value_type *v) { *v = 100 + erc_draws++; }
const char *erc_str(value_type) { return "c"; }

class ConstantTreeTest : public TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
        // The added row returns type 0, so that type now has four terminals, one of which makes
        // constants; type 1 stays without them.
        rows.push_back({.code = nullptr, .ephem_gen = erc_gen, .ephem_str = erc_str, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}});
        build_sets(rows);
    }
};

// Constants counted by a proper walk.
void count_constants(const tree_node *&cursor, int &n) {
    const function_entry *row = cursor->entry;
    ++cursor;
    if (row->arity == 0) {
        if (row->ephem_gen) {
            ++n;
            // Step over the constant cell as well, or the next argument would be read from a
            // pointer that isn't a row.
            ++cursor;
        }
        return;
    }
    for (int j = 0; j < row->arity; ++j) {
        if (row->kind == KIND_FUNCTION_LAZY)
            ++cursor;
        count_constants(cursor, n);
    }
}

TEST_F(ConstantTreeTest, ConstantsAreCollectedOnlyWhenUnreferenced) {
    stored_tree kept = {};
    int kept_constants = 0;
    // Not every seed draws a constant, so seeds are tried until one does, and the loop condition
    // then ends the search with that tree in `kept`.
    for (int seed = 1; seed <= 10 && kept_constants == 0; ++seed) {
        random_seed(&globrand, seed);
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 4, &fset[0], 0), 0);
        const tree_node *cursor = gensp[0].cells;
        count_constants(cursor, kept_constants);
        if (kept_constants == 0)
            continue;
        gensp_dup_tree(0, &kept);
    }
    ASSERT_GT(kept_constants, 0);
    // Must come before the collection: a generated constant starts with no references, so without
    // this call the kept tree's constants would be freed too.
    reference_ephem_constants(kept.cells, 1);
    // A second tree that nobody keeps.
    gensp_reset(0);
    ASSERT_EQ(generate_random_full_tree(0, 4, &fset[0], 0), 0);

    const int before_gc = active_count;
    ephem_const_gc();
    EXPECT_EQ(active_count, kept_constants);
    // Collected constants are counted in ercfree: with 9 active and 4 kept, 5 would be expected
    // there.
    EXPECT_EQ(ercfree, before_gc - kept_constants);
    // The walk starts at active_head->next because the head is only an anchor and not a constant.
    for (const ephem_const *c = active_head->next; c; c = c->next)
        EXPECT_EQ(c->references, 1);

    stored_tree copy;
    copy_tree(&copy, &kept);
    // The copy shares the constants of the original, and copying alone adds no reference. The
    // caller does that, which is why the count is 2 and not 3.
    reference_ephem_constants(copy.cells, 1);
    for (const ephem_const *c = active_head->next; c; c = c->next)
        EXPECT_EQ(c->references, 2);
    // Each tree gives back what it added. Only when both have done so do the counts reach zero and
    // the collection can empty the active list.
    reference_ephem_constants(copy.cells, -1);
    reference_ephem_constants(kept.cells, -1);
    ephem_const_gc();
    EXPECT_EQ(active_count, 0);
    free_tree(&copy);
    free_tree(&kept);
}

// The constants of the tree's constant cells, found by a proper walk.
void collect_constants(const tree_node *&cursor, std::vector<const ephem_const *> &found) {
    const function_entry *row = cursor->entry;
    ++cursor;
    if (row->arity == 0) {
        // Reads the constant and steps past its cell in one expression, so the cursor is left on
        // the next sibling.
        if (row->ephem_gen)
            found.push_back((cursor++)->constant);
        return;
    }
    for (int j = 0; j < row->arity; ++j) {
        if (row->kind == KIND_FUNCTION_LAZY)
            ++cursor;
        collect_constants(cursor, found);
    }
}

// A tree that carries its measures has its constants found from its node bytes, eight at a
// time and then one by one: trees around and well past eight nodes, with lazy nodes' skip
// cells and constants anywhere, count exactly the constants a walk finds.
TEST_F(ConstantTreeTest, ShapedTreeCountsTheConstantsOfItsCells) {
    struct tree_case {
        int depth;
        bool full;
    };
    const tree_case cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {6, false}};
    int shaped_constants = 0;
    for (const tree_case &c : cases)
        for (int seed = 1; seed <= 20; ++seed) {
            random_seed(&globrand, seed);
            gensp_reset(0);
            ASSERT_EQ(c.full ? generate_random_full_tree(0, c.depth, &fset[0], 0)
                             : generate_random_grow_tree(0, c.depth, &fset[0], 0),
                      0);
            stored_tree tree;
            gensp_dup_tree(0, &tree);
            // Guards the purpose of the test: without its measures the tree wouldn't exercise the
            // search through node bytes.
            ASSERT_TRUE(tree_has_shape(&tree));
            std::vector<const ephem_const *> found;
            const tree_node *cursor = tree.cells;
            collect_constants(cursor, found);
            // Adds 2 instead of 1 so that the size of the change is tested as well as its
            // presence.
            reference_tree_constants(&tree, 2);
            int references = 0;
            for (const ephem_const *k = active_head->next; k; k = k->next)
                references += k->references;
            // The sum over the active list catches references given to constants outside the tree,
            // and the loop after it catches constants in the tree that were missed or counted
            // twice.
            EXPECT_EQ(references, 2 * static_cast<int>(found.size())) << c.depth << " " << seed;
            for (const ephem_const *k : found)
                EXPECT_EQ(k->references, 2) << c.depth << " " << seed;
            reference_tree_constants(&tree, -2);
            for (const ephem_const *k : found)
                EXPECT_EQ(k->references, 0);
            shaped_constants += static_cast<int>(found.size());
            free_tree(&tree);
            // With the references back at zero this frees the tree's constants, so the next seed's
            // sum starts from a list without leftovers.
            ephem_const_gc();
        }
    // Keeps the test from passing on trees with hardly any constants: the 120 trees together must
    // have supplied more than 100.
    EXPECT_GT(shaped_constants, 100);
}

TEST_F(ConstantTreeTest, DepthZeroErcTerminalCarriesItsConstant) {
    for (int seed = 1; seed <= 50; ++seed) {
        random_seed(&globrand, seed);
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 0, &fset[0], 0), 0);
        const function_entry *row = gensp[0].cells[0].entry;
        // Other terminals take a single cell. Seeds are tried until the constant row is drawn, and
        // the test fails if none of the 50 draws it.
        if (!row->ephem_gen) {
            EXPECT_EQ(gensp[0].next_free, 1);
            continue;
        }
        ASSERT_EQ(gensp[0].next_free, 2);
        // A new constant goes in at the front of the active list, so the one just made is the
        // first after the head. It has no references until a caller adds them.
        EXPECT_EQ(gensp[0].cells[1].constant, active_head->next);
        EXPECT_EQ(gensp[0].cells[1].constant->references, 0);
        return;
    }
    ADD_FAILURE() << "no seed drew the ERC terminal";
}

// Runs in the child process of the death test. Console output is sent to stderr first because that
// is the stream EXPECT_EXIT matches its pattern against.
void reference_tree_without_constant() {
    console_to_stderr();
    function_entry erc = {.code = nullptr, .ephem_gen = erc_gen, .ephem_str = erc_str, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}};
    tree_node cells[2];
    cells[0].entry = &erc;
    cells[1].constant = nullptr;
    reference_ephem_constants(cells, 1);
}

TEST_F(ConstantTreeTest, ErcCellWithoutConstantIsFatal) {
    EXPECT_EXIT(reference_tree_without_constant(), ::testing::ExitedWithCode(1),
                "FATAL ERROR: aarg: this can't happen\\.");
}

// Assembles a run of rows in space 1.
void assemble_in_space_1(const std::vector<const char *> &names) {
    // Writes row cells only, without skips or constants, so the names must be non-lazy rows in
    // prefix order. Several trees may follow one another, as the lazy replacement test uses them.
    gensp_reset(1);
    for (const char *name : names)
        gensp_next(1)->entry = row_named(name);
}

TEST_F(TreeTest, ReplaceAtTheRootCopiesOnlyTheNewSubtree) {
    assemble_worked_example();
    stored_tree source;
    // The source must be moved out of space 0, since the copy is written there and would otherwise
    // overwrite what it reads.
    gensp_dup_tree(0, &source);
    assemble_in_space_1({"progn2", "left", "move"});
    tree_node *old_positions[] = {source.cells};
    tree_node *new_subtrees[] = {gensp[1].cells};
    int replaced = -1;
    copy_tree_replace_many(0, source.cells, old_positions, new_subtrees, 1, &replaced);
    EXPECT_EQ(replaced, 1);
    // Space 0 held 9 cells before the call and 3 after it, so the copy starts the space afresh
    // instead of appending. Nothing of the old tree under the root remains.
    ASSERT_EQ(gensp[0].next_free, 3);
    EXPECT_EQ(std::memcmp(gensp[0].cells, gensp[1].cells, 3 * sizeof(tree_node)), 0);
    free_tree(&source);
}

TEST_F(TreeTest, EmptyListCopiesUnchanged) {
    assemble_worked_example();
    stored_tree source;
    gensp_dup_tree(0, &source);
    gensp_reset(0);
    // Starting at -1 shows that the count is really written, even when there is nothing to
    // replace.
    int replaced = -1;
    copy_tree_replace_many(0, source.cells, nullptr, nullptr, 0, &replaced);
    EXPECT_EQ(replaced, 0);
    ASSERT_EQ(gensp[0].next_free, 9);
    EXPECT_EQ(std::memcmp(gensp[0].cells, source.cells, 9 * sizeof(tree_node)), 0);
    free_tree(&source);
}

TEST_F(TreeTest, ReplacingLazyArgumentsRecomputesSkips) {
    assemble_worked_example();
    stored_tree source;
    gensp_dup_tree(0, &source);
    assemble_in_space_1({"progn2", "right", "left", "move"});
    // Both `move` terminals go: the one under `if` becomes progn2(right, left), the one
    // under progn2 becomes `left`; the list order decides between equal positions.
    tree_node *old_positions[] = {source.cells + 4, source.cells + 8, source.cells + 4};
    // Offset 0 is the three-cell progn2(right, left), offset 2 the `left` inside that same tree,
    // and offset 3 the lone `move`. The last is paired with a position already listed first, so it
    // isn't used.
    tree_node *new_subtrees[] = {gensp[1].cells, gensp[1].cells + 2, gensp[1].cells + 3};
    int replaced = 0;
    copy_tree_replace_many(0, source.cells, old_positions, new_subtrees, 3, &replaced);
    // Counts replacements made and not list entries: three entries name two distinct positions.
    EXPECT_EQ(replaced, 2);
    // Replacing one cell by three and another by one turns 9 cells into 9 + 2 + 0 = 11.
    ASSERT_EQ(gensp[0].next_free, 11);
    const tree_node *c = gensp[0].cells;
    EXPECT_EQ(c[0].entry, row_named("if"));
    EXPECT_EQ(c[1].skip, 1);
    EXPECT_EQ(c[2].entry, row_named("food-ahead"));
    // Was 1 for the lone `move` and must grow to 3 with progn2(right, left). The skip at c[7]
    // stays 3, as its argument changed a terminal but not its length.
    EXPECT_EQ(c[3].skip, 3);
    EXPECT_EQ(c[4].entry, row_named("progn2"));
    EXPECT_EQ(c[5].entry, row_named("right"));
    EXPECT_EQ(c[6].entry, row_named("left"));
    EXPECT_EQ(c[7].skip, 3);
    EXPECT_EQ(c[8].entry, row_named("progn2"));
    EXPECT_EQ(c[9].entry, row_named("left"));
    EXPECT_EQ(c[10].entry, row_named("left"));
    stored_tree result;
    gensp_dup_tree(0, &result);
    // Eleven cells less the three skips of `if` leave eight nodes.
    EXPECT_EQ(result.node_count, 8);
    EXPECT_EQ(tree_depth(result.cells), 2);
    free_tree(&result);
    free_tree(&source);
}

TEST_F(TreeTest, SourceSkipValuesAreNeverReused) {
    assemble_worked_example();
    gensp[0].cells[5].skip = 99;  // a wrong skip in the source must not reach the copy
    stored_tree source;
    gensp_dup_tree(0, &source);
    int replaced = 0;
    copy_tree_replace_many(0, source.cells, nullptr, nullptr, 0, &replaced);
    // The argument at cells 6 to 8 is measured again while copying, which gives 3 even with
    // nothing to replace.
    EXPECT_EQ(gensp[0].cells[5].skip, 3);
    free_tree(&source);
}

TEST_F(TreeTest, CopyTreeIsIndependent) {
    assemble_worked_example();
    stored_tree source;
    gensp_dup_tree(0, &source);
    stored_tree copy;
    copy_tree(&copy, &source);
    // The copy must have cells of its own with the same contents; both trees are then freed
    // separately.
    EXPECT_NE(copy.cells, source.cells);
    EXPECT_EQ(copy.cell_count, 9);
    EXPECT_EQ(copy.node_count, 6);
    EXPECT_EQ(std::memcmp(copy.cells, source.cells, 9 * sizeof(tree_node)), 0);
    free_tree(&copy);
    free_tree(&source);
}

}  // namespace
}  // namespace trees_test
