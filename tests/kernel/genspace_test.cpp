// Generation spaces: start-up state, growth by 100 cells, the right-sized copy.
#include "trees_support.h"

#include <sys/resource.h>

namespace trees_test {
namespace {

class GenspaceTest : public TreesTest {};

TEST_F(GenspaceTest, StartsWithOneHundredZeroCells) {
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(gensp[s].capacity, 100);
        EXPECT_EQ(gensp[s].next_free, 0);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(gensp[s].cells[i].entry, nullptr);
    }
    const std::string text = take_sys_text();
    const std::string tail = "    ephemeral random constants.\n    generation spaces.\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(GenspaceTest, HundredAndFirstCellGrowsByExactlyOneHundred) {
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(gensp_next_int(0), i);
    for (int i = 0; i < 100; ++i)
        gensp[0].cells[i].skip = i + 1;
    tree_node *cell = gensp_next(0);
    EXPECT_EQ(gensp[0].capacity, 200);
    EXPECT_EQ(gensp[0].next_free, 101);
    EXPECT_EQ(cell, &gensp[0].cells[100]);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(gensp[0].cells[i].skip, i + 1);
    for (int i = 100; i < 200; ++i)
        EXPECT_EQ(gensp[0].cells[i].entry, nullptr);
    EXPECT_EQ(gensp[1].capacity, 100);
}

TEST_F(GenspaceTest, ResetEmptiesAndZeroes) {
    for (int i = 0; i < 5; ++i)
        gensp_next(1)->skip = 7;
    gensp_reset(1);
    EXPECT_EQ(gensp[1].next_free, 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(gensp[1].cells[i].skip, 0);
}

TEST_F(GenspaceTest, DupOfWorkedExampleIsNineCellsSixNodes) {
    build_ant_like_sets();
    assemble_worked_example();
    stored_tree tree;
    gensp_dup_tree(0, &tree);
    EXPECT_EQ(tree.cell_count, 9);
    EXPECT_EQ(tree.node_count, 6);
    EXPECT_NE(tree.cells, gensp[0].cells);
    EXPECT_EQ(std::memcmp(tree.cells, gensp[0].cells, 9 * sizeof(tree_node)), 0);
    EXPECT_EQ(gensp[0].next_free, 9);
    free_tree(&tree);
}

// Generation backtracks by moving next_free back; a skip cell later reserved over a cell that
// held a function address must still equal, byte for byte, the same skip cell of a tree built
// without backtracking, or creation misses duplicates.
TEST_F(GenspaceTest, ReservedCellOverAnOldAddressHoldsOnlyItsSkip) {
    build_ant_like_sets();
    gensp_next(0)->entry = &fset[0].rows[0];
    gensp[0].next_free = 0;
    const int slot = gensp_next_int(0);
    gensp[0].cells[slot].skip = 3;

    tree_node clean{};
    clean.skip = 3;
    EXPECT_EQ(std::memcmp(&gensp[0].cells[slot], &clean, sizeof(tree_node)), 0);
}

TEST_F(GenspaceTest, CapacityOutlivesTheArrays) {
    for (int i = 0; i < 250; ++i)
        gensp_next_int(1);
    free_genspace();
    EXPECT_EQ(gensp[0].cells, nullptr);
    EXPECT_EQ(gensp[1].cells, nullptr);
    EXPECT_EQ(gensp[0].capacity, 100);
    EXPECT_EQ(gensp[1].capacity, 300);
    initialize_genspace();  // for the fixture's own release
}

// The memory under a space grows geometrically, but every figure grows as the 100-cell steps
// did: one counted resize per step, each step's bytes, the capacity the statistics print; the
// cells written stay and the new ones are zero.
TEST_F(GenspaceTest, LongGrowthCountsEveryHundredCellStep) {
    for (int i = 0; i < 100; ++i) gensp_next(0)->skip = i + 1;
    int allocated = 0, freed = 0, most = 0, mallocs = 0, reallocs = 0, frees = 0;
    get_memory_stats(&allocated, &freed, &most, &mallocs, &reallocs, &frees);
    const int first = gensp_reserve(0, 250000 - 100);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(gensp[0].capacity, 250000);
    int allocated_after = 0, reallocs_after = 0, mallocs_after = 0;
    get_memory_stats(&allocated_after, &freed, &most, &mallocs_after, &reallocs_after, &frees);
    EXPECT_EQ(reallocs_after - reallocs, 2499);
    EXPECT_EQ(mallocs_after, mallocs);
    EXPECT_EQ(allocated_after - allocated, (250000 - 100) * static_cast<int>(sizeof(tree_node)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(gensp[0].cells[i].skip, i + 1);
    for (int i = 100; i < 250000; i += 997) EXPECT_EQ(gensp[0].cells[i].entry, nullptr);
    EXPECT_EQ(gensp[0].cells[249999].entry, nullptr);
    gensp_reset(0);
    gensp_reserve(0, 250001);  // one more step after the reset
    EXPECT_EQ(gensp[0].capacity, 250100);
}

// Keeps a death test's child from taking the machine's memory should it grow a space after
// all; the sanitizers reserve more address space than such a limit allows.
void limit_address_space() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    struct rlimit limit = {.rlim_cur = 512L << 20, .rlim_max = 512L << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// A tree larger than a space can hold is refused before the space grows.
TEST_F(GenspaceTest, ATreeBeyondTheLargestSpaceIsRefusedBeforeItGrows) {
    EXPECT_EQ(GENSP_MAX_CELLS, 268435400);
    for (const int count : {GENSP_MAX_CELLS + 1, INT_MAX})
        EXPECT_EXIT(
            {
                limit_address_space();
                console_to_stderr();
                gensp_next(1);
                gensp_reserve(1, count);
            },
            ::testing::ExitedWithCode(1),
            "FATAL ERROR: generation space 1 cannot hold a tree of more than 268435400 cells\\.")
            << count;
}

}  // namespace
}  // namespace trees_test
