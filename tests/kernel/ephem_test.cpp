// The constant store: blocks, lists, collection, numbering, and the checkpoint section.
#include "trees_support.h"

#include <cstdio>

namespace trees_test {
namespace {

// Shared by the tests in this fixture and reset to 0 in SetUp, so the constants a test makes hold
// 0, 1, 2 and so on unless it sets another start.
int next_value = 0;
void counting_gen(value_type *value) {
    *value = next_value;
    // The wrap from INT32_MAX to INT32_MIN is spelled out because adding one to the largest signed
    // int is undefined behaviour.
    next_value = next_value == INT32_MAX ? INT32_MIN : next_value + 1;
}
// The text sits in one static buffer that the next call overwrites, so a caller must use or copy
// it before asking for another.
const char *value_text(value_type value) {
    static char text[32];
    std::snprintf(text, sizeof text, "v%d", value);
    return text;
}

function_entry erc_row = {.code = nullptr, .ephem_gen = counting_gen, .ephem_str = value_text, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}};

class EphemTest : public TreesTest {
  protected:
    // The rows the checkpoint sections below name their constants by.
    void SetUp() override {
        TreesTest::SetUp();
        next_value = 0;
        // The second row is a copy that differs only in name, so sections may say either "erc" or
        // "e" and both names belong to the built set.
        function_entry e_row = erc_row;
        e_row.name = "e";
        build_function_sets({{erc_row, e_row}}, {{.function_set_index = 0, .return_type = 0,
                                                  .name = "TREE"}});
    }
};

// Counts by walking the links rather than reading active_count, which lets a test check the
// counter against the list. The head is a sentinel, so counting starts at the node after it.
int active_list_length() {
    int n = 0;
    for (const ephem_const *c = active_head->next; c; c = c->next)
        ++n;
    return n;
}

int free_list_length() {
    int n = 0;
    for (const ephem_const *c = free_head->next; c; c = c->next)
        ++n;
    return n;
}

TEST_F(EphemTest, StartUpState) {
    EXPECT_EQ(free_count, 1000);
    EXPECT_EQ(active_count, 0);
    EXPECT_EQ(ercalloc, 1000);
    EXPECT_EQ(block_count, 1);
    EXPECT_EQ(block_list_size, 10);
    EXPECT_EQ(free_list_length(), 1000);
    // Both list heads carry one reference, while the constants handed out start with none.
    EXPECT_EQ(active_head->references, 1);
    EXPECT_EQ(free_head->references, 1);
}

TEST_F(EphemTest, NewConstantIsFilledAndActive) {
    ephem_const *a = new_ephemeral_const(&erc_row);
    ephem_const *b = new_ephemeral_const(&erc_row);
    EXPECT_EQ(a->value, 0);
    EXPECT_EQ(b->value, 1);
    EXPECT_EQ(b->entry, &erc_row);
    // A fresh constant has no references, so a collection would take it until its user raises the
    // count.
    EXPECT_EQ(b->references, 0);
    EXPECT_EQ(active_head->next, b);  // newest first
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(active_count, 2);
    EXPECT_EQ(ercused, 2);
    EXPECT_EQ(free_count, 998);
}

TEST_F(EphemTest, OneMoreThanTheFirstBlockAddsFiveHundred) {
    // The first 1000 calls empty the starting block. Call 1001 needs a new block of 500 and takes
    // one constant from it, leaving 499 free.
    for (int i = 0; i < 1001; ++i)
        new_ephemeral_const(&erc_row);
    EXPECT_EQ(ercalloc, 1500);
    EXPECT_EQ(block_count, 2);
    EXPECT_EQ(free_count, 499);
    EXPECT_EQ(free_list_length(), 499);
    EXPECT_EQ(active_list_length(), 1001);
}

TEST_F(EphemTest, EleventhBlockGrowsTheBlockList) {
    // Nine more blocks fill the ten places of the block list exactly; the list must grow only for
    // the one after. The store then holds 1000 + 10 * 500 = 6000 constants.
    for (int i = 0; i < 9; ++i)
        enlarge_ephem_space();
    EXPECT_EQ(block_count, 10);
    EXPECT_EQ(block_list_size, 10);
    enlarge_ephem_space();
    EXPECT_EQ(block_count, 11);
    EXPECT_EQ(block_list_size, 20);
    EXPECT_EQ(ercalloc, 6000);
    EXPECT_EQ(free_list_length(), 6000);
}

TEST_F(EphemTest, CollectorTakesOnlyUnreferenced) {
    ephem_const *kept = new_ephemeral_const(&erc_row);
    ephem_const *dropped = new_ephemeral_const(&erc_row);
    ephem_const *negative = new_ephemeral_const(&erc_row);
    // The three counts are 2, 0 and -1. Only a count of exactly zero is collected, so the negative
    // one stays active.
    kept->references = 2;
    negative->references = -1;
    ephem_const_gc();
    EXPECT_EQ(ercfree, 1);
    EXPECT_EQ(active_count, 2);
    EXPECT_EQ(free_count, 998);
    // The collected constant returns to the front of the free list, giving 1000 - 3 + 1 = 998
    // free, and the two survivors keep their order on the active list.
    EXPECT_EQ(free_head->next, dropped);
    EXPECT_EQ(active_head->next, negative);
    EXPECT_EQ(negative->next, kept);
    int used, freed, blocks, allocated;
    get_ephem_stats(&used, &freed, &blocks, &allocated);
    EXPECT_EQ(used, 3);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(allocated, 1000);
    // ercused and ercfree are running totals that collection doesn't lower, so the active count is
    // their difference: 3 - 1 = 2.
    EXPECT_EQ(active_count, ercused - ercfree);
}

TEST_F(EphemTest, LookupOfOneEntryAlwaysGivesIt) {
    ephem_const *c = new_ephemeral_const(&erc_row);
    const numbering_entry table[1] = {{.number = 0, .address = c}};
    EXPECT_EQ(lookup_ephem(table, c), 0);
    // With a single entry the lookup answers 0 even for an address the table doesn't hold. A
    // result is therefore no proof of membership, and callers must ask only about constants that
    // were numbered.
    EXPECT_EQ(lookup_ephem(table, c + 5), 0);
    EXPECT_EQ(lookup_ephem(table, c - 5), 0);
}

TEST_F(EphemTest, IndexComparisonOrdersByAddress) {
    // Two elements of one array have a defined address order. Their numbers, 7 and 3, run the
    // other way, so a comparison by number would fail here.
    ephem_const pair[2];
    const numbering_entry low = {.number = 7, .address = &pair[0]};
    const numbering_entry high = {.number = 3, .address = &pair[1]};
    EXPECT_EQ(ephem_index_comp(&low, &high), -1);
    EXPECT_EQ(ephem_index_comp(&high, &low), 1);
    // Equal addresses compare as 1, not 0, so the function doesn't report equality; it suits
    // tables in which each address occurs once.
    EXPECT_EQ(ephem_index_comp(&low, &low), 1);
}

// Reads a file's whole text.
std::string file_text(FILE *file) {
    std::rewind(file);
    std::string text;
    // An int, not a char, so that EOF stays distinct from every byte value.
    int ch;
    while ((ch = std::fgetc(file)) != EOF)
        text += static_cast<char>(ch);
    return text;
}

TEST_F(EphemTest, SectionIsWrittenInListOrderAndNumbersEveryConstant) {
    next_value = -2;
    ephem_const *made[3];
    for (ephem_const *&c : made)
        c = new_ephemeral_const(&erc_row);  // values -2, -1, 0
    made[0]->references = 4;
    FILE *file = std::tmpfile();
    // Each line holds number, references, value bytes, row name and printed text. The bytes go
    // lowest first: -2 is fffffffe as a number and is written feffffff.
    numbering_entry *table = write_ephem_list(file);
    EXPECT_EQ(file_text(file),
              "erc-count: 3\n"
              "0 0 00000000 erc v0\n"
              "1 0 ffffffff erc v-1\n"
              "2 4 feffffff erc v-2\n");
    // The list runs newest first, so the newest constant is number 0.
    EXPECT_EQ(lookup_ephem(table, made[2]), 0);
    EXPECT_EQ(lookup_ephem(table, made[1]), 1);
    EXPECT_EQ(lookup_ephem(table, made[0]), 2);
    // The table is sorted by address, whatever numbers the list order gave. The casts to integers
    // give a plain order, since comparing pointers into different objects with < is unspecified.
    for (int i = 1; i < 3; ++i)
        EXPECT_LT(reinterpret_cast<uintptr_t>(table[i - 1].address),
                  reinterpret_cast<uintptr_t>(table[i].address));
    track_free(table);
    std::fclose(file);
}

// Rewinds after writing so that the reader starts at the first line. The caller closes the file.
FILE *file_with(const std::string &text) {
    FILE *file = std::tmpfile();
    std::fputs(text.c_str(), file);
    std::rewind(file);
    return file;
}

TEST_F(EphemTest, SectionReadsBackIntoOneBlockInFrontOfTheActiveList) {
    ephem_const *old = new_ephemeral_const(&erc_row);
    FILE *file = file_with(
        "erc-count: 3\n"
        "2 5 78563412 erc whatever\n"
        "0 1 ffffffff erc v-1\n"
        "1 0 00000080 erc v-2147483648\n"
        "section: population\n");
    // Starts at -1 so that a count left unset can't pass for a real one.
    int count = -1;
    ephem_const **map = read_ephem_list(file, &count);
    ASSERT_EQ(count, 3);
    ASSERT_NE(map, nullptr);
    // The map is indexed by the number in the file, not by line position: the first line is number
    // 2. Its bytes 78563412, lowest first, give 0x12345678, and the text "whatever" has no effect
    // on the value.
    EXPECT_EQ(map[2]->value, 0x12345678);
    EXPECT_EQ(map[2]->references, 5);
    EXPECT_EQ(map[0]->value, -1);
    EXPECT_EQ(map[1]->value, INT32_MIN);
    EXPECT_EQ(map[1]->references, 0);
    EXPECT_STREQ(map[0]->entry->name, "erc");
    // File order, then what was active before.
    EXPECT_EQ(active_head->next, map[2]);
    EXPECT_EQ(map[2]->next, map[0]);
    EXPECT_EQ(map[0]->next, map[1]);
    EXPECT_EQ(map[1]->next, old);
    EXPECT_EQ(active_count, 4);
    EXPECT_EQ(ercused, 4);
    // The new block holds exactly the three constants read, 1000 + 3, rather than the usual 500.
    EXPECT_EQ(ercalloc, 1003);
    EXPECT_EQ(block_count, 2);
    char rest[32] = {};
    // Reading must stop right after the counted lines, because the next section is read from the
    // same file position.
    EXPECT_NE(std::fgets(rest, sizeof rest, file), nullptr);
    EXPECT_STREQ(rest, "section: population\n");
    track_free(map);
    std::fclose(file);
}

TEST_F(EphemTest, EmptySectionCreatesNoBlock) {
    FILE *file = file_with("erc-count: 0\nsection: population\n");
    int count = -1;
    // An empty section yields a null map with count 0, so callers have to go by the count and not
    // take null for a failure.
    EXPECT_EQ(read_ephem_list(file, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(block_count, 1);
    EXPECT_EQ(ercalloc, 1000);
    std::fclose(file);
}

TEST_F(EphemTest, WrittenSectionReadsBackBitForBit) {
    // The two values made are INT32_MAX - 1 and INT32_MAX. The newest is written first, so number
    // 0 is INT32_MAX with 4 references.
    next_value = INT32_MAX - 1;
    for (int i = 0; i < 2; ++i)
        new_ephemeral_const(&erc_row)->references = 3 + i;
    FILE *file = std::tmpfile();
    numbering_entry *table = write_ephem_list(file);
    // The numbering table serves only the writing side and can go before the section is read back.
    track_free(table);
    std::rewind(file);
    int count = 0;
    ephem_const **map = read_ephem_list(file, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(map[0]->value, INT32_MAX);
    EXPECT_EQ(map[0]->references, 4);
    EXPECT_EQ(map[1]->value, INT32_MAX - 1);
    EXPECT_EQ(map[1]->references, 3);
    track_free(map);
    std::fclose(file);
}

// One refused section: the label for the failure trace, the file text, and the part of the error
// message to expect, which is used as a regular expression.
struct bad_section {
    const char *label;
    const char *text;
    const char *message;
};

// Numbers must lie in 0 to count - 1, so 2 is out of range for a count of 2, while the repeated
// number 1 is in range and fails only as a duplicate.
const bad_section bad_sections[] = {
    {"negative count", "erc-count: -1\n", "negative erc-count"},
    {"missing count", "section: population\n", "missing erc-count"},
    {"count beyond the file", "erc-count: 2000000\n0 1 00000000 e v\n", "erc-count larger"},
    {"number too large", "erc-count: 2\n0 1 00000000 e v\n2 1 00000000 e v\n", "out of range"},
    {"negative number", "erc-count: 1\n-1 1 00000000 e v\n", "out of range"},
    {"repeated number", "erc-count: 2\n1 1 00000000 e v\n1 1 00000000 e v\n", "repeated"},
    {"truncated", "erc-count: 2\n0 1 00000000 e v\n", "erc-count larger"},
    {"words for numbers", "erc-count: 2\n0 1 00000000 e v\none two 00000000 e v\n",
     "malformed constant line"},
    {"bad digit", "erc-count: 1\n0 1 0000000g e v\n", "bad digit"},
};

TEST_F(EphemTest, MalformedSectionsAreRefused) {
    for (const bad_section &bad : bad_sections) {
        SCOPED_TRACE(bad.label);
        // The statement runs in a child process, so the fatal exit doesn't end the test program.
        // Console output goes to stderr because that is the stream the pattern is matched against.
        // The exit with 0 makes a section that was wrongly accepted fail the check for code 1.
        EXPECT_EXIT(
            {
                console_to_stderr();
                FILE *file = file_with(bad.text);
                int count;
                read_ephem_list(file, &count);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), std::string(bad.message) + "(.|\n)*exiting due to fatal error");
    }
}

}  // namespace
}  // namespace trees_test
