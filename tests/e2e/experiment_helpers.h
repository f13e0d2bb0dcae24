// Helpers of the experiment tests: running a program in a folder, copying recorded folders.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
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

// The first lines of a stand-in for ravex: it finds its basename and seed among its arguments.
inline const std::string stand_in_arguments =
    "#!/bin/sh\n"
    "base=''; seed=''\n"
    "for word in \"$@\"; do\n"
    "  case \"$word\" in\n"
    "    output.basename=*) base=\"${word#output.basename=}\";;\n"
    "    random_seed=*) seed=\"${word#random_seed=}\";;\n"
    "  esac\n"
    "done\n";

// A shell script at path that may be run.
inline void write_script(const std::string &path, const std::string &text) {
    write_text(path, text);
    chmod(path.c_str(), 0755);
}

using ::lines_of;

}  // namespace experiment_test
