// The classic problems (docs/problems.md), each its own program beside ravex: from its example
// file a fixed seed solves the problem and the run stops itself with every block given back; a
// longer run reaches a stated fitness; a restart from a checkpoint in the middle of a run
// continues it byte for byte; several threads give the files of one; bad settings of the
// problem's own parameters and broken checkpoint sections are refused; a best program holding
// constants seeds a new run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_PROGRAM_DIR
#define RAVEX_PROGRAM_DIR "."
#endif

namespace {

struct problem {
    const char *name;      // of the test case
    const char *program;   // beside ravex
    const char *params;    // in examples/
    const char *basename;  // of the example's files
    std::vector<std::string> solve;  // settings under which the seed of the file solves it
    const char *solved;              // the application's line in .bst once solved
    std::vector<std::string> long_run;  // settings of a run that outlasts generation 4
    const char *reached;                // the application's line in .bst at its end
};


// clang-format off
const std::vector<problem> problems = {
    {"multiplexer_6", "ravex-multiplexer", "multiplexer.params", "multiplexer", {},
     "cases right: 64/64\n", {"random_seed=2", "max_generations=9"}, "cases right: 59/64\n"},
    {"multiplexer_3_and_11", "ravex-multiplexer", "multiplexer.params", "multiplexer", {"app.bits=3", "pop_size=100"},
     "cases right: 8/8\n", {"app.bits=11", "pop_size=300", "max_generations=8"}, "cases right: 1362/2048\n"},
    {"parity_4", "ravex-parity", "parity.params", "parity", {"app.bits=4", "pop_size=500"},
     "cases right: 16/16\n", {"pop_size=200", "max_generations=8"}, "cases right: 19/32\n"},
    {"lawnmower_8x8", "ravex-lawnmower", "lawnmower.params", "lawnmower", {},
     "squares mowed: 64/64\n", {"app.width=12", "app.height=12", "pop_size=200", "max_generations=8"}, "squares mowed: 137/144\n"},
    {"lawnmower_8x4_main_tree_alone", "ravex-lawnmower", "lawnmower.params", "lawnmower", {"app.height=4", "pop_size=300"},
     "squares mowed: 32/32\n", {"app.height=4", "app.use_adf0=0", "app.use_adf1=0", "pop_size=200", "max_generations=8"}, "squares mowed: 30/32\n"},
};
// clang-format on

run_result run_problem(const problem &p, const std::string &dir,
                       const std::vector<std::string> &settings,
                       std::vector<std::string> words = {}) {
    std::vector<std::string> argv = {std::string(RAVEX_PROGRAM_DIR) + "/" + p.program, "-q",
                                     "-f", source_path(std::string("examples/") + p.params)};
    for (const std::string &s : settings) argv.insert(argv.end(), {"-p", s});
    argv.insert(argv.end(), words.begin(), words.end());
    return run_program(dir, argv, dir + "/");
}

run_result run_problem_from(const problem &p, const std::string &dir,
                            const std::vector<std::string> &words) {
    std::vector<std::string> argv = {std::string(RAVEX_PROGRAM_DIR) + "/" + p.program};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_program(dir, argv, dir + "/");
}

std::vector<std::string> with(std::vector<std::string> settings,
                              const std::vector<std::string> &more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

void PrintTo(const problem &p, std::ostream *out) { *out << p.name; }

class Problem : public ::testing::TestWithParam<problem> {};

TEST_P(Problem, TheSeedOfItsExampleSolvesItAndTheRunStopsItself) {
    const problem &p = GetParam();
    const std::string dir = make_run_dir("problem-solve");
    const run_result r = run_problem(p, dir, p.solve);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string base = dir + "/" + p.basename;
    const std::string bst = read_text(base + ".bst");
    EXPECT_NE(bst.find(p.solved), std::string::npos) << bst;
    EXPECT_NE(bst.find("standardized fitness: 0.0000\n"), std::string::npos) << bst;
    const std::string sys = read_text(base + ".sys");
    EXPECT_NE(sys.find("user termination criterion met."), std::string::npos) << sys;
    EXPECT_NE(sys.find("           not freed:      0\n"), std::string::npos) << sys;
}

// The run that outlasts generation 4 ends, with its fixed seed, at a stated fitness: on the
// larger sizes too, whose cases and budgets the solving runs leave untried.
TEST_P(Problem, ItsLongRunReachesTheStatedFitness) {
    const problem &p = GetParam();
    const std::string dir = make_run_dir("problem-reach");
    const run_result r = run_problem(p, dir, p.long_run);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string bst = read_text(dir + "/" + p.basename + ".bst");
    EXPECT_NE(bst.find(p.reached), std::string::npos) << bst;
    EXPECT_NE(read_text(dir + "/" + p.basename + ".sys").find("           not freed:      0\n"),
              std::string::npos);
}

TEST_P(Problem, ContinuesFromACheckpointInTheMiddleByteForByte) {
    const problem &p = GetParam();
    const std::string dir = make_run_dir("problem-restart");
    ASSERT_EQ(run_problem(p, dir, with(p.long_run, {"checkpoint.interval=4"})).status, 0);
    const std::string base = dir + "/" + p.basename;
    const std::vector<std::string> full = lines_of(read_text(base + ".stt"));
    ASSERT_GT(full.size(), 5u) << "the run should outlast its first checkpoint";

    const run_result r = run_problem_from(
        p, dir, {"-q", "-c", "gp000004.ckp", "-p", "output.basename=continued"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> continued = lines_of(read_text(dir + "/continued.stt"));
    ASSERT_EQ(continued.size(), full.size() - 5);
    for (size_t i = 0; i < continued.size(); ++i)
        EXPECT_EQ(continued[i], full[i + 5]) << "generation " << i + 5;
    EXPECT_EQ(read_text(dir + "/continued.bst"), read_text(base + ".bst"));
    const std::string his = read_text(base + ".his");
    const std::string continued_his = read_text(dir + "/continued.his");
    ASSERT_FALSE(continued_his.empty());
    EXPECT_EQ(his.substr(his.size() - continued_his.size()), continued_his);
    EXPECT_NE(read_text(dir + "/continued.sys").find("           not freed:      0\n"),
              std::string::npos);
}

// Whatever an application keeps in its own section, the statistics section ends the file: a
// checkpoint followed by another one, or by another's tail (two runs writing one temporary
// file made such files), is refused.
TEST_P(Problem, RefusesACheckpointWithDataAfterItsLastSection) {
    const problem &p = GetParam();
    const std::string dir = make_run_dir("problem-spliced");
    ASSERT_EQ(run_problem(p, dir, with(p.long_run, {"checkpoint.interval=4"})).status, 0);
    const std::string four = read_text(dir + "/gp000004.ckp"), eight = read_text(dir + "/gp000008.ckp");
    const std::string tail = eight.substr(eight.find("section: application\n"));
    for (const std::string &spliced : {four + eight, four + tail, four + "\n" + tail}) {
        write_text(dir + "/spliced.ckp", spliced);
        const run_result r =
            run_problem_from(p, dir, {"-q", "-c", "spliced.ckp", "-p", "output.basename=s"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("data after the statistics section."), std::string::npos) << r.err;
    }
}

TEST_P(Problem, EvaluatesOnSeveralThreadsWithTheFilesOfOne) {
    const problem &p = GetParam();
    const std::string one = make_run_dir("problem-one"), many = make_run_dir("problem-many");
    const std::vector<std::string> settings =
        with(p.long_run, {"checkpoint.interval=3", "checkpoint.filename=run%d.ckp"});
    ASSERT_EQ(run_problem(p, one, with(settings, {"eval.threads=1"})).status, 0);
    const run_result r = run_problem(p, many, with(settings, {"eval.threads=4"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string base = std::string("/") + p.basename;
    EXPECT_EQ(read_text(many + base + ".sys").find("WARNING"), std::string::npos);
    for (const std::string &file : {base + ".sys", base + ".gen", base + ".prg", base + ".stt",
                                   base + ".bst", base + ".his", std::string("/run3.ckp"),
                                   std::string("/run6.ckp")})
        EXPECT_EQ(comparable_file(one + file), comparable_file(many + file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Classic, Problem, ::testing::ValuesIn(problems),
                         [](const ::testing::TestParamInfo<problem> &info) {
                             return std::string(info.param.name);
                         });

// Bad settings of a problem's own parameters: exit 1 with the message in .sys.
struct refusal {
    const char *program;
    const char *params;
    const char *basename;
    std::vector<std::string> settings;
    const char *message;
};


// clang-format off
const std::vector<refusal> refusals = {
    {"ravex-multiplexer", "multiplexer.params", "multiplexer", {"app.bits=7"},  "\"app.bits\" must be 3, 6, 11 or 20."},
    {"ravex-multiplexer", "multiplexer.params", "multiplexer", {"app.bits=6x"}, "\"app.bits\" must be 3, 6, 11 or 20."},
    {"ravex-multiplexer", "multiplexer.params", "multiplexer", {"app.bits=abc"}, "\"app.bits\" must be 3, 6, 11 or 20."},
    {"ravex-multiplexer", "multiplexer.params", "multiplexer", {"app.bits=4294967302"}, "\"app.bits\" must be 3, 6, 11 or 20."},
    {"ravex-parity",      "parity.params",      "parity",      {"app.bits=1"},  "\"app.bits\" must be a whole number from 2 to 20."},
    {"ravex-parity",      "parity.params",      "parity",      {"app.bits=21"}, "\"app.bits\" must be a whole number from 2 to 20."},
    {"ravex-parity",      "parity.params",      "parity",      {"app.bits=5.0"}, "\"app.bits\" must be a whole number from 2 to 20."},
    {"ravex-lawnmower",   "lawnmower.params",   "lawnmower",   {"app.width=0"},  "\"app.width\" must be a whole number from 1 to 64."},
    {"ravex-lawnmower",   "lawnmower.params",   "lawnmower",   {"app.height=65"}, "\"app.height\" must be a whole number from 1 to 64."},
    {"ravex-lawnmower",   "lawnmower.params",   "lawnmower",   {"app.max_moves=10 moves"}, "\"app.max_moves\" must be a whole number from 1 to 1000000."},
    {"ravex-lawnmower",   "lawnmower.params",   "lawnmower",   {"app.max_turns=-1"}, "\"app.max_turns\" must be a whole number from 1 to 1000000."},
};
// clang-format on

void PrintTo(const refusal &r, std::ostream *out) { *out << r.message; }

class ProblemRefuses : public ::testing::TestWithParam<refusal> {};

TEST_P(ProblemRefuses, ABadSettingWithItsMessage) {
    const refusal &bad = GetParam();
    const problem p = {"", bad.program, bad.params, bad.basename, {}, "", {}, ""};
    const std::string dir = make_run_dir("problem-refuse");
    const run_result r = run_problem(p, dir, bad.settings);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(read_text(dir + "/" + bad.basename + ".sys").find(bad.message), std::string::npos)
        << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Classic, ProblemRefuses, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal> &info) {
                             return std::string(info.param.program + 6) + "_" +
                                    std::to_string(info.index);
                         });

// A restart keeps the problem the checkpoint was written for, whatever -p says after -c.
TEST(ProblemRestart, RefusesAnotherSizeOfTheProblem) {
    const struct {
        const problem &p;
        const char *setting;
        const char *message;
    } cases[] = {
        {problems[0], "app.bits=11", "the checkpoint is of the 6-bit multiplexer; \"app.bits\" asks for 11."},
        {problems[2], "app.bits=11", "the checkpoint is of even-5-parity; \"app.bits\" asks for 11."},
        {problems[3], "app.max_turns=99",
         "the checkpoint is of the lawn 12x12, 225 moves, 225 turns; the parameters ask for "
         "12x12, 225 moves, 99 turns."},
    };
    for (const auto &c : cases) {
        const std::string dir = make_run_dir("problem-resize");
        ASSERT_EQ(run_problem(c.p, dir, with(c.p.long_run, {"checkpoint.interval=4"})).status, 0);
        const run_result r = run_problem_from(c.p, dir, {"-q", "-c", "gp000004.ckp", "-p",
                                                         c.setting, "-p",
                                                         "output.basename=other"});
        EXPECT_EQ(r.status, 1) << c.p.program;
        EXPECT_NE(read_text(dir + "/other.sys").find(c.message), std::string::npos)
            << r.out << r.err;
    }
}

// A checkpoint whose application section is broken is refused, naming the file and the line.
TEST(ProblemRestart, RefusesABrokenApplicationSection) {
    const struct {
        const problem &p;
        const char *section;  // in place of the application's lines
        const char *message;
    } cases[] = {
        {problems[0], "", "the multiplexer's section has no \"bits:\" line."},
        {problems[2], "bits: five\n", "the parity section has no \"bits:\" line."},
        {problems[3], "lawn: 12 12 225\n", "the lawnmower's section has no \"lawn:\" line."},
        {problems[3], "lawn: 12 0 225 225\n",
         "the lawnmower's section holds a lawn or a budget out of range."},
    };
    for (const auto &c : cases) {
        const std::string dir = make_run_dir("problem-section");
        ASSERT_EQ(run_problem(c.p, dir, with(c.p.long_run, {"checkpoint.interval=4"})).status, 0);
        std::string text = read_text(dir + "/gp000004.ckp");
        const std::string head = "section: application\n";
        const size_t begin = text.find(head) + head.size();
        const size_t end = text.find("section: statistics\n", begin);
        ASSERT_NE(end, std::string::npos);
        write_text(dir + "/broken.ckp", text.replace(begin, end - begin, c.section));
        const run_result r =
            run_problem_from(c.p, dir, {"-q", "-c", "broken.ckp", "-p", "output.basename=b"});
        EXPECT_EQ(r.status, 1) << c.p.program;
        EXPECT_NE(r.err.find("error reading \"broken.ckp\" at line"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The text of a report from the line after `from` up to the text `to`.
std::string between(const std::string &text, const std::string &from, const std::string &to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return "";
    const size_t begin = start + from.size();
    return text.substr(begin, text.find(to, begin) - begin);
}

// A problem whose programs hold constants: a short run whose best program is not perfect, the
// names of its trees as .bst prints them, the first of the application's own lines there and a
// character of every printed constant.
struct seeding {
    const problem &p;
    std::vector<std::string> settings;
    std::vector<std::string> trees;
    const char *report_line;
    char constant;
};

void PrintTo(const seeding &s, std::ostream *out) { *out << s.p.name; }

// clang-format off
const std::vector<seeding> seedings = {
    {problems[3], {"app.width=12", "app.height=12", "pop_size=100", "max_generations=3"}, {"MAIN", "ADF0", "ADF1"}, "squares mowed", '<'},
};
// clang-format on

class ProblemSeeding : public ::testing::TestWithParam<seeding> {};

// The best program of a run, copied from .bst into one tree file per tree, seeds a new run:
// its first report shows the same program with the same fitness, constants and all.
TEST_P(ProblemSeeding, TheBestProgramSeedsANewRunWithItsConstants) {
    const seeding &s = GetParam();
    const std::string dir = make_run_dir("problem-seed");
    ASSERT_EQ(run_problem(s.p, dir, s.settings).status, 0);
    const std::string best =
        between(read_text(dir + "/" + s.p.basename + ".bst"), "-- #1 --\n", s.report_line);
    ASSERT_EQ(best.find("standardized fitness: 0.0000"), std::string::npos)
        << "an imperfect program tells more";
    std::vector<std::string> settings = with(
        s.settings, {"output.basename=seeded", "init.method=load", "pop_size=1",
                     "max_generations=1"});
    for (size_t t = 0; t < s.trees.size(); ++t) {
        const std::string until = t + 1 < s.trees.size() ? s.trees[t + 1] + ":\n" : "\n\n";
        std::string tree = between(best + "\n", s.trees[t] + ":\n", until);
        ASSERT_FALSE(tree.empty()) << s.trees[t] << " in\n" << best;
        // A tree that is a lone terminal is printed bare; a tree file wants it in parentheses.
        if (tree.find('(') == std::string::npos) tree = "(" + tree + ")";
        const std::string file = "tree" + std::to_string(t) + ".txt";
        write_text(dir + "/" + file, tree);
        settings.push_back("tree-replace[" + std::to_string(t) + "]=" + file);
    }
    ASSERT_NE(best.find(s.constant), std::string::npos)
        << "the best program should hold constants:\n" << best;

    const run_result r = run_problem(s.p, dir, settings);
    ASSERT_EQ(r.status, 0) << r.err;
    // The history's first report (generation 0) holds the application's lines only in .bst.
    EXPECT_EQ(between(read_text(dir + "/seeded.his"), "-- #1 --\n", "=== "), best);
}

INSTANTIATE_TEST_SUITE_P(Classic, ProblemSeeding, ::testing::ValuesIn(seedings),
                         [](const ::testing::TestParamInfo<seeding> &info) {
                             return std::string(info.param.p.name);
                         });

}  // namespace
