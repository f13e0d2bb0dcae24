// "ravex-runs run": N independent runs of one parameter file with seeds S .. S+N-1, each in its
// own folder DIR/run-NNNN with basename "run", J at a time, or their commands printed for an
// outside engine (GNU parallel, a Slurm job array).
#include "runs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// What the command line asks for.
struct run_options {
    std::string params;                   // -f
    // -1 means that no valid -n was read, since the parser accepts 1 to 999999 only.
    int runs = -1;                        // -n
    // Kept as long, although each seed has to fit in an int, so that the last seed can be added up
    // and compared with INT_MAX.
    long first_seed = 1;                  // -s
    int jobs = 0;                         // -j; 0: one per core
    std::string dir;                      // -o
    std::string ravex;                    // --ravex; "" for the one beside this program
    bool force = false;                   // --force
    bool print_commands = false;          // --print-commands
    bool no_check = false;                // --no-check
    int checkpoint_every = -1;            // --checkpoint-every; -1: a tenth of the run
    std::vector<std::string> extra;       // words after "--", handed to every run
};

// The text repeats defaults that are set in code, such as seed 1 in run_options and about ten
// checkpoints in driven_checkpoint_interval; a change there has to be made here too.
static const char run_help[] =
    "usage: ravex-runs run -f PARAMS -n N -o DIR [-s SEED] [-j JOBS] [--force]\n"
    "                      [--print-commands] [--ravex PATH] [--no-check]\n"
    "                      [--checkpoint-every G] [-- RAVEX-ARGS...]\n"
    "\n"
    "Runs ravex N times on the parameter file PARAMS with the seeds SEED, SEED+1, ...,\n"
    "SEED+N-1 (SEED defaults to 1). Run i writes its files into DIR/run-000i with the\n"
    "basename \"run\" (run.sys, run.stt, run.his, run.bst, ...), its checkpoints as\n"
    "DIR/run-000i/gp%06d.ckp, and its console output into DIR/run-000i/console.log.\n"
    "Every run starts in the current folder, so relative paths in PARAMS (app.trail)\n"
    "are taken from there. Words after \"--\" go to every run before the driver's own\n"
    "settings, e.g. -- -p max_generations=20.\n"
    "\n"
    "  -j JOBS            runs at a time (default: one per core)\n"
    "  --force            reuse DIR although it exists (only an empty folder or one\n"
    "                     made by ravex-runs; its old run-* folders are removed)\n"
    "  --print-commands   prepare DIR and print one shell command per run instead of\n"
    "                     running them (for GNU parallel or a Slurm job array)\n"
    "  --ravex PATH       the ravex program (default: the one beside ravex-runs)\n"
    "  --no-check         start the runs even when \"ravex-runs check\" finds problems\n"
    "                     in the parameters (they are still shown)\n"
    "  --checkpoint-every G  a checkpoint every G generations, only the newest kept, for\n"
    "                     \"ravex-runs resume\" (default: about ten per run; 0 leaves the\n"
    "                     parameters' own checkpoint.interval and checkpoint.keep alone)\n"
    "\n"
    "DIR/experiment.txt records the experiment (the population size for the summary);\n"
    "DIR/runs.csv lists each run's seed and exit status. The exit status is 0 only when\n"
    "every run ended with status 0.\n";

// ---------------------------------------------------------------------------------------------
// command line

bool parse_long(const char *text, long low, long high, long *value) {
    // strtol signals overflow through errno and never clears it, so an old error would otherwise
    // make a good number fail.
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // Empty text needs its own test: strtol stops at the terminator there as well and returns 0.
    // "10x" leaves end on the "x" and is refused. On failure *value stays as it was.
    if (*text == '\0' || *end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// Reports every fault of the command line, then fails once.
static run_options parse_run_options(int argc, char **argv) {
    run_options options;
    int faults = 0;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        // An option at the very end misses its own branch, because that asks for has_next, and
        // reaches the "needs a value" branch further down.
        const bool has_next = i + 1 < argc;
        long number = 0;
        if (word == "-h" || word == "--help") {
            std::fputs(run_help, stdout);
            // Help ends the program at once, even when earlier words were already reported as
            // faults.
            std::exit(EXIT_RUNS_OK);
        } else if (word == "--") {
            // This loop uses up the outer loop's index, so a "-n" after "--" goes to the runs and
            // is not read as an option of the driver.
            for (i++; i < argc; i++) options.extra.push_back(argv[i]);
        } else if (word == "--force") {
            options.force = true;
        } else if (word == "--print-commands") {
            options.print_commands = true;
        } else if (word == "--no-check") {
            options.no_check = true;
        } else if (word == "--checkpoint-every" && has_next) {
            // ++i moves to the value before parsing, so argv[i] in the message below is the
            // refused value and not the option. The other numeric options work the same way.
            if (parse_long(argv[++i], 0, INT_MAX, &number)) {
                options.checkpoint_every = static_cast<int>(number);
            } else {
                runs_error("--checkpoint-every wants a number of generations, 0 or more, not "
                           "\"%s\"", argv[i]);
                faults++;
            }
        } else if ((word == "-f" || word == "-o" || word == "--ravex") && has_next) {
            std::string &target = word == "-f" ? options.params
                                  : word == "-o" ? options.dir
                                                 : options.ravex;
            // The next word is taken as it stands, even if it begins with "-".
            target = argv[++i];
        } else if (word == "-n" && has_next) {
            if (parse_long(argv[++i], 1, 999999, &number)) {
                options.runs = static_cast<int>(number);
            } else {
                runs_error("-n wants a number of runs from 1 to 999999, not \"%s\"", argv[i]);
                faults++;
            }
        } else if (word == "-j" && has_next) {
            if (parse_long(argv[++i], 1, 4096, &number)) {
                options.jobs = static_cast<int>(number);
            } else {
                runs_error("-j wants a number of jobs from 1 to 4096, not \"%s\"", argv[i]);
                faults++;
            }
        } else if (word == "-s" && has_next) {
            // Negative seeds are allowed; the limits are those of an int.
            if (parse_long(argv[++i], INT_MIN, INT_MAX, &number)) {
                options.first_seed = number;
            } else {
                runs_error("-s wants an integer seed, not \"%s\"", argv[i]);
                faults++;
            }
        } else if (!has_next && (word == "-f" || word == "-o" || word == "--ravex" ||
                                 word == "--checkpoint-every" ||
                                 word == "-n" || word == "-j" || word == "-s")) {
            runs_error("\"%s\" needs a value", word.c_str());
            faults++;
        } else {
            runs_error("unknown argument \"%s\"", word.c_str());
            faults++;
        }
    }
    if (options.params.empty()) runs_error("no parameter file given (-f PARAMS)"), faults++;
    if (options.runs < 0) runs_error("no number of runs given (-n N)"), faults++;
    if (options.dir.empty()) runs_error("no experiment folder given (-o DIR)"), faults++;
    // With -s 2147483647, -n 1 passes, but -n 2 would need seed 2147483648 and is refused. The
    // test on runs skips the sum when no valid -n was read.
    if (options.runs > 0 && options.first_seed + options.runs - 1 > INT_MAX) {
        runs_error("the seeds %ld to %ld do not fit in an int", options.first_seed,
                   options.first_seed + options.runs - 1);
        faults++;
    }
    if (faults) runs_fail(EXIT_RUNS_USAGE, "see \"ravex-runs run --help\"");
    return options;
}

// ---------------------------------------------------------------------------------------------
// preparing the experiment folder

// The ravex program: --ravex, else "ravex" in the folder of this program. Absolute, so that
// printed commands work from any folder.
static std::string locate_ravex(const std::string &given, const bool must_exist) {
    std::error_code failure;
    fs::path program;
    if (!given.empty()) {
        // A relative --ravex is taken from the current folder, and the file need not exist for
        // this step.
        program = fs::absolute(given, failure);
    } else {
        // On Linux this link names the running executable, so the result depends neither on
        // argv[0] nor on PATH.
        const fs::path self = fs::read_symlink("/proc/self/exe", failure);
        if (failure) runs_fail(EXIT_RUNS_FAILED, "can't find this program's folder; use --ravex");
        program = self.parent_path() / "ravex";
    }
    if (must_exist && access(program.c_str(), X_OK) != 0)
        runs_fail(EXIT_RUNS_FAILED, "no ravex program at \"%s\"%s", program.c_str(),
                  given.empty() ? "; build it, or name it with --ravex PATH" : "");
    // Works on the text alone: "/w/./bin/ravex" becomes "/w/bin/ravex", and symbolic links are not
    // resolved.
    return program.lexically_normal().string();
}

// A folder that can't be read counts as not empty, so an error never makes it look free to use.
static bool folder_is_empty(const std::string &dir) {
    std::error_code failure;
    return fs::is_empty(dir, failure) && !failure;
}

// Creates DIR, or with --force clears an earlier experiment in it. Never touches a folder that
// ravex-runs did not make.
static void prepare_experiment_dir(const run_options &options) {
    std::error_code failure;
    const bool exists = fs::exists(options.dir, failure);
    if (exists && !options.force)
        runs_fail(EXIT_RUNS_FAILED,
                  "\"%s\" already exists; choose a new folder, or give --force to replace the "
                  "experiment in it",
                  options.dir.c_str());
    if (exists) {
        if (!fs::is_directory(options.dir, failure))
            runs_fail(EXIT_RUNS_FAILED, "\"%s\" is not a folder", options.dir.c_str());
        // experiment.txt is the mark of an earlier experiment. This test has to come before the
        // removals below, as nothing after it asks whether the folder may be cleared.
        if (!folder_is_empty(options.dir) && !fs::exists(options.dir + "/experiment.txt", failure))
            runs_fail(EXIT_RUNS_FAILED,
                      "\"%s\" is not empty and holds no experiment.txt; not touching it",
                      options.dir.c_str());
        // Goes only through the folders that experiment_run_folders lists; together with the four
        // files named below they are all that is removed, and anything else in DIR stays. A folder
        // that can't be removed stops the command, so old and new runs don't mix.
        for (const std::string &folder : experiment_run_folders(options.dir)) {
            fs::remove_all(folder, failure);
            if (failure)
                runs_fail(EXIT_RUNS_FAILED, "can't remove \"%s\": %s", folder.c_str(),
                          failure.message().c_str());
        }
        // A name that isn't there is no error for fs::remove, and the result is not tested.
        for (const char *name : {"experiment.txt", "runs.csv", "summary.csv", "effort.csv"})
            fs::remove(options.dir + "/" + name, failure);
    }
    // Runs for a new and for a cleared folder alike: missing parents are created too, and an
    // existing folder is no error.
    fs::create_directories(options.dir, failure);
    if (failure)
        runs_fail(EXIT_RUNS_FAILED, "can't create \"%s\": %s", options.dir.c_str(),
                  failure.message().c_str());
}

// "%" starts a conversion in the checkpoint name pattern; a percent sign of the folder's own
// name must be written "%%" there.
static std::string pattern_escaped(const std::string &text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        // A folder "a%b" becomes "a%%b", which a printf-style pattern turns back into "a%b".
        if (c == '%') escaped += '%';
    }
    return escaped;
}

// The checkpoint interval the driver adds: G, a tenth of the run when not given, 0 for none
// (also when the extra words set the interval themselves).
int driven_checkpoint_interval(const experiment_plan &plan) {
    // Looks for the two separate words "-p" and "checkpoint.interval=...". The bound is written i
    // + 1 < size() because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < plan.extra.size(); i++)
        if (plan.extra[i] == "-p" && plan.extra[i + 1].find("checkpoint.interval") == 0) return 0;
    // An explicit 0 returns here as well and means no interval from the driver; only -1 goes on to
    // the computed default.
    if (plan.checkpoint_every >= 0) return plan.checkpoint_every;
    std::vector<std::string> args = {"-f", plan.params};
    args.insert(args.end(), plan.extra.begin(), plan.extra.end());
    std::string problem;
    // The extra words are passed along so that "-- -p max_generations=20" can count as well as the
    // file. atol gives 0 for empty or non-numeric text, which ends in the smallest interval, 1.
    const long generations = std::atol(resolve_parameter(args, "max_generations", &problem).c_str());
    // Rounds up: 20 generations give 29 / 10 = 2, and 25 give 34 / 10 = 3. Below 10 the interval
    // is 1, so it never becomes 0, which would mean no checkpoints.
    return generations >= 10 ? static_cast<int>((generations + 9) / 10) : 1;
}

// Every run's command: its folder, its seed, its basename and checkpoint names, and every G
// generations a checkpoint, the newest kept, so that an interrupted run can be resumed.
std::vector<run_slot> plan_experiment(const experiment_plan &plan) {
    std::vector<run_slot> slots;
    const int every = driven_checkpoint_interval(plan);
    for (int i = 0; i < plan.runs; i++) {
        run_slot slot;
        // Folders count from 1 but seeds from first_seed: with first_seed 5, the third run (i = 2)
        // gets folder number 3 and seed 7.
        slot.folder = plan.dir + "/" + run_folder_name(i + 1, plan.runs);
        slot.seed = plan.first_seed + i;
        // The extra words go in before the driver's own -p settings, the order that the help text
        // promises.
        slot.argv = {plan.ravex, "-q", "-f", plan.params};
        slot.argv.insert(slot.argv.end(), plan.extra.begin(), plan.extra.end());
        // Only checkpoint.filename is a pattern, in which %06d is filled in for each checkpoint,
        // so the folder is escaped there and stays plain in output.basename.
        std::vector<std::string> settings = {
            "output.basename=" + slot.folder + "/run",
            "random_seed=" + std::to_string(slot.seed),
            "checkpoint.filename=" + pattern_escaped(slot.folder) + "/gp%06d.ckp",
        };
        // When every is 0 neither setting is added, which leaves the interval and the keep count
        // of the parameters or the extra words in force.
        if (every > 0) {
            settings.push_back("checkpoint.interval=" + std::to_string(every));
            settings.push_back("checkpoint.keep=1");
        }
        for (const std::string &setting : settings) {
            slot.argv.push_back("-p");
            slot.argv.push_back(setting);
        }
        slots.push_back(slot);
    }
    return slots;
}

// The program's path is a separate argument because options.ravex may be empty; the plan needs the
// path that locate_ravex found.
static experiment_plan plan_of(const run_options &options, const std::string &ravex) {
    experiment_plan plan;
    plan.params = options.params;
    plan.dir = options.dir;
    plan.runs = options.runs;
    plan.first_seed = options.first_seed;
    plan.extra = options.extra;
    plan.checkpoint_every = options.checkpoint_every;
    plan.ravex = ravex;
    return plan;
}

// Quotes each word on its own before joining, so that a word with spaces is still one word when a
// shell reads the line.
static std::string quoted_words(const std::vector<std::string> &words, size_t from) {
    std::string line;
    for (size_t i = from; i < words.size(); i++) {
        if (!line.empty()) line += ' ';
        line += shell_quote(words[i]);
    }
    return line;
}

// Records what the summary needs to know later: above all M, the individuals per generation
// (pop_size times multiple.subpops, as the run's command line will set them).
static void write_manifest(const run_options &options, const std::string &ravex,
                           const std::string &cwd) {
    std::vector<std::string> args = {"-f", options.params};
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    std::string problem;
    const std::string pop_size = resolve_parameter(args, "pop_size", &problem);
    // Without pop_size there is no M, so a problem here is fatal, whereas for multiple.subpops
    // below the problem text is not looked at.
    if (!problem.empty()) runs_fail(EXIT_RUNS_FAILED, "%s", problem.c_str());
    std::string subpops = resolve_parameter(args, "multiple.subpops", &problem);
    // No value counts as a single population, which keeps the product below equal to pop_size.
    if (subpops.empty()) subpops = "1";
    // pop_size 500 with 4 subpopulations gives 2000. Text that is not a number becomes 0 and leads
    // to the warning below instead of a population line.
    const long long population = std::atoll(pop_size.c_str()) * std::atoll(subpops.c_str());

    // The parameter file and DIR are written as given, perhaps relative, and working_folder tells
    // from where. checkpoint_every is the interval worked out by the function that plan_experiment
    // uses too, not the -1 that stands for "not given".
    std::ofstream out(options.dir + "/experiment.txt");
    out << "# An experiment of ravex-runs; \"ravex-runs summary\" reads the population from here.\n"
        << "parameters = " << options.params << "\n"
        << "runs = " << options.runs << "\n"
        << "first_seed = " << options.first_seed << "\n"
        << "working_folder = " << cwd << "\n"
        << "ravex = " << ravex << "\n"
        << "extra = " << quoted_words(options.extra, 0) << "\n"
        << "folder = " << options.dir << "\n"
        << "checkpoint_every = " << driven_checkpoint_interval(plan_of(options, ravex)) << "\n";
    // An unknown population is only reported, and the experiment goes on without that line.
    if (population > 0)
        out << "population = " << population << "\n";
    else
        runs_error("can't tell the population size from \"%s\" (pop_size \"%s\", "
                   "multiple.subpops \"%s\"); give the summary --pop-size M",
                   options.params.c_str(), pop_size.c_str(), subpops.c_str());
    // A stream that failed to open stays failed through all the writes above, so one test at the
    // end catches it.
    if (!out) runs_fail(EXIT_RUNS_FAILED, "can't write \"%s/experiment.txt\"", options.dir.c_str());
}

// ---------------------------------------------------------------------------------------------
// printing the commands

// One line per run that works from any folder and any host that shares the file system.
static void print_commands(const std::vector<run_slot> &slots, const std::string &cwd) {
    for (const run_slot &slot : slots) {
        // The cd comes first because the parameter file and DIR may be relative. mkdir has to
        // precede the run, as the shell opens console.log inside that folder before it starts
        // ravex. "2>&1" follows the file name, so stderr ends up in the log as well.
        std::printf("cd %s && mkdir -p %s && %s > %s 2>&1\n", shell_quote(cwd).c_str(),
                    shell_quote(slot.folder).c_str(), quoted_words(slot.argv, 0).c_str(),
                    shell_quote(slot.folder + "/console.log").c_str());
    }
}

// "ravex-runs check" on the runs' parameters; false when it found problems and the run is to
// be refused.
static bool check_parameters(const run_options &options, const std::string &ravex) {
    std::vector<std::string> args = {"-f", options.params};
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    const std::vector<std::string> problems = check_settings(args, ravex, true);
    // Problems are shown in either case; --no-check changes only the result below.
    for (const std::string &problem : problems) runs_error("check: %s", problem.c_str());
    if (problems.empty() || options.no_check) return true;
    runs_error("%zu problem%s in the parameters; no run started (--no-check starts them all "
               "the same)",
               problems.size(), problems.size() == 1 ? "" : "s");
    return false;
}

// Handed to launch_runs as a function, and names the same log file that print_commands writes into
// its lines.
static std::string console_in_folder(const run_slot &slot) { return slot.folder + "/console.log"; }

// The order matters: the parameter file, the ravex program, the current folder and the settings
// are all checked before prepare_experiment_dir creates or clears anything. The manifest needs the
// prepared folder, and the runs start only after the manifest is written and the lock is held.
int command_run(int argc, char **argv) {
    run_options options = parse_run_options(argc, argv);
    if (access(options.params.c_str(), R_OK) != 0)
        runs_fail(EXIT_RUNS_FAILED, "can't read the parameter file \"%s\"",
                  options.params.c_str());
    // Printed commands may name a ravex that exists only on the hosts that will run them.
    const std::string ravex =
        locate_ravex(options.ravex, !(options.print_commands && !options.ravex.empty()));
    std::error_code failure;
    const std::string cwd = fs::current_path(failure).string();
    if (failure) runs_fail(EXIT_RUNS_FAILED, "can't tell the current folder");
    // Comes before the folder is touched, so refused parameters leave an earlier experiment as it
    // was, even with --force.
    if (!check_parameters(options, ravex)) return EXIT_RUNS_FAILED;
    // --force never clears an experiment that another run or resume is working on.
    if (access((options.dir + "/experiment.txt").c_str(), F_OK) == 0 && !lock_experiment(options.dir))
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" is in use by another ravex-runs (run or resume)",
                  options.dir.c_str());
    prepare_experiment_dir(options);
    write_manifest(options, ravex, cwd);
    // A new folder had no experiment.txt for the earlier test and is locked here for the first
    // time. When an old experiment is replaced, this is the second call in the same process, so
    // the command goes on only if lock_experiment succeeds again for the process that already
    // holds the lock.
    if (!lock_experiment(options.dir))
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" is in use by another ravex-runs (run or resume)",
                  options.dir.c_str());
    std::vector<run_slot> slots = plan_experiment(plan_of(options, ravex));
    // Returns before write_run_list, so with --print-commands this command leaves the manifest in
    // DIR but no runs.csv.
    if (options.print_commands) {
        print_commands(slots, cwd);
        return EXIT_RUNS_OK;
    }
    if (options.jobs == 0) {
        // sysconf gives -1 when it can't tell the number of cores; one job at a time is used then.
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        options.jobs = cores > 0 ? static_cast<int>(cores) : 1;
    }
    // Written once before the start, so the list of seeds is there while the runs are going, and
    // again afterwards, because launch_runs gets the slots by pointer and can fill in their
    // results.
    write_run_list(slots, options.dir);
    const launch_outcome outcome = launch_runs(&slots, options.jobs, console_in_folder, options.dir);
    // A failure to write the final list is reported but does not change the exit status, which
    // comes from report_launch.
    if (!write_run_list(slots, options.dir))
        runs_error("can't write \"%s/runs.csv\"", options.dir.c_str());
    return report_launch(outcome, slots, options.dir);
}
