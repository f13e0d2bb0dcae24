// Runs the real ravex binary in a scratch folder and captures what it prints.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status;       // exit status, or -1 when the process did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// A fresh scratch folder holding a copy of the Santa Fe trail as "santafe.trl".
std::string make_run_dir(const std::string &tag);
// The same holding params as "run.params" too.
std::string make_params_dir(const std::string &tag, const std::string &params);
// An ant run's settings: head, then depth 17 and the usual two phases of breeding (crossover
// 0.9, reproduction 0.1, both by tournaments of seven).
std::string with_ant_breeding(const std::string &head);
// Runs argv (argv[0] the program's path) in dir with its output sent to the files
// capture + ".stdout" and capture + ".stderr", which are left for the caller.
run_result run_program(const std::string &dir, const std::vector<std::string> &argv,
                       const std::string &capture);
// The ravex binary in dir, its output captured in dir/.stdout and dir/.stderr.
run_result run_ravex(const std::string &dir, const std::vector<std::string> &args);
std::string read_text(const std::string &path);
void write_text(const std::string &path, const std::string &text);
std::string source_path(const std::string &relative);  // a path inside the source tree
bool file_exists(const std::string &path);
std::vector<std::string> lines_of(const std::string &text);  // without their line feeds
int count_of(const std::string &text, const std::string &piece);  // overlapping ones too

// A checkpoint file's name for a generation under the default pattern, "gp%06d.ckp".
std::string checkpoint_name(int generation);
// The ".stt" lines of generations from..to (the generation the first field).
std::string stt_between(const std::string &text, int from, int to);
// The ".his" reports whose "current generation" is above k.
std::string his_after(const std::string &text, int k);
// A report file without what differs between two runs of one seed: wall times, the checkpoint's
// clock and the thread count among the stored parameters.
std::string comparable_file(const std::string &path);
