// The generation loop, the statistics of each generation and of the run, the saved best
// individuals, the reports, and the statistics section of a checkpoint.
//
// Parameters read here, with their defaults:
//   output.bestn          "1"            best individuals kept per record (fresh run only)
//   max_generations       -              last generation, required, above 0
//   multiple.exch_gen     -              exchange interval, required with several subpops
//   checkpoint.interval   absent: -1     -1 none, 0 only at the end, n every n generations
//   checkpoint.filename   "gp%06d.ckp"   checkpoint name pattern, one integer conversion
//   checkpoint.keep       absent: all    n >= 1: only the newest n checkpoint files stay
//   output.stt_interval   "1"            ".stt" lines every this many generations
//   output.digits         "4"            decimals of fitness figures, read once per process;
//                                        at most 1074
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "kernel.h"

pop_stats *run_stats = nullptr;
saved_individual *saved_head = nullptr;
saved_individual *saved_tail = nullptr;

static const char *const DEFAULT_CHECKPOINT_FILENAME = "gp%06d.ckp";

// Decimals of the fitness figures; -1 until the first report of the process.
static int digits = -1;

static double fitness_of(const saved_individual *node) {
    return node->saved_copy->adjusted_fitness;
}

// ---------------------------------------------------------------------------------------------
// The saved list
// ---------------------------------------------------------------------------------------------

static saved_individual *new_saved_node(individual *copy, int references) {
    saved_individual *node = track_new_array<saved_individual>(1);
    node->saved_copy = copy;
    node->reference_count = references;
    node->next_saved = nullptr;
    return node;
}

// A private copy of an individual: own trees, each constant holding one more reference.
static individual *copy_individual(const individual *source) {
    individual *copy = track_new_array<individual>(1);
    copy->trees = track_new_array<stored_tree>(tree_count);
    for (int n = 0; n < tree_count; ++n)
        copy->trees[n] = stored_tree{nullptr, -1, -1};
    duplicate_individual(copy, source);
    for (int n = 0; n < tree_count; ++n)
        reference_tree_constants(&copy->trees[n], 1);
    return copy;
}

static void free_saved_copy(individual *copy) {
    for (int n = 0; n < tree_count; ++n) {
        if (copy->trees[n].cells == nullptr)
            continue;
        reference_tree_constants(&copy->trees[n], -1);
        free_tree(&copy->trees[n]);
    }
    track_free(copy->trees);
    track_free(copy);
}

static void append_saved_node(saved_individual *node) {
    saved_tail->next_saved = node;
    saved_tail = node;
    ++saved_head->reference_count;
}

// Releases every saved node that no top list refers to any more, with its copy.
void saved_individual_gc() {
    saved_individual *previous = saved_head;
    saved_individual *node = saved_head->next_saved;
    while (node != nullptr) {
        saved_individual *next = node->next_saved;
        if (node->reference_count == 0) {
            free_saved_copy(node->saved_copy);
            previous->next_saved = next;
            if (saved_tail == node)
                saved_tail = previous;
            track_free(node);
            --saved_head->reference_count;
        } else {
            previous = node;
        }
        node = next;
    }
}

static void reference_top_list(saved_individual **list, int count, int delta) {
    if (list == nullptr)
        return;
    for (int j = 0; j < count; ++j)
        if (list[j] != nullptr)
            list[j]->reference_count += delta;
}

// Drops the record's references and releases its top list.
static void release_top_list(pop_stats *record) {
    reference_top_list(record->top_list, record->top_count, -1);
    track_free(record->top_list);
    record->top_list = nullptr;
}

// A statistics record as the run's memory figures count it: its size from when the count and
// the sums were 32 bits wide, so that widening them moved no figure of any run.
constexpr int STATS_RECORD_COUNTED_BYTES = 120;

static pop_stats *new_stats_records(int count, int top_count) {
    pop_stats *records = static_cast<pop_stats *>(
        track_malloc_counted_as(track_array_bytes(count, sizeof(pop_stats)),
                                track_array_bytes(count, STATS_RECORD_COUNTED_BYTES)));
    std::memset(records, 0, sizeof(pop_stats) * static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        records[k].individual_count = -1;
        records[k].top_count = top_count;
        records[k].top_list = nullptr;
    }
    return records;
}

// ---------------------------------------------------------------------------------------------
// Statistics records
// ---------------------------------------------------------------------------------------------

// How far ahead of the statistics pass an individual's tree records are fetched, and then its
// trees' known depths: each lives in a block of its own, usually out of cache by now.
constexpr int PREFETCH_RECORDS = 64;
constexpr int PREFETCH_DEPTHS = 32;

static void prefetch_measures(const population *pop, int i) {
    if (i + PREFETCH_RECORDS < pop->size)
        __builtin_prefetch(pop->individuals[i + PREFETCH_RECORDS].trees);
    if (i + PREFETCH_DEPTHS < pop->size) {
        const stored_tree *trees = pop->individuals[i + PREFETCH_DEPTHS].trees;
        for (int t = 0; t < tree_count; ++t)
            prefetch_tree_depth(&trees[t]);
    }
}

// The record of the first individual alone: it is the best and the worst.
static void start_record(pop_stats *record, const population *pop, int generation, int subpop) {
    const individual *first = &pop->individuals[0];
    const int n0 = individual_size(first);
    const int d0 = individual_depth(first);
    const int h0 = first->hits;
    record->individual_count = pop->size;
    record->nodes_max = record->nodes_min = n0;
    record->nodes_sum = n0;
    record->nodes_of_best = record->nodes_of_worst = n0;
    record->depth_max = record->depth_min = d0;
    record->depth_sum = d0;
    record->depth_of_best = record->depth_of_worst = d0;
    record->hits_max = record->hits_min = h0;
    record->hits_sum = h0;
    record->hits_of_best = record->hits_of_worst = h0;
    record->fitness_sum = record->fitness_of_best = record->fitness_of_worst =
        first->adjusted_fitness;
    record->generation_of_best = record->generation_of_worst = generation;
    record->subpop_of_best = record->subpop_of_worst = subpop;
}

// One more individual of n nodes, depth d, h hits and adjusted fitness f; only a strictly
// better or worse fitness takes the best or worst place.
static void add_to_record(pop_stats *record, int n, int d, int h, double f) {
    record->nodes_sum += n;
    record->depth_sum += d;
    record->hits_sum += h;
    if (n < record->nodes_min) record->nodes_min = n;
    if (n > record->nodes_max) record->nodes_max = n;
    if (d < record->depth_min) record->depth_min = d;
    if (d > record->depth_max) record->depth_max = d;
    if (h < record->hits_min) record->hits_min = h;
    if (h > record->hits_max) record->hits_max = h;
    record->fitness_sum += f;

    if (f > record->fitness_of_best) {
        record->fitness_of_best = f;
        record->nodes_of_best = n;
        record->depth_of_best = d;
        record->hits_of_best = h;
    } else if (f < record->fitness_of_worst) {
        record->fitness_of_worst = f;
        record->nodes_of_worst = n;
        record->depth_of_worst = d;
        record->hits_of_worst = h;
    }
}

// Individual i, of fitness f, into the *w best so far (working, best first, at most top_count),
// ahead of those no fitter.
static void insert_in_top(int *working, int *w, int top_count, const population *pop, int i,
                          double f) {
    int j = *w;
    while (j > 0 && pop->individuals[working[j - 1]].adjusted_fitness <= f) {
        working[j] = working[j - 1];
        --j;
    }
    if (j < top_count)
        working[j] = i;
    if (*w < top_count)
        ++*w;
}

// Measures one subpopulation into the record (whose top_count is set) and saves copies of its
// top_count best individuals, best first; among equal fitness the later individual goes ahead
// in the top list, while the best and worst fields keep the earlier one.
void calculate_pop_stats(pop_stats *record, population *pop, int generation, int subpop) {
    const int top_count = record->top_count;
    record->top_list = track_new_array<saved_individual *>(top_count);
    int *working = track_new_array<int>(int64_t{top_count} + 1);
    working[0] = 0;
    int w = 1;

    start_record(record, pop, generation, subpop);
    for (int i = 1; i < pop->size; ++i) {
        prefetch_measures(pop, i);
        const individual *ind = &pop->individuals[i];
        const int n = individual_size(ind);
        const int d = individual_depth(ind);
        const double f = ind->adjusted_fitness;
        add_to_record(record, n, d, ind->hits, f);
        insert_in_top(working, &w, top_count, pop, i, f);
    }

    for (int j = 0; j < w; ++j) {
        saved_individual *node = new_saved_node(copy_individual(&pop->individuals[working[j]]), 1);
        append_saved_node(node);
        record->top_list[j] = node;
    }
    for (int j = w; j < top_count; ++j)
        record->top_list[j] = nullptr;
    track_free(working);
}

static void take_best(pop_stats *a, const pop_stats *s) {
    a->fitness_of_best = s->fitness_of_best;
    a->nodes_of_best = s->nodes_of_best;
    a->depth_of_best = s->depth_of_best;
    a->hits_of_best = s->hits_of_best;
    a->generation_of_best = s->generation_of_best;
    a->subpop_of_best = s->subpop_of_best;
}

static void take_worst(pop_stats *a, const pop_stats *s) {
    a->fitness_of_worst = s->fitness_of_worst;
    a->nodes_of_worst = s->nodes_of_worst;
    a->depth_of_worst = s->depth_of_worst;
    a->hits_of_worst = s->hits_of_worst;
    a->generation_of_worst = s->generation_of_worst;
    a->subpop_of_worst = s->subpop_of_worst;
}

static void widen(int *max, int *min, int s_max, int s_min) {
    if (s_max > *max)
        *max = s_max;
    if (s_min < *min)
        *min = s_min;
}

// Merges two top lists into a new one of a's length, best first; an older (a) entry stays ahead
// of an equal newer one. Sets *improved when s's entry takes position 0.
static saved_individual **merge_top_lists(const pop_stats *a, const pop_stats *s, int *improved) {
    saved_individual **merged = track_new_array<saved_individual *>(a->top_count);
    int ia = 0;
    int is = 0;
    for (int p = 0; p < a->top_count; ++p) {
        const int take_s =
            ia >= a->top_count ||
            (is < s->top_count && fitness_of(a->top_list[ia]) < fitness_of(s->top_list[is]));
        if (take_s) {
            merged[p] = s->top_list[is++];
            if (p == 0)
                *improved = 1;
        } else {
            merged[p] = a->top_list[ia++];
        }
    }
    return merged;
}

// Adds record s into accumulator a. Returns 1 when s brought a new best (or filled an empty a).
int accumulate_pop_stats(pop_stats *a, const pop_stats *s) {
    if (a->individual_count == -1) {
        *a = *s;
        a->top_list = track_new_array<saved_individual *>(s->top_count);
        for (int j = 0; j < s->top_count; ++j)
            a->top_list[j] = s->top_list[j];
        reference_top_list(a->top_list, a->top_count, 1);
        return 1;
    }

    int improved = 0;
    a->individual_count += s->individual_count;
    a->nodes_sum += s->nodes_sum;
    a->depth_sum += s->depth_sum;
    a->hits_sum += s->hits_sum;
    a->fitness_sum += s->fitness_sum;
    widen(&a->nodes_max, &a->nodes_min, s->nodes_max, s->nodes_min);
    widen(&a->depth_max, &a->depth_min, s->depth_max, s->depth_min);
    widen(&a->hits_max, &a->hits_min, s->hits_max, s->hits_min);
    if (s->fitness_of_best > a->fitness_of_best) {
        take_best(a, s);
        improved = 1;
    }
    if (s->fitness_of_worst < a->fitness_of_worst)
        take_worst(a, s);

    saved_individual **merged = merge_top_lists(a, s, &improved);
    release_top_list(a);
    a->top_list = merged;
    reference_top_list(a->top_list, a->top_count, 1);
    return improved;
}

// ---------------------------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------------------------

static double mean(double sum, const pop_stats *record) {
    return sum / record->individual_count;
}

static void print_size_lines(const pop_stats *r) {
    oprintf(STREAM_GEN, 90, "            mean:   nodes: %.3lf (%d-%d); depth: %.3lf (%d-%d)\n",
            mean(r->nodes_sum, r), r->nodes_min, r->nodes_max, mean(r->depth_sum, r),
            r->depth_min, r->depth_max);
    oprintf(STREAM_GEN, 90, "            best:   nodes: %d; depth: %d\n", r->nodes_of_best,
            r->depth_of_best);
    oprintf(STREAM_GEN, 90, "            worst:  nodes: %d; depth: %d\n", r->nodes_of_worst,
            r->depth_of_worst);
}

// The ".gen" block of one scope; subpop is k + 1, or 0 for the totals.
static void print_gen_block(const pop_stats *g, const pop_stats *r, int subpop) {
    if (subpop > 0)
        oprintf(STREAM_GEN, 90, "    subpopulation %d:\n", subpop);
    else
        oprintf(STREAM_GEN, 90, "    total population:\n");
    oprintf(STREAM_GEN, 90, "        generation:\n");
    print_size_lines(g);
    if (subpop > 0)
        oprintf(STREAM_GEN, 90, "        run:   (%" PRId64 " trees)\n", r->individual_count);
    else
        oprintf(STREAM_GEN, 90, "        run:    (%" PRId64 " trees)\n", r->individual_count);
    print_size_lines(r);
}

static void print_hits_mean_line(const pop_stats *r) {
    oprintf(STREAM_PRG, 90,
            "            mean:   hits: %.3lf (%d-%d); standardized fitness: %.*lf\n",
            mean(r->hits_sum, r), r->hits_min, r->hits_max, digits, mean(r->fitness_sum, r));
}

// The ".prg" block of one scope; subpop is k + 1, or 0 for the totals.
static void print_prg_block(const pop_stats *g, const pop_stats *r, int subpop) {
    if (subpop > 0)
        oprintf(STREAM_PRG, 90, "    subpopulation %d:\n", subpop);
    else
        oprintf(STREAM_PRG, 90, "    total population:\n");
    oprintf(STREAM_PRG, 90, "        generation stats:\n");
    print_hits_mean_line(g);
    oprintf(STREAM_PRG, 90, "            best:   hits: %d; standardized fitness: %.*lf\n",
            g->hits_of_best, digits, g->fitness_of_best);
    oprintf(STREAM_PRG, 90, "            worst:  hits: %d; standardized fitness: %.*lf\n",
            g->hits_of_worst, digits, g->fitness_of_worst);
    oprintf(STREAM_PRG, 90, "        run stats:     (%" PRId64 " trees)\n", r->individual_count);
    print_hits_mean_line(r);
    oprintf(STREAM_PRG, 90,
            "            best:   hits: %d; standardized fitness: %.*lf; generation: %d\n",
            r->hits_of_best, digits, r->fitness_of_best, r->generation_of_best);
    oprintf(STREAM_PRG, 90,
            "            worst:  hits: %d; standardized fitness: %.*lf; generation: %d\n",
            r->hits_of_worst, digits, r->fitness_of_worst, r->generation_of_worst);
}

static void print_stt_figures(const pop_stats *r) {
    oprintf(STREAM_STT, 50, "%.*lf %.*lf %.*lf ", digits, mean(r->fitness_sum, r), digits,
            r->fitness_of_best, digits, r->fitness_of_worst);
    oprintf(STREAM_STT, 50, "%.3lf %.3lf %d %d %d %d ", mean(r->nodes_sum, r),
            mean(r->depth_sum, r), r->nodes_of_best, r->depth_of_best, r->nodes_of_worst,
            r->depth_of_worst);
}

// One ".stt" line of 20 numbers, each followed by a blank; subpop 0 stands for the totals.
static void print_stt_line(int generation, const pop_stats *g, const pop_stats *r, int subpop) {
    oprintf(STREAM_STT, 50, "%d %d ", generation, subpop);
    print_stt_figures(g);
    print_stt_figures(r);
    oprintf(STREAM_STT, 50, "\n");
}

static void print_best_of_run_figures(int stream, int generation, const pop_stats *b,
                                      int subpop_count) {
    oprintf(stream, 10, "=== BEST-OF-RUN ===\n");
    if (stream == STREAM_HIS)
        oprintf(stream, 10, "      current generation: %d\n", generation);
    oprintf(stream, 10, "              generation: %d\n", b->generation_of_best);
    if (subpop_count > 1)
        oprintf(stream, 10, "           subpopulation: %d\n", b->subpop_of_best + 1);
    oprintf(stream, 10, "                   nodes: %d\n", b->nodes_of_best);
    oprintf(stream, 10, "                   depth: %d\n", b->depth_of_best);
    oprintf(stream, 10, "                    hits: %d\n", b->hits_of_best);
    if (b->top_count == 1)
        oprintf(stream, 20, "TOP INDIVIDUAL:\n\n");
    else
        oprintf(stream, 20, "TOP %d INDIVIDUALS (in order):\n\n", b->top_count);
}

static void print_top_individual_lines(int stream, int position, const individual *ind) {
    oprintf(stream, 20, "\n\n-- #%d --\n", position);
    oprintf(stream, 20, "                    hits: %d\n", ind->hits);
    oprintf(stream, 20, "             raw fitness: %.*lf\n", digits, ind->raw_fitness);
    oprintf(stream, 20, "    standardized fitness: %.*lf\n", digits, ind->standardized_fitness);
    oprintf(stream, 20, "        adjusted fitness: %.*lf\n", digits, ind->adjusted_fitness);
}

static void print_trees_to(int stream, const individual *ind) {
    FILE *file = output_filehandle(stream);
    if (file != nullptr)
        pretty_print_individual(ind, file);
}

// The best-of-run report of run_stats entry 0 on ".bst" and on ".his".
static void print_best_of_run(int generation, int subpop_count) {
    const pop_stats *b = &run_stats[0];
    print_best_of_run_figures(STREAM_BST, generation, b, subpop_count);
    print_best_of_run_figures(STREAM_HIS, generation, b, subpop_count);
    for (int j = 0; j < b->top_count; ++j) {
        const individual *ind = b->top_list[j]->saved_copy;
        print_top_individual_lines(STREAM_BST, j + 1, ind);
        print_top_individual_lines(STREAM_HIS, j + 1, ind);
        if (test_detail_level(20)) {
            print_trees_to(STREAM_BST, ind);
            print_trees_to(STREAM_HIS, ind);
        }
    }
}

int report_digits() {
    if (digits < 0)
        digits = get_parameter_int("output.digits", 4);
    return digits;
}

// The generation's record k (0: the whole run's population) in the .gen and .prg blocks, and on
// the .stt line when one is due.
static void report_generation_record(int generation, const pop_stats *g, int k, int stt_due) {
    if (test_detail_level(90)) {
        print_gen_block(g, &run_stats[k], k);
        print_prg_block(g, &run_stats[k], k);
    }
    if (stt_due)
        print_stt_line(generation, g, &run_stats[k], k);
}

// Measures and reports one evaluated generation, keeps the run's best individuals, lets the
// application replay the best of run, and returns the application's termination verdict.
int generation_information(int generation, multi_population *mpop, int stt_interval,
                           int top_count) {
    report_digits();
    const int count = mpop->subpop_count;
    pop_stats *generation_stats = new_stats_records(count + 1, top_count);

    oprintf(STREAM_GEN, 90, "=== GENERATION %d ===\n", generation);
    oprintf(STREAM_PRG, 90, "=== GENERATION %d ===\n", generation);
    const int stt_due = generation % stt_interval == 0;

    for (int k = 0; k < count; ++k) {
        pop_stats *g = &generation_stats[k + 1];
        calculate_pop_stats(g, mpop->subpops[k], generation, k);
        accumulate_pop_stats(&generation_stats[0], g);
        accumulate_pop_stats(&run_stats[k + 1], g);
        if (count > 1)
            report_generation_record(generation, g, k + 1, stt_due);
    }

    const int improved = accumulate_pop_stats(&run_stats[0], &generation_stats[0]);
    report_generation_record(generation, &generation_stats[0], 0, stt_due && test_detail_level(50));

    output_stream_open(STREAM_BST);
    print_best_of_run(generation, count);
    const int verdict =
        app_end_of_evaluation(generation, mpop, improved, generation_stats, run_stats);
    output_stream_close(STREAM_BST);

    for (int k = 0; k <= count; ++k)
        release_top_list(&generation_stats[k]);
    track_free(generation_stats);
    saved_individual_gc();
    return verdict;
}

// ---------------------------------------------------------------------------------------------
// The generation loop
// ---------------------------------------------------------------------------------------------

// Evaluates every individual whose fitness is stale: in order on the run's thread, or spread
// over the workers when they run.
void evaluate_pop(population *pop) {
    for (int i = 0; i < pop->size; ++i)
        if (pop->individuals[i].needs_eval)
            queue_evaluation(&pop->individuals[i]);
    finish_evaluations();
}

struct run_settings {
    int max_generations;
    int exch_gen;
    int checkpoint_interval;
    const char *checkpoint_filename;
    int checkpoint_keep;  // 0: keep every checkpoint
    int stt_interval;
};

static void create_run_stats(const multi_population *mpop) {
    int bestn = get_parameter_int("output.bestn", 1);
    if (bestn < 1) {
        error(LEVEL_WARNING, "\"output.bestn\" must be at least 1.  defaulting to 1.");
        bestn = 1;
    }
    run_stats = new_stats_records(mpop->subpop_count + 1, bestn);
    saved_head = new_saved_node(nullptr, 0);
    saved_tail = saved_head;
}

// Every subpopulation must hold at least the top_count individuals its reports keep.
static void check_subpop_sizes(const multi_population *mpop) {
    const int bestn = run_stats[0].top_count;
    for (int k = 0; k < mpop->subpop_count; ++k)
        if (mpop->subpops[k]->size < bestn)
            fatal("subpopulation %d holds %d individuals, fewer than \"output.bestn\" (%d).",
                  k + 1, mpop->subpops[k]->size, bestn);
}

// "checkpoint.keep": absent keeps every checkpoint; else a whole number of at least 1.
static int read_checkpoint_keep() {
    const char *text = get_parameter("checkpoint.keep");
    if (text == nullptr)
        return 0;
    char *end = nullptr;
    errno = 0;
    const long keep = std::strtol(text, &end, 10);
    while (end != text && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == text || *end != '\0' || errno != 0 || keep < 1 || keep > INT_MAX)
        fatal("\"checkpoint.keep\" must be a whole number of at least 1, not \"%s\".", text);
    return static_cast<int>(keep);
}

// A double has at most 1074 decimals (the smallest subnormal); more would print only zeros,
// and a huge value would ask for a line of gigabytes.
constexpr int MAX_OUTPUT_DIGITS = 1074;

static void check_output_digits() {
    if (get_parameter_int("output.digits", 4) > MAX_OUTPUT_DIGITS)
        fatal("\"output.digits\" must be at most %d (it is \"%s\").", MAX_OUTPUT_DIGITS,
              get_parameter("output.digits"));
}

static run_settings read_run_settings(const multi_population *mpop) {
    run_settings s = {};
    if (get_parameter("max_generations") == nullptr)
        fatal("no value specified for \"max_generations\".");
    s.max_generations = get_parameter_int("max_generations", 0);
    if (s.max_generations <= 0)
        fatal("\"max_generations\" must be greater than zero.");

    if (mpop->subpop_count > 1) {
        if (get_parameter("multiple.exch_gen") == nullptr)
            fatal("no value specified for \"multiple.exch_gen\".");
        s.exch_gen = get_parameter_int("multiple.exch_gen", 0);
        if (s.exch_gen <= 0)
            fatal("\"multiple.exch_gen\" must be greater than zero.");
    }

    s.checkpoint_interval = get_parameter_int("checkpoint.interval", -1);
    s.checkpoint_filename = get_parameter("checkpoint.filename");
    if (s.checkpoint_filename == nullptr)
        s.checkpoint_filename = DEFAULT_CHECKPOINT_FILENAME;
    s.checkpoint_keep = read_checkpoint_keep();

    s.stt_interval = get_parameter_int("output.stt_interval", 1);
    if (s.stt_interval < 1)
        fatal("\"output.stt_interval\" must be greater than zero.");
    return s;
}

static void print_checkpoint_plan(int interval) {
    if (interval > 0)
        oprintf(STREAM_SYS, 20,
                "checkpointing will be done every %d generations and after the last "
                "generation.\n",
                interval);
    else if (interval == 0)
        oprintf(STREAM_SYS, 20, "checkpointing will be done only after the last generation.\n");
    else
        oprintf(STREAM_SYS, 20, "no checkpointing will be done.\n");
}

static int checkpoint_due(const run_settings *s, int generation, int start_generation,
                          int terminate) {
    if (s->checkpoint_interval < 0)
        return 0;
    if (generation == s->max_generations || terminate)
        return 1;
    return s->checkpoint_interval > 0 && generation > start_generation &&
           generation % s->checkpoint_interval == 0;
}

// Evaluates and reports generation g; returns the termination verdict.
static int evaluate_generation(multi_population *mpop, int generation, const run_settings *s,
                               event *eval_time) {
    event start, end, duration;
    event_mark(&start);
    for (int k = 0; k < mpop->subpop_count; ++k)
        evaluate_pop(mpop->subpops[k]);
    event_mark(&end);
    event_diff(&duration, &start, &end);
    oprintf(STREAM_SYS, 40, "    evaluation complete.  (%s)\n", event_string(&duration));
    event_accum(eval_time, &duration);

    const int terminate =
        generation_information(generation, mpop, s->stt_interval, run_stats[0].top_count);
    report_generation_progress(generation, mpop);
    if (terminate)
        oprintf(STREAM_SYS, 30, "user termination criterion met.\n");
    flush_output_streams();
    return terminate;
}

// Migrates on the exchange schedule, then breeds every subpopulation into its next generation.
static void breed_generation(multi_population *mpop, int generation, const run_settings *s,
                             event *breed_time) {
    if (mpop->subpop_count > 1 && generation != 0 && generation % s->exch_gen == 0) {
        exchange_subpopulations(mpop);
        oprintf(STREAM_SYS, 10, "    subpopulation exchange complete.\n");
    }
    event start, end, duration;
    event_mark(&start);
    // The old trees' counts are not given up one by one: every count is made anew from the
    // trees that hold constants once all are bred.
    for (int k = 0; k < mpop->subpop_count; ++k)
        mpop->subpops[k] = change_population_uncounted(mpop->subpops[k], mpop->breed_tables[k]);
    recount_constants(mpop);
    // Offspring handed to the workers while breeding are all evaluated before anyone looks.
    finish_evaluations();
    event_mark(&end);
    event_diff(&duration, &start, &end);
    boltzman_lower_temperature();
    app_end_of_breeding(generation, mpop);
    oprintf(STREAM_SYS, 30, "    breeding complete.    (%s)\n", event_string(&duration));
    event_accum(breed_time, &duration);
}

// Writes generation g's checkpoint when the schedule or a signal asks for it. A signal stops the
// run here (not in its last generation, which completes anyway) with the checkpoint the schedule
// would write here; one that came while the scheduled checkpoint was written stops it too, that
// checkpoint being already in place. Returns 1 when the run stops.
static int checkpoint_or_stop(multi_population *mpop, const run_settings *s, int g,
                              int start_generation, int terminate) {
    const int last = g == s->max_generations || terminate;
    int stop = !last && interrupt_signal() != 0;
    int written = 0;
    char *name = nullptr;
    if (checkpoint_due(s, g, start_generation, terminate) ||
        (stop && s->checkpoint_interval >= 0)) {
        name = expand_checkpoint_filename(s->checkpoint_filename, g);
        written = write_checkpoint(g, mpop, name);
        if (written && s->checkpoint_keep > 0)
            prune_checkpoints(s->checkpoint_filename, s->checkpoint_interval, start_generation, g,
                              s->checkpoint_keep);
        if (written) note_progress_checkpoint(name);
        if (written && !last && interrupt_signal() != 0) stop = 1;
    }
    if (stop) {
        note_interrupted_run(g, written ? name : nullptr);
        oprintf(STREAM_SYS, 10, "run interrupted by %s after generation %d.\n",
                interrupt_signal_name(interrupt_signal()), g);
    }
    if (name != nullptr) track_free(name);
    return stop;
}

// Drops the references of every run record, then the records and the saved list.
static void release_run_stats(const multi_population *mpop) {
    for (int k = 0; k <= mpop->subpop_count; ++k)
        release_top_list(&run_stats[k]);
    track_free(run_stats);
    run_stats = nullptr;
    saved_individual_gc();
    track_free(saved_head);
    saved_head = nullptr;
    saved_tail = nullptr;
}

// The run: from the start generation to max_generations, each generation evaluated, reported,
// checkpointed on schedule and, unless it is the last, migrated and bred.
void run_gp(multi_population *mpop, int start_generation, event *eval_time, event *breed_time,
            int restarted) {
    if (!restarted)
        create_run_stats(mpop);
    check_subpop_sizes(mpop);
    check_output_digits();
    const run_settings s = read_run_settings(mpop);
    if (restarted)
        boltzman_resume(mpop, start_generation, s.exch_gen);
    if (s.checkpoint_interval >= 0)
        check_checkpoint_filename(s.checkpoint_filename);
    read_progress_setting();

    oputs(STREAM_SYS, 10, "\n\nstarting evolution.\n");
    print_checkpoint_plan(s.checkpoint_interval);
    start_eval_workers(mpop);

    int terminate = 0, last = start_generation, stopped = 0;
    for (int g = start_generation; g <= s.max_generations && !terminate; ++g) {
        last = g;
        oprintf(STREAM_SYS, 20, "=== generation %d.\n", g);
        if (!(restarted && g == start_generation))
            terminate = evaluate_generation(mpop, g, &s, eval_time);

        stopped = checkpoint_or_stop(mpop, &s, g, start_generation, terminate);
        if (stopped) break;

        if (g != s.max_generations && !terminate)
            breed_generation(mpop, g, &s, breed_time);

        ephem_const_gc();
        flush_output_streams();
    }

    stop_eval_workers();
    ephem_const_gc();
    compose_run_end_progress(last, stopped, terminate);
    release_run_stats(mpop);
}

// ---------------------------------------------------------------------------------------------
// The statistics section of a checkpoint
// ---------------------------------------------------------------------------------------------

// Writes the saved list; returns its nodes in list order (the caller track_frees the table).
saved_individual **write_saved_individuals(const numbering_entry *table, FILE *file) {
    const int count = saved_head->reference_count;
    std::fprintf(file, "saved-individual-count: %d\n", count);
    saved_individual **nodes = track_new_array<saved_individual *>(count + 1);
    int j = 0;
    for (saved_individual *node = saved_head->next_saved; node != nullptr; node = node->next_saved) {
        std::fprintf(file, "%d ", node->reference_count);
        write_individual(node->saved_copy, table, file);
        if (j < count)
            nodes[j++] = node;
    }
    return nodes;
}

static int saved_position(saved_individual *const *nodes, int count, const saved_individual *node) {
    for (int j = 0; j < count; ++j)
        if (nodes[j] == node)
            return j;
    return -1;
}

// The saved list, then every run record: sixteen counts, the three fitness figures exactly (and
// in decimal for people), the best and worst origins and the top list as saved-list positions.
void write_stats_checkpoint(multi_population *mpop, const numbering_entry *table, FILE *file) {
    saved_individual **nodes = write_saved_individuals(table, file);
    const int count = saved_head->reference_count;
    for (int k = 0; k <= mpop->subpop_count; ++k) {
        const pop_stats *r = &run_stats[k];
        std::fprintf(file,
                     "%" PRId64 "  %d %d %" PRId64 " %d %d  %d %d %" PRId64 " %d %d  %d %d %" PRId64
                     " %d %d\n",
                     r->individual_count, r->nodes_max, r->nodes_min, r->nodes_sum,
                     r->nodes_of_best, r->nodes_of_worst, r->depth_max, r->depth_min,
                     r->depth_sum, r->depth_of_best, r->depth_of_worst, r->hits_max, r->hits_min,
                     r->hits_sum, r->hits_of_best, r->hits_of_worst);
        write_hex_block(&r->fitness_of_best, sizeof(double), file);
        std::fputc(' ', file);
        write_hex_block(&r->fitness_of_worst, sizeof(double), file);
        std::fputc(' ', file);
        write_hex_block(&r->fitness_sum, sizeof(double), file);
        std::fprintf(file, " %f %f %f\n", r->fitness_of_best, r->fitness_of_worst,
                     r->fitness_sum);
        std::fprintf(file, "%d %d %d %d %d ", r->generation_of_best, r->generation_of_worst,
                     r->subpop_of_best, r->subpop_of_worst, r->top_count);
        for (int j = 0; j < r->top_count; ++j) {
            const int position =
                r->top_list == nullptr ? -1 : saved_position(nodes, count, r->top_list[j]);
            if (position < 0)
                error(LEVEL_WARNING, "bestn pointer is bad.");
            std::fprintf(file, " %d", position);
        }
        std::fputc('\n', file);
    }
    track_free(nodes);
}

// Smallest text of one saved individual ("0 1 0 \n" and one tree line) and of one top-list
// position (" 0"); counts read from a file must fit what is left of it.
constexpr int MIN_SAVED_INDIVIDUAL_BYTES = 14;
constexpr int MIN_POSITION_BYTES = 2;

// Skips one word and the white space after it, then reads a decimal integer.
static int read_labelled_int(FILE *file, const char *what) {
    int value = 0;
    if (std::fscanf(file, "%*s %d", &value) != 1)
        checkpoint_corrupt(file, what);
    return value;
}

// Reads the saved list and makes it the run's; returns its nodes in list order (the caller
// track_frees the table).
saved_individual **read_saved_individuals(ephem_const **constant_map, int constant_count,
                                          FILE *file) {
    const int count = read_labelled_int(file, "unreadable saved-individual count");
    checkpoint_check_count(file, count, MIN_SAVED_INDIVIDUAL_BYTES, "bad saved-individual count");
    saved_head = new_saved_node(nullptr, count);
    saved_tail = saved_head;
    saved_individual **nodes = track_new_array<saved_individual *>(count + 1);
    for (int j = 0; j < count; ++j) {
        int references = 0;
        if (std::fscanf(file, "%d", &references) != 1)
            checkpoint_corrupt(file, "unreadable reference count of a saved individual");
        if (references < 0)
            checkpoint_corrupt(file, "negative reference count of a saved individual");
        individual *copy = track_new_array<individual>(1);
        char where[48];
        std::snprintf(where, sizeof where, "saved individual %d", j);
        read_individual(copy, constant_map, constant_count, file, where);
        saved_individual *node = new_saved_node(copy, references);
        saved_tail->next_saved = node;
        saved_tail = node;
        nodes[j] = node;
    }
    return nodes;
}

static void read_fitness_block(double *value, FILE *file) {
    read_hex_block(value, sizeof(double), file);
    std::fgetc(file);
}

// The record's counts and sizes, refused when unreadable or negative.
static void read_record_sizes(pop_stats *r, FILE *file) {
    if (std::fscanf(file,
                    "%" SCNd64 " %d %d %" SCNd64 " %d %d %d %d %" SCNd64 " %d %d %d %d %" SCNd64
                    " %d %d",
                    &r->individual_count,
                    &r->nodes_max, &r->nodes_min, &r->nodes_sum, &r->nodes_of_best,
                    &r->nodes_of_worst, &r->depth_max, &r->depth_min, &r->depth_sum,
                    &r->depth_of_best, &r->depth_of_worst, &r->hits_max, &r->hits_min,
                    &r->hits_sum, &r->hits_of_best, &r->hits_of_worst) != 16)
        checkpoint_corrupt(file, "unreadable statistics record");
    if (r->individual_count < 0)
        checkpoint_corrupt(file, "negative individual count in a statistics record");
    const int64_t sizes[] = {r->nodes_max, r->nodes_min, r->nodes_sum, r->nodes_of_best,
                             r->nodes_of_worst, r->depth_max, r->depth_min, r->depth_sum,
                             r->depth_of_best, r->depth_of_worst};
    for (const int64_t size : sizes)
        if (size < 0)
            checkpoint_corrupt(file, "negative tree size in a statistics record");
}

// The best, worst and summed fitness, each a finite number, then the rest of their line.
static void read_record_fitness(pop_stats *r, FILE *file) {
    (void)std::fscanf(file, " ");
    read_fitness_block(&r->fitness_of_best, file);
    read_fitness_block(&r->fitness_of_worst, file);
    read_fitness_block(&r->fitness_sum, file);
    if (!std::isfinite(r->fitness_of_best) || !std::isfinite(r->fitness_of_worst) ||
        !std::isfinite(r->fitness_sum))
        checkpoint_corrupt(file, "fitness in a statistics record is not a finite number");
    int c;
    do
        c = std::fgetc(file);
    while (c != '\n' && c != EOF);
}

// Reads one run record, resolving its top list through the saved-node table.
static void read_stats_record(pop_stats *r, saved_individual **nodes, int count, FILE *file) {
    read_record_sizes(r, file);
    read_record_fitness(r, file);
    if (std::fscanf(file, "%d %d %d %d %d", &r->generation_of_best, &r->generation_of_worst,
                    &r->subpop_of_best, &r->subpop_of_worst, &r->top_count) != 5)
        checkpoint_corrupt(file, "unreadable statistics record");
    if (r->top_count < 1 || r->top_count > count)
        checkpoint_corrupt(file, "top list length does not fit the saved list");
    checkpoint_check_count(file, r->top_count, MIN_POSITION_BYTES, "top list length does not fit the file");
    r->top_list = track_new_array<saved_individual *>(r->top_count);
    for (int j = 0; j < r->top_count; ++j) {
        int position = -1;
        if (std::fscanf(file, "%d", &position) != 1)
            checkpoint_corrupt(file, "unreadable top list position");
        if (position < 0 || position >= count)
            checkpoint_corrupt(file, "top list position outside the saved list");
        r->top_list[j] = nodes[position];
    }
}

// Restores the saved list and run_stats (subpop_count + 1 records).
void read_stats_checkpoint(multi_population *mpop, ephem_const **constant_map, int constant_count,
                           FILE *file) {
    saved_individual **nodes = read_saved_individuals(constant_map, constant_count, file);
    const int count = saved_head->reference_count;
    run_stats = new_stats_records(mpop->subpop_count + 1, 0);
    for (int k = 0; k <= mpop->subpop_count; ++k)
        read_stats_record(&run_stats[k], nodes, count, file);
    track_free(nodes);
}
