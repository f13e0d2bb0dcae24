// Helpers of the experiment tests: running a program in a folder, copying recorded folders.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_binary.h"

namespace experiment_test {

// argv run in `dir` with its output captured outside it, so the folder holds only what the
// program wrote; status -1 when the program did not exit normally.
inline run_result run_in(const std::string &dir, const std::vector<std::string> &argv) {
    const std::string capture = std::filesystem::temp_directory_path().string() +
                                "/ravex-exp-capture-" + std::to_string(getpid());
    run_result result = run_program(dir, argv, capture);
    std::filesystem::remove(capture + ".stdout");
    std::filesystem::remove(capture + ".stderr");
    return result;
}

inline run_result ravex_runs(const std::string &dir, std::vector<std::string> args) {
    args.insert(args.begin(), RAVEX_RUNS_BINARY);
    return run_in(dir, args);
}

// A fresh scratch folder holding a copy of the recorded folder fixtures/experiments/<name>.
inline std::string copy_fixture(const std::string &name, const std::string &tag) {
    const std::string dir = make_run_dir(tag) + "/" + name;
    std::filesystem::copy(source_path("tests/fixtures/experiments/" + name), dir,
                          std::filesystem::copy_options::recursive);
    return dir;
}

using ::lines_of;

}  // namespace experiment_test
