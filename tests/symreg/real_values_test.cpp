// The real-valued kernel under symbolic regression: constants travel through a checkpoint's
// constant section bit for bit in the 8-byte encoding of fitness values, reports print values
// with output.digits decimals, and the primitives are total.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "counted_memory.h"
#include "fixtures.h"
#include "symreg.h"

namespace {

// The values handed out by the constant row below, one per new constant.
const double awkward_values[] = {
    -0.0, 0.1, -1.0, 1.0 / 3.0, 5e-324, DBL_MIN / 2, DBL_MAX,
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::bit_cast<double>(uint64_t{0x7ff8000000000123})};
constexpr int AWKWARD = sizeof awkward_values / sizeof awkward_values[0];
int next_awkward = 0;

void awkward_gen(value_type *value) { *value = awkward_values[next_awkward++ % AWKWARD]; }

function_entry awkward_row = {.code = nullptr, .ephem_gen = awkward_gen, .ephem_str = value_text, .arity = 0, .name = "const", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}};

// Parameters and the constant store, torn down with the counted memory back where it was.
class RealValuesTest : public counted_memory_test {
  protected:
    void SetUp() override {
        quietmode = 1;
        initialize_output_streams();
        remember_memory();
        initialize_parameters();
        initialize_ephem_const();
        next_awkward = 0;
        // The constant section names each constant by its row, which a set must hold.
        function_entry rows[1] = {awkward_row};
        function_set set{};
        set.rows = rows;
        set.row_count = 1;
        const tree_definition tree = {.function_set_index = 0, .return_type = 0, .name = "TREE"};
        function_sets_init(&set, 1, &tree, 1);
    }
    void TearDown() override {
        free_function_sets();
        free_ephem_const();
        free_parameters();
        initialize_output_streams();
        expect_memory_returned();
    }
};

// The hex digits write_hex_block gives for a double, as fitness values are written.
std::string fitness_hex(double value) {
    FILE *file = std::tmpfile();
    write_hex_block(&value, 8, file);
    std::rewind(file);
    char text[17] = {};
    EXPECT_EQ(std::fread(text, 1, 16, file), 16u);
    std::fclose(file);
    return text;
}

TEST(RealValues, ValueTypeIsADouble) {
    static_assert(std::is_same_v<value_type, double>);
    static_assert(REAL_VALUES);
    const argument_slot slot = {.value = 0.5};
    EXPECT_EQ(slot.value, 0.5);
}

TEST_F(RealValuesTest, ConstantsComeBackBitForBitInTheFitnessEncoding) {
    for (int i = 0; i < AWKWARD; ++i)
        new_ephemeral_const(&awkward_row)->references = i + 1;
    FILE *file = std::tmpfile();
    track_free(write_ephem_list(file));

    // The active list holds the newest first; each line carries 16 digits, as fitness does.
    std::rewind(file);
    char line[1024];  // DBL_MAX takes 309 digits in the printed value
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "erc-count: 10\n");
    for (int number = 0; number < AWKWARD; ++number) {
        ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
        const double value = awkward_values[AWKWARD - 1 - number];
        const std::string start = std::to_string(number) + " " +
                                  std::to_string(AWKWARD - number) + " " + fitness_hex(value) +
                                  " const ";
        EXPECT_EQ(std::string(line).rfind(start, 0), 0u) << line;
    }

    std::rewind(file);
    int count = 0;
    ephem_const **map = read_ephem_list(file, &count);
    ASSERT_EQ(count, AWKWARD);
    for (int number = 0; number < AWKWARD; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(std::bit_cast<uint64_t>(map[number]->value),
                  std::bit_cast<uint64_t>(awkward_values[AWKWARD - 1 - number]));
        EXPECT_EQ(map[number]->references, AWKWARD - number);
    }
    track_free(map);
    std::fclose(file);
}

TEST_F(RealValuesTest, AConstantLineWithIntegerDigitsIsRefused) {
    EXPECT_EXIT(
        {
            FILE *file = std::tmpfile();
            std::fputs("erc-count: 1\n0 1 00000000 const 0\n", file);
            std::rewind(file);
            int count = 0;
            read_ephem_list(file, &count);
        },
        ::testing::ExitedWithCode(1), "exiting due to fatal error");
}

// Reports print a value with output.digits decimals. The digits are read once per process, so
// the check runs in a process started afresh: another test may have printed a value already.
TEST_F(RealValuesTest, ValuesPrintWithTheReportDigits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            add_parameter("output.digits", "2", 0);
            const bool printed = std::strcmp(value_text(1.0 / 3.0), "0.33") == 0 &&
                                 std::strcmp(value_text(-0.5), "-0.50") == 0 &&
                                 std::strcmp(value_text(12345.678), "12345.68") == 0;
            std::exit(printed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

const symreg_row *row_named(const char *name) {
    for (const symreg_row &row : symreg_function_table)
        if (std::strcmp(row.entry.name, name) == 0)
            return &row;
    return nullptr;
}

struct primitive_case {
    const char *name;
    double a;
    double b;
    double expected;
};

// The protected forms: division by zero gives 1, the logarithm of 0 gives 0 and of a negative
// number that of its magnitude.
const primitive_case primitive_cases[] = {
    {"+", 0.25, 0.5, 0.75},          {"-", 0.25, 0.5, -0.25},  {"*", -1.5, 2.0, -3.0},
    {"%", 3.0, 2.0, 1.5},            {"%", 3.0, 0.0, 1.0},     {"%", 0.0, -0.0, 1.0},
    {"%", 1.0, 1e-300, 1e300},       {"rlog", 0.0, 0, 0.0},    {"rlog", -M_E, 0, 1.0},
    {"rlog", 1.0, 0, 0.0},           {"sin", 0.0, 0, 0.0},     {"cos", 0.0, 0, 1.0},
    {"exp", 0.0, 0, 1.0},            {"exp", 1000.0, 0, HUGE_VAL},
};

TEST(Primitives, AreTotal) {
    for (const primitive_case &c : primitive_cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        const symreg_row *row = row_named(c.name);
        ASSERT_NE(row, nullptr);
        argument_slot frame[2] = {{.value = c.a}, {.value = c.b}};
        EXPECT_DOUBLE_EQ(row->entry.code(0, frame), c.expected);
    }
}

TEST(Primitives, OnlyTheTranscendentalOnesAreOptional) {
    for (const symreg_row &row : symreg_function_table) {
        const std::string name = row.entry.name;
        const bool optional = name == "sin" || name == "cos" || name == "exp" || name == "rlog";
        EXPECT_EQ(row.optional, optional ? 1 : 0) << name;
    }
}

}  // namespace
