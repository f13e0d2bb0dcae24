// An application of the tests' own whose fitness evaluates the tree "app.evaluate" names (0 by
// default): tree 0, MAIN, calls tree 1, ADF, a subroutine of two arguments. Evaluating ADF
// itself reads its arguments outside any call, which the kernel refuses. It evaluates on
// several threads.
#include <cstdlib>
#include <cstring>

#include "app.h"

// Registers two function sets and two trees with the kernel, then scores an individual by running
// one of its trees on four inputs. app_initialize settles which tree that is, and app_eval_fitness
// reads the choice for every individual. Each input reaches the x terminal through a thread-local
// variable, not through a parameter. The checkpoint, breeding and shutdown hooks are empty, as
// this application keeps no state of its own that changes during the run.
constexpr int CASES = 4;

// app_eval_fitness sets this before evaluate_tree and f_x reads it back on the same thread. A
// plain static would let parallel evaluations overwrite each other's x.
static thread_local value_type current_x;
static int evaluated_tree = 0;

static value_type f_add(int, argument_slot *a) { return a[0].value + a[1].value; }
static value_type f_x(int, argument_slot *) { return current_x; }

// clang-format off
static const function_entry main_rows[] = {
    {.code = f_add,   .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2,  .name = "+",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = -1, .name = "adf", .kind = KIND_EVAL,     .evaltree = 1,  .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = f_x,     .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0,  .name = "x",   .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
};
// This set has no "x", so ADF can see the input only through a0 and a1. In those two rows evaltree
// holds the argument's position, not a tree number as in the "adf" row.
static const function_entry adf_rows[] = {
    {.code = f_add,   .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2,  .name = "+",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0,  .name = "a0",  .kind = KIND_ARGUMENT, .evaltree = 0,  .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0,  .name = "a1",  .kind = KIND_ARGUMENT, .evaltree = 1,  .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
};
// clang-format on

static const parallel_evaluation thread_hooks = {.thread_start = nullptr, .thread_end = nullptr};

int app_create_output_streams() { return 0; }

int app_build_function_sets() {
    // The sizes here, in the copies and in row_count must match the tables: a fourth row added to
    // a table alone would be left out silently.
    function_entry main_copy[3], adf_copy[3];
    std::memcpy(main_copy, main_rows, sizeof main_copy);
    std::memcpy(adf_copy, adf_rows, sizeof adf_copy);
    function_set sets[2] = {};
    sets[0].rows = main_copy;
    sets[0].row_count = 3;
    sets[1].rows = adf_copy;
    sets[1].row_count = 3;
    const tree_definition trees[2] = {
        {.function_set_index = 0, .return_type = 0, .name = "MAIN"},
        {.function_set_index = 1, .return_type = 0, .name = "ADF"},
    };
    return function_sets_init(sets, 2, trees, 2);
}

int app_initialize(int) {
    const char *tree = get_parameter("app.evaluate");
    // Only the exact text "1" picks ADF; a missing parameter or any other text falls back to MAIN.
    evaluated_tree = tree && std::strcmp(tree, "1") == 0 ? 1 : 0;
    allow_parallel_evaluation(&thread_hooks);
    return 0;
}

// Fitness: how close the tree comes to 3x on x = 1..4.
void app_eval_fitness(individual *ind) {
    set_current_individual(ind);
    double error_sum = 0.0;
    int hits = 0;
    for (int x = 1; x <= CASES; ++x) {
        current_x = x;
        // The same index picks the cells and names the tree to the kernel, so the two cannot
        // disagree.
        const value_type got = evaluate_tree(ind->trees[evaluated_tree].cells, evaluated_tree);
        const double miss = std::abs(got - 3 * x);
        // Only an exact match counts as a hit. For MAIN = x + x the misses are 1, 2, 3 and 4,
        // giving no hits, an error sum of 10 and an adjusted fitness of 1/11.
        hits += miss == 0;
        error_sum += miss;
    }
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *) { return 0; }
void app_end_of_breeding(int, multi_population *) {}
void app_write_checkpoint(FILE *) {}
void app_read_checkpoint(FILE *) {}
void app_uninitialize() {}
