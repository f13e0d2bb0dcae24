// Individuals and their printed form.
#include "trees_support.h"

#include <cstdio>

namespace trees_test {
namespace {

class IndividualTest : public TreesTest {
  protected:
    // The base SetUp has to run first, and the sets are built only once the extra row is in place.
    // The rows are copied into a vector, so the shared array stays as it is. The added constant
    // has a generator that writes -7 each time, which makes its printed form predictable. Its
    // printer answers "?" for any other value, so a damaged constant shows up in the text.
    void SetUp() override {
        TreesTest::SetUp();
        std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
        rows.push_back({.code = nullptr, .ephem_gen = [](value_type *v) { *v = -7; }, .ephem_str = [](value_type v) { return v == -7 ? "-7.00" : "?"; }, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}});
        build_sets(rows);
    }

    // An individual whose one tree is what space 0 holds.
    individual from_space() {
        // Zeroing the struct leaves the fitness fields and marks at 0. The tree array and the
        // duplicated tree belong to the caller, who hands both back through release().
        individual ind = {};
        ind.trees = track_new_array<stored_tree>(1);
        gensp_dup_tree(0, &ind.trees[0]);
        ind.needs_eval = 1;
        return ind;
    }

    static void release(individual *ind) {
        free_tree(&ind->trees[0]);
        track_free(ind->trees);
    }
};

std::string printed(const individual *ind) {
    // The temporary file is open for both writing and reading, and the rewind is required between
    // the two. Closing it also deletes it.
    FILE *file = std::tmpfile();
    pretty_print_individual(ind, file);
    std::rewind(file);
    std::string text;
    // An int, because EOF must stay distinct from every byte value.
    int ch;
    while ((ch = std::fgetc(file)) != EOF)
        text += static_cast<char>(ch);
    std::fclose(file);
    return text;
}

TEST_F(IndividualTest, WorkedExamplePrintsThreeLines) {
    assemble_worked_example();
    individual ind = from_space();
    EXPECT_EQ(printed(&ind),
              "TREE:\n"
              " (if food-ahead move\n"
              "     (progn2 left move))\n");
    // The six nodes are if, food-ahead, move, progn2, left and move. Depth counts edges, so the
    // path if, progn2, left gives 2.
    EXPECT_EQ(individual_size(&ind), 6);
    EXPECT_EQ(individual_depth(&ind), 2);
    release(&ind);
}

TEST_F(IndividualTest, LoneTerminal) {
    gensp_reset(0);
    put_row(row_named("move"));
    individual ind = from_space();
    EXPECT_EQ(printed(&ind), "TREE:\n move\n");
    EXPECT_EQ(individual_size(&ind), 1);
    // A tree of one node has no edges, hence depth 0.
    EXPECT_EQ(individual_depth(&ind), 0);
    release(&ind);
}

TEST_F(IndividualTest, InternalFirstArgumentContinuesTheLine) {
    gensp_reset(0);
    put_row(row_named("progn2"));
    put_row(row_named("progn2"));
    put_row(row_named("left"));
    put_row(row_named("move"));
    put_row(row_named("move"));
    individual ind = from_space();
    // The inner progn2 is an argument of a function too, but it comes first, so no line break is
    // put before it.
    EXPECT_EQ(printed(&ind), "TREE:\n (progn2 (progn2 left move) move)\n");
    release(&ind);
}

TEST_F(IndividualTest, LaterInternalArgumentsIndentUnderTheirParent) {
    // progn3(move, progn2(left, progn2(right, move)), if(food-ahead, move, left))
    gensp_reset(0);
    for (const char *name : {"progn3", "move", "progn2", "left", "progn2", "right", "move"})
        put_row(row_named(name));
    put_row(row_named("if"));
    // Each argument of "if" is preceded by a skip cell. The value is 1 because each argument here
    // is a single terminal.
    put_skip(1);
    put_row(row_named("food-ahead"));
    put_skip(1);
    put_row(row_named("move"));
    put_skip(1);
    put_row(row_named("left"));
    individual ind = from_space();
    // Continuation lines start in the column of the parent's first argument. "(progn3 " opens at
    // column 1, so its arguments sit at column 9; the progn2 there puts its own at column 17. The
    // "if" has only terminals and stays on one line.
    EXPECT_EQ(printed(&ind),
              "TREE:\n"
              " (progn3 move\n"
              "         (progn2 left\n"
              "                 (progn2 right move))\n"
              "         (if food-ahead move left))\n");
    release(&ind);
}

TEST_F(IndividualTest, ErcTerminalPrintsItsValue) {
    function_entry *erc = row_named("erc");
    gensp_reset(0);
    put_row(row_named("progn2"));
    put_row(erc);
    // The constant's cell must directly follow the cell of its row. It is not a node, so the size
    // below is 3 and not 4.
    put_constant(new_ephemeral_const(erc));
    put_row(row_named("move"));
    individual ind = from_space();
    EXPECT_EQ(printed(&ind), "TREE:\n (progn2 -7.00 move)\n");
    EXPECT_EQ(individual_size(&ind), 3);
    release(&ind);
}

TEST_F(IndividualTest, DuplicateKeepsFitnessAndCopiesTrees) {
    assemble_worked_example();
    individual source = from_space();
    source.raw_fitness = 77.0;
    source.standardized_fitness = 12.0;
    source.adjusted_fitness = 1.0 / 13.0;
    source.hits = 77;
    source.needs_eval = 0;
    source.marks = 1;
    individual copy = {};
    copy.trees = track_new_array<stored_tree>(1);
    // Starts out different from the source's 0, so the check below proves that the flag was
    // copied.
    copy.needs_eval = 1;
    duplicate_individual(&copy, &source);
    EXPECT_EQ(copy.needs_eval, 0);
    EXPECT_EQ(copy.raw_fitness, 77.0);
    EXPECT_EQ(copy.standardized_fitness, 12.0);
    EXPECT_EQ(copy.adjusted_fitness, 1.0 / 13.0);
    EXPECT_EQ(copy.hits, 77);
    EXPECT_EQ(copy.marks, 1);
    // Separate cells are what allow both individuals to be released at the end.
    EXPECT_NE(copy.trees[0].cells, source.trees[0].cells);
    // Six nodes plus the three skip cells in front of the arguments of "if".
    EXPECT_EQ(copy.trees[0].cell_count, 9);
    EXPECT_EQ(copy.trees[0].node_count, 6);
    EXPECT_EQ(printed(&copy), printed(&source));
    release(&copy);
    release(&source);
}

}  // namespace
}  // namespace trees_test
