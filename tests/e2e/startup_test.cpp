// Start-up and shut-down of the real program: the usage text, refused command lines, the order
// of the start-up messages in the system file, quiet mode, the basename and SYSTEM STATISTICS.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include "run_binary.h"

namespace {

const std::string banner =
    "\n[ ravex Genetic Programming System.\n[ kernel version 1.0; 11 July 1995.\n\n\n";
const std::string startup =
    "initialization:\n    parameter database.\n    ephemeral random constants.\n"
    "    generation spaces.\n";
const std::string dying =
    "FATAL ERROR: command line errors occurred.  dying.\n";

// A short run on the Santa Fe trail: twenty ants, one generation bred.
const std::string small_run = with_ant_breeding(
    "app.trail = santafe.trl\n"
    "app.maxtime = 400\n"
    "pop_size = 20\n"
    "max_generations = 1\n"
    "random_seed = 3\n");

const char *const output_extensions[] = {".sys", ".gen", ".prg", ".stt", ".bst", ".his"};

TEST(Startup, NoArgumentsPrintTheUsageTextAndOpenNoFile) {
    const std::string dir = make_run_dir("usage");
    const run_result r = run_ravex(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + startup);
    EXPECT_EQ(r.err, std::string("usage: ") + RAVEX_BINARY +
                         " options\nValid options are:\n"
                         "      [-f parameterfile]     read named parameter file\n"
                         "      [-c checkpointfile]    restart from name checkpoint file\n"
                         "      [-p name=value]        set parameter name to value\n"
                         "      [-q]                   run in quiet mode\n"
                         "      [-d symbol]            define symbol\n"
                         "      [-u symbol]            undefine symbol\n");
    EXPECT_FALSE(file_exists(dir + "/ravex.sys"));
}

struct refused_case {
    std::vector<std::string> args;
    std::string errors;
};

TEST(Startup, RefusedCommandLinesReportEveryFaultThenDie) {
    const refused_case cases[] = {
        {{"-x", "stray", "-fparams", "-p", "novalue", "-p", "ok=1"},
         "ERROR: unrecognized command line option: \"-x\".\n"
         "ERROR: unrecognized command line option: \"stray\".\n"
         "ERROR: unrecognized command line option: \"-fparams\".\n"
         "ERROR: malformed parameter: \"novalue\".\n"},
        {{"-p", "a=1", "-f"}, "ERROR: option \"-f\" requires an argument.\n"},
        {{"-d"}, "ERROR: option \"-d\" requires an argument.\n"},
        // quiet: the error reaches no console and no file, so it comes on the error stream
        {{"-q", "-x"}, "ERROR: unrecognized command line option: \"-x\".\n"},
    };
    for (const refused_case &c : cases) {
        const std::string dir = make_run_dir("refused");
        const run_result r = run_ravex(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        const bool quiet = c.args[0] == "-q";
        EXPECT_EQ(r.out, banner + startup + (quiet ? "" : c.errors + dying)) << c.args[0];
        EXPECT_EQ(r.err, (quiet ? banner + startup + c.errors + dying : "") +
                             "exiting due to fatal error.\n");
        // The run died before the output files were opened; no file was made.
        for (const char *extension : output_extensions)
            EXPECT_FALSE(file_exists(dir + "/ravex" + extension)) << extension;
    }
}

TEST(Startup, ARunReachesSystemStatisticsWithItsMessagesInOrder) {
    const std::string dir = make_run_dir("full");
    write_text(dir + "/small.params", std::string(small_run) + "%bogus\n");
    const run_result r = run_ravex(dir, {"-f", "small.params", "-p", "output.basename=run1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *extension : output_extensions)
        EXPECT_TRUE(file_exists(dir + "/run1" + extension)) << extension;
    EXPECT_FALSE(file_exists(dir + "/ravex.sys"));

    const std::string sys = read_text(dir + "/run1.sys");
    EXPECT_EQ(sys, r.out);  // the console echoes the system stream exactly
    const std::string head =
        banner + startup + "ERROR: small.params line 12: unknown directive.\n";
    ASSERT_EQ(sys.substr(0, head.size()), head);
    EXPECT_NE(sys.find("    seeding random number generator with 3.\n"), std::string::npos);

    const std::regex statistics(
        "\nSYSTEM STATISTICS\n"
        "\n------- memory -------\n"
        "           allocated:      [0-9]+\n"
        "               freed:      [0-9]+\n"
        "           not freed:      -?[0-9]+\n"
        "       max allocated:      [0-9]+\n"
        "    malloc'ed blocks:      [0-9]+\n"
        "   realloc'ed blocks:      [0-9]+\n"
        "      free'ed blocks:      [0-9]+\n"
        "\n------- time -------\n"
        "             overall:      [0-9]+s wall\n"
        "          evaluation:      [0-9]+s wall\n"
        "            breeding:      [0-9]+s wall\n"
        "\n------- generation spaces -------\n"
        "      space   0 size:      [0-9]+\n"
        "      space   1 size:      [0-9]+\n"
        "$");
    const size_t at = sys.find("\nSYSTEM STATISTICS\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(std::regex_match(sys.substr(at), statistics)) << sys.substr(at);
}

TEST(Startup, WithoutASeedTheRunSeedsWithOne) {
    const std::string dir = make_run_dir("seed");
    std::string params = small_run;
    params.erase(params.find("random_seed = 3\n"), 16);
    write_text(dir + "/small.params", params);
    const run_result r = run_ravex(dir, {"-f", "small.params"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("    no random number seed specfied; using 1.\n"), std::string::npos);
}

TEST(Startup, QuietModeKeepsOnlyWhatCameBeforeItOnTheConsole) {
    const std::string dir = make_run_dir("quiet");
    write_text(dir + "/small.params", small_run);
    write_text(dir + "/before.params", "%early\n");
    const run_result r =
        run_ravex(dir, {"-f", "before.params", "-q", "-f", "small.params"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, banner + startup + "ERROR: before.params line 1: unknown directive.\n");
    const std::string sys = read_text(dir + "/ravex.sys");
    EXPECT_EQ(sys.substr(0, r.out.size()), r.out);
    EXPECT_NE(sys.find("SYSTEM STATISTICS"), std::string::npos);
}

TEST(Startup, TheDetailLevelFiltersTheSystemFileButNotTheDirectEcho) {
    const std::string dir = make_run_dir("detail");
    write_text(dir + "/small.params", small_run);
    const run_result r = run_ravex(dir, {"-f", "small.params", "-p", "output.detail=5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string sys = read_text(dir + "/ravex.sys");
    // Start-up lines were collected before the level was set, so they stay.
    EXPECT_EQ(sys.substr(0, banner.size() + startup.size()), banner + startup);
    EXPECT_EQ(sys.find("SYSTEM STATISTICS"), std::string::npos);
    EXPECT_EQ(sys.find("starting evolution"), std::string::npos);
    EXPECT_NE(r.out.find("starting evolution"), std::string::npos);
}

TEST(Startup, ASecondCheckpointOptionIsRefusedAndItsFileNotRead) {
    const std::string dir = make_run_dir("twice");
    write_text(dir + "/small.params", small_run);
    const run_result first =
        run_ravex(dir, {"-f", "small.params", "-p", "checkpoint.interval=1"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(file_exists(dir + "/gp000001.ckp"));
    const run_result r = run_ravex(dir, {"-c", "gp000001.ckp", "-c", "other.ckp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "exiting due to fatal error.\n");
    const std::string tail = "ERROR: can't load multiple checkpoint files.\n" + dying;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("other.ckp"), std::string::npos);
}

TEST(Startup, ARestartSkipsTheSeedAndTheInitialPopulation) {
    const std::string dir = make_run_dir("restart");
    write_text(dir + "/small.params", small_run);
    ASSERT_EQ(run_ravex(dir, {"-f", "small.params", "-p", "checkpoint.interval=1"}).status, 0);
    ASSERT_TRUE(file_exists(dir + "/gp000001.ckp"));
    // A setting after -c overrides the checkpoint's own value.
    const run_result r = run_ravex(dir, {"-c", "gp000001.ckp", "-p", "max_generations=2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("reading from checkpoint \"gp000001.ckp\".\n"), std::string::npos);
    EXPECT_NE(r.out.find("=== generation 2.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("seeding random number generator"), std::string::npos);
    EXPECT_EQ(r.out.find("no random number seed"), std::string::npos);
    EXPECT_EQ(r.out.find("creating initial population"), std::string::npos);
    EXPECT_NE(r.out.find("\nSYSTEM STATISTICS\n"), std::string::npos);
}

// A trail that cannot be opened: the design's line, then the parameter that named it and, for a
// relative name, the folder it was taken from.
TEST(Startup, AnUnopenedTrailNamesItsParameterAndFolder) {
    const std::string dir = make_run_dir("notrail");
    write_text(dir + "/small.params", small_run);
    char folder[4096];
    ASSERT_NE(realpath(dir.c_str(), folder), nullptr);
    const struct {
        std::string trail, second;
    } cases[] = {
        {"examples/santafe.trl", "    (the file \"app.trail\" names, taken from the folder \"" +
                                     std::string(folder) + "\", where ravex was started)\n"},
        {"/nowhere/santafe.trl", "    (the file \"app.trail\" names)\n"},
    };
    for (const auto &c : cases) {
        for (const bool quiet : {false, true}) {
            std::vector<std::string> args = {"-f", "small.params", "-p", "app.trail=" + c.trail};
            if (quiet) args.push_back("-q");
            const run_result r = run_ravex(dir, args);
            EXPECT_EQ(r.status, 1);
            const std::string lines =
                "FATAL ERROR: can't open \"" + c.trail + "\".\n" + c.second;
            // Quiet, the files are open by then: the lines are in the .sys file only.
            if (!quiet) {
                EXPECT_NE(r.out.find(lines), std::string::npos) << c.trail << "\n" << r.out;
            }
            EXPECT_NE(read_text(dir + "/ravex.sys").find(lines), std::string::npos) << c.trail;
        }
    }
}

}  // namespace
