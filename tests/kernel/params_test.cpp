// The parameter database and parameter files: settings, comments, continuations, directives,
// storage order, on/off words, integer values, the checkpoint section, and every message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console.h"
#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

// Lists the names in the order of the array, which is also the order in which the checkpoint
// section is written.
std::vector<std::string> storage_order() {
    std::vector<std::string> names;
    for (int i = 0; i < param_size; ++i) names.push_back(param[i].name);
    return names;
}

// The fixture gives each test an empty database and a scratch folder, and checks afterwards that
// all counted memory has come back.
struct ParameterDatabase : counted_memory_test {
    std::string dir;
    // The memory mark is set after the streams are reset and before the database is made, so
    // everything the database takes counts against the test.
    void SetUp() override {
        quietmode = 1;
        initialize_output_streams();
        remember_memory();
        initialize_parameters();
        dir = make_scratch_dir("params");
    }
    // The streams are reset before the memory check because messages of the test may still be
    // collected in them. Freeing must also leave a null table and a size of 0.
    void TearDown() override {
        free_parameters();
        EXPECT_EQ(param, nullptr);
        EXPECT_EQ(param_alloc, 0);
        initialize_output_streams();
        expect_memory_returned();
    }
    // Writes the text to a file in the scratch folder and returns its path. Under the default name
    // each call gives the new contents, which the tables of cases rely on.
    std::string file(const std::string &text, const std::string &name = "run.params") {
        return write_scratch_file(dir, name, text);
    }
    // A name that is not stored reads as "<absent>", so a test can compare it like any other
    // value.
    std::string value(const char *name) { return parameter_value(name); }
};

// ---------------------------------------------------------------------------------------------
// storage
// ---------------------------------------------------------------------------------------------

TEST_F(ParameterDatabase, StartsEmptyWithRoomFor31) {
    EXPECT_EQ(param_size, 0);
    EXPECT_EQ(param_alloc, 31);
}

TEST_F(ParameterDatabase, ReplacingMovesTheRecordToTheEnd) {
    add_parameter("a", "1", PARAM_COPY_BOTH);
    add_parameter("b", "2", PARAM_COPY_BOTH);
    add_parameter("c", "3", PARAM_COPY_BOTH);
    add_parameter("a", "4", PARAM_COPY_BOTH);
    // The last record moves into the deleted one's place, then "a" is appended.
    EXPECT_EQ(storage_order(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(value("a"), "4");
}

TEST_F(ParameterDatabase, DeletingMovesTheLastRecordIntoTheGap) {
    add_parameter("a", "1", PARAM_COPY_BOTH);
    add_parameter("b", "2", PARAM_COPY_BOTH);
    add_parameter("c", "3", PARAM_COPY_BOTH);
    // The answer is 1 if a record was removed and 0 if the name was not there.
    EXPECT_EQ(delete_parameter("a"), 1);
    EXPECT_EQ(storage_order(), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(delete_parameter("a"), 0);
    EXPECT_EQ(delete_parameter("c"), 1);
    // The only record left is also the last one, so there is nothing to move into its place.
    EXPECT_EQ(delete_parameter("b"), 1);
    EXPECT_EQ(param_size, 0);
}

TEST_F(ParameterDatabase, NamesAreCaseSensitive) {
    add_parameter("Name", "upper", PARAM_COPY_BOTH);
    EXPECT_EQ(value("name"), "<absent>");
    EXPECT_EQ(value("Name"), "upper");
}

TEST_F(ParameterDatabase, GrowsBySixteenRecords) {
    char name[32];
    // One record more than the first 31 places forces a single growth, to 31 + 16 = 47. The first
    // and the last record are then read back to show that both survived the move.
    for (int i = 0; i < 32; ++i) {
        std::snprintf(name, sizeof name, "p%d", i);
        // The name buffer is used again in each round, so the names must be copied; otherwise all
        // the records would share the last text, "p31".
        add_parameter(name, "v", PARAM_COPY_BOTH);
    }
    EXPECT_EQ(param_alloc, 47);
    EXPECT_EQ(value("p0"), "v");
    EXPECT_EQ(value("p31"), "v");
}

TEST_F(ParameterDatabase, UncopiedTextsAreStoredAsGiven) {
    // With flags 0 the database keeps the pointer itself, so the text has to outlive the record;
    // static sees to that.
    static const char constant_value[] = "ravex";
    add_parameter("output.basename", constant_value, 0);
    // This compares two pointers, not two texts: the very address given must come back.
    EXPECT_EQ(get_parameter("output.basename"), constant_value);
}

TEST_F(ParameterDatabase, ReAddingAStoredTextKeepsItAlive) {
    add_parameter("seed", "42", PARAM_COPY_BOTH);
    // The new value is the text of the record about to be replaced. It must be copied before the
    // old record is released, or the copy would read freed memory.
    add_parameter("seed", get_parameter("seed"), PARAM_COPY_BOTH);
    EXPECT_EQ(value("seed"), "42");
    // The same for the name: the argument is the stored name of the record that is being replaced.
    add_parameter(param[0].name, "43", PARAM_COPY_BOTH);
    EXPECT_EQ(value("seed"), "43");
}

// ---------------------------------------------------------------------------------------------
// one setting
// ---------------------------------------------------------------------------------------------

// The names read while the watch is on keep the values they had when it ended: a later change
// (set, replaced, removed) is one ERROR each; names read outside the watch, and the same value
// given again, are no change.
TEST_F(ParameterDatabase, WatchedReadsReportEachLaterChange) {
    // Four records for four outcomes: set again to the same value, changed, deleted, and changed
    // without having been read under the watch.
    add_parameter("kept", "1", PARAM_COPY_BOTH);
    add_parameter("replaced", "0", PARAM_COPY_BOTH);
    add_parameter("removed", "2", PARAM_COPY_BOTH);
    add_parameter("unwatched", "3", PARAM_COPY_BOTH);
    watch_parameter_reads(1);
    // Reading "replaced" twice must not report it twice. "absent" has no value now or later, which
    // is no change.
    for (const char *name : {"kept", "replaced", "removed", "absent", "set", "replaced"})
        get_parameter(name);
    add_parameter("set", "5", PARAM_COPY_BOTH);  // before the watch ends: its value then counts
    watch_parameter_reads(0);
    get_parameter("unwatched");
    // Adding again replaces the record, but it is the value that is compared, so "kept" stays
    // unreported.
    add_parameter("kept", "1", PARAM_COPY_BOTH);
    add_parameter("replaced", "1", PARAM_COPY_BOTH);
    delete_parameter("removed");
    add_parameter("unwatched", "4", PARAM_COPY_BOTH);
    // Only "replaced" and "removed" count. Each message gives the value held when the watch ended
    // and the present one, or "none".
    EXPECT_EQ(2, changed_watched_parameters());
    // The files are never opened in this test, so the messages are still in the text collected by
    // the system stream. The length is passed along instead of relying on an end mark.
    const std::string text(streams[STREAM_SYS].pending_text, streams[STREAM_SYS].pending_length);
    EXPECT_NE(std::string::npos,
              text.find("ERROR: \"replaced\" shapes the function sets and cannot change on a "
                        "restart (the checkpoint has \"0\", now \"1\").\n"
                        "ERROR: \"removed\" shapes the function sets and cannot change on a "
                        "restart (the checkpoint has \"2\", now none).\n"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("\"kept\""));
    EXPECT_EQ(std::string::npos, text.find("\"set\""));
    EXPECT_EQ(std::string::npos, text.find("\"unwatched\""));
    // Reported once: the notes are gone.
    EXPECT_EQ(0, changed_watched_parameters());
    // A name absent when the watch ended and set later is a change too.
    watch_parameter_reads(1);
    get_parameter("late");
    watch_parameter_reads(0);
    // Having no value differs from having the value "0", so this is one change.
    add_parameter("late", "0", PARAM_COPY_BOTH);
    EXPECT_EQ(1, changed_watched_parameters());
}

// One text for parse_one_parameter(). The result is 0 for a setting or a blank text and 1 for a
// syntax error.
struct setting_case {
    const char *text;
    int result;
    const char *name;   // null: nothing stored
    const char *value;
};

TEST_F(ParameterDatabase, ParsesOneSetting) {
    // The first "=" divides name and value, so "a = b = c" stores "b = c" under "a". Comment signs
    // mean nothing at this level and stay in the value, as in "a#b;c". A vertical tab is not
    // trimmed, so a text with only that and blanks is a name without "=", hence an error, while
    // plain blanks are accepted.
    const setting_case cases[] = {
        {"a = b = c", 0, "a", "b = c"},
        {"  name   =   some value  ", 0, "name", "some value"},
        {"name =", 1, nullptr, nullptr},
        {"= value", 1, nullptr, nullptr},
        {"name", 1, nullptr, nullptr},
        {"   ", 0, nullptr, nullptr},
        {" \t\n ", 0, nullptr, nullptr},
        {"", 0, nullptr, nullptr},
        {"x=a#b;c", 0, "x", "a#b;c"},
        {"\tkey\t=\tin\nner\n", 0, "key", "in\nner"},
        {"k=  \t ", 1, nullptr, nullptr},
        {"  \v ", 1, nullptr, nullptr},
    };
    for (const setting_case &c : cases) {
        // Where no name is expected, the number of records must stay the same, for the blank texts
        // that return 0 as well.
        const int before = param_size;
        EXPECT_EQ(parse_one_parameter(c.text), c.result) << c.text;
        if (c.name) {
            EXPECT_EQ(value(c.name), c.value) << c.text;
        } else {
            EXPECT_EQ(param_size, before) << c.text;
        }
    }
}

TEST_F(ParameterDatabase, TrimsOnlyBlanksTabsAndLineFeeds) {
    // A carriage return is not trimmed and also protects the blanks behind it: " \r x \r " loses
    // only its outer blanks.
    const std::pair<const char *, const char *> cases[] = {
        {"  x  ", "x"}, {"\t\nx y\n\t", "x y"}, {" \r x \r ", "\r x \r"}, {" \n\t ", ""}, {"", ""},
    };
    for (const auto &[in, out] : cases) {
        std::string text = in;
        // The text is trimmed in place and moved to the front of the buffer. The std::string keeps
        // its old size, so the result is read through c_str() and its length is taken from the
        // return value.
        const int length = trim_string(text.data());
        EXPECT_STREQ(text.c_str(), out);
        EXPECT_EQ(length, static_cast<int>(std::string(out).size()));
    }
}

TEST_F(ParameterDatabase, LongNamesAndValuesAreStoredWhole) {
    // Neither the name nor the value may be cut to a fixed size; the later value of 255 characters
    // would, with its end mark, exactly fill 256 bytes.
    const std::string name(300, 'n'), long_value(5000, 'v');
    ASSERT_EQ(parse_one_parameter((name + " = " + long_value).c_str()), 0);
    EXPECT_EQ(value(name.c_str()), long_value);
    const std::string exact(255, 'e');
    ASSERT_EQ(parse_one_parameter(("e=" + exact).c_str()), 0);
    EXPECT_EQ(value("e"), exact);
}

// ---------------------------------------------------------------------------------------------
// parameter files
// ---------------------------------------------------------------------------------------------

struct file_case {
    // The title names the case in failure messages, and the expected pairs are looked up after the
    // file has been read.
    const char *title;
    const char *text;
    std::vector<std::pair<const char *, const char *>> expected;  // "<absent>" for none
};

TEST_F(ParameterDatabase, ReadsParameterFiles) {
    // A backslash at the end of a line, even with blanks after it, joins the next line: the
    // backslash goes, the line feed stays, and comment lines and empty lines between are skipped,
    // so "one \", a comment and "two" give "one \ntwo". Conditions are a single switch, not a
    // stack: each %ifdef or %ifndef sets it anew, even inside a skipped region, and %endif turns
    // reading on again. %define, by contrast, has no effect while lines are skipped.
    const file_case cases[] = {
        {"comments", "x = 5 # five\ny = a;b\n# whole line\n; another\n\n   \t\n",
         {{"x", "5"}, {"y", "a"}}},
        {"continuation over skipped lines",
         "list = one \\\n# a comment\n\ntwo\n", {{"list", "one \ntwo"}}},
        {"continuation with trailing blanks", "k = a \\   \n  b\n", {{"k", "a \n  b"}}},
        {"carriage returns belong to the line break", "w = 1\r\nv = 2 \\\r\n3\r\n",
         {{"w", "1"}, {"v", "2 \n3"}}},
        {"no final line feed", "last = here", {{"last", "here"}}},
        {"ifdef of an undefined symbol", "%ifdef A\na = 1\n%endif\nb = 2\n",
         {{"a", "<absent>"}, {"b", "2"}}},
        {"define then ifdef", "%define A\n%ifdef A\na = 1\n%endif\n", {{"a", "1"}}},
        {"ifndef", "%ifndef A\na = 1\n%endif\n%define A\n%ifndef A\nb = 1\n",
         {{"a", "1"}, {"b", "<absent>"}}},
        {"directives do not nest", "%define B\n%ifdef A\n%ifdef B\nx = 1\n%endif\n",
         {{"x", "1"}}},
        {"a later ifdef decides alone", "%define A\n%ifdef A\n%ifdef B\nx = 1\n%endif\ny = 2\n",
         {{"x", "<absent>"}, {"y", "2"}}},
        {"endif without ifdef", "%endif\nx = 1\n", {{"x", "1"}}},
        {"define inside a skipped region", "%ifdef NO\n%define FOO\n%endif\n%ifdef FOO\nx = 1\n",
         {{"x", "<absent>"}, {"__define:FOO", "<absent>"}}},
        {"ifdef inside a skipped region is obeyed", "%define Y\n%ifdef NO\n%ifdef Y\nx = 1\n",
         {{"x", "1"}}},
        {"else while skipping is ignored", "%ifdef NO\n%else\n%endif\nx = 1\n", {{"x", "1"}}},
        {"symbols with inner blanks", "%define  my sym  \n%ifdef my sym\nx = 1\n",
         {{"__define:my sym", "1"}, {"x", "1"}}},
        {"undefine", "%define S\n%undefine S\n%ifdef S\nx = 1\n%endif\n",
         {{"__define:S", "<absent>"}, {"x", "<absent>"}}},
        {"open ifdef ends with the file", "%ifdef NO\nx = 1\n", {{"x", "<absent>"}}},
        {"directives inside a continued setting", "k = a \\\n%define Z\nb\n",
         {{"k", "a \nb"}, {"__define:Z", "1"}}},
        {"comment keeps a directive", "%define Q # why\n", {{"__define:Q", "1"}}},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.title);
        // Every case starts from an empty database; otherwise a symbol such as A, defined in one
        // case, would turn the conditions of a later one.
        free_parameters();
        initialize_parameters();
        read_parameter_file(file(c.text).c_str());
        for (const auto &[name, expected] : c.expected) EXPECT_EQ(value(name), expected) << name;
    }
}

TEST_F(ParameterDatabase, ALineLongerThanAnyBufferIsOneSetting) {
    const std::string long_value(1000, 'q');
    read_parameter_file(file("long = " + long_value + "\nafter = 1\n").c_str());
    EXPECT_EQ(value("long"), long_value);
    EXPECT_EQ(value("after"), "1");
    // Exactly two records: no part of the long line was taken for a setting of its own.
    EXPECT_EQ(param_size, 2);
}

TEST_F(ParameterDatabase, ANulByteCutsTheLineButNotTheLineCount) {
    const std::string path = file(std::string("a = 1\0junk\nb = \0\nc = 3\n", 23));
    // The exit happens in a child process, so the database of the test itself is untouched and can
    // be freed as usual. The console goes to the standard error stream because that is the one the
    // pattern is matched against.
    EXPECT_EXIT(
        {
            console_to_stderr();
            read_parameter_file(path.c_str());
        },
        ::testing::ExitedWithCode(1), literal(path + " line 2: syntax error.\nFATAL"));
}

TEST_F(ParameterDatabase, ATakenFileReplacesEarlierValues) {
    add_parameter("output.detail", "90", PARAM_COPY_BOTH);
    // A file read later wins over a value set before it: 30 replaces 90.
    read_parameter_file(file("output.detail = 30\n").c_str());
    EXPECT_EQ(value("output.detail"), "30");
}

TEST_F(ParameterDatabase, AnUnknownDirectiveIsReportedButTheFileIsAccepted) {
    // The fixture runs quiet, so the echo is switched on only while the output is captured.
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    const std::string path = file("x = 1\n%else\ny = 2\n");
    // Unlike a syntax error, the unknown directive does not end the run: the line after it is
    // still read.
    read_parameter_file(path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    quietmode = 1;
    EXPECT_EQ(out, "ERROR: " + path + " line 2: unknown directive.\n");
    EXPECT_EQ(value("y"), "2");
}

// The text is a std::string because one of the cases is put together at run time.
struct refusal_case {
    std::string text;
    const char *messages;  // %s: the file name
};

TEST_F(ParameterDatabase, SyntaxErrorsAreReportedByPhysicalLineThenFatal) {
    const refusal_case cases[] = {
        {"a = 1\nname =\n= value\n", "ERROR: %s line 2: syntax error.\n"
                                     "ERROR: %s line 3: syntax error.\n"},
        {"just a name\n", "ERROR: %s line 1: syntax error.\n"},
        {"\n# c\nbad \\\n\n more\n", "ERROR: %s line 5: syntax error.\n"},
        {"a = 1\nb = two \\\n", "ERROR: unexpected EOF.\n"},
        {std::string(600, 'x') + " \\\n\nnope\n", "ERROR: %s line 3: syntax error.\n"},
    };
    for (const refusal_case &c : cases) {
        // The path is known only now, so it replaces every "%s" of the expected messages here,
        // before the fatal lines are added.
        const std::string path = file(c.text);
        std::string expected = c.messages;
        for (size_t at; (at = expected.find("%s")) != std::string::npos;)
            expected.replace(at, 2, path);
        expected += "FATAL ERROR: some syntax errors occurred parsing \"" + path + "\".\n" +
                    "exiting due to fatal error.\n";
        // The anchors make the pattern cover the whole output, so a message too many fails as
        // well; literal() keeps the signs of the path from being read as a pattern.
        EXPECT_EXIT(
            {
                console_to_stderr();
                read_parameter_file(path.c_str());
            },
            ::testing::ExitedWithCode(1), "^" + literal(expected) + "$")
            << c.text;
    }
}

TEST_F(ParameterDatabase, AMissingFileIsFatal) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            read_parameter_file("/nonexistent/ravex.params");
        },
        ::testing::ExitedWithCode(1),
        literal("FATAL ERROR: can't open parameter file \"/nonexistent/ravex.params\".\n"
                "exiting due to fatal error.\n"));
}

// ---------------------------------------------------------------------------------------------
// directives and symbols
// ---------------------------------------------------------------------------------------------

TEST_F(ParameterDatabase, SymbolsAreParametersWithTheDefinePrefix) {
    define_directive("  FOO \t");
    EXPECT_EQ(value("__define:FOO"), "1");
    // Only the name is a copy, since it is put together from the prefix and the trimmed symbol.
    EXPECT_EQ(param[0].copy, PARAM_COPY_NAME);
    EXPECT_EQ(test_directive("FOO"), 1);
    // The blanks around a symbol are dropped on testing as well as on defining, so both spellings
    // meet the same record.
    EXPECT_EQ(test_directive(" FOO  "), 1);
    EXPECT_EQ(test_directive("BAR"), 0);
    undefine_directive("FOO");
    EXPECT_EQ(test_directive("FOO"), 0);
    // A blank symbol is not refused: it is stored under the bare prefix.
    define_directive("   ");
    EXPECT_EQ(value("__define:"), "1");
    // Removing a symbol that was never defined must simply return.
    undefine_directive("not defined");
}

// ---------------------------------------------------------------------------------------------
// on/off words and integers
// ---------------------------------------------------------------------------------------------

TEST_F(ParameterDatabase, TranslatesOnOffWordsExactly) {
    // Only the whole word in lower case counts, without blanks around it; anything else, the empty
    // text included, gives -1.
    const std::pair<const char *, int> cases[] = {
        {"true", 1}, {"t", 1},  {"on", 1},   {"yes", 1},   {"y", 1},  {"1", 1},
        {"false", 0}, {"f", 0}, {"off", 0},  {"no", 0},    {"n", 0},  {"0", 0},
        {"True", -1}, {"", -1}, {"yes ", -1}, {"2", -1},   {"ye", -1}, {"onn", -1},
    };
    for (const auto &[text, result] : cases) EXPECT_EQ(translate_binary(text), result) << text;
}

TEST_F(ParameterDatabase, BinaryParametersAreNormalised) {
    add_parameter("a", "YES", PARAM_COPY_BOTH);
    // The second argument is only the default. The stored word decides here, whatever its case,
    // and is replaced by "1" or "0".
    binary_parameter("a", 0);
    EXPECT_EQ(value("a"), "1");
    add_parameter("b", "Off", PARAM_COPY_BOTH);
    binary_parameter("b", 1);
    EXPECT_EQ(value("b"), "0");
    // A name that is not there gets a record with the default, so later readers find a value.
    binary_parameter("absent_on", 1);
    EXPECT_EQ(value("absent_on"), "1");
    binary_parameter("absent_off", 0);
    EXPECT_EQ(value("absent_off"), "0");
    // The record added last stands at the end of the table; its name and value are both copies.
    EXPECT_EQ(param[param_size - 1].copy, PARAM_COPY_BOTH);
}

TEST_F(ParameterDatabase, AnUnknownOnOffWordTakesTheDefaultWithAnError) {
    add_parameter("probabilistic_operators", "MayBe", PARAM_COPY_BOTH);
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    binary_parameter("probabilistic_operators", 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    quietmode = 1;
    // The message shows the word in lower case because it is converted before it is looked up;
    // "MayBe" remains unknown even so.
    EXPECT_EQ(out,
              "ERROR: \"maybe\" is not a legal value for \"probabilistic_operators\"; assuming "
              "default.\n");
    EXPECT_EQ(value("probabilistic_operators"), "1");
}

TEST_F(ParameterDatabase, IntegersFollowTheLeadingIntegerRule) {
    // Reading skips leading white space, takes an optional sign and then digits up to the first
    // other character: "0x10" gives 0 and "3.9" gives 3. "- 5" gives 0 because the sign must touch
    // the digits. Numbers too large for an int stop at its limits. The least int is written as a
    // difference because 2147483648 itself does not fit in an int.
    const std::pair<const char *, int> cases[] = {
        {"42", 42},  {"  -7", -7},     {"+3x", 3},    {"12abc", 12}, {"abc", 0},
        {"- 5", 0},  {"\t\n 8", 8},    {"0x10", 0},   {"3.9", 3},    {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto &[text, number] : cases) {
        add_parameter("n", text, PARAM_COPY_BOTH);
        EXPECT_EQ(get_parameter_int("n", -1), number) << text;
    }
    EXPECT_EQ(get_parameter_int("absent", -1), -1);
    add_parameter("empty", "", PARAM_COPY_BOTH);
    // An empty value counts as missing and gives the default, whereas a text without digits, such
    // as "abc" above, gives 0.
    EXPECT_EQ(get_parameter_int("empty", 50), 50);
}

// ---------------------------------------------------------------------------------------------
// the checkpoint section
// ---------------------------------------------------------------------------------------------

std::string write_section() {
    // Writes the section to a temporary file and returns its bytes as a string.
    FILE *file = std::tmpfile();
    write_parameter_database(file);
    // A stream opened for both must be repositioned between writing and reading.
    std::rewind(file);
    std::string text;
    // The character is held in an int so that EOF differs from every byte value.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// Each entry starts with "#", and every line feed inside a value is followed by "+". The count is
// that of entries, not lines: three entries take four lines here.
TEST_F(ParameterDatabase, WritesEntriesInStorageOrderWithPlusContinuations) {
    add_parameter("output.basename", "ravex", 0);
    add_parameter("list", "one \ntwo", PARAM_COPY_BOTH);
    add_parameter("eq", "a = b", PARAM_COPY_BOTH);
    EXPECT_EQ(write_section(),
              "parameter-count: 3\n"
              "#output.basename = ravex\n"
              "#list = one \n+two\n"
              "#eq = a = b\n");
}

TEST_F(ParameterDatabase, TheSectionReadsBackWhole) {
    const std::string long_value(700, 'z');
    // Values that contain the format's own signs: the third line begins with "+" itself and is
    // written as "++three", and of the two signs only the first may be dropped on reading.
    add_parameter("list", "one \ntwo\n+three", PARAM_COPY_BOTH);
    add_parameter("eq", "a = b = c", PARAM_COPY_BOTH);
    add_parameter("long", long_value.c_str(), PARAM_COPY_BOTH);
    add_parameter("__define:my sym", "1", PARAM_COPY_NAME);
    add_parameter("hash", "#x", PARAM_COPY_BOTH);
    const std::string section = write_section();

    FILE *file = std::tmpfile();
    std::fputs(section.c_str(), file);
    // The reader has to look one character past the last entry to see whether a "+" line follows;
    // that character must still be in the stream afterwards.
    std::fputs("section: erc\n", file);
    std::rewind(file);
    free_parameters();
    initialize_parameters();
    // This value is set before the section is read and must give way to the one in the section.
    add_parameter("eq", "from the command line", PARAM_COPY_BOTH);
    read_parameter_database(file);
    EXPECT_EQ(std::fgetc(file), 's');  // the next section line is left for its reader
    std::fclose(file);

    // Five and not six: the earlier "eq" was replaced, not kept beside the new one.
    EXPECT_EQ(param_size, 5);
    EXPECT_EQ(value("list"), "one \ntwo\n+three");
    EXPECT_EQ(value("eq"), "a = b = c");
    EXPECT_EQ(value("long"), long_value);
    EXPECT_EQ(value("__define:my sym"), "1");
    EXPECT_EQ(value("hash"), "#x");
    // Nothing read from a file can be kept by pointer, so every entry is a copy here, also the
    // symbol that was first stored with a copied name only.
    for (int i = 0; i < param_size; ++i) EXPECT_EQ(param[i].copy, PARAM_COPY_BOTH);
    // Equal texts mean equal order too: the "eq" that was there first has to end up in second
    // place, behind "list".
    EXPECT_EQ(write_section(), section);
}

TEST_F(ParameterDatabase, AnEmptySectionReadsBackEmpty) {
    const std::string section = write_section();
    EXPECT_EQ(section, "parameter-count: 0\n");
    FILE *file = std::tmpfile();
    std::fputs((section + "section: erc\n").c_str(), file);
    std::rewind(file);
    // With a count of 0 no entry may be looked for, so the next section line stays whole.
    read_parameter_database(file);
    EXPECT_EQ(std::fgetc(file), 's');
    std::fclose(file);
    EXPECT_EQ(param_size, 0);
}

TEST_F(ParameterDatabase, AMalformedSectionIsRefused) {
    // The separator is exactly " = ", so "#a=1" is refused, and every entry must end with a line
    // feed. A count that is no number or is negative reads as missing, and one beyond the range is
    // named as such. A count of 1000000000 is accepted and fails at the second entry, which is not
    // there. The text with a NUL gives its length, 26, and is written by size, since both would
    // otherwise stop at that byte.
    const std::pair<std::string, const char *> cases[] = {
        {"parameter-count: 2\nxname = 1\n", "error in parameter section of checkpoint file"},
        {"parameter-count: 2\n#a = 1\nb = 2\n", "error in parameter section of checkpoint file"},
        {"parameter-count: 2\n#a = 1\n", "error in parameter section of checkpoint file"},
        {"parameter-count: 1\n#a = 1", "parameter section ends inside an entry"},
        {"parameter-count: 1\n#a = one\n+", "parameter section ends inside an entry"},
        {"parameter-count: 1\n#a=1\nsection: erc\n", "parameter entry without \" = \""},
        {"parameter-count: many\n", "parameter count missing"},
        {std::string("parameter-count: 1\n#\0 = 1\n", 26), "parameter section ends inside an entry"},
        {"parameter-count: -3\n#a = 1\n", "parameter count missing"},
        {"parameter-count: 99999999999\n", "parameter count out of range"},
        {"parameter-count: 1000000000\n#a = 1\n", "error in parameter section"},
    };
    for (const auto &[text, message] : cases) {
        // Every refusal ends the process, so each case runs in a child of its own and the loop can
        // go on.
        EXPECT_EXIT(
            {
                FILE *file = std::tmpfile();
                std::fwrite(text.data(), 1, text.size(), file);
                std::rewind(file);
                console_to_stderr();
                read_parameter_database(file);
            },
            ::testing::ExitedWithCode(1), literal(message) + ".*exiting due to fatal error")
            << text;
    }
}

}  // namespace
