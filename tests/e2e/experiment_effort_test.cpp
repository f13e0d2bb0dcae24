// Computational effort against tables worked by hand, and the small readers the driver and the
// summary rest on: parameter files as a run sees them, shell words, the history reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_binary.h"
#include "runs.h"

namespace {

// R(z) = ceil(ln(0.01) / ln(1 - P)) for z = 0.99, worked by hand:
//   P = 0.1: 4.60517 / 0.10536 = 43.71 -> 44      P = 0.5: 6.64 -> 7
//   P = 0.9 and 99 of 100: exactly 2 and 1 in arithmetic, not rounded up by floating point.
TEST(ExperimentEffort, RunsRequiredByHand) {
    // Successes out of runs give P. With 3 of 10, 4.60517 / 0.35667 = 12.91 becomes 13. With 1 of
    // 4 the quotient is 16.008 and must still go up to 17, so the rounding may forgive only a tiny
    // error. No success at all has no finite answer and is reported as -1; P = 1 would need the
    // logarithm of 0 and is simply 1 run.
    struct {
        int successes, runs;
        int64_t expected;
    } const rows[] = {
        {0, 10, -1},  {1, 10, 44}, {3, 10, 13}, {5, 10, 7},   {8, 10, 3},
        {9, 10, 2},   {10, 10, 1}, {99, 100, 1}, {1, 4, 17},  {1, 1, 1},
        {0, 1, -1},   {1, 3, 12},
    };
    for (const auto &row : rows)
        EXPECT_EQ(runs_required(row.successes, row.runs, 0.99), row.expected)
            << row.successes << " of " << row.runs;
}

// M = 500, 10 runs; successes by generation 0..7: 0 0 1 3 5 5 9 10.
//   I = 500 (i + 1) R: -, -, 500*3*44, 500*4*13, 500*5*7, 500*6*7, 500*7*2, 500*8*1
TEST(ExperimentEffort, TableAndMinimumByHand) {
    // The successes are cumulative and the position in the list is the generation. The other
    // arguments are the 10 runs, the population M and z.
    const std::vector<effort_row> rows =
        effort_table({0, 0, 1, 3, 5, 5, 9, 10}, 10, 500, 0.99);
    // Generation 4 costs 500 * 5 * 7 = 17500. Generation 5 has the same five successes, so R stays
    // 7 while one more generation is paid for: 21000. Before the first success both columns hold
    // -1, which must never be taken for a small effort.
    const int64_t effort[] = {-1, -1, 66000, 26000, 17500, 21000, 7000, 4000};
    const int64_t required[] = {-1, -1, 44, 13, 7, 7, 2, 1};
    ASSERT_EQ(rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].generation, static_cast<int>(i));
        EXPECT_EQ(rows[i].runs_required, required[i]) << "generation " << i;
        EXPECT_EQ(rows[i].effort, effort[i]) << "generation " << i;
    }
    // 3 of 10 runs had succeeded by generation 3.
    EXPECT_DOUBLE_EQ(rows[3].p_success, 0.3);
    // The least effort is 4000 in the last row. The -1 of the first two rows is lower as a number,
    // so the search has to skip them.
    EXPECT_EQ(minimum_effort_row(rows), 7);
}

TEST(ExperimentEffort, EarliestOfEqualMinimaAndNoneWithoutSuccess) {
    // 2 runs, M = 10: one success at generation 1 gives 10*2*7 = 140; generation 3, both
    // successful: 10*4*1 = 40; generation 4: 50.
    std::vector<int> successes = {0, 1, 1, 2, 2};
    // At generation 1, P = 1/2 needs 7 runs of 2 generations with 10 individuals: 140. From
    // generation 3 on P = 1, one run is enough, and each later generation only adds cost.
    std::vector<effort_row> rows = effort_table(successes, 2, 10, 0.99);
    EXPECT_EQ(rows[1].effort, 140);
    EXPECT_EQ(rows[3].effort, 40);
    EXPECT_EQ(minimum_effort_row(rows), 3);
    // Equal least efforts: the earlier generation is reported.
    rows[4].effort = 40;
    EXPECT_EQ(minimum_effort_row(rows), 3);
    // Without a success in any generation there is no row to report and the result is -1, so it
    // has to be tested before it is used as an index.
    EXPECT_EQ(minimum_effort_row(effort_table({0, 0, 0}, 5, 100, 0.99)), -1);
}

// Reads parameters through the same arguments a run would get. Files and options are worked
// through from left to right, which is why most cases differ only in their order.
TEST(ExperimentParameterFile, FollowsFilesOptionsAndDirectivesLikeARun) {
    const std::string dir = make_run_dir("exp-params");
    write_text(dir + "/a.params",
               "pop_size = 100   # the usual\n"
               "multiple.subpops = 2 ; islands\n"
               "%ifdef BIG\n"
               "pop_size = 1000\n"
               "%endif\n"
               "%ifndef BIG\n"
               "%define SMALL\n"
               "%endif\n"
               "note = one \\\n"
               "# a comment inside\n"
               "two\n");
    // Sets pop_size only when SMALL is defined, which the first file does as long as BIG is not.
    // Read after the first file, it turns 100 into 7.
    write_text(dir + "/b.params", "%ifdef SMALL\npop_size = 7\n%endif\n");
    std::string problem;
    const std::string a = dir + "/a.params", b = dir + "/b.params";
    EXPECT_EQ(resolve_parameter({"-f", a}, "pop_size", &problem), "100");
    EXPECT_EQ(problem, "");
    // Both comment signs are cut off along with the blanks before them: "#" after pop_size, ";"
    // here.
    EXPECT_EQ(resolve_parameter({"-f", a}, "multiple.subpops", &problem), "2");
    // A backslash at the end of a line carries the value on and keeps the line break. The comment
    // line in between vanishes completely, and the blank before the backslash stays, hence "one ",
    // a line break and "two".
    EXPECT_EQ(resolve_parameter({"-f", a}, "note", &problem), "one \ntwo");
    // With BIG defined, the second pop_size in the file is read too and replaces the 100. The
    // symbol has to come before the file that asks for it, and may be joined to -d or stand alone.
    EXPECT_EQ(resolve_parameter({"-dBIG", "-f", a}, "pop_size", &problem), "1000");
    EXPECT_EQ(resolve_parameter({"-d", "BIG", "-f", a}, "pop_size", &problem), "1000");
    // The symbol defined in the first file is seen by the second.
    EXPECT_EQ(resolve_parameter({"-f", a, "-f", b}, "pop_size", &problem), "7");
    // The last word wins.
    EXPECT_EQ(resolve_parameter({"-f", a, "-p", "pop_size=55"}, "pop_size", &problem), "55");
    // The position decides and not the kind of option: a file named after -p overrides it.
    EXPECT_EQ(resolve_parameter({"-p", "pop_size=55", "-f", a}, "pop_size", &problem), "100");
    // A name that nobody sets gives an empty string, the same result as a setting with an empty
    // value.
    EXPECT_EQ(resolve_parameter({"-f", a}, "absent", &problem), "");
    // The returned value is left unused, because a file that cannot be opened is reported through
    // the problem text.
    resolve_parameter({"-f", dir + "/missing.params"}, "pop_size", &problem);
    EXPECT_NE(problem.find("can't open parameter file"), std::string::npos) << problem;
}

TEST(ExperimentShellWords, QuotesOnlyWhatTheShellWouldChange) {
    // Characters such as "=", "/", "." and "%" mean nothing to the shell in these words, so they
    // stay bare and the printed commands stay readable.
    EXPECT_EQ(shell_quote("random_seed=7"), "random_seed=7");
    EXPECT_EQ(shell_quote("exp/run-0001/gp%06d.ckp"), "exp/run-0001/gp%06d.ckp");
    // An empty argument needs its quotes, or the shell would drop it and the arguments after it
    // would move up.
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("a b"), "'a b'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote("$HOME;rm"), "'$HOME;rm'");
}

TEST(ExperimentHistoryReader, TakesTheTopIndividualOfEachReport) {
    const std::string dir = make_run_dir("exp-his");
    // The figures are chosen to tell the sources apart: in the first report the heading says 40
    // hits, the top individual 41 and the second one 40. The second report lacks the
    // subpopulation, nodes and depth lines, which the reader must not require.
    write_text(dir + "/two.his",
               "=== BEST-OF-RUN ===\n"
               "      current generation: 0\n"
               "              generation: 0\n"
               "           subpopulation: 2\n"
               "                   nodes: 3\n"
               "                   depth: 1\n"
               "                    hits: 40\n"
               "TOP 2 INDIVIDUALS (in order):\n\n"
               "\n\n-- #1 --\n"
               "                    hits: 41\n"
               "             raw fitness: 41.0000\n"
               "    standardized fitness: 48.0000\n"
               "        adjusted fitness: 0.0204\n"
               "TREE:\n (progn2 move move)\n"
               "\n\n-- #2 --\n"
               "                    hits: 40\n"
               "             raw fitness: 40.0000\n"
               "    standardized fitness: 49.0000\n"
               "        adjusted fitness: 0.0200\n"
               "TREE:\n move\n"
               "=== BEST-OF-RUN ===\n"
               "      current generation: 1\n"
               "              generation: 1\n"
               "                    hits: 89\n"
               "TOP 2 INDIVIDUALS (in order):\n\n"
               "\n\n-- #1 --\n"
               "                    hits: 89\n"
               "             raw fitness: 89.0000\n"
               "    standardized fitness: 0.0000\n"
               "        adjusted fitness: 1.0000\n"
               "TREE:\n move\n");
    std::vector<his_point> points;
    std::string problem;
    ASSERT_TRUE(read_his_file(dir + "/two.his", &points, &problem)) << problem;
    // One point for each report, although the file lists three individuals.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].generation, 0);
    // 41 comes from the "#1" block; 40 would mean that the heading or the second individual had
    // been read.
    EXPECT_EQ(points[0].hits, 41);
    EXPECT_EQ(points[0].std_fitness, 48.0);
    EXPECT_EQ(points[1].generation, 1);
    EXPECT_EQ(points[1].hits, 89);
    EXPECT_EQ(points[1].std_fitness, 0.0);
}

TEST(ExperimentHistoryReader, RefusesReportsWithoutTheirFigures) {
    const std::string dir = make_run_dir("exp-his-bad");
    struct {
        const char *text, *message;
    } const cases[] = {
        // output.detail below 20: no top individual in the report
        {"=== BEST-OF-RUN ===\n      current generation: 0\n              generation: 0\n"
         "                    hits: 3\n",
         "line 1: best-of-run report of generation 0 has no top individual"},
        {"=== BEST-OF-RUN ===\n      current generation: x\n", "bad generation number \"x\""},
        {"=== BEST-OF-RUN ===\n      current generation: 0\n-- #1 --\n     hits: 2\n"
         "    standardized fitness: lots\n",
         "line 5: bad standardized fitness \"lots\""},
        {"", "holds no best-of-run report"},
    };
    for (const auto &c : cases) {
        write_text(dir + "/bad.his", c.text);
        // Made anew for each case, so a message left from the case before cannot satisfy the
        // search.
        std::vector<his_point> points;
        std::string problem;
        EXPECT_FALSE(read_his_file(dir + "/bad.his", &points, &problem)) << c.text;
        EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
    }
}

TEST(ExperimentSttReader, WantsTwentyNumbersALine) {
    const std::string dir = make_run_dir("exp-stt-bad");
    // Twenty numbers, then a trailing blank and an empty line. Neither may count as a further
    // field or as a short record, so one line is expected.
    write_text(dir + "/ok.stt", "0 0 0.1 0.2 0.3 4 5 6 7 8 9 0.1 0.2 0.3 4 5 6 7 8 9 \n\n");
    std::vector<stt_line> lines;
    std::string problem;
    ASSERT_TRUE(read_stt_file(dir + "/ok.stt", &lines, &problem)) << problem;
    ASSERT_EQ(lines.size(), 1u);
    // Fields are kept as text, and the twentieth has index 19.
    EXPECT_EQ(lines[0].fields[19], "9");
    write_text(dir + "/short.stt", "0 0 0.1 0.2\n");
    EXPECT_FALSE(read_stt_file(dir + "/short.stt", &lines, &problem));
    EXPECT_NE(problem.find("line 1: expected 20 numbers, found 4"), std::string::npos) << problem;
    write_text(dir + "/word.stt", "0 0 0.1 0.2 0.3 4 5 6 7 8 9 0.1 0.2 nan? 4 5 6 7 8 9\n");
    EXPECT_FALSE(read_stt_file(dir + "/word.stt", &lines, &problem));
    // Columns are counted from 1 in the message: the bad word is the fourteenth field, index 13.
    // It is found although the line has the right number of fields.
    EXPECT_NE(problem.find("column 14 (run_fitness_worst)"), std::string::npos) << problem;
}

}  // namespace
