// "ravex-runs csv": a run's ".stt" lines as CSV with a header naming the 20 columns; the
// numbers are copied as printed, so nothing is lost or rounded.
#include "runs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

static const char csv_help[] =
    "usage: ravex-runs csv PATH [-o FILE]\n"
    "\n"
    "Writes the .stt figures of a run as CSV with a header line. PATH is a .stt file, a\n"
    "run folder (the one .stt in it), or an experiment folder (every run-* in it). The CSV\n"
    "goes beside each .stt as BASENAME.stt.csv, or into FILE with -o (one run only).\n"
    "\n"
    "Columns, one line per generation and subpopulation (subpop 0 is the whole\n"
    "population; with several subpopulations their lines come first):\n"
    "  generation, subpop,\n"
    "  gen_fitness_mean, gen_fitness_best, gen_fitness_worst,\n"
    "  gen_nodes_mean, gen_depth_mean, gen_nodes_best, gen_depth_best,\n"
    "  gen_nodes_worst, gen_depth_worst,\n"
    "  run_fitness_mean ... run_depth_worst (the same ten for the run so far).\n"
    "The fitness columns are the statistics' measure: adjusted fitness, higher is better.\n";

// Writes one CSV; returns false after reporting a problem.
static bool convert(const std::string &stt, const std::string &csv) {
    std::vector<stt_line> lines;
    std::string problem;
    if (!read_stt_file(stt, &lines, &problem)) {
        runs_error("%s", problem.c_str());
        return false;
    }
    FILE *out = std::fopen(csv.c_str(), "w");
    if (!out) {
        runs_error("can't write \"%s\"", csv.c_str());
        return false;
    }
    for (int i = 0; i < 20; i++) std::fprintf(out, "%s%s", i ? "," : "", stt_column_names[i]);
    std::fputc('\n', out);
    for (const stt_line &line : lines) {
        for (size_t i = 0; i < line.fields.size(); i++)
            std::fprintf(out, "%s%s", i ? "," : "", line.fields[i].c_str());
        std::fputc('\n', out);
    }
    if (std::fclose(out) != 0) {
        runs_error("can't write \"%s\"", csv.c_str());
        return false;
    }
    return true;
}

// The .stt files that PATH stands for.
static std::vector<std::string> stt_files(const std::string &path) {
    std::error_code failure;
    if (!fs::is_directory(path, failure)) return {path};
    bool many = false;
    const std::string own = find_run_file(path, ".stt", &many);
    if (many) runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds more than one .stt file", path.c_str());
    if (!own.empty()) return {own};
    std::vector<std::string> files;
    for (const std::string &folder : experiment_run_folders(path)) {
        const std::string stt = find_run_file(folder, ".stt", &many);
        if (stt.empty() || many)
            runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds %s .stt file", folder.c_str(),
                      many ? "more than one" : "no");
        files.push_back(stt);
    }
    if (files.empty())
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds no .stt file and no run-* folders",
                  path.c_str());
    return files;
}

int command_csv(int argc, char **argv) {
    std::string path, output;
    int faults = 0;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") {
            std::fputs(csv_help, stdout);
            return EXIT_RUNS_OK;
        } else if (word == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (!word.empty() && word[0] != '-' && path.empty()) {
            path = word;
        } else {
            runs_error(word == "-o" ? "\"%s\" needs a value" : "unknown argument \"%s\"",
                       word.c_str());
            faults++;
        }
    }
    if (path.empty()) runs_error("no .stt file or folder given"), faults++;
    if (faults) runs_fail(EXIT_RUNS_USAGE, "see \"ravex-runs csv --help\"");
    const std::vector<std::string> files = stt_files(path);
    if (!output.empty() && files.size() != 1)
        runs_fail(EXIT_RUNS_USAGE, "-o names one file, but \"%s\" holds %zu runs", path.c_str(),
                  files.size());
    int failed = 0;
    for (const std::string &stt : files) {
        const std::string csv = output.empty() ? stt + ".csv" : output;
        if (!convert(stt, csv)) failed++;
    }
    return failed ? EXIT_RUNS_FAILED : EXIT_RUNS_OK;
}
