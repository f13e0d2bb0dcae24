// "ravex-runs summary" and "ravex-runs csv" on recorded runs (tests/fixtures/experiments):
// tiny/ holds four runs of generations 0..3 with M = 10, the fourth ending after generation 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "experiment_helpers.h"

namespace {

using experiment_test::copy_fixture;
using experiment_test::lines_of;
using experiment_test::ravex_runs;

// Worked by hand from the recorded reports. Best-of-run standardized fitness by generation:
//   run 1: 5 3 0 0   run 2: 7 7 4 2   run 3: 6 2 2 0   run 4: 8 1 (kept for 2 and 3)
// hits: run 1: 6 8 11 11, run 2: 4 4 7 9, run 3: 5 9 9 11, run 4: 3 10.
// Successes 0 0 1 2 of 4; R = ceil(ln 0.01 / ln 0.75) = 17, ceil(ln 0.01 / ln 0.5) = 7;
// I = 10 * 3 * 17 = 510 and 10 * 4 * 7 = 280. The .stt columns are averaged over the runs that
// have the generation: run 4 has none for 2 and 3.
const char expected_summary[] =
    "generation,runs,best_hits_mean,best_hits_max,best_std_fitness_mean,best_std_fitness_min,"
    "successes,p_success,effort,stt_runs,stt_gen_fitness_mean,stt_gen_fitness_best\n"
    "0,4,4.5000,6,6.5000,5.0000,0,0.000000,inf,4,0.045000,0.136425\n"
    "1,4,7.7500,10,3.2500,1.0000,0,0.000000,inf,4,0.082500,0.302075\n"
    "2,4,9.2500,11,1.7500,0.0000,1,0.250000,510,3,0.116667,0.511100\n"
    "3,4,10.2500,11,0.7500,0.0000,2,0.500000,280,3,0.186667,0.777767\n";

// The last column marks the row with the least effort: 280 at generation 3 is below 510 at
// generation 2. A generation without a success has no finite R, because ln(1 - 0) is 0, so both
// runs_required and effort are written as inf.
const char expected_effort[] =
    "generation,successes,runs,p_success,runs_required,effort,minimum\n"
    "0,0,4,0.000000,inf,inf,0\n"
    "1,0,4,0.000000,inf,inf,0\n"
    "2,1,4,0.250000,17,510,0\n"
    "3,2,4,0.500000,7,280,1\n";

// Both files are compared as whole text, so a change to the column order, the number of decimals
// or the way inf is written breaks this test just as a wrong figure does.
TEST(ExperimentSummary, RecordedRunsGiveTheHandWorkedTable) {
    const std::string dir = copy_fixture("tiny", "exp-summary");
    const run_result result = ravex_runs(dir, {"summary", "."});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_text(dir + "/summary.csv"), expected_summary);
    EXPECT_EQ(read_text(dir + "/effort.csv"), expected_effort);
    // The printed report must agree with the files: the minimum it names is the row marked 1 in
    // effort.csv.
    EXPECT_NE(result.out.find("4 runs, M = 10, z = 0.99"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("minimum effort: 280 individuals at generation 3 (P = 0.5000, "
                              "R = 7)"),
              std::string::npos)
        << result.out;
    // With the four recorded runs present and readable there is nothing to warn about, even though
    // run 4 ended early.
    EXPECT_EQ(result.err, "");
}

// Without experiment.txt the reports can still be read, but the effort is a count of individuals
// and needs M. The summary then fails instead of assuming a population, and --pop-size supplies
// the figure.
TEST(ExperimentSummary, PopulationFromTheOptionWhenNotRecorded) {
    const std::string dir = copy_fixture("tiny", "exp-summary-m");
    std::filesystem::remove(dir + "/experiment.txt");
    run_result result = ravex_runs(dir, {"summary", "."});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the population size is not known"), std::string::npos)
        << result.err;
    // Checked before the second call, which writes effort.csv into this same folder.
    EXPECT_FALSE(std::filesystem::exists(dir + "/effort.csv"));
    result = ravex_runs(dir, {"summary", ".", "--pop-size", "20", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // A header and generations 0 to 3 make five lines, so lines[3] is generation 2. With M = 20
    // the effort doubles, to 20 * 3 * 17 = 1020 and 20 * 4 * 7 = 560, while R stays 17 and 7.
    const auto lines = lines_of(read_text(dir + "/effort.csv"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "2,1,4,0.250000,17,1020,0");
    EXPECT_EQ(lines[4], "3,2,4,0.500000,7,560,1");
}

// Runs 1 and 3 are the two that reach standardized fitness 0. Taking them away leaves run 2, which
// gets no lower than 2, and run 4, which stops at 1, so no generation has a success.
TEST(ExperimentSummary, NoSuccessLeavesTheEffortUndefined) {
    const std::string dir = copy_fixture("tiny", "exp-summary-none");
    std::filesystem::remove_all(dir + "/run-0001");
    std::filesystem::remove_all(dir + "/run-0003");
    // The runs left out are named, and without --partial nothing is summarised.
    EXPECT_EQ(ravex_runs(dir, {"summary", "."}).status, 1);
    const run_result result = ravex_runs(dir, {"summary", ".", "--partial"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The gap is noticed because experiment.txt still records 4 runs.
    EXPECT_NE(result.err.find("./run-0003: missing (experiment.txt records 4 runs); left out"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("no run succeeded: the effort is not defined."), std::string::npos)
        << result.out;
    const auto lines = lines_of(read_text(dir + "/effort.csv"));
    ASSERT_EQ(lines.size(), 5u);
    // Run 4 has no generation 3 of its own, yet it counts among the 2 runs here, since its last
    // best is carried forward. With the effort at inf the row is not marked as the minimum.
    EXPECT_EQ(lines[4], "3,0,2,0.000000,inf,inf,0");
}

// Each case spoils one file of one run: a .sys cut down to a single line, a .his that begins at
// generation 1, and a .stt row with 5 numbers in place of 20. One bad run is enough to stop the
// summary of the experiment.
TEST(ExperimentSummary, RefusesUnfinishedOrUnreadableRuns) {
    struct {
        const char *file, *text, *message;
    } const cases[] = {
        {"run-0002/run.sys", "initialization:\n", "run-0002: the run has not finished"},
        {"run-0003/run.his", "=== BEST-OF-RUN ===\n      current generation: 1\n-- #1 --\n"
                             "      hits: 1\n    standardized fitness: 3.0000\n",
         "does not start at generation 0"},
        {"run-0004/run.stt", "0 0 1 2 3\n", "run.stt line 1: expected 20 numbers"},
    };
    for (const auto &c : cases) {
        // A new copy for each case keeps the other three runs readable, which the count "1 of 4"
        // below depends on.
        const std::string dir = copy_fixture("tiny", "exp-summary-bad");
        write_text(dir + "/" + c.file, c.text);
        const run_result result = ravex_runs(dir, {"summary", "."});
        EXPECT_EQ(result.status, 1) << c.file;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("1 of 4 runs can't be read; no summary written"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/summary.csv"));
    }
    // An absent report is told apart from a spoiled one: the message says that there is no such
    // file, not that its text is wrong.
    const std::string dir = copy_fixture("tiny", "exp-summary-missing");
    std::filesystem::remove(dir + "/run-0001/run.his");
    const run_result result = ravex_runs(dir, {"summary", "."});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("run-0001: no .his file"), std::string::npos) << result.err;
}

// Status 2 stands for a command line that can't be used, status 1 for a valid command that finds
// nothing to work on. The folder has no runs in any case, so "--bogus" giving 2 and not 1 shows
// that the arguments are judged before the folder is.
TEST(ExperimentSummary, BadCommandLines) {
    const std::string dir = make_run_dir("exp-summary-usage");
    struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } const cases[] = {
        {{"summary"}, 2, "no experiment folder given"},
        {{"summary", ".", "--pop-size", "0"}, 2, "--pop-size wants a positive number"},
        {{"summary", ".", "--pop-size"}, 2, "\"--pop-size\" needs a value"},
        {{"summary", ".", "--bogus"}, 2, "unknown argument \"--bogus\""},
        {{"summary", "."}, 1, "holds no run-* folders"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
    };
    for (const auto &c : cases) {
        const run_result result = ravex_runs(dir, c.args);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(ExperimentCsv, NamesTheTwentyColumnsAndKeepsTheNumbersAsPrinted) {
    const std::string dir = copy_fixture("islands", "exp-csv");
    const run_result result = ravex_runs(dir, {"csv", "run.stt", "-o", "islands.csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = lines_of(read_text(dir + "/islands.csv"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "generation,subpop,gen_fitness_mean,gen_fitness_best,gen_fitness_worst,"
              "gen_nodes_mean,gen_depth_mean,gen_nodes_best,gen_depth_best,gen_nodes_worst,"
              "gen_depth_worst,run_fitness_mean,run_fitness_best,run_fitness_worst,"
              "run_nodes_mean,run_depth_mean,run_nodes_best,run_depth_best,run_nodes_worst,"
              "run_depth_worst");
    // Generation 0 is all that the run has seen so far, so the nine run columns repeat the nine
    // gen columns.
    EXPECT_EQ(lines[2], "0,2,0.0130,0.0222,0.0111,11.000,2.900,7,3,1,0,0.0130,0.0222,0.0111,"
                        "11.000,2.900,7,3,1,0");
    // By generation 1 they part: the run's mean fitness is 0.0135 against 0.0146 for the
    // generation, because it also takes in generation 0, while the best, 0.0345, is the same in
    // both.
    EXPECT_EQ(lines[6], "1,0,0.0146,0.0345,0.0111,13.625,3.400,21,5,3,1,0.0135,0.0345,0.0111,"
                        "12.688,3.200,21,5,1,0");
}

TEST(ExperimentCsv, EveryRunOfAnExperimentAndRefusals) {
    const std::string dir = copy_fixture("tiny", "exp-csv-all");
    run_result result = ravex_runs(dir, {"csv", "."});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char *run : {"run-0001", "run-0002", "run-0003", "run-0004"}) {
        const auto lines = lines_of(read_text(dir + "/" + run + "/run.stt.csv"));
        const auto stt = lines_of(read_text(dir + "/" + run + "/run.stt"));
        // One header line is added and no row is dropped, which must also hold for the shorter run
        // 4.
        ASSERT_EQ(lines.size(), stt.size() + 1) << run;
    }
    // One output name can't serve four runs. This counts as a misuse of the command line (2),
    // unlike the unreadable or absent .stt files below (1).
    result = ravex_runs(dir, {"csv", ".", "-o", "all.csv"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("-o names one file, but \".\" holds 4 runs"), std::string::npos)
        << result.err;
    write_text(dir + "/run-0002/run.stt", "0 0 0.1\n");
    result = ravex_runs(dir, {"csv", "run-0002"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("run.stt line 1: expected 20 numbers, found 3"), std::string::npos)
        << result.err;
    result = ravex_runs(dir, {"csv", "nowhere.stt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("can't open \"nowhere.stt\""), std::string::npos) << result.err;
}

TEST(ExperimentCsv, BestOfRunFiguresOfTheHistory) {
    const std::string dir = copy_fixture("tiny", "exp-csv-his");
    // The top individual of each report, as the summary reads it; to the standard output.
    run_result result = ravex_runs(dir, {"csv", "run-0001", "--his", "-o", "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    // These are the figures of run 1 in the hand-worked table: hits 6 8 11 11 and standardized
    // fitness 5 3 0 0.
    EXPECT_EQ(result.out, "generation,hits,standardized_fitness\n0,6,5\n1,8,3\n2,11,0\n3,11,0\n");
    // Here the path names the file itself, and without -o the output goes to run.his.csv beside
    // it. Only recorded generations are listed; the last best is not carried forward as it is in
    // the summary.
    result = ravex_runs(dir, {"csv", "--his", "run-0004/run.his"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(read_text(dir + "/run-0004/run.his.csv")).size(), 1u + 2u)
        << "the fourth run ended after generation 1";

    // A history that can't be read leaves the named file as it was.
    write_text(dir + "/kept.csv", "mine\n");
    // The report gives its generation but no individual, so the fault shows only once reading is
    // under way. An output file emptied at the start would already have lost its text by then.
    write_text(dir + "/run-0002/run.his", "=== BEST-OF-RUN ===\n      current generation: 0\n");
    result = ravex_runs(dir, {"csv", "run-0002", "--his", "-o", "kept.csv"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("has no top individual"), std::string::npos) << result.err;
    EXPECT_EQ(read_text(dir + "/kept.csv"), "mine\n");
    // The standard output counts as one file too, so it is refused for four runs just as a file
    // name is.
    result = ravex_runs(dir, {"csv", ".", "--his", "-o", "-"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("-o names one file, but \".\" holds 4 runs"), std::string::npos)
        << result.err;
}

}  // namespace
