// "ravex-runs summary": statistics over the finished runs of an experiment folder, per
// generation: best-of-run hits and standardized fitness, successes, P(M, i) and I(M, i, z).
#include "runs.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

// Turns the runs of one experiment folder into summary.csv, effort.csv and a console table.
// command_summary reads each run folder into a run_figures, figures_per_generation reduces these
// to one row and one success count per generation, and effort_table turns the counts into effort
// rows. Rows, counts and effort rows are matched by index, and the index is the generation, so the
// three must keep the same order and length. Problems are reported run by run and counted, and a
// single unreadable run stops the command before either CSV is opened. --partial excuses only
// folders that are missing, not folders that can't be read.
static const double EFFORT_Z = 0.99;

// The text repeats values that the code holds elsewhere: z from EFFORT_Z and the level 30 from
// CLOSING_REPORT_DETAIL. Change them together.
static const char summary_help[] =
    "usage: ravex-runs summary DIR [--pop-size M] [--quiet] [--partial]\n"
    "\n"
    "Reads every finished run in DIR/run-* (its .his, .stt and .sys files; a run counts\n"
    "as finished when its .sys ends with the SYSTEM STATISTICS report, which needs\n"
    "output.detail of 30 or more, and runs.csv does not list it as failed or\n"
    "interrupted) and writes\n"
    "  DIR/summary.csv  per generation: best-of-run hits and standardized fitness over the\n"
    "                   runs (mean and best), successes, P(M,i), I(M,i,z), and the mean\n"
    "                   over runs of the .stt generation mean and best fitness\n"
    "  DIR/effort.csv   per generation: successes, P(M,i), R(z), I(M,i,z), and a mark on\n"
    "                   the generation of least effort\n"
    "and a short table on the console (--quiet leaves it out). Every run that\n"
    "DIR/experiment.txt records must have its folder; --partial summarises the runs\n"
    "present instead (a first look while some are still missing).\n"
    "\n"
    "A run succeeds by generation i when its best-of-run standardized fitness is 0 at\n"
    "some generation up to i. z = 0.99; M is the number of individuals per generation,\n"
    "pop_size times multiple.subpops: taken from DIR/experiment.txt (written by\n"
    "\"ravex-runs run\"), or given with --pop-size M. A run that ended before the last\n"
    "generation keeps its final best-of-run figures for the generations after it.\n";

// What one run contributes, per generation from 0 to its last.
struct run_figures {
    std::string folder;
    // Indexed by generation without gaps, and always as long as std_fitness. read_run puts in at
    // least generation 0, and figures_per_generation depends on that when it takes size() - 1.
    std::vector<int> hits;               // best-of-run hits
    std::vector<double> std_fitness;     // best-of-run standardized fitness
    // Sparse, unlike the two vectors: a generation without a totals line has no entry and is not
    // filled in from its neighbours.
    std::map<int, std::pair<double, double>> stt;  // generation -> (mean, best) of the totals
};

struct summary_options {
    std::string dir;
    // The parser refuses values below 1, so 0 can only mean that the option was not given.
    long long population = 0;            // --pop-size; 0: from experiment.txt
    bool quiet = false;
    bool partial = false;                // --partial: summarise the runs present
};

// ---------------------------------------------------------------------------------------------
// reading

static bool file_contains(const std::string &path, const char *text) {
    // A file that can't be opened gives false, the same answer as a file without the text. The
    // search goes line by line, so a text broken over two lines is not found.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Finds the one file with the suffix in a run folder, or explains why not.
static std::string run_file(const std::string &folder, const char *suffix, std::string *problem) {
    bool many = false;
    const std::string path = find_run_file(folder, suffix, &many);
    if (path.empty())
        *problem = folder + ": no " + suffix + " file";
    else if (many)
        *problem = folder + ": more than one " + suffix + " file";
    return path;
}

// The detail level of the experiment's runs, as its parameters set it (50 when they do not or
// the experiment was not made by "run"; ravex ignores a level outside 1..100).
static int experiment_detail(const std::string &dir) {
    // The level only helps read_run to word its explanation when the closing report is absent; it
    // never changes a figure. That is why falling back to 50 is acceptable here.
    std::string params = manifest_value(dir, "parameters");
    if (params.empty()) return 50;
    // A relative parameter file is taken from the working folder that experiment.txt records, not
    // from the folder where the summary is started.
    if (params[0] != '/') params = manifest_value(dir, "working_folder") + "/" + params;
    // The parameter file comes first and the recorded extra words follow, each as an argument of
    // its own.
    std::vector<std::string> args = {"-f", params};
    const std::vector<std::string> extra = shell_words(manifest_value(dir, "extra"));
    args.insert(args.end(), extra.begin(), extra.end());
    std::string problem;
    // atoi gives 0 for empty or non-numeric text, which the range test below turns into 50. So 20
    // stays 20, while 0, 101 and "abc" all become 50.
    const int level = std::atoi(resolve_parameter(args, "output.detail", &problem).c_str());
    return level >= 1 && level <= 100 ? level : 50;
}

// The level at which a run writes its closing SYSTEM STATISTICS report.
static const int CLOSING_REPORT_DETAIL = 30;

// Reads one run; the best-of-run figures are carried over generations the history skips.
static bool read_run(const std::string &folder, const run_record &record, const int detail,
                     run_figures *run, std::string *problem) {
    // On a false return the figures may be partly filled; the caller keeps a run_figures only
    // after true.
    run->folder = folder;
    // The recorded state is judged before any file is opened, so a failed run is reported with its
    // reason and not as a missing file. A run that is not listed, or is listed without an exit
    // status, passes both tests and is judged by its files alone.
    if (record.known && record.state == RUN_FAILED) {
        *problem = folder + ": " + run_failure_text(folder, record.status);
        return false;
    }
    if (record.known && record.state == RUN_INTERRUPTED) {
        *problem = folder + ": interrupted (status " + std::to_string(record.status) +
                   "); \"ravex-runs resume\" continues it";
        return false;
    }
    const std::string sys = run_file(folder, ".sys", problem);
    if (sys.empty()) return false;
    // The report's title may stand anywhere in the file; its position is not checked.
    if (!file_contains(sys, "SYSTEM STATISTICS")) {
        // The explanations go from the most certain to the least: a fatal line in the run's own
        // output, then a recorded status of 0, then a detail level too low for the report. Only
        // when none applies is the run called unfinished. An unlisted run without a fatal line
        // gets the detail message at level 20 and the "not finished" message at level 50.
        const std::string fatal = run_failure_line(folder);
        if (!fatal.empty())
            *problem = folder + ": failed: " + fatal;
        else if (record.known && record.state == RUN_FINISHED)
            *problem = folder + ": the run ended with status 0, but " + sys +
                       " has no SYSTEM STATISTICS: that report needs output.detail of 30 or more";
        else if (detail < CLOSING_REPORT_DETAIL)
            *problem = folder + ": " + sys + " has no SYSTEM STATISTICS: the experiment's "
                       "output.detail is " + std::to_string(detail) +
                       ", and that report needs output.detail of 30 or more";
        else
            *problem = folder + ": the run has not finished (no SYSTEM STATISTICS in " + sys + ")";
        return false;
    }
    const std::string his = run_file(folder, ".his", problem);
    if (his.empty()) return false;
    std::vector<his_point> points;
    if (!read_his_file(his, &points, problem)) return false;
    // The map sorts the reports by generation, and a later report of the same generation replaces
    // the earlier one. At least one point is needed, because begin() is dereferenced next.
    std::map<int, his_point> by_generation;
    for (const his_point &point : points) by_generation[point.generation] = point;
    // Without generation 0 there would be no figures to carry into the first generations.
    if (by_generation.begin()->first != 0) {
        *problem = his + ": the history does not start at generation 0";
        return false;
    }
    const int last = by_generation.rbegin()->first;
    his_point carried = by_generation.begin()->second;
    // Gives one entry for each generation from 0 to last. Reports at generations 0 and 3 with 5
    // and 9 hits become 5, 5, 5, 9.
    for (int g = 0; g <= last; g++) {
        const auto found = by_generation.find(g);
        if (found != by_generation.end()) carried = found->second;
        run->hits.push_back(carried.hits);
        run->std_fitness.push_back(carried.std_fitness);
    }

    const std::string stt = run_file(folder, ".stt", problem);
    if (stt.empty()) return false;
    std::vector<stt_line> lines;
    if (!read_stt_file(stt, &lines, problem)) return false;
    for (const stt_line &line : lines) {
        // Field 1 is the subpopulation, and 0 marks the line for the whole population. Fields 0, 2
        // and 3 are the generation, its mean fitness and its best fitness.
        if (line.fields[1] != "0") continue;
        run->stt[std::atoi(line.fields[0].c_str())] = {std::strtod(line.fields[2].c_str(), nullptr),
                                                      std::strtod(line.fields[3].c_str(), nullptr)};
    }
    return true;
}

// What runs.csv says of the run in `folder` (a path under the experiment folder).
static run_record record_of(const std::vector<std::pair<std::string, run_record>> &records,
                            const std::string &folder) {
    // Only the last part of each path is compared, so a list still matches when the experiment
    // folder was moved or is named by another path. The first matching entry wins.
    const std::string name = std::filesystem::path(folder).filename().string();
    for (const auto &entry : records)
        if (std::filesystem::path(entry.first).filename().string() == name) return entry.second;
    return run_record{};
}

// The number of runs experiment.txt records, or 0.
static int recorded_runs(const std::string &dir) {
    const std::string text = manifest_value(dir, "runs");
    char *end = nullptr;
    const long runs = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test, since strtol leaves end at the terminator there as well.
    // "30x" gives 0, and so does a number too large for long, because strtol then returns its
    // largest value and the upper limit catches it.
    return text.empty() || *end != '\0' || runs < 1 || runs > 999999 ? 0 : static_cast<int>(runs);
}

// Names every run experiment.txt promises that has no folder; returns how many.
static int missing_runs(const std::string &dir, const std::vector<std::string> &folders,
                        const bool partial) {
    // A count of 0 (none recorded, or not usable) skips the loop below, so nothing is reported as
    // missing.
    const int runs = recorded_runs(dir);
    std::vector<std::string> names;
    for (const std::string &folder : folders)
        names.push_back(std::filesystem::path(folder).filename().string());
    int missing = 0;
    for (int i = 1; i <= runs; i++) {
        // The total is passed along because it sets the width of the number: run 1 of 30 is
        // run-0001, but run 1 of 10000 is run-000001.
        const std::string name = run_folder_name(i, runs);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        // Missing runs are named under --partial too, so the user sees what the figures leave out;
        // the caller then does not count them as faults.
        runs_error("%s/%s: missing (experiment.txt records %d runs)%s", dir.c_str(),
                   name.c_str(), runs, partial ? "; left out (--partial)" : "");
        missing++;
    }
    return missing;
}

// The population size recorded by the driver, or 0.
static long long manifest_population(const std::string &dir) {
    std::ifstream in(dir + "/experiment.txt");
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        // Cuts the blanks before the equals sign, so "population = 500" gives the name
        // "population". If the name is all blanks, npos + 1 is 0 and the whole name is erased.
        name.erase(name.find_last_not_of(" \t") + 1);
        // atoll skips the blanks after the equals sign and gives 0 when no number follows, which
        // the caller treats as not known.
        if (name == "population") return std::atoll(line.c_str() + equals + 1);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// figures per generation

struct generation_figures {
    int generation;
    int runs;
    // The mean fields hold running sums while the runs are gone through and become means only when
    // the row is finished.
    double hits_mean;
    int hits_best;
    double std_fitness_mean;
    // The lowest value over the runs, since 0 is a success; hits_best is the highest.
    double std_fitness_best;
    int stt_runs;                        // runs with a ".stt" totals line for this generation
    double stt_mean_fitness;             // mean over those runs of the generation's mean fitness
    double stt_best_fitness;             // mean over those runs of the generation's best fitness
};

// Needs at least one run, and at least one generation in each. The table reaches to the last
// generation of the longest run, and shorter runs go on counting with their final figures.
static std::vector<generation_figures> figures_per_generation(const std::vector<run_figures> &runs,
                                                              std::vector<int> *successes) {
    int last = 0;
    for (const run_figures &run : runs) last = std::max(last, static_cast<int>(run.hits.size()) - 1);
    std::vector<generation_figures> table;
    // Kept across generations: once a run has succeeded it counts in every later row, so the
    // counts never fall. With two runs that reach 0 at generations 2 and 4, generations 0 to 5
    // count 0, 0, 1, 1, 2, 2.
    std::vector<bool> succeeded(runs.size(), false);
    successes->clear();
    for (int g = 0; g <= last; g++) {
        generation_figures row{};
        row.generation = g;
        row.runs = static_cast<int>(runs.size());
        int count = 0;
        for (size_t r = 0; r < runs.size(); r++) {
            // A run whose history ends at generation 2 has three entries, so at generation 5 its
            // index is held at 2.
            const size_t at = std::min(static_cast<size_t>(g), runs[r].hits.size() - 1);
            const int hits = runs[r].hits[at];
            const double fitness = runs[r].std_fitness[at];
            row.hits_mean += hits;
            row.std_fitness_mean += fitness;
            // The first run sets both bests. Compared with the zero the row starts from, no
            // positive fitness would ever be lower.
            if (r == 0 || hits > row.hits_best) row.hits_best = hits;
            if (r == 0 || fitness < row.std_fitness_best) row.std_fitness_best = fitness;
            // An exact comparison is enough, as read_run copies the fitness without calculating
            // with it.
            if (fitness == 0.0) succeeded[r] = true;
            if (succeeded[r]) count++;
            // These figures are not carried forward: a run that has ended drops out of the .stt
            // means but stays in the others. If one of three runs stops early, later rows have
            // runs 3 and stt_runs 2.
            const auto stt = runs[r].stt.find(g);
            if (stt != runs[r].stt.end()) {
                row.stt_runs++;
                row.stt_mean_fitness += stt->second.first;
                row.stt_best_fitness += stt->second.second;
            }
        }
        row.hits_mean /= row.runs;
        row.std_fitness_mean /= row.runs;
        // Avoids dividing by zero when no run has a totals line here; the writer then leaves the
        // two columns empty.
        if (row.stt_runs) {
            row.stt_mean_fitness /= row.stt_runs;
            row.stt_best_fitness /= row.stt_runs;
        }
        successes->push_back(count);
        table.push_back(row);
    }
    return table;
}

// ---------------------------------------------------------------------------------------------
// writing

static std::string effort_text(const int64_t value) {
    // A negative number stands for an effort or a number of runs that is not defined.
    return value < 0 ? std::string("inf") : std::to_string(value);
}

// effort must have a row for each entry of rows, as both are read with the same index.
static bool write_summary_csv(const std::string &path, const std::vector<generation_figures> &rows,
                              const std::vector<effort_row> &effort) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fputs("generation,runs,best_hits_mean,best_hits_max,best_std_fitness_mean,"
               "best_std_fitness_min,successes,p_success,effort,stt_runs,"
               "stt_gen_fitness_mean,stt_gen_fitness_best\n",
               out);
    for (size_t i = 0; i < rows.size(); i++) {
        const generation_figures &row = rows[i];
        std::fprintf(out, "%d,%d,%.4f,%d,%.4f,%.4f,%d,%.6f,%s,%d,", row.generation, row.runs,
                     row.hits_mean, row.hits_best, row.std_fitness_mean, row.std_fitness_best,
                     effort[i].successes, effort[i].p_success,
                     effort_text(effort[i].effort).c_str(), row.stt_runs);
        // The format above already ends with a comma, so one more comma leaves the last two of the
        // twelve columns empty and keeps the line's column count.
        if (row.stt_runs)
            std::fprintf(out, "%.6f,%.6f\n", row.stt_mean_fitness, row.stt_best_fitness);
        else
            std::fputs(",\n", out);
    }
    // fclose writes out what is still buffered, so a full disk may show only here.
    return std::fclose(out) == 0;
}

static bool write_effort_csv(const std::string &path, const std::vector<effort_row> &effort,
                             const int minimum) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fputs("generation,successes,runs,p_success,runs_required,effort,minimum\n", out);
    for (size_t i = 0; i < effort.size(); i++) {
        const effort_row &row = effort[i];
        // A negative minimum equals no index, so the mark is then 0 in every row.
        std::fprintf(out, "%d,%d,%d,%.6f,%s,%s,%d\n", row.generation, row.successes, row.runs,
                     row.p_success, effort_text(row.runs_required).c_str(),
                     effort_text(row.effort).c_str(), static_cast<int>(i) == minimum ? 1 : 0);
    }
    return std::fclose(out) == 0;
}

// At most about twenty rows: every k-th generation, the last and the one of least effort.
static void print_table(const summary_options &options, const std::vector<generation_figures> &rows,
                        const std::vector<effort_row> &effort, const int minimum,
                        const long long population) {
    const int count = static_cast<int>(rows.size());
    // Rounds count / 20 up. 25 generations are all printed, 26 give step 2, and 101 give step 6:
    // generations 0, 6 and so on to 96, and then 100 as the last.
    const int step = count <= 25 ? 1 : (count + 19) / 20;
    std::printf("experiment %s: %d runs, M = %lld, z = %.2f\n\n", options.dir.c_str(),
                rows[0].runs, population, EFFORT_Z);
    std::printf("  gen  hits mean  hits best  std.fit mean  std.fit best  succ  P(M,i)      "
                "I(M,i,z)\n");
    for (int i = 0; i < count; i++) {
        if (i % step != 0 && i != count - 1 && i != minimum) continue;
        const generation_figures &row = rows[static_cast<size_t>(i)];
        const effort_row &e = effort[static_cast<size_t>(i)];
        std::printf("%5d  %9.3f  %9d  %12.4f  %12.4f  %4d  %6.4f  %12s%s\n", row.generation,
                    row.hits_mean, row.hits_best, row.std_fitness_mean, row.std_fitness_best,
                    e.successes, e.p_success, effort_text(e.effort).c_str(),
                    i == minimum ? "  <- minimum" : "");
    }
    if (minimum < 0) {
        std::printf("\nno run succeeded: the effort is not defined.\n");
    } else {
        const effort_row &e = effort[static_cast<size_t>(minimum)];
        std::printf("\nminimum effort: %" PRId64 " individuals at generation %d "
                    "(P = %.4f, R = %" PRId64 ")\n",
                    e.effort, e.generation, e.p_success, e.runs_required);
    }
}

// ---------------------------------------------------------------------------------------------

static summary_options parse_summary_options(int argc, char **argv) {
    summary_options options;
    // Faults are counted rather than ending the loop, so one call reports every wrong argument.
    int faults = 0;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") {
            std::fputs(summary_help, stdout);
            std::exit(EXIT_RUNS_OK);
        } else if (word == "--quiet") {
            options.quiet = true;
        } else if (word == "--partial") {
            options.partial = true;
        } else if (word == "--pop-size" && i + 1 < argc) {
            errno = 0;
            char *end = nullptr;
            options.population = std::strtoll(argv[++i], &end, 10);
            // Refuses an empty value, trailing text as in "5k", a number out of range (errno,
            // cleared above because strtoll does not reset it) and anything below 1.
            if (*argv[i] == '\0' || *end != '\0' || errno != 0 || options.population < 1) {
                runs_error("--pop-size wants a positive number, not \"%s\"", argv[i]);
                faults++;
            }
        } else if (word == "--pop-size") {
            runs_error("\"--pop-size\" needs a value");
            // Only the first plain word is the folder; a second one falls through to the unknown
            // arguments.
            faults++;
        } else if (!word.empty() && word[0] != '-' && options.dir.empty()) {
            options.dir = word;
        } else {
            runs_error("unknown argument \"%s\"", word.c_str());
            faults++;
        }
    }
    if (options.dir.empty()) runs_error("no experiment folder given"), faults++;
    if (faults) runs_fail(EXIT_RUNS_USAGE, "see \"ravex-runs summary --help\"");
    return options;
}

int command_summary(int argc, char **argv) {
    const summary_options options = parse_summary_options(argc, argv);
    const std::vector<std::string> folders = experiment_run_folders(options.dir);
    if (folders.empty())
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds no run-* folders", options.dir.c_str());
    std::vector<run_figures> runs;
    // Called under --partial as well, for its messages; only the count is ignored then.
    const int missing = missing_runs(options.dir, folders, options.partial);
    int faults = options.partial ? 0 : missing;
    const auto records = read_run_list(options.dir);
    const int detail = experiment_detail(options.dir);
    for (const std::string &folder : folders) {
        run_figures run;
        std::string problem;
        if (read_run(folder, record_of(records, folder), detail, &run, &problem))
            runs.push_back(run);
        else
            runs_error("%s", problem.c_str()), faults++;
    }
    // The total covers the folders found and the missing ones. With 30 runs recorded, 28 folders
    // and one of them unreadable, it says 3 of 30; with --partial, 1 of 28. Past this point every
    // folder has given a run, so runs is not empty.
    if (faults)
        runs_fail(EXIT_RUNS_FAILED, "%d of %zu runs can't be read; no summary written", faults,
                  folders.size() + static_cast<size_t>(options.partial ? 0 : missing));
    // The value given on the command line goes before the recorded one.
    const long long population =
        options.population > 0 ? options.population : manifest_population(options.dir);
    if (population < 1)
        runs_fail(EXIT_RUNS_FAILED,
                  "the population size is not known: \"%s/experiment.txt\" has no population "
                  "line; give --pop-size M (pop_size times multiple.subpops)",
                  options.dir.c_str());

    std::vector<int> successes;
    const std::vector<generation_figures> rows = figures_per_generation(runs, &successes);
    const std::vector<effort_row> effort =
        effort_table(successes, static_cast<int>(runs.size()), population, EFFORT_Z);
    const int minimum = minimum_effort_row(effort);
    const std::string summary_path = options.dir + "/summary.csv";
    const std::string effort_path = options.dir + "/effort.csv";
    // The two files are written one after the other, so when effort.csv fails the new summary.csv
    // stays in place.
    if (!write_summary_csv(summary_path, rows, effort))
        runs_fail(EXIT_RUNS_FAILED, "can't write \"%s\"", summary_path.c_str());
    if (!write_effort_csv(effort_path, effort, minimum))
        runs_fail(EXIT_RUNS_FAILED, "can't write \"%s\"", effort_path.c_str());
    if (!options.quiet) print_table(options, rows, effort, minimum, population);
    return EXIT_RUNS_OK;
}
