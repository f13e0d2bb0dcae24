// Hostile settings on the real program: sizes that overflow, depths that would exhaust the
// stack, numbers that are not finite, thread counts the system will not grant, long lines,
// impossible files and restarts that contradict their checkpoint. Each ends with a clear
// message and exit status 1 (or, for threads, falls back), never with a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// A small ant run: twenty individuals, one generation bred.
const std::string small_ant = with_ant_breeding(
    "app.trail = santafe.trl\n"
    "app.maxtime = 100\n"
    "pop_size = 20\n"
    "max_generations = 1\n"
    "random_seed = 5\n");

std::string small_run_dir(const std::string &tag) {
    return make_params_dir(tag, small_ant);
}

std::vector<std::string> with_settings(const std::vector<std::string> &settings) {
    std::vector<std::string> args = {"-f", "run.params"};
    for (const std::string &s : settings) {
        args.push_back("-p");
        args.push_back(s);
    }
    return args;
}

struct refused_case {
    std::vector<std::string> settings;
    std::string message;  // a piece of what the console shows
};

void expect_refused(const refused_case &c) {
    const std::string dir = small_run_dir("refused");
    const run_result r = run_ravex(dir, with_settings(c.settings));
    EXPECT_EQ(r.status, 1) << c.settings[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.settings[0] << "\n" << r.out;
    EXPECT_EQ(r.err, "exiting due to fatal error.\n") << c.settings[0];
}

// Sizes whose byte counts do not fit a counted block are refused before anything is allocated,
// so these cost no memory.
TEST(HostileSettings, AllocationSizesThatOverflowAreOneMemoryErrorNamingTheSize) {
    const refused_case cases[] = {
        {{"pop_size=1000000000"}, "a request for 48000000000 bytes could not be satisfied."},
        {{"multiple.subpops=1073741824"}, "a request for 8589934592 bytes"},
        {{"breed_phases=89478486"}, "a request for 4294967328 bytes"},
        {{"multiple.subpops=2", "multiple.exch_gen=1", "multiple.exchanges=76695845"},
         "a request for 4294967320 bytes"},
    };
    for (const refused_case &c : cases) expect_refused(c);
}

// Deeper trees than the generator may recurse for are refused by name; none of these crashes.
TEST(HostileSettings, DepthsBeyondTheBoundAreRefusedByName) {
    const refused_case cases[] = {
        {{"init.depth=1000000"}, "FATAL ERROR: \"init.tree[0].depth\" asks for trees deeper than 10000 levels."},
        {{"init.depth=2147483647-2147483648"}, "asks for trees deeper than 10000 levels."},
        {{"breed[1].operator=mutation, select=best, depth=0-1000000"},
         "ERROR: mutation: \"depth\" asks for subtrees deeper than 10000 levels.\n"
         "FATAL ERROR: Errors have occurred, aborting."},
    };
    for (const refused_case &c : cases) expect_refused(c);
}

// Numbers that are not finite are refused where negative ones are, on the real program.
TEST(HostileSettings, NumbersThatAreNotFiniteAreRefused) {
    const refused_case cases[] = {
        {{"breed[1].operator=crossover, select=(fitness_overselect, cutoff=nan)"},
         "FATAL ERROR: Overselected fitness cutoff out of range.  "
         "(fitness_overselect,cutoff=nan)"},
        {{"breed[1].operator=crossover, select=(fitness_overselect, proportion=NaN)"},
         "FATAL ERROR: Overselected fitness proportion out of range.  "
         "(fitness_overselect,proportion=NaN)"},
        {{"breed[1].operator=crossover, select=(fitness_overselect, cutoff=inf)"},
         "FATAL ERROR: Overselected fitness cutoff out of range."},
        {{"breed[1].rate=inf"}, "FATAL ERROR: \"subpop[1].breed[1].rate\" must be finite."},
        {{"breed[2].rate=nan"}, "FATAL ERROR: \"subpop[1].breed[2].rate\" must be nonnegative."},
        {{"breed[1].operator=crossover, select=best, internal=inf"},
         "ERROR: crossover: \"internal\" must be finite.\nFATAL ERROR: Errors have occurred, "
         "aborting."},
        {{"breed[1].operator=crossover, select=best, tree0=nan"},
         "ERROR: crossover: tree weight \"nan\" must be finite."},
        {{"breed[1].operator=mutation, select=best, external=-inf"}, "ERROR: mutation: "},
        {{"breed[1].operator=crossover, select=boltzman", "boltzman_hi=nan"},
         "FATAL ERROR: \"boltzman_hi\" must be finite."},
        {{"breed[1].operator=crossover, select=boltzman", "boltzman_low=-inf"},
         "FATAL ERROR: \"boltzman_low\" must be finite."},
        {{"breed[1].operator=crossover, select=boltzman", "boltzman_step=inf"},
         "FATAL ERROR: \"boltzman_step\" must be finite."},
        {{"eval.threads=2147483647"},
         "FATAL ERROR: \"eval.threads\" must be a whole number from 0 to 1024 (it is "
         "\"2147483647\")."},
    };
    for (const refused_case &c : cases) expect_refused(c);
}

// A stack limit larger than the machine's memory makes the system refuse every new thread
// (each would reserve that much); the run then evaluates on the threads it was granted, says
// so, and writes the files a run on one thread writes.
TEST(HostileSettings, ThreadsTheSystemRefusesFallBackWithAWarning) {
    const std::string prlimit = "/usr/bin/prlimit";
    if (!file_exists(prlimit)) GTEST_SKIP() << "no " << prlimit;
    const std::string one = small_run_dir("threads-one");
    ASSERT_EQ(run_ravex(one, with_settings({})).status, 0);
    const std::string refused = small_run_dir("threads-refused");
    std::vector<std::string> argv = {prlimit, "--stack=34359738368", RAVEX_BINARY};
    for (const std::string &a : with_settings({"eval.threads=4"})) argv.push_back(a);
    const run_result r = run_program(refused, argv, refused + "/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("WARNING: the system granted 1 of the 4 threads \"eval.threads\" asks "
                         "for ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("); evaluating on 1.\n"), std::string::npos);
    for (const char *extension : {".stt", ".bst", ".his", ".gen", ".prg"})
        EXPECT_EQ(read_text(refused + "/ravex" + extension), read_text(one + "/ravex" + extension))
            << extension;
}

// Without a depth limit, crossover of two deep loaded trees used to make offspring nearly twice
// as deep: the run wrote checkpoints it could not read back ("tree nested too deeply"), and
// generations later the evaluator overran the stack. No tree grows beyond 10000 levels.
TEST(HostileSettings, OffspringNeverGrowDeeperThanACheckpointHolds) {
    const std::string dir = small_run_dir("deep-offspring");
    std::string chain;
    for (int i = 0; i < 9000; ++i) chain += "(progn2 move ";
    write_text(dir + "/deep.tree", chain + "move\n");
    const run_result r = run_ravex(
        dir, with_settings({"pop_size=6", "max_depth=-1", "init.ignore_limits=1",
                            "init.method=load", "tree-replace[0]=deep.tree",
                            "checkpoint.interval=1", "max_generations=3", "breed_phases=1",
                            "breed[1].operator=crossover, select=best", "breed[1].rate=1",
                            "output.detail=10"}));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *checkpoint : {"gp000001.ckp", "gp000002.ckp", "gp000003.ckp"}) {
        const run_result again =
            run_ravex(dir, {"-c", checkpoint, "-p", "output.basename=again", "-p",
                            "max_generations=4", "-p", "checkpoint.interval=-1"});
        EXPECT_EQ(again.status, 0) << checkpoint << "\n" << again.out;
    }
}

// The number after a label in the .sys file's SYSTEM STATISTICS, -1 when it is missing.
long statistic(const std::string &sys, const std::string &label) {
    const std::string::size_type at = sys.find(label);
    return at == std::string::npos ? -1 : std::stol(sys.substr(at + label.size()));
}

// A 16 MiB value is read with a handful of reallocations (it used to take one per 255 bytes),
// kept whole in the checkpoint and read back from it on a restart.
TEST(HostileSettings, LongParameterLinesAreReadWholeWithFewReallocations) {
    const std::string dir = small_run_dir("long-line");
    const std::string value(16u << 20, 'x');
    write_text(dir + "/long.params", "note = " + value + "\n");
    const run_result r = run_ravex(
        dir, {"-f", "run.params", "-f", "long.params", "-p", "checkpoint.interval=1", "-p",
              "max_generations=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const long reallocations = statistic(read_text(dir + "/ravex.sys"), "realloc'ed blocks:");
    EXPECT_GE(reallocations, 0);
    EXPECT_LT(reallocations, 1000);
    const std::string checkpoint = read_text(dir + "/gp000001.ckp");
    EXPECT_NE(checkpoint.find("#note = " + value + "\n"), std::string::npos);

    const std::string again = make_run_dir("long-line-restart");
    write_text(again + "/start.ckp", checkpoint);
    const run_result restarted = run_ravex(again, {"-c", "start.ckp"});
    EXPECT_EQ(restarted.status, 0) << restarted.out;
    EXPECT_EQ(read_text(again + "/ravex.bst"), read_text(dir + "/ravex.bst"));
    // Every run of the suite would otherwise leave a hundred megabytes behind.
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(again);
}

// A line beyond 64 MiB is refused with its line number; the file's other faults are still listed.
TEST(HostileSettings, AParameterLineBeyondTheBoundIsRefused) {
    const std::string dir = small_run_dir("too-long");
    write_text(dir + "/long.params", "note = " + std::string(64u << 20, 'x') + "\nbroken\n");
    const run_result r = run_ravex(dir, {"-f", "long.params"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: long.params line 1: line longer than 67108864 bytes.\n"
                         "ERROR: long.params line 2: syntax error.\n"
                         "FATAL ERROR: some syntax errors occurred parsing \"long.params\".\n"),
              std::string::npos)
        << r.out;
    std::filesystem::remove_all(dir);  // 64 MiB
}

// A parameter file that is one endless line (here a device) is refused after twice the bound
// instead of being read forever.
TEST(HostileSettings, AnEndlessParameterLineIsRefused) {
    const std::string dir = small_run_dir("endless-line");
    const run_result r = run_ravex(dir, {"-f", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: /dev/zero line 1: line longer than 67108864 bytes.\n"
                         "FATAL ERROR: some syntax errors occurred parsing \"/dev/zero\".\n"),
              std::string::npos)
        << r.out;
}

// The statistics section's run records: lines of a count and three groups of five figures.
std::vector<std::string::size_type> record_lines(const std::string &checkpoint) {
    std::vector<std::string::size_type> at;
    const std::string::size_type section = checkpoint.find("section: statistics\n");
    for (std::string::size_type line = checkpoint.find('\n', section) + 1;
         line < checkpoint.size(); line = checkpoint.find('\n', line) + 1) {
        const std::string text = checkpoint.substr(line, checkpoint.find('\n', line) - line);
        if (count_of(text, "  ") == 3 && count_of(text, " ") == 18) at.push_back(line);
        if (checkpoint.find('\n', line) == std::string::npos) break;
    }
    return at;
}

// Where field n (from 0) of the record line at `line` starts.
std::string::size_type record_field_at(const std::string &checkpoint, std::string::size_type line,
                                       int n) {
    std::string::size_type from = line;
    for (int k = 0; k < n; ++k) {
        from = checkpoint.find(' ', from);
        while (checkpoint[from] == ' ') ++from;
    }
    return from;
}

std::string record_field(const std::string &checkpoint, std::string::size_type line, int n) {
    const std::string::size_type from = record_field_at(checkpoint, line, n);
    return checkpoint.substr(from, checkpoint.find_first_of(" \n", from) - from);
}

// The checkpoint with field n of the record line at `line` replaced by text.
std::string with_record_field(std::string checkpoint, std::string::size_type line, int n,
                              const std::string &text) {
    const std::string::size_type from = record_field_at(checkpoint, line, n);
    checkpoint.replace(from, checkpoint.find_first_of(" \n", from) - from, text);
    return checkpoint;
}

class RestoredStatistics : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = small_run_dir("stats");
        const run_result r =
            run_ravex(dir, with_settings({"max_generations=2", "checkpoint.interval=1"}));
        ASSERT_EQ(r.status, 0) << r.out;
        checkpoint = read_text(dir + "/gp000001.ckp");
        records = record_lines(checkpoint);
        ASSERT_EQ(records.size(), 2u);  // the totals and the one subpopulation
    }

    run_result restart(const std::string &edited, const std::vector<std::string> &settings = {}) {
        again = make_run_dir("stats-restart");
        write_text(again + "/start.ckp", edited);
        std::vector<std::string> args = {"-c", "start.ckp"};
        for (const std::string &s : settings) {
            args.push_back("-p");
            args.push_back(s);
        }
        return run_ravex(again, args);
    }

    std::string dir, again, checkpoint;
    std::vector<std::string::size_type> records;
};

// A node sum at the edge of 32 bits goes on growing: the run's mean stays right.
TEST_F(RestoredStatistics, SumsBeyond32BitsKeepTheRunMeansRight) {
    const run_result r =
        restart(with_record_field(checkpoint, records[0], 3, "2147483647"), {"output.detail=90"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string gen = read_text(again + "/ravex.gen");
    const std::string mark = "run:    (60 trees)\n            mean:   nodes: ";
    const std::string::size_type at = gen.find(mark);
    ASSERT_NE(at, std::string::npos) << gen;
    const double mean = std::stod(gen.substr(at + mark.size()));
    EXPECT_GT(mean, 2147483647.0 / 60);
    EXPECT_LT(mean, 2147483647.0 / 60 + 1000);
    // and the next checkpoint keeps the sum whole
    const std::string next = read_text(again + "/gp000002.ckp");
    const std::vector<std::string::size_type> kept = record_lines(next);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_GT(std::stoll(record_field(next, kept[0], 3)), 2147483647LL);
}

TEST_F(RestoredStatistics, ImpossibleRecordsAreRefused) {
    const struct {
        int field;
        const char *text;
        const char *why;
    } cases[] = {
        {0, "-5", "negative individual count in a statistics record"},
        {3, "-1", "negative tree size in a statistics record"},
        {8, "-2147483648", "negative tree size in a statistics record"},
    };
    for (const auto &c : cases) {
        const run_result r = restart(with_record_field(checkpoint, records[1], c.field, c.text));
        EXPECT_EQ(r.status, 1) << c.why;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    }
    // The best fitness's exact bytes made a NaN.
    std::string nan_best = checkpoint;
    const std::string::size_type fitness = nan_best.find('\n', records[1]) + 1;
    nan_best.replace(fitness, 16, "000000000000f87f");
    const run_result r = restart(nan_best);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("fitness in a statistics record is not a finite number"),
              std::string::npos)
        << r.out;
}

// A value the printer would turn into lines of gigabytes is refused before evolution starts.
TEST(HostileSettings, OutputDigitsBeyondADoubleAreRefused) {
    const refused_case cases[] = {
        {{"output.digits=2147483647"},
         "FATAL ERROR: \"output.digits\" must be at most 1074 (it is \"2147483647\")."},
        {{"output.digits=1075"}, "must be at most 1074 (it is \"1075\")."},
    };
    for (const refused_case &c : cases) expect_refused(c);
    const std::string dir = small_run_dir("digits");
    ASSERT_EQ(run_ravex(dir, with_settings({"output.digits=1074"})).status, 0);
    // The first fitness figure of the .stt file carries all 1074 decimals.
    const std::string stt = read_text(dir + "/ravex.stt");
    const std::string::size_type point = stt.find('.');
    ASSERT_NE(point, std::string::npos);
    EXPECT_EQ(stt.find_first_not_of("0123456789", point + 1), point + 1 + 1074);
}

// The sizes the restored populations and run records were made with cannot change on a restart:
// each such setting is one ERROR naming it, then the command line's fatal error. The same size
// in other words is taken, and the checkpoints of that restart read back.
TEST(HostileSettings, ARestartRefusesSizesItsCheckpointFixes) {
    const std::string from = small_run_dir("fixed-from");
    ASSERT_EQ(run_ravex(from, with_settings({"checkpoint.interval=1"})).status, 0);
    const std::string checkpoint = read_text(from + "/gp000001.ckp");
    const std::string refused = "\nFATAL ERROR: command line errors occurred.  dying.\n";
    const struct {
        const char *name;
        std::vector<std::string> settings;
        std::string message;  // empty: the restart is taken
    } cases[] = {
        {"population size", {"pop_size=10"},
         "ERROR: \"pop_size\" is fixed by the checkpoint at 20; a restart cannot set it to "
         "\"10\"." + refused},
        {"subpopulations", {"multiple.subpops=2", "multiple.exch_gen=1"},
         "ERROR: \"multiple.subpops\" is fixed by the checkpoint at 1; a restart cannot set it "
         "to \"2\"." + refused},
        {"best kept", {"output.bestn=3"},
         "ERROR: \"output.bestn\" is fixed by the checkpoint at 1; a restart cannot set it to "
         "\"3\"." + refused},
        {"all three", {"output.bestn=2", "pop_size=1000000000", "multiple.subpops=1073741824"},
         "ERROR: \"pop_size\" is fixed by the checkpoint at 20; a restart cannot set it to "
         "\"1000000000\".\nERROR: \"multiple.subpops\" is fixed by the checkpoint at 1; a restart "
         "cannot set it to \"1073741824\".\nERROR: \"output.bestn\" is fixed by the checkpoint at "
         "1; a restart cannot set it to \"2\"." + refused},
        {"the same sizes",
         {"pop_size=20", "multiple.subpops=1", "output.bestn=0", "max_generations=3"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_run_dir("fixed");
        write_text(dir + "/start.ckp", checkpoint);
        std::vector<std::string> args = {"-c", "start.ckp"};
        for (const std::string &s : c.settings) args.insert(args.end(), {"-p", s});
        const run_result r = run_ravex(dir, args);
        if (c.message.empty()) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find("is fixed by the checkpoint"), std::string::npos) << r.out;
            EXPECT_EQ(run_ravex(dir, {"-c", "gp000003.ckp", "-p", "max_generations=4"}).status, 0);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(dir + "/gp000002.ckp"));
    }
    // A switch given before -c that the checkpoint does not set stays, and takes a primitive
    // out of the sets its trees were made of: the reason is named.
    {
        const std::string dir = make_run_dir("fixed-switch-before");
        write_text(dir + "/start.ckp", checkpoint);
        const run_result r = run_ravex(dir, {"-p", "app.use_left=0", "-c", "start.ckp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("ERROR: \"app.use_left\" is \"0\", which takes the primitive out "
                             "of the set (a setting before -c stays when the checkpoint does not "
                             "set it).\n"),
                  std::string::npos)
            << r.out;
    }
    // A checkpoint whose own parameters contradict its populations is refused too.
    std::string contradicting = checkpoint;
    const std::string::size_type at = contradicting.find("#pop_size = 20\n");
    ASSERT_NE(at, std::string::npos);
    contradicting.replace(at, 15, "#pop_size = 10\n");
    const std::string dir = make_run_dir("fixed-contradicting");
    write_text(dir + "/start.ckp", contradicting);
    const run_result r = run_ravex(dir, {"-c", "start.ckp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: \"pop_size\" is fixed by the checkpoint at 20; a restart cannot "
                         "set it to \"10\"."),
              std::string::npos)
        << r.out;
}

}  // namespace
