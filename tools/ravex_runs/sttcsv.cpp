// "ravex-runs csv": a run's ".stt" lines as CSV with a header naming the 20 columns; the
// numbers are copied as printed, so nothing is lost or rounded. With --his, the best-of-run
// figures of its ".his" reports instead, read as the summary reads them.
#include "runs.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

static const char csv_help[] =
    "usage: ravex-runs csv PATH [--his] [-o FILE]\n"
    "\n"
    "Writes the .stt figures of a run as CSV with a header line. PATH is a .stt file, a\n"
    "run folder (the one .stt in it), or an experiment folder (every run-* in it). The CSV\n"
    "goes beside each .stt as BASENAME.stt.csv, or into FILE with -o (one run only; \"-\"\n"
    "is the standard output).\n"
    "\n"
    "Columns, one line per generation and subpopulation (subpop 0 is the whole\n"
    "population; with several subpopulations their lines come first):\n"
    "  generation, subpop,\n"
    "  gen_fitness_mean, gen_fitness_best, gen_fitness_worst,\n"
    "  gen_nodes_mean, gen_depth_mean, gen_nodes_best, gen_depth_best,\n"
    "  gen_nodes_worst, gen_depth_worst,\n"
    "  run_fitness_mean ... run_depth_worst (the same ten for the run so far).\n"
    "The fitness columns are the statistics' measure: adjusted fitness, higher is better.\n"
    "\n"
    "--his: the best-of-run reports of the .his file instead (PATH a .his file or a\n"
    "folder), as BASENAME.his.csv: generation, hits, standardized_fitness of the top\n"
    "individual of each report, the figures \"ravex-runs summary\" uses.\n";

// The CSV of one .stt file, built whole before anything is written.
static bool stt_csv(const std::string &stt, std::string *csv, std::string *problem) {
    std::vector<stt_line> lines;
    if (!read_stt_file(stt, &lines, problem)) return false;
    for (int i = 0; i < 20; i++) *csv += std::string(i ? "," : "") + stt_column_names[i];
    *csv += '\n';
    for (const stt_line &line : lines) {
        for (size_t i = 0; i < line.fields.size(); i++) *csv += (i ? "," : "") + line.fields[i];
        *csv += '\n';
    }
    return true;
}

// The CSV of one .his file. The standardized fitness is written in the shortest form that
// reads back as the same number (5 for the report's 5.0000).
static bool his_csv(const std::string &his, std::string *csv, std::string *problem) {
    std::vector<his_point> points;
    if (!read_his_file(his, &points, problem)) return false;
    *csv += "generation,hits,standardized_fitness\n";
    for (const his_point &point : points) {
        char number[64];
        const std::to_chars_result end =
            std::to_chars(number, number + sizeof number, point.std_fitness);
        *csv += std::to_string(point.generation) + "," + std::to_string(point.hits) + "," +
                std::string(number, end.ptr) + "\n";
    }
    return true;
}

// What the command converts: the suffix of the run's file and the maker of its CSV.
struct csv_kind {
    const char *suffix;
    bool (*make)(const std::string &path, std::string *csv, std::string *problem);
};

static const csv_kind stt_kind = {".stt", stt_csv};
static const csv_kind his_kind = {".his", his_csv};

// Writes one CSV ("-": the standard output); returns false after reporting a problem. Nothing
// is opened for writing unless the source was read whole, so a bad source leaves FILE alone.
static bool convert(const csv_kind &kind, const std::string &source, const std::string &file) {
    std::string csv, problem;
    if (!kind.make(source, &csv, &problem)) {
        runs_error("%s", problem.c_str());
        return false;
    }
    const bool to_stdout = file == "-";
    FILE *out = to_stdout ? stdout : std::fopen(file.c_str(), "w");
    if (!out) {
        runs_error("can't write \"%s\"", file.c_str());
        return false;
    }
    const bool written = std::fwrite(csv.data(), 1, csv.size(), out) == csv.size();
    const bool closed = to_stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (!written || !closed) {
        runs_error("can't write \"%s\"", file.c_str());
        return false;
    }
    return true;
}

// The .stt (or .his) files that PATH stands for.
static std::vector<std::string> run_files(const std::string &path, const char *suffix) {
    std::error_code failure;
    if (!fs::is_directory(path, failure)) return {path};
    bool many = false;
    const std::string own = find_run_file(path, suffix, &many);
    if (many)
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds more than one %s file", path.c_str(), suffix);
    if (!own.empty()) return {own};
    std::vector<std::string> files;
    for (const std::string &folder : experiment_run_folders(path)) {
        const std::string file = find_run_file(folder, suffix, &many);
        if (file.empty() || many)
            runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds %s %s file", folder.c_str(),
                      many ? "more than one" : "no", suffix);
        files.push_back(file);
    }
    if (files.empty())
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds no %s file and no run-* folders",
                  path.c_str(), suffix);
    return files;
}

int command_csv(int argc, char **argv) {
    std::string path, output;
    const csv_kind *kind = &stt_kind;
    int faults = 0;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") {
            std::fputs(csv_help, stdout);
            return EXIT_RUNS_OK;
        } else if (word == "--his") {
            kind = &his_kind;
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
    if (path.empty()) runs_error("no %s file or folder given", kind->suffix), faults++;
    if (faults) runs_fail(EXIT_RUNS_USAGE, "see \"ravex-runs csv --help\"");
    const std::vector<std::string> files = run_files(path, kind->suffix);
    if (!output.empty() && files.size() != 1)
        runs_fail(EXIT_RUNS_USAGE, "-o names one file, but \"%s\" holds %zu runs", path.c_str(),
                  files.size());
    int failed = 0;
    for (const std::string &source : files) {
        const std::string csv = output.empty() ? source + ".csv" : output;
        if (!convert(*kind, source, csv)) failed++;
    }
    return failed ? EXIT_RUNS_FAILED : EXIT_RUNS_OK;
}
