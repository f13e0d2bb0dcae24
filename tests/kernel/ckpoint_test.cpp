// Checkpoint pieces: hex blocks, the file-name pattern, the corruption report, and the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

#include "fixtures.h"
#include "kernel.h"

namespace {

// Error lines go to the console's standard output; death tests watch the standard error.
void console_to_stderr() {
    std::fflush(stdout);
    dup2(2, 1);
}

// A read-write memory file holding text, positioned at its start.
FILE *text_file(const std::string &text) {
    FILE *file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    return file;
}

std::string file_text(FILE *file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

template <class T>
std::string hex_of(T value) {
    FILE *file = std::tmpfile();
    write_hex_block(&value, sizeof value, file);
    std::string text = file_text(file);
    std::fclose(file);
    return text;
}

template <class T>
T value_of_hex(const std::string &text) {
    FILE *file = text_file(text);
    T value;
    read_hex_block(&value, sizeof value, file);
    std::fclose(file);
    return value;
}

template <class T>
void expect_same_bits(T a, T b) {
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(HexBlock, DoublesAreLittleEndianLowercase) {
    EXPECT_EQ("0000000000405340", hex_of(77.0));
    EXPECT_EQ("0000000000002840", hex_of(12.0));
    EXPECT_EQ("143bb1133bb1b33f", hex_of(1.0 / 13.0));
    EXPECT_EQ("0000000000000080", hex_of(-0.0));
    EXPECT_EQ("ffffff7f", hex_of(INT32_MAX));
    EXPECT_EQ("00000080", hex_of(INT32_MIN));
}

TEST(HexBlock, RoundTripsEdgeValuesBitForBit) {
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
    for (int i = 0; i < 100; ++i) random_double(&globrand);
    int size = 0;
    unsigned char *block = random_get_state(&globrand, &size);
    ASSERT_EQ(RANDOM_STATE_SIZE, size);
    FILE *file = std::tmpfile();
    write_hex_block(block, size, file);
    EXPECT_EQ(2 * size, static_cast<int>(file_text(file).size()));
    double expected[20];
    for (double &d : expected) d = random_double(&globrand);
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
        "error reading \"broken.ckp\" at line 3: something odd\\.\n(.|\n)*exiting due to fatal");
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
        "\"p.params\" at line 1: error in parameter section of checkpoint file\\.\n");
}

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
        const int before = memory_in_use();
        char *name = expand_checkpoint_filename(c.pattern, c.generation);
        EXPECT_STREQ(c.expanded, name);
        track_free(name);
        EXPECT_EQ(before, memory_in_use());
    }
}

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

}  // namespace
