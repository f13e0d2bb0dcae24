// The constant section read back and written again: a constant that no restored tree uses must
// still print under its row's name, so the checkpoint a restarted run writes of its start
// generation is the one the uninterrupted run wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "kernel.h"

namespace {

value_type no_code(int, argument_slot *) { return 0; }
void draw_nothing(value_type *value) { *value = 0; }
const char *print_value(value_type value) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

function_entry row(const char *name, int32_t kind, int32_t arity) {
    function_entry e{};
    e.code = kind == KIND_CONSTANT ? nullptr : no_code;
    e.ephem_gen = kind == KIND_CONSTANT ? draw_nothing : nullptr;
    e.ephem_str = kind == KIND_CONSTANT ? print_value : nullptr;
    e.arity = arity;
    e.name = name;
    e.kind = kind;
    e.evaltree = -1;
    for (int i = 0; i < arity; ++i) e.argument_types[i] = 0;
    return e;
}

// One tree over a lazy "if", the terminal "move" and the constant "k".
void build_world() {
    static function_entry rows[3];
    rows[0] = row("if", KIND_FUNCTION_LAZY, 2);
    rows[1] = row("move", KIND_TERMINAL, 0);
    rows[2] = row("k", KIND_CONSTANT, 0);
    function_set sets[1] = {};
    sets[0].rows = rows;
    sets[0].row_count = 3;
    const tree_definition trees[1] = {{0, 0, "TREE"}};
    ASSERT_EQ(0, function_sets_init(sets, 1, trees, 1));
}

std::string contents(FILE *file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

class ConstantSection : public ::testing::Test {
  protected:
    int baseline = 0;

    void SetUp() override {
        quietmode = 1;
        initialize_output_streams();
        baseline = memory_in_use();
        initialize_parameters();
        initialize_ephem_const();
        initialize_genspace();
        build_world();
    }

    void TearDown() override {
        free_function_sets();
        free_genspace();
        free_ephem_const();
        free_parameters();
        initialize_output_streams();
        EXPECT_EQ(memory_in_use(), baseline);
    }

    // Reads the section text into the store, writes the store's section again and returns it.
    std::string read_and_write(const std::string &section) {
        FILE *in = std::tmpfile();
        std::fputs(section.c_str(), in);
        std::rewind(in);
        int count = 0;
        ephem_const **map = read_ephem_list(in, &count);
        EXPECT_EQ(std::fgetc(in), EOF) << "the section was not read to its end";
        std::fclose(in);
        FILE *out = std::tmpfile();
        track_free(write_ephem_list(out));
        const std::string text = contents(out);
        std::fclose(out);
        track_free(map);
        return text;
    }
};

TEST_F(ConstantSection, UnusedConstantsKeepTheirRowsName) {
    const std::string section = "erc-count: 2\n"
                                "0 0 07000000 k 7\n"
                                "1 0 f9ffffff k -7\n";
    EXPECT_EQ(section, read_and_write(section));
}

// Only an ERC row can name a constant; a name that is none, or longer than any row's, leaves the
// constant without a row, and the lines after it are still read.
TEST_F(ConstantSection, NamesThatAreNoConstantRowLeaveTheRowUnknown) {
    const std::string long_name(300, 'k');
    EXPECT_EQ("erc-count: 4\n"
              "0 0 01000000 - -\n"
              "1 0 02000000 - -\n"
              "2 0 03000000 - -\n"
              "3 0 04000000 k 4\n",
              read_and_write("erc-count: 4\n"
                             "0 0 01000000 move 1\n"
                             "1 0 02000000 " + long_name + " 2\n"
                             "2 0 03000000\n"
                             "3 0 04000000 k\n"));
}

}  // namespace
