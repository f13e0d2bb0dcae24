// progress: with "output.progress" on, one line per generation on the standard error stream
// (best and mean hits and standardized fitness, time since the start) and one at the end of the
// run (the best of the run, where it was found, the seed, the wall time, the files written).
// Nothing here touches a report file or the counted memory, so every file of a run is the same
// with progress shown or not.
//
// Parameters read:
//   output.progress   off   on/off word
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "kernel.h"

static int progress_on;
static std::chrono::steady_clock::time_point run_start;
// The closing line, composed before the run's records go and printed at the end: what comes
// before the wall time and what comes after it.
static std::string run_end_head, run_end_files;
static int checkpoints_written;
static std::string newest_checkpoint;

void start_progress_clock() {
    run_start = std::chrono::steady_clock::now();
    progress_on = 0;
    run_end_head.clear();
    run_end_files.clear();
    checkpoints_written = 0;
    newest_checkpoint.clear();
}

static double seconds_since_start() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
}

// Read as the on/off words of the other switches are, without storing it back: the parameter
// database, and so every checkpoint, holds only what the user gave.
void read_progress_setting() {
    const char *value = get_parameter("output.progress");
    if (value == nullptr) return;
    std::string lower = value;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int on = translate_binary(lower.c_str());
    if (on < 0)
        error(LEVEL_ERROR, "\"%s\" is not a legal value for \"%s\"; assuming default.",
              lower.c_str(), "output.progress");
    progress_on = on == 1;
}

// The best individual of the generation (the first of the highest adjusted fitness, as the
// reports take it) and the means over every subpopulation.
void report_generation_progress(int generation, const multi_population *mpop) {
    if (!progress_on) return;
    const individual *best = nullptr;
    double hits_sum = 0.0, standardized_sum = 0.0;
    long count = 0;
    for (int k = 0; k < mpop->subpop_count; ++k) {
        const population *pop = mpop->subpops[k];
        for (int i = 0; i < pop->size; ++i) {
            const individual *ind = &pop->individuals[i];
            if (best == nullptr || ind->adjusted_fitness > best->adjusted_fitness) best = ind;
            hits_sum += ind->hits;
            standardized_sum += ind->standardized_fitness;
            ++count;
        }
    }
    if (best == nullptr) return;
    const int digits = report_digits();
    std::fprintf(stderr,
                 "generation %d: best hits %d, standardized fitness %.*f; mean hits %.2f, "
                 "standardized fitness %.*f; %.3f s\n",
                 generation, best->hits, digits, best->standardized_fitness, hits_sum / count,
                 digits, standardized_sum / count, seconds_since_start());
}

void note_progress_checkpoint(const char *name) {
    ++checkpoints_written;
    newest_checkpoint = name;
}

// Composes the closing line while the run's record and the basename are still there, saying how
// the run ended: stopped by a signal, by the application's termination test, or at its last
// generation.
void compose_run_end_progress(int generation, int stopped, int terminated) {
    if (!progress_on || run_stats == nullptr) return;
    const std::string ending = stopped ? std::string("interrupted by ") +
                                             interrupt_signal_name(interrupt_signal())
                               : terminated ? "termination criterion met"
                                            : "max_generations reached";
    const pop_stats *r = &run_stats[0];
    const double standardized = r->top_count > 0 && r->top_list != nullptr &&
                                        r->top_list[0] != nullptr
                                    ? r->top_list[0]->saved_copy->standardized_fitness
                                    : 0.0;
    char head[512];
    std::snprintf(head, sizeof head,
                  "run ended after generation %d, %s: best of run standardized fitness %.*f "
                  "(adjusted %.*f), hits %d, found in generation %d; seed %d; ",
                  generation, ending.c_str(), report_digits(), standardized, report_digits(),
                  r->fitness_of_best, r->hits_of_best,
                  r->generation_of_best, get_parameter_int("random_seed", 1));
    run_end_head = head;
    run_end_files = "; files written:";
    const char *basename = global_basename ? global_basename : "ravex";
    for (int i = 0; i < output_stream_count; ++i)
        run_end_files += std::string(i == 0 ? " " : ", ") + basename + streams[i].extension;
    if (checkpoints_written > 0)
        run_end_files += ", " + std::to_string(checkpoints_written) +
                         (checkpoints_written == 1 ? " checkpoint (" : " checkpoints (newest ") +
                         newest_checkpoint + ")";
    run_end_files += ".\n";
}

// Prints the closing line with the wall time of the whole run, once its files are closed.
void finish_run_progress() {
    if (run_end_head.empty()) return;
    std::fprintf(stderr, "%swall time %.3f s%s", run_end_head.c_str(), seconds_since_start(),
                 run_end_files.c_str());
    run_end_head.clear();
}
