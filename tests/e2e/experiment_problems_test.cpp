// The experiment tools with every classic problem: ravex-runs runs, summarises and converts an
// experiment of each program beside ravex, and ravex-plot draws its fitness, success and best
// trees, leaving out the ant's path (the plot part skips while python3-matplotlib or graphviz is
// missing; tools/install-plot-deps installs them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "experiment_helpers.h"

#ifndef RAVEX_PROGRAM_DIR
// Lets the file compile when the build does not define the folder; the program path then becomes
// "./ravex-parity" and the like.
#define RAVEX_PROGRAM_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using experiment_test::ravex_runs;
using experiment_test::run_in;

// One row of the table below, and so one instance of the test: what to run, how to keep it short,
// and what its best-tree picture must and must not show.
struct problem {
    const char *name;
    const char *program;
    const char *params;                  // in examples/
    std::vector<std::string> settings;   // a short run
    std::vector<std::string> tree_names; // as the best-tree picture labels them
    const char *report_line;             // the start of a line of the application's own in .bst
};

// googletest finds this overload through the argument's type and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const problem &p, std::ostream *out) { *out << p.name; }

// clang-format off
const std::vector<problem> problems = {
    {"regression",  "ravex-regression",  "regression.params",  {"pop_size=100", "max_generations=3"}, {"MAIN", "ADF"}, "cases right"},
    {"symreg",      "ravex-symreg",      "symreg.params",      {"pop_size=100", "max_generations=3"}, {"TREE"},        "cases within"},
    {"multiplexer", "ravex-multiplexer", "multiplexer.params", {"pop_size=100", "max_generations=3"}, {"TREE"},        "cases right"},
    {"parity",      "ravex-parity",      "parity.params",      {"pop_size=100", "max_generations=3"}, {"MAIN", "ADF0", "ADF1"}, "cases right"},
    {"lawnmower",   "ravex-lawnmower",   "lawnmower.params",   {"app.width=12", "app.height=12", "pop_size=100", "max_generations=3"}, {"MAIN", "ADF0", "ADF1"}, "squares mowed"},
};
// clang-format on

bool plot_tools_present() {
    // The second probe runs only when the first succeeds; both have to exit with 0.
    return run_in("/", {"/usr/bin/python3", "-c", "import matplotlib"}).status == 0 &&
           run_in("/", {"/bin/sh", "-c", "command -v dot"}).status == 0;
}

class ProblemExperiment : public ::testing::TestWithParam<problem> {};

// Each stage reads what the one before left in exp, so a failed status check ends the test there.
TEST_P(ProblemExperiment, RunsSummarisesConvertsAndDrawsWithoutTheAntsPath) {
    const problem &p = GetParam();
    const std::string dir = make_run_dir("exp-problem");
    std::vector<std::string> args = {"run", "--ravex", std::string(RAVEX_PROGRAM_DIR) + "/" +
                                     p.program, "-f", source_path(std::string("examples/") +
                                     p.params), "-n", "3", "-j", "2", "-o", "exp", "--"};
    // Each setting becomes its own -p pair behind the "--", so lawnmower's four settings add eight
    // arguments.
    for (const std::string &s : p.settings) args.insert(args.end(), {"-p", s});
    run_result r = ravex_runs(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir + "/exp/experiment.txt").find(p.program), std::string::npos);

    r = ravex_runs(dir, {"summary", "exp", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // With max_generations=3 the generations are 0, 1, 2 and 3: four rows and the header make five
    // lines.
    EXPECT_EQ(lines_of(read_text(dir + "/exp/summary.csv")).size(), 1u + 4u)
        << "a header and generations 0 to 3";
    EXPECT_TRUE(fs::exists(dir + "/exp/effort.csv"));
    r = ravex_runs(dir, {"csv", "exp"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(read_text(dir + "/exp/run-0002/run.stt.csv")).size(), 1u + 4u);

    // The skip returns from the test, so it stands after the run, summary and csv checks: those
    // still count on a machine without the drawing tools.
    if (!plot_tools_present()) GTEST_SKIP() << "missing python3-matplotlib or graphviz";
    r = run_in(dir, {RAVEX_PLOT_SCRIPT, "exp"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *stem : {"fitness", "success", "best-tree"})
        for (const char *form : {".png", ".svg"})
            EXPECT_TRUE(fs::exists(dir + "/exp/plots/" + stem + form)) << stem << form;
    EXPECT_FALSE(fs::exists(dir + "/exp/plots/best-path.png"));
    const std::string dot = read_text(dir + "/exp/plots/best-tree.dot");
    // The quotes on both sides make the label exact: a tree labelled ADF0 would not pass for ADF.
    for (const std::string &tree : p.tree_names)
        EXPECT_NE(dot.find("label=\"" + tree + "\""), std::string::npos) << tree << "\n" << dot;
    // Shows first that the application's line really is in a report; otherwise its absence from
    // the picture in the next check would prove nothing.
    ASSERT_NE(read_text(dir + "/exp/run-0001/run.bst").find(p.report_line), std::string::npos);
    EXPECT_EQ(dot.find(p.report_line), std::string::npos) << "the report's own lines are no tree";

    // Given a single run's folder, the script puts the pictures inside that folder and names them
    // without "best-", hence tree.svg and path.svg here.
    r = run_in(dir, {RAVEX_PLOT_SCRIPT, "exp/run-0001"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir + "/exp/run-0001/plots/tree.svg"));
    EXPECT_FALSE(fs::exists(dir + "/exp/run-0001/plots/path.svg"));
}

INSTANTIATE_TEST_SUITE_P(Classic, ProblemExperiment, ::testing::ValuesIn(problems),
                         [](const ::testing::TestParamInfo<problem> &info) {
                             // The name becomes the last part of the test's full name, as in
                             // Classic/ProblemExperiment.<test>/parity, so each row needs a unique
                             // one made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
