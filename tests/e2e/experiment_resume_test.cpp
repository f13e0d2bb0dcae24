// "ravex-runs resume": an experiment interrupted part way (runs stopped after a checkpoint, the
// driver stopped with a run going and one never started) is finished, and then gives the
// summary of the same experiment run without interruption, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "experiment_helpers.h"

namespace {

namespace fs = std::filesystem;
using experiment_test::ravex_runs;
using experiment_test::run_in;

const std::string hard_params = with_ant_breeding(
    "app.trail = santafe.trl\n"
    "app.maxtime = 400\n"
    "pop_size = 1000\n"
    "max_generations = 30\n"
    "init.method = half_and_half\n"
    "init.depth = 2-6\n");

// ravex, stopped once a checkpoint is in place while the file "cutting" exists: seed 2
// by a SIGTERM to the run (which ends its generation first), seed 3 killed outright (SIGKILL,
// perhaps while its checkpoint is put in place), seed 5 by a SIGINT to the driver, which passes
// it on.
std::string cutting_ravex() {
    return std::string("#!/bin/sh\n"
                       "folder=''; seed=''\n"
                       "for word in \"$@\"; do\n"
                       "  case \"$word\" in\n"
                       "    output.basename=*) folder=$(dirname \"${word#output.basename=}\") ;;\n"
                       "    random_seed=*) seed=${word#random_seed=} ;;\n"
                       "  esac\n"
                       "done\n"
                       "[ -e cutting ] || exec ") +
           RAVEX_BINARY + " \"$@\"\n" +
           "case \"$seed\" in\n"
           "  2) target=$$ signal=TERM ;;\n"
           "  3) target=$$ signal=KILL ;;\n"
           "  5) target=$PPID signal=INT ;;\n"
           "  *) exec " + RAVEX_BINARY + " \"$@\" ;;\n"
           "esac\n"
           // Any checkpoint will do: with one kept, a loaded machine may never show the first.
           // The watcher goes with the run, so that none outlives the test.
           "(while :; do\n"
           "   for f in \"$folder\"/gp*.ckp; do [ -e \"$f\" ] && break 2; done\n"
           "   kill -0 $$ 2>/dev/null || exit 0\n"
           "   sleep 0.001\n"
           " done; kill -$signal $target) &\n"
           "exec " + RAVEX_BINARY + " \"$@\"\n";
}

// The .sys text before the closing report (whose memory figures are the restart's own), with
// the times and the experiment's folder name masked.
std::string sys_before_statistics(const std::string &path, const std::string &folder) {
    std::string text = read_text(path);
    text = text.substr(0, text.find("\nSYSTEM STATISTICS"));
    text = std::regex_replace(text, std::regex(R"(\([^()]*wall\))"), "(T)");
    return std::regex_replace(text, std::regex(folder + "/"), "EXP/");
}

// In dir, hard.params and cut.sh, and the experiment of `runs` runs recorded and summarised as
// "whole"; `cut` is given the command that runs the same experiment as "cut" through cut.sh.
void run_whole_experiment(const std::string &dir, const char *runs, std::vector<std::string> *cut) {
    write_text(dir + "/hard.params", hard_params);
    experiment_test::write_script(dir + "/cut.sh", cutting_ravex());
    const std::vector<std::string> run = {"run", "-f", "hard.params", "-n", runs, "-j", "1",
                                          "--checkpoint-every", "2"};
    std::vector<std::string> whole = run;
    *cut = run;
    whole.insert(whole.end(), {"-o", "whole"});
    cut->insert(cut->end(), {"-o", "cut", "--ravex", "cut.sh"});
    ASSERT_EQ(ravex_runs(dir, whole).status, 0);
    ASSERT_EQ(ravex_runs(dir, {"summary", "whole"}).status, 0);
}

// The experiment `name` in dir summarises as "whole" does.
void expect_summaries_of_whole(const std::string &dir, const std::string &name) {
    for (const char *file : {"summary.csv", "effort.csv"})
        EXPECT_EQ(read_text(dir + "/" + name + "/" + file), read_text(dir + "/whole/" + file))
            << name << "/" << file;
}

TEST(ExperimentResume, AnInterruptedExperimentFinishesAsIfNeverInterrupted) {
    const std::string dir = make_run_dir("exp-resume");
    std::vector<std::string> cut;
    ASSERT_NO_FATAL_FAILURE(run_whole_experiment(dir, "6", &cut));

    write_text(dir + "/cutting", "");
    EXPECT_EQ(ravex_runs(dir, cut).status, 130);
    const auto rows = lines_of(read_text(dir + "/cut/runs.csv"));
    ASSERT_EQ(rows.size(), 7u);
    const char *const states[] = {"1,0,finished",   "2,143,interrupted", "3,137,failed",
                                  "4,0,finished",   "5,130,interrupted", "6,,unstarted"};
    for (int i = 0; i < 6; i++)
        EXPECT_NE(rows[i + 1].find(states[i]), std::string::npos) << rows[i + 1];
    // Interrupted runs are refused until resumed.
    EXPECT_EQ(ravex_runs(dir, {"summary", "cut"}).status, 1);

    fs::remove(dir + "/cutting");
    const run_result resumed = ravex_runs(dir, {"resume", "cut", "-j", "2"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(resumed.err, counts,
                                  std::regex("2 runs finished, 0 failed left alone, "
                                             "([0-9]) to continue, ([0-9]) to start")))
        << resumed.err;
    EXPECT_GE(std::stoi(counts[1]), 1) << resumed.err;
    EXPECT_EQ(std::stoi(counts[1]) + std::stoi(counts[2]), 4) << resumed.err;

    const run_result summary = ravex_runs(dir, {"summary", "cut"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    expect_summaries_of_whole(dir, "cut");
    // Every run's reports read as the uninterrupted run's; a restart's own files are kept.
    for (int i = 1; i <= 6; i++) {
        const std::string name = "/run-000" + std::to_string(i) + "/run";
        for (const char *suffix : {".stt", ".his", ".bst"})
            EXPECT_EQ(read_text(dir + "/cut" + name + suffix),
                      read_text(dir + "/whole" + name + suffix))
                << name << suffix;
        EXPECT_EQ(sys_before_statistics(dir + "/cut" + name + ".sys", "cut"),
                  sys_before_statistics(dir + "/whole" + name + ".sys", "whole"))
            << name;
        const std::string restart = dir + "/cut/run-000" + std::to_string(i) + "/resume-1";
        if (!fs::exists(restart)) continue;
        const auto own = lines_of(read_text(restart + "/run.stt"));
        ASSERT_FALSE(own.empty()) << restart;
        EXPECT_NE(own[0].substr(0, 2), "0 ") << "the restart's .stt starts after its checkpoint";
        EXPECT_TRUE(fs::exists(restart + "/before.stt")) << restart;
    }

    // Nothing is left to do a second time, and nothing changes.
    const std::string his = read_text(dir + "/cut/run-0002/run.his");
    const run_result again = ravex_runs(dir, {"resume", "cut"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("6 runs finished, 0 failed left alone, 0 to continue, 0 to start"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(read_text(dir + "/cut/run-0002/run.his"), his);
    // Two experiments of checkpoints are megabytes; kept only when something is to be looked at.
    if (!HasFailure()) fs::remove_all(dir);
}

// A resume whose driver was killed outright leaves a restart that was never joined: the next
// resume joins it first, and a restart that ran to its end has finished its run.
TEST(ExperimentResume, JoinsARestartLeftOverByAKilledDriver) {
    const std::string dir = make_run_dir("exp-resume-left");
    std::vector<std::string> cut;
    ASSERT_NO_FATAL_FAILURE(run_whole_experiment(dir, "2", &cut));
    write_text(dir + "/cutting", "");
    ASSERT_EQ(ravex_runs(dir, cut).status, 1);  // run 2 interrupted
    fs::remove(dir + "/cutting");

    // What the killed resume had begun: the restart's folder, its mark, the restart run to its
    // end, and nothing joined.
    int newest = -1;
    for (const auto &entry : fs::directory_iterator(dir + "/cut/run-0002")) {
        int generation = -1;
        if (std::sscanf(entry.path().filename().c_str(), "gp%d.ckp", &generation) == 1)
            newest = std::max(newest, generation);
    }
    ASSERT_GE(newest, 2);
    char checkpoint[64];
    std::snprintf(checkpoint, sizeof checkpoint, "cut/run-0002/gp%06d.ckp", newest);
    fs::create_directories(dir + "/cut/run-0002/resume-1");
    write_text(dir + "/cut/run-0002/resume-1/resumed-from", std::to_string(newest) + "\n");
    ASSERT_EQ(run_in(dir, {RAVEX_BINARY, "-q", "-c", checkpoint, "-p",
                           "output.basename=cut/run-0002/resume-1/run"})
                  .status,
              0);

    const run_result resumed = ravex_runs(dir, {"resume", "cut"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("2 runs finished, 0 failed left alone, 0 to continue, 0 to start"),
              std::string::npos)
        << resumed.err;
    EXPECT_TRUE(fs::exists(dir + "/cut/run-0002/resume-1/joined"));
    EXPECT_FALSE(fs::exists(dir + "/cut/run-0002/resume-2"));
    ASSERT_EQ(ravex_runs(dir, {"summary", "cut"}).status, 0);
    expect_summaries_of_whole(dir, "cut");
    for (const char *suffix : {".stt", ".his"})
        EXPECT_EQ(read_text(dir + "/cut/run-0002/run" + suffix),
                  read_text(dir + "/whole/run-0002/run" + suffix))
            << suffix;
    if (!HasFailure()) fs::remove_all(dir);
}

// An experiment whose commands were printed for another engine has no runs.csv: resume judges
// each run by its files, leaves the finished ones and starts the rest.
TEST(ExperimentResume, FinishesAnExperimentWhoseCommandsWerePrinted) {
    const std::string dir = make_run_dir("exp-resume-printed");
    write_text(dir + "/hard.params", hard_params);
    const std::vector<std::string> run = {"run", "-f", "hard.params", "-n", "3", "-j", "1",
                                          "--", "-p", "max_generations=12"};
    std::vector<std::string> whole = run, printed = run;
    whole.insert(whole.begin() + 1, {"-o", "whole"});
    printed.insert(printed.begin() + 1, {"-o", "printed", "--print-commands"});
    ASSERT_EQ(ravex_runs(dir, whole).status, 0);
    ASSERT_EQ(ravex_runs(dir, {"summary", "whole"}).status, 0);
    const run_result commands = ravex_runs(dir, printed);
    ASSERT_EQ(commands.status, 0) << commands.err;
    const auto lines = lines_of(commands.out);
    ASSERT_EQ(lines.size(), 3u);
    // The engine ran the first two lines only.
    for (int i = 0; i < 2; i++) ASSERT_EQ(run_in(dir, {"/bin/sh", "-c", lines[i]}).status, 0);

    const run_result resumed = ravex_runs(dir, {"resume", "printed"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("2 runs finished, 0 failed left alone, 0 to continue, 1 to start"),
              std::string::npos)
        << resumed.err;
    ASSERT_EQ(ravex_runs(dir, {"summary", "printed"}).status, 0);
    expect_summaries_of_whole(dir, "printed");
    if (!HasFailure()) fs::remove_all(dir);
}

// Runs that failed with a FATAL error would fail again: they are left alone and named.
TEST(ExperimentResume, LeavesRunsThatFailedWithAFatalError) {
    const std::string dir = make_run_dir("exp-resume-failed");
    write_text(dir + "/gone.params", std::string(hard_params) + "app.trail = gone.trl\n");
    EXPECT_EQ(ravex_runs(dir, {"run", "-f", "gone.params", "-n", "2", "-o", "exp", "--no-check"})
                  .status,
              1);
    const std::string before = read_text(dir + "/exp/runs.csv");
    const run_result resumed = ravex_runs(dir, {"resume", "exp"});
    EXPECT_EQ(resumed.status, 1);
    EXPECT_NE(resumed.err.find("exp/run-0001 (seed 1) left alone: it failed (status 1): "
                               "FATAL ERROR: can't open \"gone.trl\"."),
              std::string::npos)
        << resumed.err;
    EXPECT_NE(resumed.err.find("0 runs finished, 2 failed left alone, 0 to continue, 0 to start"),
              std::string::npos)
        << resumed.err;
    EXPECT_EQ(read_text(dir + "/exp/runs.csv"), before);
}

// An experiment another driver is working on (its experiment.txt locked) is neither resumed nor
// replaced by "run --force".
TEST(ExperimentResume, LeavesAnExperimentAnotherDriverHolds) {
    const std::string dir = make_run_dir("exp-resume-held");
    write_text(dir + "/gone.params", std::string(hard_params) + "app.trail = gone.trl\n");
    ASSERT_EQ(ravex_runs(dir, {"run", "-f", "gone.params", "-n", "1", "-o", "exp", "--no-check"})
                  .status,
              1);
    const int held = open((dir + "/exp/experiment.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"resume", "exp"},
        {"run", "-f", "gone.params", "-n", "1", "-o", "exp", "--no-check", "--force"}};
    for (const auto &command : commands) {
        const run_result r = ravex_runs(dir, command);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_NE(r.err.find("\"exp\" is in use by another ravex-runs"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::exists(dir + "/exp/run-0001/run.sys"));
    close(held);
    EXPECT_EQ(ravex_runs(dir, {"resume", "exp"}).status, 1);  // the failed run is left alone
}

TEST(ExperimentResume, RefusesWhatIsNotAnExperimentOrACommandLineItCannotRead) {
    const std::string dir = make_run_dir("exp-resume-bad");
    fs::create_directories(dir + "/plain");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"resume"}, 2, "no experiment folder given"},
        {{"resume", "plain", "-j", "0"}, 2, "-j wants a number"},
        {{"resume", "plain", "extra"}, 2, "unknown argument \"extra\""},
        {{"resume", "plain"}, 1, "holds no experiment.txt"},
        {{"resume", "nowhere"}, 1, "holds no experiment.txt"},
    };
    for (const auto &c : cases) {
        const run_result r = ravex_runs(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir + "/plain"));
}

}  // namespace
