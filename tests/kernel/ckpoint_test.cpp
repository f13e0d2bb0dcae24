// Checkpoint pieces: hex blocks, the file-name pattern, the corruption report, and the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <unistd.h>

#include "console.h"
#include "fixtures.h"
#include "function_rows.h"
#include "kernel.h"
#include "trees_support.h"

namespace {

// A read-write memory file holding text, positioned at its start.
FILE *text_file(const std::string &text) {
    FILE *file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    // A stream open for both directions needs a positioning call between writing and reading, and
    // the reader must start at the first byte.
    std::rewind(file);
    return file;
}

// Returns the whole content wherever the file stands, and leaves it at its end. A caller that
// wants to read the file afterwards has to rewind it again.
std::string file_text(FILE *file) {
    std::rewind(file);
    std::string text;
    // The character is held in an int so that a byte of value 255 is not taken for the end of the
    // file.
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

// Writes the bytes of the value as they lie in memory, so the type decides the length: a double
// gives 16 digits, an int32_t 8.
template <class T>
std::string hex_of(T value) {
    FILE *file = std::tmpfile();
    write_hex_block(&value, sizeof value, file);
    std::string text = file_text(file);
    std::fclose(file);
    return text;
}

// The type has to be named by the caller, since it cannot be worked out from the text, and it sets
// how many bytes are read. Malformed text ends the process inside read_hex_block, so the value is
// not returned unset.
template <class T>
T value_of_hex(const std::string &text) {
    FILE *file = text_file(text);
    T value;
    read_hex_block(&value, sizeof value, file);
    std::fclose(file);
    return value;
}

// Compares bytes because == would treat -0.0 and 0.0 as equal and so miss a lost sign.
template <class T>
void expect_same_bits(T a, T b) {
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(HexBlock, DoublesAreLittleEndianLowercase) {
    // 77.0 has the bits 4053400000000000 in hexadecimal. Written from the lowest byte up, that
    // ends in 40 53 40.
    EXPECT_EQ("0000000000405340", hex_of(77.0));
    EXPECT_EQ("0000000000002840", hex_of(12.0));
    EXPECT_EQ("143bb1133bb1b33f", hex_of(1.0 / 13.0));
    // Negative zero differs from zero in its sign bit alone, which lies in the highest byte and so
    // shows as the 80 at the end.
    EXPECT_EQ("0000000000000080", hex_of(-0.0));
    EXPECT_EQ("ffffff7f", hex_of(INT32_MAX));
    EXPECT_EQ("00000080", hex_of(INT32_MIN));
}

TEST(HexBlock, RoundTripsEdgeValuesBitForBit) {
    // Values that decimal text with a few places would lose or blur: the sign of zero, the
    // smallest denormal numbers, the infinities and a fraction without an exact binary form.
    const double doubles[] = {-0.0,
                              0.0,
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min() * 3,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::max(),
                              1.0 / 13.0};
    for (double d : doubles) expect_same_bits(d, value_of_hex<double>(hex_of(d)));
    const int32_t ints[] = {INT32_MIN, INT32_MAX, -1, 0, 1};
    for (int32_t i : ints) EXPECT_EQ(i, value_of_hex<int32_t>(hex_of(i)));
}

TEST(HexBlock, RandomStateContinuesItsSequence) {
    random_seed(&globrand, 4711);
    // Moves the generator well away from its freshly seeded state, so that the saved block has to
    // carry real progress.
    for (int i = 0; i < 100; ++i) random_double(&globrand);
    int size = 0;
    // The state is taken before the expected numbers are drawn, as restoring it must lead to
    // exactly those. The block belongs to the caller, who frees it with track_free.
    unsigned char *block = random_get_state(&globrand, &size);
    ASSERT_EQ(RANDOM_STATE_SIZE, size);
    FILE *file = std::tmpfile();
    write_hex_block(block, size, file);
    // Two digits per byte and nothing between or after them. This call leaves the file at its end,
    // which is why it is rewound before the block is read.
    EXPECT_EQ(2 * size, static_cast<int>(file_text(file).size()));
    double expected[20];
    for (double &d : expected) d = random_double(&globrand);
    // Reseeding puts the generator on another sequence, so the expected numbers can return just
    // through the restored state.
    random_seed(&globrand, 1);
    unsigned char back[RANDOM_STATE_SIZE];
    std::rewind(file);
    read_hex_block(back, size, file);
    std::fclose(file);
    EXPECT_EQ(0, std::memcmp(block, back, size));
    random_set_state(&globrand, back);
    for (double d : expected) EXPECT_EQ(d, random_double(&globrand));
    track_free(block);
    random_destroy(&globrand);
}

// In lowercase the first text would be a valid INT32_MAX, so the capital letters alone cause the
// refusal. The second has 8 digits where a double needs 16, so the file ends after four of the
// eight bytes.
TEST(HexBlockDeath, RefusesUppercaseAndTruncation) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            value_of_hex<int32_t>("ffFFff7f");
        },
        ::testing::ExitedWithCode(1), "bad digit in a hex block");
    EXPECT_EXIT(
        {
            console_to_stderr();
            value_of_hex<double>("00000000");
        },
        ::testing::ExitedWithCode(1), "file ends inside a hex block");
}

TEST(CheckpointCorrupt, NamesTheFileAndTheLine) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            FILE *file = text_file("one\ntwo\nthree\n");
            note_input_file(file, "broken.ckp");
            char line[16];
            std::fgets(line, sizeof line, file);
            std::fgets(line, sizeof line, file);
            checkpoint_corrupt(file, "something odd");
        },
        ::testing::ExitedWithCode(1),
        "ERROR: error reading \"broken.ckp\" at line 3\\.\nFATAL ERROR: something odd\\.\n(.|\n)*"
        "exiting due to fatal");
}

TEST(CheckpointCorrupt, KeepsAFullStopAlreadyGiven) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            FILE *file = text_file("x\n");
            note_input_file(file, "p.params");
            checkpoint_corrupt(file, "error in parameter section of checkpoint file.");
        },
        ::testing::ExitedWithCode(1),
        "\"p.params\" at line 1\\.\nFATAL ERROR: error in parameter section of checkpoint file\\.\n");
}

// Ten bytes remain in the file. Five items of at least two bytes just fit and zero items are fine,
// while six would need twelve. A count read from a damaged file can thus be refused before
// anything is built from it.
TEST(CheckpointCount, RefusesNegativeAndMoreThanTheFileHolds) {
    FILE *file = text_file("0123456789");
    checkpoint_check_count(file, 5, 2, "fine");
    checkpoint_check_count(file, 0, 2, "fine");
    EXPECT_EXIT(
        {
            console_to_stderr();
            checkpoint_check_count(file, 6, 2, "too many things");
        },
        ::testing::ExitedWithCode(1), "too many things\\.");
    EXPECT_EXIT(
        {
            console_to_stderr();
            checkpoint_check_count(file, -1, 2, "negative things");
        },
        ::testing::ExitedWithCode(1), "negative things\\.");
    std::fclose(file);
}

// ---------------------------------------------------------------------------------------------
// checkpoint.filename
// ---------------------------------------------------------------------------------------------

struct filename_case {
    const char *pattern;
    int generation;
    const char *expanded;  // null: the pattern is refused
};

// An accepted pattern holds one plain %d with optional flags and width, and %% stands for a
// percent sign. The width is a minimum: %-4d turns 3 into a 3 and three blanks, %+05d turns 42
// into +0042 with the sign counted, and %3d still prints 123456 whole. The refused ones have no
// conversion or two, another type, a precision, a length modifier, a flag such as #, a very large
// width, a run of flags or a lone percent sign.
const filename_case filename_cases[] = {
    // pattern            generation  expanded
    {"gp%06d.ckp",        12,         "gp000012.ckp"},
    {"run-%d.ckp",        7,          "run-7.ckp"},
    {"%d",                0,          "0"},
    {"100%%-%-4d.ckp",    3,          "100%-3   .ckp"},
    {"a%+05d",            42,         "a+0042"},
    {"dir/%3d/x",         123456,     "dir/123456/x"},
    {"gp.ckp",            1,          nullptr},
    {"gp%d%d.ckp",        1,          nullptr},
    {"gp%s.ckp",          1,          nullptr},
    {"gp%n.ckp",          1,          nullptr},
    {"gp%100d.ckp",       1,          nullptr},
    {"gp%.3d.ckp",        1,          nullptr},
    {"gp%ld.ckp",         1,          nullptr},
    {"gp%#d.ckp",         1,          nullptr},
    {"gp%d%",             1,          nullptr},
    {"gp%%d",             1,          nullptr},
    {"%-----d",           1,          nullptr},
    {"",                  1,          nullptr},
};

TEST(CheckpointFilename, ExpandsCheckedPatterns) {
    for (const filename_case &c : filename_cases) {
        if (!c.expanded) continue;
        SCOPED_TRACE(c.pattern);
        // The name is allocated for the caller. Once it is freed, memory use must be back where it
        // was, so the expansion may leave nothing else behind.
        const int before = memory_in_use();
        char *name = expand_checkpoint_filename(c.pattern, c.generation);
        EXPECT_STREQ(c.expanded, name);
        track_free(name);
        EXPECT_EQ(before, memory_in_use());
    }
}

// The check needs the pattern alone and no generation, so a bad parameter can be turned down
// before there is a checkpoint to name.
TEST(CheckpointFilenameDeath, RefusesEverythingElseNamingTheParameter) {
    for (const filename_case &c : filename_cases) {
        if (c.expanded) continue;
        SCOPED_TRACE(c.pattern);
        EXPECT_EXIT(
            {
                console_to_stderr();
                check_checkpoint_filename(c.pattern);
            },
            ::testing::ExitedWithCode(1), "\"checkpoint\\.filename\" must hold exactly one integer");
    }
}

// ---------------------------------------------------------------------------------------------
// Records: individuals, trees, populations
// ---------------------------------------------------------------------------------------------

value_type next_constant = 100;
// Gives successive constants the values 100, 101, 102, so that they can be told apart. The counter
// is not reset between tests, and the round trip of constants expects its first one to be 100,
// written 64000000; constants generated earlier in the same process would shift that.
void count_up(value_type *value) { *value = next_constant++; }
// Prints the same letter whatever the value, so a value that survives a round trip must have come
// from the hex digits and not from the printed text.
const char *print_constant(value_type) { return "c"; }
const constant_hooks counted = {.generate = count_up, .print = print_constant};

// Tree 0: ant-like actions with a lazy "if" and a constant "k"; tree 1: its own small set.
void build_world() {
    // After the kind come the number of arguments, the type returned and the types of the
    // arguments. "if" wants a condition of type 1, which just "not" and "food-ahead" return, and
    // two branches of type 0. The last list gives each tree its function set, return type and
    // name.
    ASSERT_EQ(0, build_function_sets({{make_row("if", KIND_FUNCTION_LAZY, 3, 0, {1, 0, 0}),
                                       make_row("progn2", KIND_FUNCTION, 2, 0, {0, 0}),
                                       make_row("not", KIND_FUNCTION, 1, 1, {1}),
                                       make_row("move", KIND_TERMINAL, 0, 0),
                                       make_row("right", KIND_TERMINAL, 0, 0),
                                       make_row("left", KIND_TERMINAL, 0, 0),
                                       make_row("food-ahead", KIND_TERMINAL, 0, 1),
                                       make_row("k", KIND_CONSTANT, 0, 0, {}, &counted)},
                                      {make_row("m2", KIND_FUNCTION, 2, 0, {0, 0}),
                                       make_row("x", KIND_TERMINAL, 0, 0)}},
                                     {{0, 0, "MAIN"}, {1, 0, "SIDE"}}));
}

// The trees' modules brought up and checked as in the tree tests, with the two sets above.
class RecordTest : public trees_test::TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        build_world();
    }

    // Reads one individual from text (no constants).
    individual read_text_individual(const std::string &text, ephem_const **map = nullptr,
                                    int count = 0) {
        FILE *file = text_file(text);
        // Starts zeroed and is filled by the reader, which allocates the trees. The caller gets
        // them with the returned copy and hands them to release.
        individual ind{};
        read_individual(&ind, map, count, file);
        std::fclose(file);
        return ind;
    }

    // The table turns constants into the numbers written after their names. It may be null for
    // trees that hold no constants.
    std::string write_text_individual(const individual &ind, const numbering_entry *table) {
        FILE *file = std::tmpfile();
        write_individual(&ind, table, file);
        std::string text = file_text(file);
        std::fclose(file);
        return text;
    }

    static void release(individual *ind) {
        for (int t = 0; t < tree_count; ++t) {
            // The references must be dropped while the cells still exist, because the constants
            // are found by walking them. This suits individuals made by the reader; the tests that
            // keep their trees in a local array free them one by one.
            if (ind->trees[t].cells) reference_ephem_constants(ind->trees[t].cells, -1);
            free_tree(&ind->trees[t]);
        }
        track_free(ind->trees);
    }
};

// In the file a parameter starts with # and a line feed inside a value is followed by a + on the
// next line. A value that itself has a + after a line feed must get that one back, so the reader
// may remove just the mark. The first " = " ends the name, which leaves the others in "x = y = z"
// to the value.
TEST_F(RecordTest, ParametersRoundTripWithLineFeedsAndSeparatorsInValues) {
    add_parameter("two.lines", "first\nsecond", PARAM_COPY_BOTH);
    add_parameter("equation", "x = y = z", PARAM_COPY_BOTH);
    add_parameter("plus.start", "\n+not a continuation mark\n", PARAM_COPY_BOTH);
    add_parameter("empty", "", PARAM_COPY_BOTH);
    FILE *file = std::tmpfile();
    write_parameter_database(file);
    // A line that starts with neither # nor + ends the parameters. The reader has to notice this
    // without using the line up.
    std::fputs("section: erc\n", file);
    const std::string written = file_text(file);
    EXPECT_NE(std::string::npos, written.find("#two.lines = first\n+second\n#equation = x = y = z\n"));
    // The database is emptied first, so that the values checked below can come from nowhere but
    // the file.
    free_parameters();
    initialize_parameters();
    std::rewind(file);
    read_parameter_database(file);
    EXPECT_STREQ("first\nsecond", get_parameter("two.lines"));
    EXPECT_STREQ("x = y = z", get_parameter("equation"));
    EXPECT_STREQ("\n+not a continuation mark\n", get_parameter("plus.start"));
    EXPECT_STREQ("", get_parameter("empty"));
    // The next section's line is left for its reader.
    char line[32];
    ASSERT_TRUE(std::fgets(line, sizeof line, file));
    EXPECT_STREQ("section: erc\n", line);
    std::fclose(file);
}

TEST_F(RecordTest, TheExampleIndividualLine) {
    // The tree is put together cell by cell in generation space 0. Under a lazy node each argument
    // is preceded by a cell with its size, so that it can be stepped over without being evaluated.
    // This gives one cell for "if" and two for each of three arguments: 7 cells for 4 nodes.
    gensp_reset(0);
    gensp_next(0)->entry = row_named("if", 0);
    gensp_next(0)->skip = 1;
    gensp_next(0)->entry = row_named("food-ahead", 0);
    gensp_next(0)->skip = 1;
    gensp_next(0)->entry = row_named("move", 0);
    gensp_next(0)->skip = 1;
    gensp_next(0)->entry = row_named("right", 0);
    stored_tree trees[2];
    // The finished tree is copied out of the generation space, which has to happen before the
    // space is reset for the next one.
    gensp_dup_tree(0, &trees[0]);
    gensp_reset(0);
    gensp_next(0)->entry = row_named("x", 1);
    gensp_dup_tree(0, &trees[1]);
    individual ind{};
    ind.trees = trees;
    ind.raw_fitness = 77.0;
    ind.standardized_fitness = 12.0;
    ind.adjusted_fitness = 1.0 / 13.0;
    ind.hits = 77;
    ind.needs_eval = 0;
    // The line holds the evaluation flag, the marks, three fitness values in decimal, the hits,
    // and the same three values in hex, which carry the exact bits. Each tree line gives the
    // tree's number, its cells and its nodes before the text.
    EXPECT_EQ("0 0 77.000000 12.000000 0.076923 77 0000000000405340 0000000000002840 "
              "143bb1133bb1b33f\n"
              "0 7 4  (if food-ahead move right)\n"
              "1 1 1  x\n",
              write_text_individual(ind, nullptr));
    // An individual that still needs evaluation has no valid fitness, so the line stops after the
    // two flags and keeps its trailing blank.
    ind.needs_eval = 1;
    EXPECT_EQ("1 0 \n0 7 4  (if food-ahead move right)\n1 1 1  x\n",
              write_text_individual(ind, nullptr));
    free_tree(&trees[0]);
    free_tree(&trees[1]);
}

TEST_F(RecordTest, IndividualsRoundTripWithAndWithoutFitness) {
    // The last text holds a negative zero and the smallest denormal number, whose decimal form
    // 0.000000 says nothing about either, so the hex must restore them. Its 11 cells are 8 nodes
    // plus one size cell for each of the three arguments of "if".
    const std::string texts[] = {
        "0 1 77.000000 12.000000 0.076923 77 0000000000405340 0000000000002840 "
        "143bb1133bb1b33f\n"
        "0 9 6  (if food-ahead move (progn2 left move))\n"
        "1 5 5  (m2 (m2 x x) x)\n",
        "1 0 \n0 1 1  move\n1 1 1  x\n",
        "0 0 -0.000000 0.000000 0.000000 -5 0000000000000080 0000000000000000 0100000000000000\n"
        "0 11 8  (progn2 (if (not (not food-ahead)) move right) left)\n"
        "1 1 1  x\n",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        individual ind = read_text_individual(text);
        EXPECT_EQ(text, write_text_individual(ind, nullptr));
        release(&ind);
    }
}

TEST_F(RecordTest, ClosingParenthesesStickToTokensWithoutDecidingTheShape) {
    // Shape from the arities alone: the parentheses here are wrong but ignored.
    individual ind = read_text_individual("1 0 \n0 9 6 (if food-ahead) move) (progn2 left move\n"
                                          "1 3 3 (m2 x))) x\n");
    // The output has the writer's own layout: two blanks before the tree, and parentheses where
    // the arities put them rather than where the input had them.
    EXPECT_EQ("1 0 \n0 9 6  (if food-ahead move (progn2 left move))\n1 3 3  (m2 x x)\n",
              write_text_individual(ind, nullptr));
    // The skip cells hold the sizes of the lazy arguments.
    EXPECT_EQ(1, ind.trees[0].cells[1].skip);
    EXPECT_EQ(1, ind.trees[0].cells[3].skip);
    // The third argument is progn2 with two terminals, three cells in all, and this size cell
    // comes right before it.
    EXPECT_EQ(3, ind.trees[0].cells[5].skip);
    release(&ind);
}

TEST_F(RecordTest, ConstantsRoundTripThroughTheirSection) {
    // Three constants, one shared by two cells, one unreferenced.
    const function_entry *k = row_named("k", 0);
    // The order of creation matters: the active list puts the newest first, so b gets number 0, a
    // number 1 and the unused one number 2.
    ephem_const *unused = new_ephemeral_const(const_cast<function_entry *>(k));
    ephem_const *a = new_ephemeral_const(const_cast<function_entry *>(k));
    ephem_const *b = new_ephemeral_const(const_cast<function_entry *>(k));
    (void)unused;
    const value_type b_value = b->value;
    gensp_reset(0);
    // A constant takes two cells, its row and then the pointer to it. Two progn2 and three
    // constants make 8 cells for 5 nodes, with constants at cells 2, 5 and 7.
    gensp_next(0)->entry = row_named("progn2", 0);
    gensp_next(0)->entry = const_cast<function_entry *>(k);
    gensp_next(0)->constant = a;
    gensp_next(0)->entry = row_named("progn2", 0);
    gensp_next(0)->entry = const_cast<function_entry *>(k);
    gensp_next(0)->constant = b;
    gensp_next(0)->entry = const_cast<function_entry *>(k);
    gensp_next(0)->constant = a;
    stored_tree trees[2];
    gensp_dup_tree(0, &trees[0]);
    gensp_reset(0);
    gensp_next(0)->entry = row_named("x", 1);
    gensp_dup_tree(0, &trees[1]);
    // Copying the tree is followed by a separate count, one reference for each cell that names a
    // constant: two for a and one for b.
    reference_ephem_constants(trees[0].cells, 1);
    individual ind{};
    ind.trees = trees;
    ind.needs_eval = 1;

    FILE *file = std::tmpfile();
    // The list has to be written before the individuals, because it hands out the numbers that the
    // tree text refers to. The caller frees the returned table.
    numbering_entry *table = write_ephem_list(file);
    write_individual(&ind, table, file);
    track_free(table);
    const std::string written = file_text(file);
    // Numbered in active-list order, the newest first.
    EXPECT_NE(std::string::npos, written.find("0 8 5  (progn2 k:1 (progn2 k:0 k:1))\n")) << written;
    // The references are not dropped here, as the whole store of constants is thrown away right
    // after.
    free_tree(&trees[0]);
    free_tree(&trees[1]);

    // Back into a fresh store: the same text, values and counts.
    free_ephem_const();
    initialize_ephem_const();
    std::rewind(file);
    int count = 0;
    // The map leads from the numbers in the file to the new constants, and count is its length.
    // read_individual needs both to resolve a name such as k:1.
    ephem_const **map = read_ephem_list(file, &count);
    ASSERT_EQ(3, count);
    individual back{};
    read_individual(&back, map, count, file);
    EXPECT_EQ(b_value, back.trees[0].cells[5].constant->value);
    EXPECT_EQ(1, back.trees[0].cells[5].constant->references);
    EXPECT_EQ(2, back.trees[0].cells[2].constant->references);
    // Both cells must lead to one shared constant, not to two with equal values.
    EXPECT_EQ(back.trees[0].cells[2].constant, back.trees[0].cells[7].constant);
    EXPECT_EQ(k->name, std::string(back.trees[0].cells[2].constant->entry->name));
    FILE *again = std::tmpfile();
    // For the text to match, the reader must also rebuild the active list in its old order, since
    // the numbers after k: follow from it.
    table = write_ephem_list(again);
    write_individual(&back, table, again);
    track_free(table);
    // A constant no tree uses keeps the row named on its line.
    ASSERT_NE(std::string::npos, written.find("2 0 64000000 k c\n"));
    EXPECT_EQ(written, file_text(again));
    std::fclose(again);
    std::fclose(file);
    track_free(map);
    release(&back);
}

// A lazy node's arguments that are constants take three cells each: skip, row, constant.
TEST_F(RecordTest, ConstantsUnderLazyNodesFitTheirCellCount) {
    FILE *file = text_file("erc-count: 1\n0 2 07000000 k 7\n"
                           "1 0 \n0 9 4  (if food-ahead k:0 k:0)\n1 1 1  x\n");
    int count = 0;
    ephem_const **map = read_ephem_list(file, &count);
    individual ind{};
    read_individual(&ind, map, count, file);
    std::fclose(file);
    // One cell for "if", two for food-ahead with its size, and three for each constant: 1 + 2 + 3
    // + 3 = 9.
    EXPECT_EQ(9, ind.trees[0].cell_count);
    // Cells 3 and 4 are the size and the row of the second argument, so its constant is in cell 5.
    // The list gives its value as 07000000, lowest byte first. The printed text after the name
    // changes from 7 to c on writing, as it is not what the value is read from.
    EXPECT_EQ(7, ind.trees[0].cells[5].constant->value);
    FILE *out = std::tmpfile();
    numbering_entry *table = write_ephem_list(out);
    write_individual(&ind, table, out);
    track_free(table);
    EXPECT_EQ("erc-count: 1\n0 2 07000000 k c\n1 0 \n0 9 4  (if food-ahead k:0 k:0)\n1 1 1  x\n",
              file_text(out));
    std::fclose(out);
    track_free(map);
    release(&ind);
}

TEST_F(RecordTest, PopulationsRoundTrip) {
    const std::string text = "size: 3\nnext: 3\n"
                             "1 0 \n0 1 1  move\n1 1 1  x\n"
                             "1 1 \n0 1 1  left\n1 1 1  x\n"
                             "0 0 1.000000 2.000000 0.333333 4 000000000000f03f 0000000000000040 "
                             "555555555555d53f\n0 1 1  right\n1 3 3  (m2 x x)\n";
    FILE *file = text_file(text);
    population *pop = read_population(nullptr, 0, file);
    std::fclose(file);
    EXPECT_EQ(3, pop->size);
    EXPECT_EQ(3, pop->filled);
    // The second flag of an individual's line is its marks, kept here although the individual has
    // no fitness.
    EXPECT_EQ(1, pop->individuals[1].marks);
    EXPECT_EQ(4, pop->individuals[2].hits);
    FILE *out = std::tmpfile();
    write_population(pop, nullptr, out);
    EXPECT_EQ(text, file_text(out));
    std::fclose(out);
    free_population(pop);
}

// Malformed records: each refused with a message that names the fault.
struct refusal_case {
    const char *text;
    const char *message;
};

// Most cases change one detail of a valid record: an unknown name, a wrong tree number, a cell or
// node count that does not match the tree, a terminal of the other tree's set, or a constant
// without a usable number. The hex 000000000000f87f is a nan. In "0 0 1 2 3" the decimals are
// there but the hits are missing, and 99999999999 does not fit a 32-bit integer.
const refusal_case refusal_cases[] = {
    // text                                                message
    {"1 0 \n0 1 1  walk\n1 1 1  x\n",                      "corrupted in population section"},
    {"1 0 \n1 1 1  move\n1 1 1  x\n",                      "corrupted in population section"},
    {"1 0 \n0 2 1  move\n1 1 1  x\n",                      "corrupted in population section"},
    {"1 0 \n0 1 2  move\n1 1 1  x\n",                      "corrupted in population section"},
    {"1 0 \n0 9 6  (if food-ahead move (progn2 left move))\n1 1 1  (m2 x x)\n",
                                                           "corrupted in population section"},
    {"1 0 \n0 2 1  k\n1 1 1  x\n",                         "corrupted in population section"},
    {"1 0 \n0 2 1  k:7\n1 1 1  x\n",                       "corrupted in population section"},
    {"1 0 \n0 1 1  x\n1 1 1  x\n",                         "corrupted in population section"},
    {"1 0 \n0 9 6  (if food-ahead move (progn2 left",      "file ends inside a tree"},
    {"1 0 \n0 1 1  move\n",                                "file ends inside an individual"},
    {"1 0 \n0 1 1000000  move\n1 1 1 x\n",                  "corrupted in population section"},
    {"0 0 1 2 3 4 000000000000f87f 0000000000000000 0000000000000000\n0 1 1 move\n1 1 1 x\n",
                                                           "not a finite number"},
    {"0 0 1 2 3 4 000000000000f03f 00\n",                   "file ends inside a hex block"},
    {"0 0 1 2 3 4 000000000000f03f 00000000000000g0 0000000000000000\n0 1 1 move\n1 1 1 x\n",
                                                           "bad digit in a hex block"},
    {"0 0 1 2 3\n",                                        "bad hits"},
    {"x 0 \n",                                             "bad individual flags"},
    {"99999999999 0 \n",                                   "bad individual flags"},
};

TEST_F(RecordTest, MalformedIndividualsAreRefused) {
    for (const refusal_case &c : refusal_cases) {
        SCOPED_TRACE(c.text);
        // If the reader wrongly accepts the text, the child exits with 0, so the expected status
        // of 1 fails the test. The name is noted first because the pattern looks for it in the
        // report.
        EXPECT_EXIT(
            {
                console_to_stderr();
                FILE *file = text_file(c.text);
                note_input_file(file, "bad.ckp");
                individual ind{};
                read_individual(&ind, nullptr, 0, file);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), std::string("\"bad.ckp\" at line [0-9]+\\.\nFATAL ERROR: .*") + c.message);
    }
}

TEST_F(RecordTest, DeepTreesAreReadWholeUpToTheDepthBound) {
    // "not" nested 9000 deep: its last token carries 9000 closing parentheses.
    const int depth = 9000;
    std::string tree;
    for (int i = 0; i < depth; ++i) tree += " (not";
    tree += " food-ahead" + std::string(depth, ')');
    // Tree 0 must be of type 0: wrap it as the condition of an "if".
    const int nodes = depth + 4;
    // The nodes are the 9000 "not", food-ahead, "if", move and right, 9004 in all. The three
    // arguments of "if" add one size cell each, giving 9007.
    const int cells = nodes + 3;
    const std::string text = "1 0 \n0 " + std::to_string(cells) + " " + std::to_string(nodes) +
                             "  (if" + tree + " move right)\n1 1 1  x\n";
    individual ind = read_text_individual(text);
    EXPECT_EQ(nodes, ind.trees[0].node_count);
    EXPECT_EQ(text, write_text_individual(ind, nullptr));
    release(&ind);

    // The counts in this text are worked out the same way, with 7 and 4 added to the number of
    // "not", so they are correct and the depth alone remains as a reason to refuse it.
    EXPECT_EXIT(
        {
            console_to_stderr();
            const int too_deep = MAX_READ_DEPTH + 1;
            std::string deep;
            for (int i = 0; i < too_deep; ++i) deep += " (not";
            deep += " food-ahead" + std::string(too_deep, ')');
            FILE *file = text_file("1 0 \n0 " + std::to_string(too_deep + 7) + " " +
                                   std::to_string(too_deep + 4) + "  (if" + deep +
                                   " move right)\n1 1 1 x\n");
            individual bad{};
            read_individual(&bad, nullptr, 0, file);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "tree nested too deeply");
}

// The number in use may equal the size but not pass it. A size is weighed against the bytes left
// in the file, so two billion is refused, and so is a size of 2 with one individual present. When
// the second individual is there but cut short, that check passes and the tree reader finds the
// end. 2147483648 is one more than a 32-bit integer can hold.
const refusal_case population_refusals[] = {
    // text                                    message
    {"size: 0\nnext: 0\n",                     "population size below 1"},
    {"size: -4\nnext: 0\n",                    "population size below 1"},
    {"size: 2\nnext: 3\n",                     "outside 0..size"},
    {"size: 2\nnext: -1\n",                    "outside 0..size"},
    {"size: 2000000000\nnext: 0\n1 0 \n",      "larger than the rest of the file"},
    {"size: 2\nnext: 2\n1 0 \n0 1 1 move\n1 1 1 x\n", "larger than the rest of the file"},
    {"size: 2\nnext: 2\n1 0 \n0 1 1 move\n1 1 1 x\n1 0 \n0 1 1  move\n1 1 1  ", "file ends inside a tree"},
    {"size: 2147483648\nnext: 0\n",            "bad population size"},
    {"size:",                                  "bad population size"},
};

TEST_F(RecordTest, MalformedPopulationsAreRefused) {
    for (const refusal_case &c : population_refusals) {
        SCOPED_TRACE(c.text);
        // No file name is noted here, so the pattern asks for the message alone. As above, exiting
        // with 0 after a successful read makes a wrongly accepted text fail.
        EXPECT_EXIT(
            {
                console_to_stderr();
                FILE *file = text_file(c.text);
                read_population(nullptr, 0, file);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
