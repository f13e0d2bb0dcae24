// Output streams: collected text, the detail rule, the console echo and quiet mode, the six
// files, the reopenable ".bst", messages of any length, and the three error levels.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

struct Streams : counted_memory_test {
    std::string dir, base;
    void SetUp() override {
        quietmode = 1;
        detail_level = 50;
        initialize_output_streams();
        remember_memory();
        initialize_parameters();
        dir = make_scratch_dir("output");
        base = dir + "/run1";
        add_parameter("output.basename", base.c_str(), PARAM_COPY_BOTH);
    }
    void TearDown() override {
        close_output_streams();
        free_parameters();
        initialize_output_streams();
        detail_level = 50;
        quietmode = 1;
        expect_memory_returned();
    }
    std::string contents(const char *extension) { return read_file(base + extension); }
    // Everything the system stream has collected so far, after the parameter-database line.
    std::string collected_sys() {
        const output_stream &row = streams[STREAM_SYS];
        return row.pending_text ? std::string(row.pending_text, row.pending_length) : "";
    }
};

TEST_F(Streams, TheSixBuiltInRows) {
    const char *extensions[] = {".sys", ".gen", ".prg", ".stt", ".bst", ".his"};
    ASSERT_EQ(output_stream_count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(streams[i].stream_id, i);
        EXPECT_STREQ(streams[i].extension, extensions[i]);
        EXPECT_STREQ(streams[i].open_mode, "w");
        EXPECT_EQ(streams[i].reopenable, i == STREAM_BST ? 1 : 0);
        EXPECT_EQ(streams[i].flush_each_write, i == STREAM_SYS ? 1 : 0);
    }
}

TEST_F(Streams, CollectedTextLandsInOrderWhenTheFilesOpen) {
    oputs(STREAM_SYS, 0, "banner\n");
    oprintf(STREAM_GEN, 30, "gen %d\n", 1);
    oprintf(STREAM_SYS, 30, "%s\n", "startup");
    error(LEVEL_ERROR, "bad option %s.", "-x");
    error(LEVEL_WARNING, "careful.");
    open_output_streams();
    oputs(STREAM_SYS, 0, "after\n");
    close_output_streams();
    EXPECT_EQ(contents(".sys"),
              "    parameter database.\nbanner\nstartup\nERROR: bad option -x.\n"
              "WARNING: careful.\nafter\n");
    EXPECT_EQ(contents(".gen"), "gen 1\n");
    for (const char *extension : {".prg", ".stt", ".bst", ".his"}) {
        EXPECT_TRUE(file_exists(base + extension)) << extension;
        EXPECT_EQ(contents(extension), "") << extension;
    }
}

TEST_F(Streams, TheDetailRuleBeforeAndAfterTheLevelIsSet) {
    add_parameter("output.detail", "5", PARAM_COPY_BOTH);
    oprintf(STREAM_SYS, 40, "judged against 50\n");  // before the files open
    oprintf(STREAM_SYS, 60, "never\n");
    open_output_streams();
    EXPECT_EQ(detail_level, 5);
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    oputs(STREAM_SYS, 10, "starting evolution\n");
    oprintf(STREAM_SYS, 10, "printf at ten\n");
    oputs(STREAM_SYS, 5, "five\n");
    const std::string console = ::testing::internal::GetCapturedStdout();
    close_output_streams();
    EXPECT_EQ(console, "starting evolution\nfive\n");
    EXPECT_EQ(contents(".sys"), "    parameter database.\njudged against 50\nfive\n");
}

TEST_F(Streams, DetailLevelsOutsideOneToAHundredAreIgnored) {
    const std::pair<const char *, int> cases[] = {{"0", 50}, {"101", 50}, {"100", 100},
                                                  {"1", 1},  {"-3", 50},  {"abc", 50}};
    for (const auto &[text, level] : cases) {
        detail_level = 50;
        add_parameter("output.detail", text, PARAM_COPY_BOTH);
        open_output_streams();
        EXPECT_EQ(detail_level, level) << text;
        EXPECT_EQ(test_detail_level(level), 1);
        EXPECT_EQ(test_detail_level(level + 1), 0);
        close_output_streams();
    }
}

TEST_F(Streams, TheConsoleEchoAndQuietMode) {
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    oputs(STREAM_SYS, 0, "100% sure\n");
    oputs(STREAM_GEN, 0, "not echoed\n");
    oputs(STREAM_SYS, 99, "echoed though above the level\n");
    quietmode = 1;
    oputs(STREAM_SYS, 0, "quiet\n");
    error(LEVEL_ERROR, "quiet error");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "100% sure\nechoed though above the level\n");
    open_output_streams();
    close_output_streams();
    EXPECT_EQ(contents(".sys"),
              "    parameter database.\n100% sure\nquiet\nERROR: quiet error\n");
}

TEST_F(Streams, MessagesOfAnyLengthAreWrittenWhole) {
    const std::string long_text(10000, 'L');
    open_output_streams();
    oprintf(STREAM_STT, 10, "<%s>", long_text.c_str());
    error(LEVEL_WARNING, "%s|%d", long_text.c_str(), 7);
    close_output_streams();
    EXPECT_EQ(contents(".stt"), "<" + long_text + ">");
    EXPECT_EQ(contents(".sys"), "    parameter database.\nWARNING: " + long_text + "|7\n");
    // A message exactly filling the shared area, with and without the added line feed.
    const std::string edge(4095, 'e');
    open_output_streams();
    oprintf(STREAM_GEN, 10, "%s", edge.c_str());
    error(LEVEL_WARNING, "%s", edge.substr(1).c_str());
    error(LEVEL_WARNING, "%s", edge.c_str());
    close_output_streams();
    EXPECT_EQ(contents(".gen"), edge);
    EXPECT_EQ(contents(".sys"),
              "WARNING: " + edge.substr(1) + "\nWARNING: " + edge + "\n");
}

TEST_F(Streams, TheBestOfRunStreamIsRewrittenOnReopen) {
    open_output_streams();
    oputs(STREAM_BST, 10, "generation 0, a long report\n");
    output_stream_close(STREAM_BST);
    EXPECT_EQ(output_filehandle(STREAM_BST), nullptr);
    // Between two reports the file holds the whole last one, and nothing of a longer one before.
    EXPECT_EQ(contents(".bst"), "generation 0, a long report\n");
    for (const char *report : {"generation 1\n", "generation 2, longer again\n", "3\n"}) {
        output_stream_open(STREAM_BST);
        ASSERT_NE(output_filehandle(STREAM_BST), nullptr);
        oputs(STREAM_BST, 10, report);
        output_stream_close(STREAM_BST);
        EXPECT_EQ(contents(".bst"), report);
    }
    // Non-reopenable streams ignore both calls.
    output_stream_close(STREAM_GEN);
    EXPECT_NE(output_filehandle(STREAM_GEN), nullptr);
    close_output_streams();
}

// A report file that cannot be created ends the run before it works; in quiet mode the reason,
// which reached no file, is written on the standard error stream.
TEST_F(Streams, AFileThatCannotBeCreatedIsFatalAndItsReasonIsShown) {
    const std::string missing = dir + "/no/such/folder/run";
    add_parameter("output.basename", missing.c_str(), PARAM_COPY_BOTH);
    EXPECT_EXIT(open_output_streams(), ::testing::ExitedWithCode(1),
                "^" + literal("    parameter database.\nFATAL ERROR: can't open output file \"" + missing +
                              ".sys\" (No such file or directory).\nexiting due to fatal error.\n") +
                    "$");
    // The system file opens but another cannot be created: the run stops there.
    ASSERT_EQ(0, mkdir((base + ".his").c_str(), 0755));
    add_parameter("output.basename", base.c_str(), PARAM_COPY_BOTH);
    EXPECT_EXIT(open_output_streams(), ::testing::ExitedWithCode(1),
                "^exiting due to fatal error\\.\n$");
    EXPECT_NE(contents(".sys").find("FATAL ERROR: can't open output file \"" + base +
                                    ".his\" (Is a directory).\n"),
              std::string::npos);
}

// An application row may name its texts with literals or with texts of its own that change
// later: the kernel works from its copies, which are no counted memory and are not released.
TEST_F(Streams, ApplicationRowsWorkFromTheKernelsCopiesOfTheirTexts) {
    char extension[] = ".ant";
    output_stream &row = streams[output_stream_count];
    row = {};
    row.stream_id = 6;
    row.extension = extension;
    row.open_mode = "w";
    initialize_output_streams();  // the text collected so far goes
    const int before = memory_in_use();
    ++output_stream_count;
    initialize_output_streams();
    extension[1] = 'x';
    EXPECT_EQ(memory_in_use(), before);
    oputs(6, 0, "trail\n");
    open_output_streams();
    oputs(6, 0, "path\n");
    close_output_streams();
    EXPECT_STREQ(row.extension, ".ant");
    EXPECT_STREQ(row.open_mode, "w");
    // A second start from the same table keeps the same copies.
    initialize_output_streams();
    EXPECT_STREQ(row.extension, ".ant");
    --output_stream_count;
    EXPECT_EQ(contents(".ant"), "trail\npath\n");
    EXPECT_FALSE(file_exists(base + ".xnt"));
}

// A row without its texts, a text longer than its room, or a count that leaves the table ends
// the run before any file is touched.
TEST_F(Streams, ApplicationRowsWithoutFittingTextsAreRefused) {
    const std::string long_extension = "." + std::string(49, 'e');
    const struct {
        const char *name;
        const char *extension;
        const char *open_mode;
        int count;
        const char *message;
    } cases[] = {
        {"no-extension", nullptr, "w", 7,
         "FATAL ERROR: output stream 6 \\(stream id 9\\) has no extension\\."},
        {"no-mode", ".a", nullptr, 7,
         "FATAL ERROR: output stream 6 \\(stream id 9\\) has no open mode\\."},
        {"long-extension", long_extension.c_str(), "w", 7,
         "FATAL ERROR: the extension of output stream 6 \\(stream id 9\\) is longer than 49 "
         "characters\\."},
        {"long-mode", ".a", "wwwwwwwwwwwwwwww", 7,
         "FATAL ERROR: the open mode of output stream 6 \\(stream id 9\\) is longer than 15 "
         "characters\\."},
        {"too-many", ".a", "w", MAX_OUTPUT_STREAMS + 1,
         "FATAL ERROR: output_stream_count is 26; the streams table holds 6 to 25 rows\\."},
        {"too-few", ".a", "w", 5,
         "FATAL ERROR: output_stream_count is 5; the streams table holds 6 to 25 rows\\."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                console_to_stderr();
                output_stream &row = streams[6];
                row = {};
                row.stream_id = 9;
                row.extension = c.extension;
                row.open_mode = c.open_mode;
                output_stream_count = c.count;
                initialize_output_streams();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    // Exactly the room fits.
    output_stream &row = streams[6];
    row = {};
    row.stream_id = 9;
    row.extension = long_extension.c_str() + 1;
    row.open_mode = "w";
    output_stream_count = 7;
    initialize_output_streams();
    output_stream_count = 6;
    EXPECT_EQ(std::string(row.extension), std::string(49, 'e'));
}

TEST_F(Streams, FatalExitsWithStatusOneEvenWhenQuiet) {
    // Quiet, before the files open: the reason reached neither a file nor the console, so it
    // is written on the standard error stream before the last line.
    EXPECT_EXIT(fatal("gone %d", 3), ::testing::ExitedWithCode(1),
                "^    parameter database\\.\nFATAL ERROR: gone 3\nexiting due to fatal error\\.\n$");
    EXPECT_EXIT(error(LEVEL_FATAL, "also gone"), ::testing::ExitedWithCode(1),
                "^    parameter database\\.\nFATAL ERROR: also gone\nexiting due to fatal error\\.\n$");
    EXPECT_EXIT(
        {
            console_to_stderr();
            fatal("app_initialize() failure.");
        },
        ::testing::ExitedWithCode(1),
        "^" + literal("FATAL ERROR: app_initialize() failure.\nexiting due to fatal error.\n") +
            "$");
}

TEST_F(Streams, AFatalErrorAfterTheFilesOpenReachesTheSystemFile) {
    open_output_streams();
    EXPECT_EXIT(fatal("late"), ::testing::ExitedWithCode(1), "exiting");
    close_output_streams();
    // The child wrote the file; the parent's handle was opened before the fork.
    EXPECT_NE(contents(".sys").find("FATAL ERROR: late\n"), std::string::npos);
}

}  // namespace
