// ravex-runs: many independent runs of one parameter file, and the statistics over them.
// Everything here lives beside the ravex program and only reads the files a run writes.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// messages

// Prints "ravex-runs: <message>" on the standard error stream.
void runs_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// As runs_error, then ends the program with the given exit status.
[[noreturn]] void runs_fail(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Exit statuses of the program.
enum { EXIT_RUNS_OK = 0, EXIT_RUNS_FAILED = 1, EXIT_RUNS_USAGE = 2 };

// A whole number from low to high, all of the text.
bool parse_long(const char *text, long low, long high, long *value);

// ---------------------------------------------------------------------------------------------
// subcommands (each takes the words after its own name)

int command_run(int argc, char **argv);
int command_summary(int argc, char **argv);
int command_csv(int argc, char **argv);
int command_check(int argc, char **argv);
int command_resume(int argc, char **argv);
int runs_main(int argc, char **argv);

// ---------------------------------------------------------------------------------------------
// computational effort

// Runs needed to find a solution with probability z when one run succeeds with probability
// successes / runs: ceil(ln(1 - z) / ln(1 - P)); 1 when every run succeeded, -1 (infinite)
// when none did.
int64_t runs_required(int successes, int runs, double z);

struct effort_row {
    int generation;
    int successes;         // runs whose best-of-run standardized fitness is 0 by this generation
    int runs;
    double p_success;      // P(M, i) = successes / runs
    int64_t runs_required; // R(z); -1 when P = 0
    int64_t effort;        // I(M, i, z) = M * (i + 1) * R(z); -1 when P = 0
};

// Fills one row per generation from the cumulative success counts (entry i: generation i).
std::vector<effort_row> effort_table(const std::vector<int> &successes, int runs,
                                     int64_t population, double z);
// Index of the row of least finite effort (the earliest of equals), or -1 when none is finite.
int minimum_effort_row(const std::vector<effort_row> &rows);

// ---------------------------------------------------------------------------------------------
// reading a run's files

// The best-of-run individual as one ".his" report shows it.
struct his_point {
    int generation;           // "current generation"
    int hits;                 // hits of the top individual
    double std_fitness;       // standardized fitness of the top individual
};

// Reads every best-of-run report of a ".his" file; on a malformed file writes a message into
// *problem and returns false.
bool read_his_file(const std::string &path, std::vector<his_point> *points, std::string *problem);

// One line of a ".stt" file: its 20 numbers kept as printed.
struct stt_line {
    int line_number;
    std::vector<std::string> fields;
};

extern const char *const stt_column_names[20];

bool read_stt_file(const std::string &path, std::vector<stt_line> *lines, std::string *problem);

// The one file in a folder that ends with the given suffix (".his", ".stt"); "" when there is
// none, and *many set when there are several.
std::string find_run_file(const std::string &folder, const std::string &suffix, bool *many);

// The run folders of an experiment: its subfolders named run-*, sorted by name.
std::vector<std::string> experiment_run_folders(const std::string &dir);

// ---------------------------------------------------------------------------------------------
// parameter files, as far as the driver needs them

// Follows a ravex command line (-f, -p, -d, -u; other words ignored) through its parameter files
// and returns the value the run will see for one parameter, or "" when it is never set.
// Unreadable files are reported in *problem.
std::string resolve_parameter(const std::vector<std::string> &ravex_args, const std::string &name,
                              std::string *problem);

// One setting as the run will see it, with where it was made ("FILE line N" or "-p TEXT").
struct param_setting {
    std::string name, value, origin;
};
// Every setting of the command line and its files, in the order read (later ones win).
std::vector<param_setting> read_settings(const std::vector<std::string> &ravex_args,
                                         std::string *problem);

// "ravex-runs check" on a ravex command line: the problems found, one message each ("ORIGIN:
// text"). `driven` leaves out the settings the driver replaces (basename, checkpoint names).
std::vector<std::string> check_settings(const std::vector<std::string> &ravex_args,
                                        const std::string &ravex, bool driven);

// ---------------------------------------------------------------------------------------------
// shell words

// The word as one shell word: unchanged when it holds only safe characters, else in single
// quotes with each quote written as '\''.
std::string shell_quote(const std::string &word);

// ---------------------------------------------------------------------------------------------
// the runs of an experiment and their states (runs.csv)

// How a run stands. "interrupted" is a run stopped by SIGINT or SIGTERM: resume continues it.
enum run_state { RUN_UNSTARTED, RUN_FINISHED, RUN_FAILED, RUN_INTERRUPTED };

extern const char *const run_state_names[4];

// The state a run's exit status stands for.
run_state state_of_status(int status);

// One run of an experiment as "run" and "resume" keep it.
struct run_slot {
    std::string folder;                   // DIR/run-NNNN
    long seed;
    std::vector<std::string> argv;        // the ravex command, program first
    pid_t pid = 0;
    int status = -1;                      // exit status; 128 + signal when killed; -1 unstarted
    bool pending = true;                  // still to be run by this invocation
    std::string restart;                  // a resumed run's folder for its restart, else ""
    int restart_from = -1;                // the generation of the checkpoint it continues
};

// The name of run `index` (from 1) of an experiment of `runs` runs: run-0001, or six digits
// beyond 9999 runs.
std::string run_folder_name(int index, int runs);

// What an experiment runs: enough to plan every run's command again (experiment.txt keeps it).
struct experiment_plan {
    std::string params, dir, ravex;
    int runs = 0;
    long first_seed = 1;
    std::vector<std::string> extra;       // words handed to every run
    int checkpoint_every = -1;            // -1: a tenth of the run
};
// The checkpoint interval the driver gives every run; 0 for none of its own.
int driven_checkpoint_interval(const experiment_plan &plan);
// Every run's folder, seed and ravex command, as "run" starts them.
std::vector<run_slot> plan_experiment(const experiment_plan &plan);

// Writes DIR/runs.csv: run, folder, seed, exit status (empty while unstarted) and state.
bool write_run_list(const std::vector<run_slot> &slots, const std::string &dir);

// What DIR/runs.csv says of one run; `known` false when the file or the run's line is missing.
struct run_record {
    bool known = false;
    int status = -1;
    run_state state = RUN_UNSTARTED;
};
// The records of DIR/runs.csv by folder path as written there (DIR/run-NNNN).
std::vector<std::pair<std::string, run_record>> read_run_list(const std::string &dir);

// The first "FATAL ERROR" line a failed run left in its .sys file, else in its console.log;
// "" when there is none.
std::string run_failure_line(const std::string &folder);
// "failed (status N): FATAL ERROR: ..." or "failed (status N)".
std::string run_failure_text(const std::string &folder, int status);

// Takes the experiment for this driver until it ends (a lock on DIR/experiment.txt); false when
// another "run" or "resume" holds it.
bool lock_experiment(const std::string &dir);

// What experiment.txt records, as text by name ("" for a name it lacks).
std::string manifest_value(const std::string &dir, const std::string &name);

// ---------------------------------------------------------------------------------------------
// running runs here (launch)

// Why a batch of runs ended.
struct launch_outcome {
    int failed = 0;           // runs that ended with a status other than 0
    int signal = 0;           // SIGINT or SIGTERM when the driver was interrupted, else 0
    int unstarted = 0;        // pending runs never started
    std::string stopped_for;  // the failure all first runs shared, when launching stopped early
};

// Runs every pending slot, up to `jobs` at a time, each in its own process group with its
// console output in the file `console_of` names; DIR/runs.csv is rewritten as runs end.
// A SIGINT or SIGTERM to the driver is passed on to every running run and launching stops;
// the function returns once every started run has ended.
launch_outcome launch_runs(std::vector<run_slot> *slots, int jobs,
                           std::string (*console_of)(const run_slot &), const std::string &dir);

// The words of a line that shell_quote wrote (single quotes and backslashes undone).
std::vector<std::string> shell_words(const std::string &line);

// ---------------------------------------------------------------------------------------------
// joining a resumed run's files (merge)

// The restart's reports after `generation` joined to the run's own up to it, written as the
// run's files; the run's earlier files are kept in the restart's folder as before.EXT first.
bool join_resumed_run(const std::string &base, const std::string &restart_folder, int generation,
                      std::string *problem);
// Whether the run's reports hold every line of a generation whose checkpoint is in place: its
// .sys file shows the generation (a run writes a checkpoint only once the generation's reports
// are on disk; without the generation lines, below output.detail 20, nothing can be joined).
bool reported_through(const std::string &base, int generation);

// The lines "ravex-runs run" and "resume" end with: failed runs named, an interrupt explained
// with the command that continues, the exit status to return.
int report_launch(const launch_outcome &outcome, const std::vector<run_slot> &slots,
                  const std::string &dir);
