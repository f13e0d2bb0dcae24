// Helpers of the experiment tests: running a program in a folder, copying recorded folders.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_binary.h"

namespace experiment_test {

// fork and exec in `dir`, output captured; status -1 when the program did not exit normally.
inline run_result run_in(const std::string &dir, const std::vector<std::string> &argv) {
    const std::string capture = std::filesystem::temp_directory_path().string() +
                                "/ravex-exp-capture-" + std::to_string(getpid());
    const std::string out_path = capture + ".out", err_path = capture + ".err";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> words;
        for (const std::string &word : argv) words.push_back(const_cast<char *>(word.c_str()));
        words.push_back(nullptr);
        execv(words[0], words.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run_result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out_path),
                      read_text(err_path)};
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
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

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace experiment_test
