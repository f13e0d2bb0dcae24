// "ravex-runs" when runs go wrong: failures named with the reason the run gave, launching
// stopped when the first runs all fail alike, runs missing from an experiment, and a SIGINT or
// SIGTERM passed on to every run with the states kept in runs.csv.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "experiment_helpers.h"

namespace {

namespace fs = std::filesystem;
using experiment_test::lines_of;
using experiment_test::ravex_runs;
using experiment_test::run_in;

// Stand-ins for ravex, each behind experiment_test::stand_in_arguments.

// Fails as ravex does on a trail it can't open; seeds listed in FINE end well.
const char failing_body[] =
    "case \" $FINE \" in *\" $seed \"*) printf 'SYSTEM STATISTICS\\n' > \"$base.sys\"; exit 0;; esac\n"
    "printf 'building function set(s):\\nFATAL ERROR: can'\\''t open \"gone.trl\".\\n' > \"$base.sys\"\n"
    "echo 'exiting due to fatal error.' >&2\n"
    "exit 1\n";

// Runs until a SIGINT or SIGTERM, then ends as ravex does after one.
const char waiting_body[] =
    "trap 'echo stopped > \"$base.stopped\"; exit 130' INT TERM\n"
    "echo started > \"$base.started\"\n"
    "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
    "exit 0\n";

std::string make_fake(const std::string &dir, const std::string &name, const char *body) {
    const std::string path = dir + "/" + name;
    experiment_test::write_script(path, experiment_test::stand_in_arguments + body);
    return path;
}

std::string make_place(const std::string &tag) {
    const std::string dir = make_run_dir(tag);
    write_text(dir + "/quick.params", "pop_size = 30\n");
    return dir;
}

bool has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}

TEST(ExperimentFailures, FirstRunsFailingAlikeStopTheLaunching) {
    const std::string dir = make_place("exp-fail-alike");
    const std::string fake = make_fake(dir, "fake-ravex", failing_body);
    const run_result result = ravex_runs(
        dir, {"run", "-f", "quick.params", "-n", "10", "-j", "1", "-o", "exp", "--ravex", fake});
    EXPECT_EQ(result.status, 1);
    const std::string reason = "failed (status 1): FATAL ERROR: can't open \"gone.trl\".";
    EXPECT_TRUE(has(result.err, "exp/run-0001 (seed 1) " + reason)) << result.err;
    EXPECT_TRUE(has(result.err, "the first runs all " + reason + "; 7 runs were left unstarted"))
        << result.err;
    EXPECT_FALSE(fs::exists(dir + "/exp/run-0004"));
    const auto rows = lines_of(read_text(dir + "/exp/runs.csv"));
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0], "run,folder,seed,exit_status,state");
    EXPECT_EQ(rows[3], "3,exp/run-0003,3,1,failed");
    EXPECT_EQ(rows[4], "4,exp/run-0004,4,,unstarted");

    // The summary gives the same reason instead of "not finished", and names the runs that
    // never started.
    const run_result summary = ravex_runs(dir, {"summary", "exp"});
    EXPECT_EQ(summary.status, 1);
    EXPECT_TRUE(has(summary.err, "exp/run-0002: " + reason)) << summary.err;
    EXPECT_TRUE(has(summary.err, "exp/run-0010: missing (experiment.txt records 10 runs)"))
        << summary.err;
    EXPECT_TRUE(has(summary.err, "10 of 10 runs can't be read; no summary written"))
        << summary.err;
    EXPECT_FALSE(fs::exists(dir + "/exp/summary.csv"));
}

TEST(ExperimentFailures, DifferentReasonsOrASuccessKeepTheLaunching) {
    const std::string dir = make_place("exp-fail-mixed");
    const std::string fake = make_fake(dir, "fake-ravex", failing_body);
    // Seed 2 succeeds: the failures are not the experiment's fault, every run is tried.
    const run_result result =
        run_in(dir, {"/usr/bin/env", "FINE=2", RAVEX_RUNS_BINARY, "run", "-f", "quick.params",
                     "-n", "6", "-j", "1", "-o", "exp", "--ravex", fake});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(has(result.err, "5 of 6 runs failed")) << result.err;
    EXPECT_FALSE(has(result.err, "left unstarted")) << result.err;
    EXPECT_TRUE(fs::exists(dir + "/exp/run-0006/run.sys"));
}

TEST(ExperimentFailures, SummaryExplainsRunsItCannotUse) {
    const std::string dir = make_place("exp-fail-summary");
    const std::string fake = make_fake(dir, "fake-ravex", failing_body);
    ASSERT_EQ(run_in(dir, {"/usr/bin/env", "FINE=1 2 3", RAVEX_RUNS_BINARY, "run", "-f",
                           "quick.params", "-n", "3", "-o", "exp", "--ravex", fake})
                  .status,
              0);
    // A run that ended well at a low output.detail: its .sys lacks the closing report.
    write_text(dir + "/exp/run-0001/run.sys", "=== generation 0.\n");
    fs::remove_all(dir + "/exp/run-0003");
    const run_result summary = ravex_runs(dir, {"summary", "exp"});
    EXPECT_EQ(summary.status, 1);
    EXPECT_TRUE(has(summary.err, "exp/run-0001: the run ended with status 0, but "
                                 "exp/run-0001/run.sys has no SYSTEM STATISTICS: that report "
                                 "needs output.detail of 30 or more"))
        << summary.err;
    EXPECT_TRUE(has(summary.err, "exp/run-0003: missing (experiment.txt records 3 runs)"))
        << summary.err;
}

// Starts the driver, waits until `runs` runs have started, signals the driver alone and
// returns its exit status (-1 when it did not exit normally).
int interrupt_driver(const std::string &dir, const std::string &fake, const int signal_number,
                     const int runs) {
    const pid_t driver = fork();
    if (driver == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int err = open("driver.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        const std::string jobs = std::to_string(runs);
        execl(RAVEX_RUNS_BINARY, RAVEX_RUNS_BINARY, "run", "-f", "quick.params", "-n", "5", "-j",
              jobs.c_str(), "-o", "exp", "--ravex", fake.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int wait = 0; wait < 400; wait++) {
        int started = 0;
        for (int i = 1; i <= runs; i++)
            started += fs::exists(dir + "/exp/run-000" + std::to_string(i) + "/run.started");
        if (started == runs) break;
        usleep(50000);
    }
    kill(driver, signal_number);
    int status = 0;
    waitpid(driver, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs whose commands were printed leave no runs.csv; a run written below the detail level of
// the closing report is refused with that reason, read from the experiment's parameters.
TEST(ExperimentFailures, SummaryNamesTheDetailLevelOfPrintedRuns) {
    const std::string dir = make_run_dir("exp-low-detail");
    write_text(dir + "/low.params", "app.trail = santafe.trl\npop_size = 50\nmax_generations = 2\n"
                                    "breed_phases = 1\nbreed[1].operator = crossover, "
                                    "select=(tournament, size=7)\nbreed[1].rate = 1\n");
    const run_result printed = ravex_runs(dir, {"run", "-f", "low.params", "-n", "1", "-o", "exp",
                                                "--print-commands", "--", "-p", "output.detail=20"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(run_in(dir, {"/bin/sh", "-c", printed.out}).status, 0);
    const run_result summary = ravex_runs(dir, {"summary", "exp"});
    EXPECT_EQ(summary.status, 1);
    EXPECT_TRUE(has(summary.err, "exp/run-0001: exp/run-0001/run.sys has no SYSTEM STATISTICS: "
                                 "the experiment's output.detail is 20, and that report needs "
                                 "output.detail of 30 or more"))
        << summary.err;
}

TEST(ExperimentFailures, ASignalToTheDriverReachesEveryRunAndKeepsTheStates) {
    struct {
        const char *signal_name;
        int signal_number, status;
    } const cases[] = {{"TERM", SIGTERM, 143}, {"INT", SIGINT, 130}};
    for (const auto &c : cases) {
        const std::string dir = make_place(std::string("exp-interrupt-") + c.signal_name);
        const std::string fake = make_fake(dir, "fake-ravex", waiting_body);
        EXPECT_EQ(interrupt_driver(dir, fake, c.signal_number, 2), c.status) << c.signal_name;
        const std::string err = read_text(dir + "/driver.err");
        EXPECT_TRUE(has(err, std::string("interrupted by SIG") + c.signal_name +
                                 ": 2 runs interrupted, 3 not started; continue with: "
                                 "ravex-runs resume exp"))
            << err;
        // Both running runs were told and had ended when the driver exited.
        for (const char *run : {"run-0001", "run-0002"})
            EXPECT_TRUE(fs::exists(dir + "/exp/" + run + "/run.stopped")) << run;
        const auto rows = lines_of(read_text(dir + "/exp/runs.csv"));
        ASSERT_EQ(rows.size(), 6u) << c.signal_name;
        EXPECT_EQ(rows[1], "1,exp/run-0001,1,130,interrupted");
        EXPECT_EQ(rows[5], "5,exp/run-0005,5,,unstarted");
    }
}

}  // namespace
