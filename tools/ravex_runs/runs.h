// ravex-runs: many independent runs of one parameter file, and the statistics over them.
// Everything here lives beside the ravex program and only reads the files a run writes.
#pragma once

#include <cstdint>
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

// ---------------------------------------------------------------------------------------------
// subcommands (each takes the words after its own name)

int command_run(int argc, char **argv);
int command_summary(int argc, char **argv);
int command_csv(int argc, char **argv);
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

// ---------------------------------------------------------------------------------------------
// shell words

// The word as one shell word: unchanged when it holds only safe characters, else in single
// quotes with each quote written as '\''.
std::string shell_quote(const std::string &word);
