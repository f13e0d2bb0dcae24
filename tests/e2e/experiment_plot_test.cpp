// ravex-plot on recorded runs: every picture is a real PNG and SVG, the best run's tree and
// path are the ones in its report. Skipped when python3-matplotlib or graphviz is missing
// (tools/install-plot-deps installs them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "experiment_helpers.h"

namespace {

namespace fs = std::filesystem;
using experiment_test::copy_fixture;
using experiment_test::run_in;

std::string missing_tools() {
    std::string missing;
    if (run_in("/", {"/usr/bin/python3", "-c", "import matplotlib"}).status != 0)
        missing += " python3-matplotlib";
    if (run_in("/", {"/bin/sh", "-c", "command -v dot"}).status != 0) missing += " graphviz";
    return missing;
}

class ExperimentPlot : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = missing_tools();
        if (!missing.empty())
            GTEST_SKIP() << "missing:" << missing << "; run tools/install-plot-deps";
    }
};

run_result plot(const std::string &dir, std::vector<std::string> args) {
    args.insert(args.begin(), RAVEX_PLOT_SCRIPT);
    return run_in(dir, args);
}

// A PNG by its eight-byte signature and its closing IEND chunk; an SVG by its root element.
void expect_pictures(const std::string &outdir, const std::string &stem) {
    const std::string png = read_text(outdir + "/" + stem + ".png");
    ASSERT_GT(png.size(), 100u) << stem;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << stem;
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << stem;
    const std::string svg = read_text(outdir + "/" + stem + ".svg");
    ASSERT_GT(svg.size(), 100u) << stem;
    EXPECT_NE(svg.find("<svg"), std::string::npos) << stem;
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << stem;
}

TEST_F(ExperimentPlot, ExperimentFolderGivesEveryPicture) {
    const std::string dir = copy_fixture("tiny", "exp-plot");
    const run_result result = plot(dir, {"."});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char *stem : {"fitness", "success", "best-tree", "best-path"})
        expect_pictures(dir + "/plots", stem);
    // The success picture needs the summary; it was made on the way.
    EXPECT_TRUE(fs::exists(dir + "/effort.csv"));
    // Run 1 is the best: standardized fitness 0 first, at generation 2. Its tree is drawn.
    const std::string dot = read_text(dir + "/plots/best-tree.dot");
    EXPECT_NE(dot.find("best run run-0001: standardized fitness 0, hits 11"), std::string::npos)
        << dot;
    for (const char *label : {"\"if\"", "\"food-ahead\"", "\"progn2\"", "\"left\"", "\"TREE\""})
        EXPECT_NE(dot.find(label), std::string::npos) << label;
    EXPECT_EQ(dot.find("progn3"), std::string::npos);
}

TEST_F(ExperimentPlot, RunFolderGivesItsOwnPictures) {
    const std::string dir = copy_fixture("tiny", "exp-plot-run");
    const run_result result = plot(dir, {"run-0003", "-o", "pictures"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char *stem : {"fitness", "tree", "path"}) expect_pictures(dir + "/pictures", stem);
    EXPECT_FALSE(fs::exists(dir + "/pictures/success.png"));
    // Nested calls keep their order: progn2 under progn3 under if.
    const std::string dot = read_text(dir + "/pictures/tree.dot");
    const size_t progn3 = dot.find("[label=\"progn3\""), progn2 = dot.find("[label=\"progn2\"");
    ASSERT_NE(progn3, std::string::npos);
    ASSERT_NE(progn2, std::string::npos);
    EXPECT_LT(progn3, progn2);
}

TEST_F(ExperimentPlot, RefusesWhatItCannotRead) {
    const std::string dir = copy_fixture("tiny", "exp-plot-bad");
    run_result result = plot(dir, {"nowhere"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ravex-plot: \"nowhere\" is not a folder"), std::string::npos)
        << result.err;
    std::string bst = read_text(dir + "/run-0002/run.bst");
    const size_t tree = bst.find(" (progn2 left move))");
    ASSERT_NE(tree, std::string::npos);
    bst.replace(tree, 20, " (progn2 left move");
    write_text(dir + "/run-0002/run.bst", bst);
    result = plot(dir, {"run-0002"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the tree TREE can't be read: a '(' is not closed"),
              std::string::npos)
        << result.err;
}

}  // namespace
