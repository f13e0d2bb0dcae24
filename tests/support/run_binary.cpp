/*
 * Starts a program as a child process in a folder prepared for it, waits for it, and hands back
 * its exit status and output. The folder makers build on one another, and run_ravex is run_program
 * with the binary's path put first. The remaining functions work on text alone, cutting reports
 * down to the parts two runs can be compared by.
 */
#include "run_binary.h"

#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string source_path(const std::string &relative) {
    return std::string(RAVEX_SOURCE_DIR) + "/" + relative;
}

std::string make_run_dir(const std::string &tag) {
    const std::string pattern = new_scratch_folder("ravex-e2e-" + tag);
    write_text(pattern + "/santafe.trl", read_text(source_path("examples/santafe.trl")));
    return pattern;
}

std::string make_params_dir(const std::string &tag, const std::string &params) {
    const std::string dir = make_run_dir(tag);
    write_text(dir + "/run.params", params);
    return dir;
}

std::string with_ant_breeding(const std::string &head) {
    // The settings are appended directly, so a head that is not empty must end with a line feed.
    return head +
           "max_depth = 17\n"
           "breed_phases = 2\n"
           "breed[1].operator = crossover, select=(tournament, size=7)\n"
           "breed[1].rate = 0.9\n"
           "breed[2].operator = reproduction, select=(tournament, size=7)\n"
           "breed[2].rate = 0.1\n";
}

bool file_exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int count_of(const std::string &text, const std::string &piece) {
    int n = 0;
    // The search resumes one character after each match, so "aa" in "aaa" is found at 0 and 1 and
    // counts 2.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

std::string checkpoint_name(int generation) {
    char name[32];
    std::snprintf(name, sizeof name, "gp%06d.ckp", generation);
    return name;
}

std::string stt_between(const std::string &text, int from, int to) {
    std::string kept;
    for (const std::string &line : lines_of(text)) {
        int generation = -1;
        // Lines that do not begin with a number, such as headings, fail the scan and are dropped.
        if (std::sscanf(line.c_str(), "%d", &generation) == 1 && generation >= from &&
            generation <= to)
            kept += line + "\n";
    }
    return kept;
}

std::string his_after(const std::string &text, int k) {
    const std::string mark = "=== BEST-OF-RUN ===";
    std::string kept;
    std::string::size_type at = text.find(mark);
    while (at != std::string::npos) {
        const std::string::size_type next = text.find(mark, at + mark.size());
        // Each report runs from its mark up to the next one, the last to the end of the text;
        // anything before the first mark is left out.
        const std::string report = text.substr(at, next == std::string::npos ? next : next - at);
        const std::string::size_type g = report.find("current generation: ");
        // 20 is the length of "current generation: ", so stoi starts at the number itself. A
        // report without that line is dropped.
        if (g != std::string::npos && std::stoi(report.substr(g + 20)) > k) kept += report;
        at = next;
    }
    return kept;
}

std::string comparable_file(const std::string &path) {
    std::string kept;
    // " wall" drops a line wherever it stands in it; rfind from position 0 can match only at the
    // line's start, so the other two are tested as prefixes.
    for (const std::string &line : lines_of(read_text(path)))
        if (line.find(" wall") == std::string::npos &&
            line.rfind("checkpoint-written:", 0) != 0 && line.rfind("#eval.threads", 0) != 0)
            kept += line + "\n";
    return kept;
}

// fork and exec so that arguments reach the program exactly, without a shell in between.
run_result run_program(const std::string &dir, const std::vector<std::string> &argv,
                       const std::string &capture) {
    const std::string out_path = capture + ".stdout", err_path = capture + ".stderr";
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child changes folder before it opens the capture files, while the parent reads them
        // from its own folder, so capture should be an absolute path. A relative argv[0] is
        // likewise looked up from dir.
        if (chdir(dir.c_str()) != 0) _exit(127);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> words;
        for (const std::string &word : argv) words.push_back(const_cast<char *>(word.c_str()));
        words.push_back(nullptr);
        execv(words[0], words.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which must not run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    // Waiting first means the child has finished writing before its files are read.
    waitpid(child, &status, 0);
    run_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

run_result run_ravex(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RAVEX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(dir, argv, dir + "/");
}
