// Whole runs of the ant on the Santa Fe trail: the report files, the checkpoint schedule, seeded
// populations from a tree file, and the loop's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run_binary.h"

namespace {

// The example's settings, with a small population and a few generations.
std::vector<std::string> small_run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-f", source_path("examples/santafe.params"),
                                     "-p", "app.trail=santafe.trl",
                                     "-p", "pop_size=60",
                                     "-p", "max_generations=5",
                                     "-q"};
    for (std::string &e : extra) {
        args.push_back("-p");
        args.push_back(e);
    }
    return args;
}

TEST(RunTest, SantaFeRunWritesEveryFileWithOneStatisticsLinePerGeneration) {
    const std::string dir = make_run_dir("run");
    const run_result r = run_ravex(dir, small_run({}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *ext : {".sys", ".gen", ".prg", ".stt", ".bst", ".his"})
        EXPECT_TRUE(file_exists(dir + "/santafe" + ext)) << ext;

    const std::vector<std::string> stt = lines_of(read_text(dir + "/santafe.stt"));
    ASSERT_EQ(stt.size(), 6u);
    for (int g = 0; g < 6; ++g) {
        const std::string &line = stt[g];
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), ' ') << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 20) << line;
        EXPECT_EQ(line.find("  "), std::string::npos) << line;
        EXPECT_EQ(line.rfind(std::to_string(g) + " 0 ", 0), 0u) << line;
    }

    const std::string sys = read_text(dir + "/santafe.sys");
    EXPECT_NE(sys.find("\n\nstarting evolution.\nno checkpointing will be done.\n"),
              std::string::npos);
    EXPECT_EQ(count_of(sys, "=== generation "), 6);
    EXPECT_EQ(count_of(sys, "    breeding complete."), 5);
    EXPECT_NE(sys.find("           not freed:      0\n"), std::string::npos);

    const std::string his = read_text(dir + "/santafe.his");
    EXPECT_EQ(count_of(his, "=== BEST-OF-RUN ===\n"), 6);
    EXPECT_NE(his.find("      current generation: 5\n"), std::string::npos);

    // The best-of-run file holds the last report and the replayed ant on its 32 rows.
    const std::string bst = read_text(dir + "/santafe.bst");
    EXPECT_EQ(count_of(bst, "=== BEST-OF-RUN ===\n"), 1);
    const size_t path = bst.find("BEST OF RUN INDIVIDUAL:\n   time taken: ");
    ASSERT_NE(path, std::string::npos);
    EXPECT_NE(bst.find("/400\nfood consumed: ", path), std::string::npos);
    EXPECT_NE(bst.find("/89\npath: \n", path), std::string::npos);
    const std::vector<std::string> grid = lines_of(bst.substr(bst.find("path: \n", path) + 7));
    ASSERT_EQ(grid.size(), 32u);
    for (const std::string &row : grid) {
        EXPECT_EQ(row.size(), 37u);
        EXPECT_EQ(row.find_first_not_of(".#xENWS", 5), std::string::npos) << row;
    }
    EXPECT_EQ(r.err, "");
}

TEST(RunTest, SameSeedGivesTheSameFiles) {
    const std::string a = make_run_dir("seed-a"), b = make_run_dir("seed-b");
    ASSERT_EQ(run_ravex(a, small_run({"random_seed=9"})).status, 0);
    ASSERT_EQ(run_ravex(b, small_run({"random_seed=9"})).status, 0);
    for (const char *ext : {".gen", ".prg", ".stt", ".bst", ".his"})
        EXPECT_EQ(read_text(a + "/santafe" + ext), read_text(b + "/santafe" + ext)) << ext;
}

TEST(RunTest, FullDetailWritesTheSizeAndFitnessBlocks) {
    const std::string dir = make_run_dir("detail");
    ASSERT_EQ(run_ravex(dir, small_run({"output.detail=90", "max_generations=1"})).status, 0);
    const std::string gen = read_text(dir + "/santafe.gen");
    EXPECT_EQ(gen.rfind("=== GENERATION 0 ===\n    total population:\n        generation:\n", 0), 0u);
    EXPECT_NE(gen.find("        run:    (120 trees)\n"), std::string::npos);
    const std::string prg = read_text(dir + "/santafe.prg");
    EXPECT_NE(prg.find("=== GENERATION 1 ===\n    total population:\n        generation stats:\n"),
              std::string::npos);
    EXPECT_NE(prg.find("        run stats:     (60 trees)\n"), std::string::npos);
}

TEST(RunTest, CheckpointsFollowTheirSchedule) {
    const std::string dir = make_run_dir("ckpt");
    const run_result r = run_ravex(
        dir, small_run({"pop_size=20", "max_generations=12", "checkpoint.interval=5"}));
    ASSERT_EQ(r.status, 0) << r.out;
    for (int g = 0; g <= 12; ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "/gp%06d.ckp", g);
        EXPECT_EQ(file_exists(dir + name), g == 5 || g == 10 || g == 12) << name;
    }
    EXPECT_NE(read_text(dir + "/santafe.sys")
                  .find("checkpointing will be done every 5 generations and after the last "
                        "generation.\n"),
              std::string::npos);
}

TEST(RunTest, IntervalZeroCheckpointsOnlyTheLastGenerationUnderItsPattern) {
    const std::string dir = make_run_dir("ckpt0");
    ASSERT_EQ(run_ravex(dir, small_run({"pop_size=20", "max_generations=3",
                                        "checkpoint.interval=0",
                                        "checkpoint.filename=run-%d.ckp"}))
                  .status,
              0);
    EXPECT_TRUE(file_exists(dir + "/run-3.ckp"));
    EXPECT_FALSE(file_exists(dir + "/run-2.ckp"));
    EXPECT_NE(read_text(dir + "/santafe.sys")
                  .find("checkpointing will be done only after the last generation.\n"),
              std::string::npos);
}

TEST(RunTest, StatisticsIntervalThinsOnlyTheStatisticsFile) {
    const std::string dir = make_run_dir("stt");
    ASSERT_EQ(run_ravex(dir, small_run({"max_generations=11", "output.stt_interval=5"})).status,
              0);
    const std::vector<std::string> stt = lines_of(read_text(dir + "/santafe.stt"));
    ASSERT_EQ(stt.size(), 3u);
    EXPECT_EQ(stt[1].rfind("5 0 ", 0), 0u);
    EXPECT_EQ(stt[2].rfind("10 0 ", 0), 0u);
    EXPECT_EQ(count_of(read_text(dir + "/santafe.his"), "=== BEST-OF-RUN ===\n"), 12);
}

TEST(RunTest, TreesLoadedFromAFileSeedTheRun) {
    const std::string dir = make_run_dir("load");
    write_text(dir + "/seed.trees",
               "(if food-ahead move (progn3 left (progn2 (if food-ahead move right)"
               " (progn2 right (progn2 left right))) (progn2 (if food-ahead move left) move)))\n");
    const run_result r = run_ravex(
        dir, small_run({"init.method=load", "tree-replace[0]=seed.trees", "init.ignore_limits=1",
                        "pop_size=10", "max_generations=1"}));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.err, "Just before get_function_by_name: "), 10 * 21);
    EXPECT_EQ(count_of(r.err, "after get_function_by_name: "), 10 * 21);
    EXPECT_EQ(count_of(r.err, "after get_function_by_name: 0.\n"), 0);
    // Every individual is the known follower: 80 food in 400 steps.
    const std::string bst = read_text(dir + "/santafe.bst");
    EXPECT_NE(bst.find("                    hits: 80\n"), std::string::npos);
    EXPECT_NE(bst.find("food consumed: 80/89\n"), std::string::npos);
    EXPECT_NE(read_text(dir + "/santafe.sys")
                  .find("    10 trees were generated to fill the population of 10 (10 trees).\n"),
              std::string::npos);
}

struct refusal {
    const char *setting;
    const char *message;
};

TEST(RunTest, LoopRefusesBadSettingsBeforeTheFirstGeneration) {
    const refusal cases[] = {
        {"max_generations=0", "FATAL ERROR: \"max_generations\" must be greater than zero.\n"},
        {"output.stt_interval=0",
         "FATAL ERROR: \"output.stt_interval\" must be greater than zero.\n"},
        {"output.bestn=61",
         "FATAL ERROR: subpopulation 1 holds 60 individuals, fewer than \"output.bestn\" (61).\n"},
        {"pop_size=0", "FATAL ERROR: \"pop_size\" must be at least 1 (it is \"0\").\n"},
    };
    for (const refusal &c : cases) {
        const std::string dir = make_run_dir("refuse");
        const run_result r = run_ravex(dir, small_run({c.setting}));
        EXPECT_EQ(r.status, 1) << c.setting;
        const std::string sys = read_text(dir + "/santafe.sys");
        EXPECT_NE(sys.find(c.message), std::string::npos) << c.setting << "\n" << sys;
        EXPECT_EQ(sys.find("starting evolution."), std::string::npos) << c.setting;
        EXPECT_NE(r.err.find("exiting due to fatal error.\n"), std::string::npos);
    }
}

}  // namespace
