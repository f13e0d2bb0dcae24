// An application of the tests' own with two report files of its own, named by string literals:
// ".cases", written through the whole run, and ".last", reopened for every generation's best.
// It evolves x + 1 on x = 0..3 from "+", "x" and "1".
#include <cstring>

#include "app.h"

// Adds two report streams to the kernel's table, registers one function set with one tree, and
// scores individuals by their distance from the target. The two ids tie the parts together:
// app_create_output_streams registers them, and app_end_of_evaluation writes through them. One
// stream gathers a line per evaluated generation, while the other is opened and closed around each
// write.
constexpr int STREAM_CASES = 6;
constexpr int STREAM_LAST = 7;
constexpr int CASES = 4;

static thread_local value_type current_x;

static value_type f_add(int, argument_slot *a) { return a[0].value + a[1].value; }
static value_type f_x(int, argument_slot *) { return current_x; }
static value_type f_one(int, argument_slot *) { return 1; }

// clang-format off
static const function_entry rows[] = {
    {.code = f_add, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "+", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_x,   .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "x", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_one, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "1", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
};
// clang-format on

static void add_stream(int id, const char *extension, int reopenable) {
    output_stream &row = streams[output_stream_count++];
    // Clears the whole row first, so fields not set below are zero, not leftovers.
    row = {};
    row.stream_id = id;
    // Stores the pointer, not a copy of the text, so callers must pass a string that outlives the
    // stream table, as a literal does.
    row.extension = extension;
    row.reopenable = reopenable;
    row.open_mode = "w";
}

int app_create_output_streams() {
    add_stream(STREAM_CASES, ".cases", 0);
    // Marked reopenable because app_end_of_evaluation opens and closes it again for every
    // generation.
    add_stream(STREAM_LAST, ".last", 1);
    return 0;
}

int app_build_function_sets() {
    function_entry copy[3];
    std::memcpy(copy, rows, sizeof copy);
    function_set set = {};
    set.rows = copy;
    set.row_count = 3;
    const tree_definition tree = {.function_set_index = 0, .return_type = 0, .name = "TREE"};
    return function_sets_init(&set, 1, &tree, 1);
}

int app_initialize(int) { return 0; }

void app_eval_fitness(individual *ind) {
    set_current_individual(ind);
    int hits = 0;
    double error_sum = 0.0;
    for (int x = 0; x < CASES; ++x) {
        current_x = x;
        const value_type got = evaluate_tree(ind->trees[0].cells, 0);
        // Absolute difference, written out for either sign. The tree "1" misses by 0, 1, 2 and 3:
        // one hit, an error sum of 6 and an adjusted fitness of 1/7.
        const double miss = got > x + 1 ? got - (x + 1) : (x + 1) - got;
        hits += miss == 0;
        error_sum += miss;
    }
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

int app_end_of_evaluation(int generation, multi_population *, int, pop_stats *,
                          pop_stats *run_stats) {
    // Reports the hits of the best individual out of CASES, so a perfect one shows as 4/4.
    oprintf(STREAM_CASES, 50, "generation %d: %d/%d\n", generation, run_stats[0].hits_of_best,
            CASES);
    // Opening with mode "w" drops the previous text, so after generation 3 the file holds the
    // single line "generation 3".
    output_stream_open(STREAM_LAST);
    oprintf(STREAM_LAST, 50, "generation %d\n", generation);
    output_stream_close(STREAM_LAST);
    return 0;
}

void app_end_of_breeding(int, multi_population *) {}
void app_write_checkpoint(FILE *) {}
void app_read_checkpoint(FILE *) {}
void app_uninitialize() {}
