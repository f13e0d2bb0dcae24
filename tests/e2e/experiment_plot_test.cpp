// ravex-plot on recorded runs and on a real run by its basename: every picture is a real PNG
// and SVG (its words kept as text), the best run's tree and path are the ones in its report,
// the fitness is drawn as standardized fitness and the path's cells are told apart. Skipped
// when python3-matplotlib or graphviz is missing (tools/install-plot-deps installs them).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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

    // The left panel: standardized fitness, the two bands hatched apart, the legends beside.
    const std::string fitness = read_text(dir + "/plots/fitness.svg");
    for (const char *label : {"standardized fitness, 1/adjusted - 1 (lower is better)",
                              "best of generation: lowest to highest run",
                              "mean of generation (harmonic): lowest to highest run",
                              "best of run: lowest to highest run"})
        EXPECT_NE(fitness.find(label), std::string::npos) << label;
    EXPECT_EQ(fitness.find("higher is better"), std::string::npos);
    EXPECT_EQ(count_of(fitness, "<pattern "), 2) << "two hatchings, one per band";
    // Run 1 ate all 11 pieces; without its .prg the path cannot tell eaten food from empty
    // cells, and says so; its ten cells stay drawn.
    const std::string path = read_text(dir + "/plots/best-path.svg");
    for (const char *label : {"food left (0)", "ant's path (10)", "start", "ant at the end",
                              "no trail (.prg) to tell eaten food apart"})
        EXPECT_NE(path.find(label), std::string::npos) << label;
}

// The count a legend label of the path picture shows, or -1 without the label.
int legend_count(const std::string &svg, const std::string &label) {
    std::smatch found;
    if (!std::regex_search(svg, found, std::regex(label + " \\(([0-9]+)\\)"))) return -1;
    return std::stoi(found[1]);
}

TEST_F(ExperimentPlot, RunByItsBasenameTellsEatenFoodFromCrossedCells) {
    const std::string dir = make_run_dir("plot-basename");
    run_result result = run_ravex(
        dir, {"-q", "-f", source_path("examples/experiment-quick.params"), "-p",
              "app.trail=" + source_path("examples/santafe.trl"), "-p", "output.basename=ant",
              "-p", "pop_size=50", "-p", "max_generations=2", "-p", "random_seed=3"});
    ASSERT_EQ(result.status, 0) << result.err;
    result = plot(dir, {"ant"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char *stem : {"fitness", "tree", "path"}) expect_pictures(dir + "/ant-plots", stem);

    // The legend's counts are those of the report: food eaten as consumed, food left as the
    // grid's '#', every other visited cell crossed without food.
    const std::string bst = read_text(dir + "/ant.bst");
    std::smatch consumed;
    ASSERT_TRUE(std::regex_search(bst, consumed, std::regex("food consumed: ([0-9]+)/89")));
    const std::string grid = bst.substr(bst.rfind("path:"));
    int food_left = 0, visited = 0;
    for (const char c : grid) {
        food_left += c == '#';
        visited += c == 'x' || c == 'E' || c == 'N' || c == 'W' || c == 'S';
    }
    const std::string path = read_text(dir + "/ant-plots/path.svg");
    EXPECT_EQ(legend_count(path, "food eaten"), std::stoi(consumed[1]));
    EXPECT_EQ(legend_count(path, "food left"), food_left);
    EXPECT_EQ(legend_count(path, "crossed, no food"), visited - std::stoi(consumed[1]));
    EXPECT_EQ(food_left + std::stoi(consumed[1]), 89);
    EXPECT_NE(path.find("start"), std::string::npos);

    // A run's pictures follow -o too; a name that is neither a folder nor a basename is refused.
    result = plot(dir, {"ant", "-o", "elsewhere"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(dir + "/elsewhere/path.svg"));
    result = plot(dir, {"an"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\"an\" is neither a folder nor the basename of a run"),
              std::string::npos)
        << result.err;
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

    // A folder whose name starts with "-" is a folder to ravex-runs and dot too.
    fs::copy(dir + "/run-0003", dir + "/-run", fs::copy_options::recursive);
    const run_result dashed = plot(dir, {"--", "-run"});
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    for (const char *stem : {"fitness", "tree", "path"}) expect_pictures(dir + "/-run/plots", stem);
}

TEST_F(ExperimentPlot, RefusesWhatItCannotRead) {
    const std::string dir = copy_fixture("tiny", "exp-plot-bad");
    run_result result = plot(dir, {"nowhere"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ravex-plot: \"nowhere\" is neither a folder nor the basename"),
              std::string::npos)
        << result.err;
    // The figures come through "ravex-runs csv", whose reasons reach the user.
    const std::string stt = read_text(dir + "/run-0003/run.stt");
    write_text(dir + "/run-0003/run.stt", "0 0 0.1\n");
    result = plot(dir, {"."});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("run.stt line 1: expected 20 numbers, found 3"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("\"ravex-runs csv\" could not read"), std::string::npos)
        << result.err;
    write_text(dir + "/run-0003/run.stt", stt);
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
