// "ravex-runs run": the runs it starts, their folders, seeds and exit statuses, the printed
// command list, and its refusal to overwrite an earlier experiment. A small stand-in program
// records what each run was given; the last tests use the real ravex.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "experiment_helpers.h"

namespace {

namespace fs = std::filesystem;
using experiment_test::lines_of;
using experiment_test::ravex_runs;
using experiment_test::run_in;

// Stands in for ravex: writes its arguments, one per line, to BASENAME.args and a finished
// BASENAME.sys; the run with seed 13 fails the way ravex does.
const std::string fake_ravex =
    experiment_test::stand_in_arguments +
    "printf '%s\\n' \"$@\" > \"$base.args\"\n"
    "printf 'seed %s\\n\\nSYSTEM STATISTICS\\n' \"$seed\" > \"$base.sys\"\n"
    "echo \"started in $(pwd)\"\n"
    "if [ \"$seed\" = 13 ]; then echo 'FATAL ERROR: broken.' >&2; exit 1; fi\n"
    "exit 0\n";

struct workplace {
    std::string dir;    // the folder the driver is started in
    std::string fake;   // the stand-in ravex
};

workplace make_workplace(const std::string &tag) {
    workplace place;
    place.dir = make_run_dir(tag);
    place.fake = place.dir + "/fake-ravex";
    experiment_test::write_script(place.fake, fake_ravex);
    write_text(place.dir + "/quick.params", "pop_size = 30\nmultiple.subpops = 2\n");
    return place;
}

// Builds the whole argument list one run should receive, in order. For folder "exp/run-0001" and
// seed "7" it holds "output.basename=exp/run-0001/run" and "random_seed=7". Comparing full lists
// also catches an argument that is added, lost or moved.
std::vector<std::string> expected_args(const workplace &place, const std::string &folder,
                                       const std::string &seed,
                                       const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"-q", "-f", "quick.params"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::vector<std::string> own = {
        "-p", "output.basename=" + folder + "/run", "-p", "random_seed=" + seed,
        "-p", "checkpoint.filename=" + folder + "/gp%06d.ckp",
        // Checkpoints for a resume: about ten per run, the newest kept.
        "-p", "checkpoint.interval=1", "-p", "checkpoint.keep=1"};
    // The driver's own settings come after the extra ones. The last setting of a name counts, so
    // an extra -p cannot send a run's output elsewhere or change its seed.
    args.insert(args.end(), own.begin(), own.end());
    (void)place;
    return args;
}

TEST(ExperimentDriver, RunsEverySeedInItsOwnFolder) {
    const workplace place = make_workplace("exp-driver");
    // Three runs from seed 7 get the seeds 7, 8 and 9. With -j 2 they may overlap and finish in
    // any order, yet folders, seeds and records must still follow the run number. What stands
    // after "--" is handed on to every run.
    const run_result result =
        ravex_runs(place.dir, {"run", "-f", "quick.params", "-n", "3", "-s", "7", "-j", "2",
                               "-o", "exp", "--ravex", place.fake, "--", "-p",
                               "max_generations=2"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (int i = 1; i <= 3; i++) {
        const std::string folder = "exp/run-000" + std::to_string(i);
        // Run i has seed 6 + i, so run 1 has the starting seed 7 itself.
        EXPECT_EQ(lines_of(read_text(place.dir + "/" + folder + "/run.args")),
                  expected_args(place, folder, std::to_string(6 + i),
                                {"-p", "max_generations=2"}));
        // Started in the driver's folder, so relative paths of the parameter file hold.
        EXPECT_EQ(read_text(place.dir + "/" + folder + "/console.log"),
                  "started in " + place.dir + "\n");
    }
    // The whole file is compared, so the rows must be in run order and not in the order the runs
    // ended.
    EXPECT_EQ(read_text(place.dir + "/exp/runs.csv"),
              "run,folder,seed,exit_status,state\n1,exp/run-0001,7,0,finished\n"
              "2,exp/run-0002,8,0,finished\n3,exp/run-0003,9,0,finished\n");
    const std::string manifest = read_text(place.dir + "/exp/experiment.txt");
    // 30 individuals times 2 subpopulations: the manifest records the total and not pop_size
    // alone.
    EXPECT_NE(manifest.find("\npopulation = 60\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\nruns = 3\n"), std::string::npos) << manifest;
    // Progress goes to the error stream, and standard output stays empty. That stream is where
    // --print-commands puts its command list.
    EXPECT_NE(result.err.find("ravex-runs: 3 done, 0 running, 0 left\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(ExperimentDriver, FailsWhenAnyRunFails) {
    const workplace place = make_workplace("exp-driver-fail");
    const run_result result =
        ravex_runs(place.dir, {"run", "-f", "quick.params", "-n", "4", "-s", "11", "-o", "exp",
                               "--ravex", place.fake});
    EXPECT_EQ(result.status, 1);
    // The message carries all that is needed to follow up: folder, seed, status, the program's own
    // error line and the files to look in.
    EXPECT_NE(result.err.find("exp/run-0003 (seed 13) failed (status 1): FATAL ERROR: broken. "
                              "(see exp/run-0003/console.log and exp/run-0003/run.sys)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("1 of 4 runs failed"), std::string::npos) << result.err;
    // A failed run counts as done as well as failed, so "done" reaches 4 and nothing is left over.
    EXPECT_NE(result.err.find("4 done, 0 running, 0 left, 1 failed"), std::string::npos)
        << result.err;
    EXPECT_NE(read_text(place.dir + "/exp/run-0003/console.log").find("FATAL ERROR: broken."),
              std::string::npos);
    // The row keeps the real exit status next to the state, here 1 and "failed".
    EXPECT_NE(read_text(place.dir + "/exp/runs.csv").find("\n3,exp/run-0003,13,1,failed\n"),
              std::string::npos);
    // A missing program is a failed start, not a hang.
    const run_result missing =
        ravex_runs(place.dir, {"run", "-f", "quick.params", "-n", "1", "-o", "exp2", "--ravex",
                               place.dir + "/no-such-ravex"});
    EXPECT_EQ(missing.status, 1);
    // The new folder name "exp2" keeps the refusal to reuse "exp" from hiding the message about
    // the program.
    EXPECT_NE(missing.err.find("no ravex program at"), std::string::npos) << missing.err;
}

// Goes through three situations in order: a second start without --force, a forced one, and a
// forced one on a folder that belongs to someone else. Each step relies on what the earlier ones
// left on disk.
TEST(ExperimentDriver, NeverOverwritesAnEarlierExperimentUnlessForced) {
    const workplace place = make_workplace("exp-driver-force");
    const std::vector<std::string> five = {"run", "-f", "quick.params", "-n", "5", "-o", "exp",
                                           "--ravex", place.fake};
    ASSERT_EQ(ravex_runs(place.dir, five).status, 0);
    // A file that no run writes, placed in the experiment folder to show later that a forced start
    // removes runs and not everything.
    write_text(place.dir + "/exp/notes.txt", "mine\n");
    const std::string before = read_text(place.dir + "/exp/run-0002/run.args");

    run_result result = ravex_runs(place.dir, five);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\"exp\" already exists; choose a new folder, or give --force"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_text(place.dir + "/exp/run-0002/run.args"), before);

    // Forced: the old runs go, so a smaller experiment leaves no stale run-0004 behind; the
    // user's own files stay.
    result = ravex_runs(place.dir, {"run", "-f", "quick.params", "-n", "3", "-s", "100", "-o",
                                    "exp", "--force", "--ravex", place.fake});
    // Five runs are replaced by three, so run-0004 has no successor that would overwrite it; it is
    // gone only if the old runs are really removed.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(place.dir + "/exp/run-0004"));
    // Run 2 of an experiment starting at seed 100 has seed 101. The first experiment gave no such
    // seed argument, so finding it shows that this folder was written anew.
    EXPECT_NE(read_text(place.dir + "/exp/run-0002/run.args").find("random_seed=101"),
              std::string::npos);
    EXPECT_EQ(read_text(place.dir + "/exp/notes.txt"), "mine\n");

    // A folder that ravex-runs did not make is not touched even with --force.
    fs::create_directories(place.dir + "/other");
    // With this file the folder is neither empty nor marked by an experiment.txt, and the two
    // together are what the refusal names. --force alone is no permission to clear a folder.
    write_text(place.dir + "/other/data.txt", "keep\n");
    result = ravex_runs(place.dir, {"run", "-f", "quick.params", "-n", "1", "-o", "other",
                                    "--force", "--ravex", place.fake});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("is not empty and holds no experiment.txt; not touching it"),
              std::string::npos)
        << result.err;
    // The refusal must also leave nothing behind: no run folder appears among the foreign files.
    EXPECT_FALSE(fs::exists(place.dir + "/other/run-0001"));
}

TEST(ExperimentDriver, PrintedCommandsRunTheSameRunsThroughAShell) {
    const workplace place = make_workplace("exp-driver-print");
    // A folder name the shell must be kept from reading: blank, quote, dollar and percent.
    const std::string dir = "it's $HOME 100%";
    // The extra value "a b" has a blank, so it has to be quoted in the printed command as well.
    // Printing starts no run; the commands go to standard output, one line for each run.
    const run_result printed =
        ravex_runs(place.dir, {"run", "-f", "quick.params", "-n", "2", "-s", "5", "-o", dir,
                               "--print-commands", "--no-check", "--ravex", place.fake, "--",
                               "-p", "x=a b"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const auto commands = lines_of(printed.out);
    ASSERT_EQ(commands.size(), 2u);
    // A single quote inside a quoted word is written as '\'': close the quotes, give an escaped
    // quote, open them again. Only the checkpoint name doubles the percent sign of the folder,
    // because that setting is a pattern in which %06d stands for the generation; the base name
    // keeps "100%". The leading cd makes the relative paths hold from any starting folder, and
    // mkdir makes the run folder that the redirection at the end needs.
    EXPECT_EQ(commands[0],
              "cd " + place.dir + " && mkdir -p 'it'\\''s $HOME 100%/run-0001' && " +
                  place.fake +
                  " -q -f quick.params -p 'x=a b' -p 'output.basename=it'\\''s $HOME "
                  "100%/run-0001/run' -p random_seed=5 -p 'checkpoint.filename=it'\\''s $HOME "
                  "100%%/run-0001/gp%06d.ckp' -p checkpoint.interval=1 -p checkpoint.keep=1 > "
                  "'it'\\''s $HOME 100%/run-0001/console.log' 2>&1");
    // Only the folder and its record exist before the commands run.
    EXPECT_TRUE(fs::exists(place.dir + "/" + dir + "/experiment.txt"));
    // The run folders are left to the mkdir in each command, so a command that has not been run
    // leaves no empty folder that could pass for a run.
    EXPECT_FALSE(fs::exists(place.dir + "/" + dir + "/run-0001"));

    // Run from anywhere, as a Slurm task or a GNU parallel job would.
    for (size_t i = 0; i < commands.size(); i++) {
        // Starting in "/" proves the cd at the front of the command: without it "quick.params" and
        // the relative output folder would be looked for there.
        const run_result ran = run_in("/", {"/bin/sh", "-c", commands[i]});
        ASSERT_EQ(ran.status, 0) << commands[i] << "\n" << ran.err;
        // The second command, for instance, gives run-0002 and seed 5 + 1 = 6.
        const std::string folder = dir + "/run-000" + std::to_string(i + 1);
        std::vector<std::string> args = {"-q", "-f", "quick.params", "-p", "x=a b",
                                         "-p", "output.basename=" + folder + "/run",
                                         "-p", "random_seed=" + std::to_string(5 + i),
                                         "-p", "checkpoint.filename=it's $HOME 100%%/run-000" +
                                                   std::to_string(i + 1) + "/gp%06d.ckp",
                                         "-p", "checkpoint.interval=1", "-p", "checkpoint.keep=1"};
        // Here the shell has already taken its quoting away, so the program must see the plain
        // blank, quote and dollar sign. The doubled percent remains, since it is meant for the
        // checkpoint pattern and not for the shell.
        EXPECT_EQ(lines_of(read_text(place.dir + "/" + folder + "/run.args")), args);
    }
}

// Status 2 stands for a command line that is wrong in itself, status 1 for a proper one whose
// parameter file cannot be read.
TEST(ExperimentDriver, BadCommandLines) {
    const workplace place = make_workplace("exp-driver-usage");
    // A row may expect several messages from one call: a bare "run" must name all three missing
    // options and point to the help, not stop at the first. In the row with seed 2147483647 the
    // first run would still fit, but the second would need 2147483648, one more than a 32-bit int
    // holds.
    struct {
        std::vector<std::string> args;
        int status;
        std::vector<const char *> messages;
    } const cases[] = {
        {{"run"}, 2, {"no parameter file given (-f PARAMS)", "no number of runs given (-n N)",
                      "no experiment folder given (-o DIR)", "see \"ravex-runs run --help\""}},
        {{"run", "-f", "quick.params", "-n", "0", "-o", "e"}, 2, {"-n wants a number of runs"}},
        {{"run", "-f", "quick.params", "-n", "2", "-j", "x", "-o", "e"}, 2, {"-j wants a number"}},
        {{"run", "-f", "quick.params", "-n", "2", "-s", "2147483647", "-o", "e"}, 2,
         {"do not fit in an int"}},
        {{"run", "-f", "quick.params", "-n", "2", "--frob", "-o", "e"}, 2,
         {"unknown argument \"--frob\""}},
        {{"run", "-f", "quick.params", "-n"}, 2, {"\"-n\" needs a value"}},
        {{"run", "-f", "missing.params", "-n", "2", "-o", "e"}, 1,
         {"can't read the parameter file \"missing.params\""}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // Every row but one gets a working program, so the error it meets is the one it was
        // written for and not a missing ravex.
        args.push_back("--ravex");
        args.push_back(place.fake);
        // The program name comes last so that "-n" at the end is still tested as such.
        if (c.args.back() == "-n") args = c.args;
        const run_result result = ravex_runs(place.dir, args);
        EXPECT_EQ(result.status, c.status) << c.args.back();
        for (const char *message : c.messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // None of these mistakes may leave an experiment folder behind, or the corrected command
        // would be refused because "e" already exists.
        EXPECT_FALSE(fs::exists(place.dir + "/e"));
    }
    // Help that was asked for is a success: status 0 and the text on standard output, whereas the
    // complaints above go to the error stream.
    const run_result help = ravex_runs(place.dir, {"run", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: ravex-runs run -f PARAMS -n N -o DIR"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// with the real ravex

std::string ravex_program() { return fs::path(RAVEX_BINARY).lexically_normal().string(); }

// Four short runs of the quick example, started from the top of the source tree.
std::vector<std::string> quick_experiment(const std::string &dir, const char *jobs) {
    // The callers rely on this order: "run" comes first, so an option can be put right behind it,
    // and everything after "--" belongs to ravex. The two settings there keep the population and
    // the number of generations small.
    return {"run", "-f", "examples/experiment-quick.params", "-n", "4", "-s", "21", "-j", jobs,
            "-o", dir, "--ravex", ravex_program(), "--", "-p", "pop_size=60", "-p",
            "max_generations=4"};
}

// Runs the same four seeds twice, once side by side under the driver and once from its printed
// commands, and expects the same results. This holds only if parallel runs share no files and no
// random numbers.
TEST(ExperimentDriverRavex, ParallelRunsEqualRunsOneByOne) {
    const std::string scratch = make_run_dir("exp-driver-real");
    // Both folders are given in full, since the driver starts at the top of the source tree and
    // its output must not land there.
    const std::string parallel = scratch + "/parallel", serial = scratch + "/serial";
    const std::string top = source_path("");
    const run_result result = ravex_runs(top, quick_experiment(parallel, "4"));
    ASSERT_EQ(result.status, 0) << result.err;

    // The same runs from the printed commands, one after the other.
    std::vector<std::string> print = quick_experiment(serial, "1");
    // The option goes in right after "run". Appended at the end it would stand behind "--" and be
    // passed on to ravex.
    print.insert(print.begin() + 1, "--print-commands");
    const run_result printed = ravex_runs(top, print);
    ASSERT_EQ(printed.status, 0) << printed.err;
    const auto commands = lines_of(printed.out);
    ASSERT_EQ(commands.size(), 4u);
    for (const std::string &command : commands)
        ASSERT_EQ(run_in("/", {"/bin/sh", "-c", command}).status, 0) << command;

    // The system file is not among the files compared; further down it is only searched for its
    // closing report, which shows that the run came to its end.
    for (const char *run : {"run-0001", "run-0002", "run-0003", "run-0004"}) {
        for (const char *suffix : {".gen", ".prg", ".stt", ".bst", ".his"}) {
            const std::string a = parallel + "/" + run + "/run" + suffix;
            const std::string b = serial + "/" + run + "/run" + suffix;
            ASSERT_TRUE(fs::exists(a)) << a;
            // ".gen" stays empty below detail 90.
            if (std::string(suffix) != ".gen") {
                EXPECT_FALSE(read_text(a).empty()) << a;
            }
            // Equality is byte for byte, so even a different number format or a line out of order
            // would show.
            EXPECT_EQ(read_text(a), read_text(b)) << a;
        }
        EXPECT_NE(read_text(parallel + "/" + run + "/run.sys").find("SYSTEM STATISTICS"),
                  std::string::npos);
        // With max_generations=4 the last checkpoint is that of generation 4, and keeping one
        // checkpoint must leave the newest.
        EXPECT_TRUE(fs::exists(parallel + "/" + run + "/gp000004.ckp")) << run;
    }
    // Different seeds, different runs.
    EXPECT_NE(read_text(parallel + "/run-0001/run.his"), read_text(parallel + "/run-0002/run.his"));

    // The summary reads the folder the driver has just written, so the two commands must agree on
    // its layout.
    const run_result summary = ravex_runs(top, {"summary", parallel, "--quiet"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const auto rows = lines_of(read_text(parallel + "/summary.csv"));
    ASSERT_EQ(rows.size(), 6u);  // header and generations 0 to 4
    EXPECT_EQ(rows[1].substr(0, 4), "0,4,");
    // The 60 is the pop_size given after "--", so the manifest has to take the extra arguments
    // into account and not just the parameter file.
    EXPECT_NE(read_text(parallel + "/experiment.txt").find("\npopulation = 60\n"),
              std::string::npos);
}

TEST(ExperimentDriverRavex, ARunThatRavexRefusesFailsTheExperiment) {
    const std::string scratch = make_run_dir("exp-driver-refused");
    // The file leaves out settings that ravex insists on but has no bad one, so the check lets it
    // pass and the runs do start. The refusal then comes from ravex itself, which is the case
    // wanted here.
    write_text(scratch + "/broken.params", "app.trail = santafe.trl\npop_size = 10\n");
    const run_result result =
        ravex_runs(scratch, {"run", "-f", "broken.params", "-n", "2", "-o", "exp", "--ravex",
                             ravex_program()});
    EXPECT_EQ(result.status, 1);
    // Both runs meet the same gap. The second must still be started and counted after the first
    // has failed.
    EXPECT_NE(result.err.find("2 of 2 runs failed"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("FATAL ERROR: no value specified"), std::string::npos) << result.err;
    // Even for a run refused at its start the message names both files, so both need to be worth
    // opening.
    EXPECT_NE(result.err.find("see exp/run-0001/console.log and exp/run-0001/run.sys"),
              std::string::npos)
        << result.err;
    // Quiet runs leave the reason in their system file.
    EXPECT_NE(read_text(scratch + "/exp/run-0001/run.sys").find("FATAL ERROR: no value specified"),
              std::string::npos);
}

}  // namespace
