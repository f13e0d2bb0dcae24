// ravex-regression (regression/), the application docs/extending.md walks through: a second
// application on the same kernel, with two trees, an eval function, argument terminals, a lazy function, a
// boolean type and ephemeral constants. It must solve its problem, stop itself, give back its
// memory, continue exactly from a checkpoint and obey the app.use_ switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_REGRESSION_BINARY
#define RAVEX_REGRESSION_BINARY "ravex-regression"
#endif
#ifndef RAVEX_REGRESSION_PARAMS
#define RAVEX_REGRESSION_PARAMS "examples/regression.params"
#endif

namespace {

run_result run_example(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RAVEX_REGRESSION_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(dir, argv, dir + "/");
}

std::vector<std::string> base_args() {
    return {"-q", "-f", source_path(RAVEX_REGRESSION_PARAMS)};
}

TEST(ExampleApp, SolvesTheRegressionAndStopsItself) {
    const std::string dir = make_run_dir("example-solve");
    const run_result r = run_example(dir, base_args());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string bst = read_text(dir + "/regression.bst");
    EXPECT_NE(bst.find("cases right: 11/11"), std::string::npos) << bst;
    EXPECT_NE(bst.find("standardized fitness: 0.0000"), std::string::npos);
    EXPECT_NE(bst.find("\nMAIN:\n"), std::string::npos) << "both trees are printed by name";
    EXPECT_NE(bst.find("\nADF:\n"), std::string::npos);
    // The application's termination test ends the run before max_generations (30).
    const std::vector<std::string> stt = lines_of(read_text(dir + "/regression.stt"));
    ASSERT_FALSE(stt.empty());
    EXPECT_LT(stt.size(), 31u);
    const std::string sys = read_text(dir + "/regression.sys");
    EXPECT_NE(sys.find("user termination criterion met."), std::string::npos);
    EXPECT_NE(sys.find("    tree 0 uses function set 0.\n    tree 1 uses function set 1.\n"),
              std::string::npos);
    EXPECT_NE(sys.find("           not freed:      0\n"), std::string::npos) << sys;
    EXPECT_NE(sys.find("------- ephemeral random constants -------"), std::string::npos);
}

TEST(ExampleApp, ContinuesExactlyFromACheckpoint) {
    const std::string dir = make_run_dir("example-restart");
    std::vector<std::string> whole = base_args();
    whole.insert(whole.end(), {"-p", "checkpoint.interval=4"});
    ASSERT_EQ(run_example(dir, whole).status, 0);
    const std::vector<std::string> full = lines_of(read_text(dir + "/regression.stt"));
    ASSERT_GT(full.size(), 5u) << "the run should outlast its first checkpoint";
    const std::string full_bst = read_text(dir + "/regression.bst");

    const run_result r =
        run_example(dir, {"-q", "-c", "gp000004.ckp", "-p", "output.basename=continued"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> continued = lines_of(read_text(dir + "/continued.stt"));
    ASSERT_EQ(continued.size(), full.size() - 5);
    for (size_t i = 0; i < continued.size(); ++i)
        EXPECT_EQ(continued[i], full[i + 5]) << "generation " << i + 5;
    EXPECT_EQ(read_text(dir + "/continued.bst"), full_bst);
    // The application's own section travelled with the checkpoint.
    EXPECT_NE(read_text(dir + "/gp000004.ckp").find("section: application\ncases: -5 5\n"),
              std::string::npos);
}

TEST(ExampleApp, SwitchesOffTheSubroutineCall) {
    const std::string dir = make_run_dir("example-use");
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"-p", "app.use_adf=0", "-p", "max_generations=2"});
    ASSERT_EQ(run_example(dir, args).status, 0);
    const std::string sys = read_text(dir + "/regression.sys");
    EXPECT_NE(sys.find("    set 0: adf removed.\n"), std::string::npos) << sys;
    EXPECT_EQ(read_text(dir + "/regression.bst").find("(adf"), std::string::npos);
}

// Its trees call another tree, and every file is that of the run on one thread.
TEST(ExampleApp, EvaluatesOnSeveralThreadsWithTheFilesOfOne) {
    const std::string one = make_run_dir("example-one"), many = make_run_dir("example-many");
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"-p", "checkpoint.interval=3", "-p", "checkpoint.filename=run%d.ckp"});
    std::vector<std::string> threaded = args;
    args.insert(args.end(), {"-p", "eval.threads=1"});
    threaded.insert(threaded.end(), {"-p", "eval.threads=4"});
    ASSERT_EQ(run_example(one, args).status, 0);
    const run_result r = run_example(many, threaded);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(many + "/regression.sys").find("WARNING"), std::string::npos);
    for (const char *file : {"/regression.sys", "/regression.gen", "/regression.prg",
                             "/regression.stt", "/regression.bst", "/regression.his",
                             "/run3.ckp", "/run6.ckp"})
        EXPECT_EQ(comparable_file(one + file), comparable_file(many + file)) << file;
}

// The text of a report from the line after `from` up to the line that starts with `to`.
std::string between(const std::string &text, const std::string &from, const std::string &to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return "";
    const size_t begin = start + from.size();
    return text.substr(begin, text.find(to, begin) - begin);
}

// The best program of a run, copied from .bst into one tree file per tree, seeds a new run: its
// first report shows the same program with the same fitness, constants and all.
TEST(ExampleApp, BestProgramSeedsANewRunWithItsConstants) {
    const std::string dir = make_run_dir("example-seed");
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"-p", "max_generations=3"});
    ASSERT_EQ(run_example(dir, args).status, 0);
    const std::string best = between(read_text(dir + "/regression.bst"), "-- #1 --\n", "cases right");
    const std::string main_tree = between(best, "MAIN:\n", "ADF:");
    const std::string adf_tree = between(best, "ADF:\n", "cases right");
    ASSERT_NE(main_tree.find_first_of("0123456789"), std::string::npos)
        << "the best program should hold constants:\n" << best;
    ASSERT_EQ(best.find("standardized fitness: 0.0000"), std::string::npos)
        << "an imperfect program tells more";
    // A tree that is a lone terminal is printed bare; a tree file wants it in parentheses.
    const auto as_tree_file = [](const std::string &tree) {
        return tree.find('(') == std::string::npos ? "(" + tree + ")" : tree;
    };
    write_text(dir + "/main.tree", as_tree_file(main_tree));
    write_text(dir + "/adf.tree", as_tree_file(adf_tree));

    const run_result r = run_example(
        dir, {"-q", "-f", source_path(RAVEX_REGRESSION_PARAMS), "-p",
              "output.basename=seeded", "-p", "init.method=load", "-p", "tree-replace[0]=main.tree",
              "-p", "tree-replace[1]=adf.tree", "-p", "pop_size=1", "-p", "max_generations=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The history's first report (generation 0) holds the application's line only in .bst.
    const std::string first = between(read_text(dir + "/seeded.his"), "-- #1 --\n", "=== ");
    EXPECT_EQ(first, best);
}

TEST(ExampleApp, RefusesAnEmptyRangeOfCases) {
    const std::string dir = make_run_dir("example-range");
    std::vector<std::string> args = base_args();
    args.insert(args.end(), {"-p", "app.low=3", "-p", "app.high=2"});
    const run_result r = run_example(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(read_text(dir + "/regression.sys").find("\"app.high\" must be at least \"app.low\"."),
              std::string::npos);
}

}  // namespace
