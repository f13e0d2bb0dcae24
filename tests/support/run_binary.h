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
run_result run_ravex(const std::string &dir, const std::vector<std::string> &args);
std::string read_text(const std::string &path);
void write_text(const std::string &path, const std::string &text);
std::string source_path(const std::string &relative);  // a path inside the source tree
