// The constant section read back and written again: a constant that no restored tree uses must
// still print under its row's name, so the checkpoint a restarted run writes of its start
// generation is the one the uninterrupted run wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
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

// One tree over a lazy "if", the terminal "move" and the constants "k" and "j".
class ConstantSection : public trees_test::TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        ASSERT_EQ(0, build_function_sets({{make_row("if", KIND_FUNCTION_LAZY, 2, 0, {0, 0}),
                                           make_row("move", KIND_TERMINAL, 0, 0),
                                           make_row("k", KIND_CONSTANT, 0, 0, {}, &k_hooks),
                                           make_row("j", KIND_CONSTANT, 0, 0, {}, &k_hooks)}},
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

// Only an ERC row can name a constant: any other name, one longer than any row's, or none, is
// refused naming the constant's line. A name without its printed value is enough.
TEST_F(ConstantSection, NamesThatAreNoConstantRowAreRefusedNamingTheLine) {
    EXPECT_EQ("erc-count: 1\n0 0 04000000 k 4\n", read_and_write("erc-count: 1\n0 0 04000000 k\n"));
    const std::string long_name(300, 'k');
    const struct {
        const char *line;
        const char *message;
    } bad[] = {
        {"1 0 02000000 move 2\n", "\"move\" is the name of no constant primitive"},
        {"1 0 02000000 kk 2\n", "\"kk\" is the name of no constant primitive"},
        {"1 0 02000000\n", "\"\" is the name of no constant primitive"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.line);
        EXPECT_EXIT(
            {
                console_to_stderr();
                read_and_write(std::string("erc-count: 3\n0 0 01000000 k 1\n") + b.line +
                               "2 0 03000000 k 3\n");
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            std::string("at line 3\\.\n(.|\n)*FATAL ERROR: constant section: ") + b.message);
    }
    EXPECT_EXIT(
        {
            console_to_stderr();
            read_and_write("erc-count: 1\n0 0 01000000 " + long_name + " 1\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "at line 2\\.\n(.|\n)*longer than any name");
}

// A tree names a constant by the row the constant section gave it, and by no other.
TEST_F(ConstantSection, ATreeMustUseAConstantUnderItsOwnRow) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            FILE *in = std::tmpfile();
            std::fputs("erc-count: 1\n0 1 07000000 k 7\n1 0 \n0 2 1  j:0\n", in);
            std::rewind(in);
            int count = 0;
            ephem_const **map = read_ephem_list(in, &count);
            individual ind{};
            read_individual(&ind, map, count, in);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "at line 4\\.\n(.|\n)*FATAL ERROR: constant 0 is one of \"k\", not of \"j\"\\.");
}

}  // namespace
