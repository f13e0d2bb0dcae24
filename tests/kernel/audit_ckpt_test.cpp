// The constant section read back and written again: a constant that no restored tree uses must
// still print under its row's name, so the checkpoint a restarted run writes of its start
// generation is the one the uninterrupted run wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "function_rows.h"
#include "kernel.h"
#include "trees_support.h"

namespace {

void draw_nothing(value_type *value) { *value = 0; }
const char *print_value(value_type value) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}
const constant_hooks k_hooks = {draw_nothing, print_value};

std::string contents(FILE *file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// One tree over a lazy "if", the terminal "move" and the constant "k".
class ConstantSection : public trees_test::TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        ASSERT_EQ(0, build_function_sets({{make_row("if", KIND_FUNCTION_LAZY, 2, 0, {0, 0}),
                                           make_row("move", KIND_TERMINAL, 0, 0),
                                           make_row("k", KIND_CONSTANT, 0, 0, {}, &k_hooks)}},
                                         {{0, 0, "TREE"}}));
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
