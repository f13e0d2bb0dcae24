// The command line and the start-up helpers of the entry point: defaults, the left-to-right
// order of options, symbols, quiet mode, every command-line message, the usage text, the tree
// limits, the seed and the SYSTEM STATISTICS report.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

// An argument vector that process_commandline may keep pointers into for the whole test.
struct arguments {
    // The strings own the text that the pointers refer to, so this list must not grow, shrink or
    // be reassigned once the constructor has filled the pointers.
    std::vector<std::string> words;
    std::vector<char *> pointers;
    // The program name goes in first, because inserting at the front moves the other strings and
    // would leave earlier pointers dangling. The closing null follows the argv convention: {"-p",
    // "x=1"} gives three words and four pointers.
    explicit arguments(std::vector<std::string> list) : words(std::move(list)) {
        words.insert(words.begin(), "ravex");
        for (std::string &word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    // Counts the program name but not the closing null pointer, as argc does.
    int count() const { return static_cast<int>(words.size()); }
    char **vector() { return pointers.data(); }
};

// Gives each test a fresh parameter database, quiet mode, detail level 50 and a scratch directory.
// These settings are process-wide globals, so a test that changes others, such as the tree map,
// has to put them back itself.
struct CommandLine : counted_memory_test {
    std::string dir;
    // The memory baseline is taken before the parameter database is set up, so that whatever the
    // database allocates falls inside the span that TearDown compares.
    void SetUp() override {
        quietmode = 1;
        detail_level = 50;
        initialize_output_streams();
        remember_memory();
        initialize_parameters();
        dir = make_scratch_dir("commandline");
    }
    // Everything the test still holds must be given up before the last call, which does the memory
    // comparison. A test that creates a generator, constants or generation spaces therefore frees
    // them in its own body.
    void TearDown() override {
        free_parameters();
        initialize_output_streams();
        quietmode = 1;
        expect_memory_returned();
    }
    std::string file(const std::string &name, const std::string &text) {
        return write_scratch_file(dir, name, text);
    }
    // Runs process_commandline on the given words, without the program name, and returns its
    // restart result. Both output arguments start with values that a fresh run must overwrite, so
    // the two expectations fail if the function leaves either untouched. It suits only command
    // lines that do not restart from a checkpoint.
    int run(std::vector<std::string> words) {
        arguments args(std::move(words));
        int start_generation = -5;
        // Any non-null address serves here. It is only compared with null afterwards and never
        // followed as a population.
        multi_population *mpop = reinterpret_cast<multi_population *>(&start_generation);
        const int restarted =
            process_commandline(args.count(), args.vector(), &start_generation, &mpop);
        EXPECT_EQ(start_generation, 0);
        EXPECT_EQ(mpop, nullptr);
        return restarted;
    }
    // A name that is not set reads as "<absent>", which the symbol tests below rely on.
    std::string value(const char *name) { return parameter_value(name); }
};

// A harmless "-p x=1" is passed because an empty command line prints the usage text and exits. The
// defaults must fill the first ten entries in exactly this order.
TEST_F(CommandLine, InstallsTheDefaultsInOrderWithoutCopies) {
    EXPECT_EQ(run({"-p", "x=1"}), 0);
    const char *expected[][2] = {
        {"output.basename", "ravex"},      {"output.stt_interval", "1"},
        {"output.detail", "50"},           {"output.bestn", "1"},
        {"output.digits", "4"},            {"init.method", "half_and_half"},
        {"init.depth", "2-6"},             {"init.random_attempts", "100"},
        {"checkpoint.filename", "gp%06d.ckp"}, {"multiple.subpops", "1"},
    };
    // This has to be an ASSERT: with fewer entries the loop below would read past the end of the
    // database.
    ASSERT_GE(param_size, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(param[i].name, expected[i][0]);
        EXPECT_STREQ(param[i].value, expected[i][1]);
        EXPECT_EQ(param[i].copy, 0);
    }
    EXPECT_EQ(value("x"), "1");
    EXPECT_EQ(value("probabilistic_operators"), "1");
}

// Files and single settings compete by position alone, neither outranking the other. The third
// case also shows that blanks around the name and the value are dropped, so "output.detail = 2 "
// stores "2", and the fourth that an all-blank setting is accepted and changes nothing.
TEST_F(CommandLine, TheLastSettingOfANameWins) {
    const std::string thirty = file("thirty.params", "output.detail = 30\n");
    struct order_case {
        std::vector<std::string> words;
        const char *detail;
    } cases[] = {
        {{"-p", "output.detail=90", "-f", thirty}, "30"},
        {{"-f", thirty, "-p", "output.detail=90"}, "90"},
        {{"-p", "output.detail=1", "-p", "output.detail = 2 "}, "2"},
        {{"-p", "   "}, "50"},
    };
    for (order_case &c : cases) {
        // Starts every case from a new database, so a value left by the case before cannot satisfy
        // this one.
        free_parameters();
        initialize_parameters();
        run(c.words);
        EXPECT_EQ(value("output.detail"), c.detail);
    }
}

// The file sets x only while FOO is defined, so x tells whether the symbol was known when the file
// was read. In the third case "-dFOO" comes after the file and is too late. Undefining a symbol
// that was never defined is no error.
TEST_F(CommandLine, SymbolsReachTheFilesReadAfterThem) {
    const std::string guarded = file("guarded.params", "%ifdef FOO\nx = 1\n%endif\n");
    struct symbol_case {
        std::vector<std::string> words;
        const char *x;
    } cases[] = {
        {{"-dFOO", "-f", guarded}, "1"},
        {{"-d", "FOO", "-f", guarded}, "1"},
        {{"-f", guarded, "-dFOO"}, "<absent>"},
        {{"-dFOO", "-uFOO", "-f", guarded}, "<absent>"},
        {{"-d", "FOO", "-u", "FOO", "-f", guarded}, "<absent>"},
        {{"-uFOO", "-f", guarded}, "<absent>"},
    };
    for (symbol_case &c : cases) {
        free_parameters();
        initialize_parameters();
        run(c.words);
        EXPECT_EQ(value("x"), c.x) << c.words[0];
    }
    EXPECT_EQ(value("__define:FOO"), "<absent>");
}

// The two files hold one bad directive each, on either side of "-q". The first error must reach
// the console, while the second and the one about "maybe" may appear only in the collected system
// stream.
TEST_F(CommandLine, QuietModeSilencesOnlyWhatFollowsIt) {
    const std::string first = file("first.params", "%bogus\n");
    const std::string second = file("second.params", "%other\n");
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    run({"-f", first, "-q", "-f", second, "-p", "probabilistic_operators=maybe"});
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(quietmode, 1);
    // Compared for equality rather than searched, so any later message leaking to the console
    // fails the test.
    EXPECT_EQ(console, "ERROR: " + first + " line 1: unknown directive.\n");
    const std::string collected(streams[STREAM_SYS].pending_text,
                                streams[STREAM_SYS].pending_length);
    // Only searched for, since the stream may hold other text around these messages.
    EXPECT_NE(collected.find("ERROR: " + second + " line 1: unknown directive.\n"),
              std::string::npos);
    EXPECT_NE(collected.find("ERROR: \"maybe\" is not a legal value for "
                             "\"probabilistic_operators\"; assuming default.\n"),
              std::string::npos);
    EXPECT_EQ(value("probabilistic_operators"), "1");
}

struct refusal_case {
    std::vector<std::string> words;
    std::string messages;  // the ERROR lines, before the common FATAL line
};

// Bad options are collected while the scan goes on, and a single fatal line ends the run. Only
// "-d" and "-u" accept an argument joined to the letter; "-fparams" and "-pa=1" are refused as
// unknown options. A parameter needs both a name and a value, so "=v" and "n=" are malformed.
TEST_F(CommandLine, EveryFaultIsReportedBeforeTheRunDies) {
    const refusal_case cases[] = {
        {{"-x"}, "ERROR: unrecognized command line option: \"-x\".\n"},
        {{"params"}, "ERROR: unrecognized command line option: \"params\".\n"},
        {{"-fparams"}, "ERROR: unrecognized command line option: \"-fparams\".\n"},
        {{"-"}, "ERROR: unrecognized command line option: \"-\".\n"},
        {{"-qq", "-pa=1"},
         "ERROR: unrecognized command line option: \"-qq\".\n"
         "ERROR: unrecognized command line option: \"-pa=1\".\n"},
        {{"-p", "bad"}, "ERROR: malformed parameter: \"bad\".\n"},
        {{"-p", "=v", "-p", "n="},
         "ERROR: malformed parameter: \"=v\".\n"
         "ERROR: malformed parameter: \"n=\".\n"},
        {{"-x", "-p", "ok=1", "-y"},
         "ERROR: unrecognized command line option: \"-x\".\n"
         "ERROR: unrecognized command line option: \"-y\".\n"},
        {{"-f"}, "ERROR: option \"-f\" requires an argument.\n"},
        {{"-p"}, "ERROR: option \"-p\" requires an argument.\n"},
        {{"-c"}, "ERROR: option \"-c\" requires an argument.\n"},
        {{"-x", "-d"},
         "ERROR: unrecognized command line option: \"-x\".\n"
         "ERROR: option \"-d\" requires an argument.\n"},
        {{"-u"}, "ERROR: option \"-u\" requires an argument.\n"},
    };
    for (const refusal_case &c : cases) {
        const std::string expected = c.messages +
                                     "FATAL ERROR: command line errors occurred.  dying.\n"
                                     "exiting due to fatal error.\n";
        // The statement runs in a child process, so its exit does not end the test and its changes
        // do not reach the next case. The death test matches standard error, hence the console
        // redirection, and the anchors rule out extra output before or after.
        EXPECT_EXIT(
            {
                console_to_stderr();
                run(c.words);
            },
            ::testing::ExitedWithCode(1), "^" + literal(expected) + "$")
            << c.words[0];
    }
}

// Unlike a bad option, a file that cannot be opened is fatal on the spot: "-x" has already been
// reported, but "-y" is never reached and the common command-line FATAL line does not appear.
TEST_F(CommandLine, AMissingParameterFileEndsTheScanAtOnce) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            run({"-x", "-f", "/nonexistent/file.params", "-y"});
        },
        ::testing::ExitedWithCode(1),
        "^" +
            literal("ERROR: unrecognized command line option: \"-x\".\n"
                    "FATAL ERROR: can't open parameter file \"/nonexistent/file.params\".\n"
                    "exiting due to fatal error.\n") +
            "$");
}

// Only the program name is passed. The console is not redirected and quiet mode is on, so the text
// must go to standard error by itself.
TEST_F(CommandLine, NoArgumentsPrintTheUsageText) {
    const std::string usage =
        "usage: ravex options\nValid options are:\n"
        "      [-f parameterfile]     read named parameter file\n"
        "      [-c checkpointfile]    restart from name checkpoint file\n"
        "      [-p name=value]        set parameter name to value\n"
        "      [-q]                   run in quiet mode\n"
        "      [-d symbol]            define symbol\n"
        "      [-u symbol]            undefine symbol\n";
    EXPECT_EXIT(run({}), ::testing::ExitedWithCode(1), "^" + literal(usage) + "$");
}

// ---------------------------------------------------------------------------------------------
// tree limits
// ---------------------------------------------------------------------------------------------

struct limits_case {
    // Added to the database in this order before the limits are read.
    std::vector<std::pair<const char *, const char *>> settings;
    // Expected limits for tree 0 and tree 1, then the node limit of the whole individual; -1
    // stands for no limit.
    int node_limits[2], depth_limits[2], individual;
};

// A nonnegative max_depth fills in trees without a depth of their own and caps those with one: 6
// turns 10 into 6 but leaves 4 alone. A negative one caps nothing, and "junk" counts as 0, so it
// cuts 5 to 0. max_nodes works differently: it limits the whole individual and leaves the per-tree
// limits as they are.
TEST_F(CommandLine, TreeLimitsAndTheDepthCap) {
    const limits_case cases[] = {
        {{}, {-1, -1}, {-1, -1}, -1},
        {{{"max_depth", "6"}, {"tree[0].max_depth", "10"}}, {-1, -1}, {6, 6}, -1},
        {{{"max_depth", "6"}, {"tree[0].max_depth", "4"}}, {-1, -1}, {4, 6}, -1},
        {{{"max_depth", "-1"}, {"tree[0].max_depth", "10"}}, {-1, -1}, {10, -1}, -1},
        {{{"max_depth", "0"}, {"tree[1].max_depth", "3"}}, {-1, -1}, {0, 0}, -1},
        {{{"tree[0].max_nodes", "30"}}, {30, -1}, {-1, -1}, -1},
        {{{"max_nodes", "200"}, {"tree[1].max_nodes", "50"}}, {-1, 50}, {-1, -1}, 200},
        {{{"max_depth", "junk"}, {"tree[1].max_depth", "5"}}, {-1, -1}, {0, 0}, -1},
    };
    // The global tree map points at this local array, so it must be reset before the test returns.
    tree_map_entry map[2] = {};
    tree_map = map;
    tree_count = 2;
    for (const limits_case &c : cases) {
        free_parameters();
        initialize_parameters();
        for (const auto &[name, setting] : c.settings) add_parameter(name, setting, 0);
        read_tree_limits();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(map[i].node_limit, c.node_limits[i]) << i;
            EXPECT_EQ(map[i].depth_limit, c.depth_limits[i]) << i;
        }
        EXPECT_EQ(ind_nodelimit, c.individual);
    }
    tree_map = nullptr;
    tree_count = 0;
}

// ---------------------------------------------------------------------------------------------
// seed, banner, statistics
// ---------------------------------------------------------------------------------------------

TEST_F(CommandLine, WithoutASeedTheRunSeedsWithOneAndRecordsIt) {
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    initialize_random();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "    no random number seed specfied; using 1.\n");
    EXPECT_EQ(value("random_seed"), "1");
    // Pins the first draw for seed 1, so a change to the generator or its seeding shows up here.
    EXPECT_DOUBLE_EQ(random_double(&globrand), 0.7376905);
    random_destroy(&globrand);
}

// The seed text is read as a leading number: the blank is skipped and the letters are ignored,
// giving 12. A second generator seeded directly with 12 must then produce the same first draw.
TEST_F(CommandLine, AGivenSeedIsAnnouncedAndUsed) {
    add_parameter("random_seed", " 12abc", 0);
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    initialize_random();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "    seeding random number generator with 12.\n");
    random_state reference{};
    random_seed(&reference, 12);
    EXPECT_EQ(random_double(&globrand), random_double(&reference));
    random_destroy(&reference);
    random_destroy(&globrand);
}

TEST_F(CommandLine, TheBannerIsShownWhateverTheDetail) {
    detail_level = 1;
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    initial_message();
    const std::string console = ::testing::internal::GetCapturedStdout();
    detail_level = 50;
    const std::string banner =
        "\n[ ravex Genetic Programming System.\n[ kernel version 1.0; 11 July 1995.\n\n\n";
    EXPECT_EQ(console, banner);
    const std::string collected(streams[STREAM_SYS].pending_text,
                                streams[STREAM_SYS].pending_length);
    // The collected stream also holds a line about the parameter database that the console did not
    // show, so the two texts are checked against different strings.
    EXPECT_EQ(collected, "    parameter database.\n" + banner);
}

// The memory block of a SYSTEM STATISTICS text with its seven figures, in their order.
struct memory_block {
    int allocated, freed, not_freed, peak, mallocs, reallocs, frees;
};

// Reads the memory block at the start of the report; false when its lines are not the
// report's own.
bool read_memory_block(const std::string &report, memory_block *m, size_t *end) {
    // Stays 0 unless the scan gets as far as the closing %n, which makes it proof that the last
    // line matched too. White space in the format matches any amount of white space, so this does
    // not check the column alignment.
    int used = 0;
    const int read = std::sscanf(report.c_str(),
                                 "\nSYSTEM STATISTICS\n"
                                 "\n------- memory -------\n"
                                 "           allocated:      %d\n"
                                 "               freed:      %d\n"
                                 "           not freed:      %d\n"
                                 "       max allocated:      %d\n"
                                 "    malloc'ed blocks:      %d\n"
                                 "   realloc'ed blocks:      %d\n"
                                 "      free'ed blocks:      %d%n",
                                 &m->allocated, &m->freed, &m->not_freed, &m->peak, &m->mallocs,
                                 &m->reallocs, &m->frees, &used);
    *end = static_cast<size_t>(used);
    // %n is not counted among the conversions, so a complete block yields 7.
    return read == 7 && used > 0;
}

// A fixed generator, so that making a constant needs no random numbers.
void constant_seven(value_type *value) { *value = 7; }

// The memory figures of whole runs are pinned by the golden runs; here the report's lines, the
// figures it shows of the times, the generation spaces and the constants' store, and what its
// memory figures must keep to.
TEST_F(CommandLine, SystemStatisticsReport) {
    initialize_ephem_const();
    initialize_genspace();
    const event overall{.seconds = 75}, evaluation{.seconds = 60}, breeding{.seconds = 0};
    quietmode = 0;
    const std::string times_and_spaces =
        "\n"  // the memory block's last line ends
        "\n------- time -------\n"
        "             overall:      75s wall\n"
        "          evaluation:      60s wall\n"
        "            breeding:      0s wall\n"
        "\n------- generation spaces -------\n"
        "      space   0 size:      100\n"
        "      space   1 size:      100\n";

    ::testing::internal::CaptureStdout();
    output_system_stats(&overall, &evaluation, &breeding);
    std::string console = ::testing::internal::GetCapturedStdout();
    memory_block m{};
    size_t end = 0;
    ASSERT_TRUE(read_memory_block(console, &m, &end)) << console;
    // The scan stops right after the last figure, so the remainder begins with the newline that
    // ends that line.
    EXPECT_EQ(console.substr(end), times_and_spaces) << "no constant made, no constants' block";
    EXPECT_EQ(m.not_freed, m.allocated - m.freed);
    EXPECT_GE(m.peak, m.not_freed);
    EXPECT_GE(m.frees, 0);
    EXPECT_GT(m.mallocs, m.frees) << "the test's own blocks are still held";

    function_entry row = {};
    row.ephem_gen = constant_seven;
    // One constant is enough to make the extra block appear. It shows 1 used but 1000 allocated,
    // because room is reserved a block at a time.
    new_ephemeral_const(&row);
    ::testing::internal::CaptureStdout();
    output_system_stats(&overall, &evaluation, &breeding);
    console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(read_memory_block(console, &m, &end)) << console;
    EXPECT_EQ(console.substr(end), times_and_spaces +
                                       "\n------- ephemeral random constants -------\n"
                                       "                used:      1\n"
                                       "               freed:      0\n"
                                       "           allocated:      1000\n"
                                       "              blocks:      1\n");

    // Both stores must be released here, ahead of the memory comparison in TearDown.
    free_ephem_const();
    free_genspace();
}

}  // namespace
