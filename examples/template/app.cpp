// The smallest complete application: every hook, one tree, a fitness over a few cases.
//
// It evolves a function of x that gives x*x*x*x + x*x*x + x*x + x on x = -2..2, from +, -, *
// and the terminals x and 1. It builds on either kernel flavour (CMakeLists.txt chooses): values
// are 32-bit integers or doubles, and the arithmetic below is done in the wider type of each.
// Copy this folder, rename the program in CMakeLists.txt and change the primitives, the cases
// and the fitness; docs/extending.md says what each hook may do.
//
// Parameters read here: none (the kernel's parameters are in template.params).
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "app.h"

constexpr int32_t T_INT = 0;  // the one value type
constexpr int LOW = -2, HIGH = 2;  // the cases: x = LOW .. HIGH
constexpr int CASES = HIGH - LOW + 1;

// Arithmetic in 64-bit integers on the integer kernel, in doubles on the real one.
using wide = std::conditional_t<REAL_VALUES, double, int64_t>;

// Results stay in [-LIMIT, LIMIT], so no product of two of them overflows.
constexpr wide LIMIT = 1000000;

// The case being evaluated, one per evaluating thread.
static thread_local value_type current_x;

static value_type clamp(wide v) {
    return static_cast<value_type>(v > LIMIT ? LIMIT : v < -LIMIT ? -LIMIT : v);
}

static wide target(wide x) { return x * x * x * x + x * x * x + x * x + x; }

static value_type f_add(int, argument_slot *a) { return clamp(wide{a[0].value} + a[1].value); }
static value_type f_sub(int, argument_slot *a) { return clamp(wide{a[0].value} - a[1].value); }
static value_type f_mul(int, argument_slot *a) { return clamp(wide{a[0].value} * a[1].value); }
static value_type f_x(int, argument_slot *) { return current_x; }
static value_type f_one(int, argument_slot *) { return 1; }

// clang-format off
static const function_entry rows[] = {
    {.code = f_add, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "+", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_INT, .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_sub, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "-", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_INT, .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_mul, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "*", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_INT, .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_x,   .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "x", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = T_INT, .argument_types = {0, 0, 0, 0}},
    {.code = f_one, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "1", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = T_INT, .argument_types = {0, 0, 0, 0}},
};
// clang-format on
constexpr int ROW_COUNT = sizeof rows / sizeof rows[0];

// Nothing to set up on an extra evaluating thread: current_x is written before it is read.
static const parallel_evaluation thread_hooks = {.thread_start = nullptr, .thread_end = nullptr};

// No output files of its own.
int app_create_output_streams() { return 0; }

// One set and one tree. The kernel drops the rows switched off by app.use_NAME from the copy.
int app_build_function_sets() {
    function_entry copy[ROW_COUNT];
    std::memcpy(copy, rows, sizeof copy);
    function_set set = {};
    set.rows = copy;
    set.row_count = ROW_COUNT;
    const tree_definition tree = {.function_set_index = 0, .return_type = T_INT, .name = "TREE"};
    return function_sets_init(&set, 1, &tree, 1);
}

// Runs on a fresh run and on a restart alike, after the function sets.
int app_initialize(int) {
    allow_parallel_evaluation(&thread_hooks);
    return 0;
}

// Hits: cases computed exactly; standardized fitness: the summed absolute error (0 is perfect);
// adjusted fitness, which selection uses: 1 / (1 + standardized).
void app_eval_fitness(individual *ind) {
    set_current_individual(ind);
    int hits = 0;
    double error_sum = 0.0;
    for (int x = LOW; x <= HIGH; ++x) {
        current_x = x;
        const wide got = evaluate_tree(ind->trees[0].cells, 0);
        const wide miss = got > target(x) ? got - target(x) : target(x) - got;
        hits += miss == 0;
        error_sum += static_cast<double>(miss);
    }
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

// A line on the best-of-run report; a non-zero result ends the run (here: every case right).
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *run_stats) {
    oprintf(STREAM_BST, 50, "cases right: %d/%d\n", run_stats[0].hits_of_best, CASES);
    return run_stats[0].hits_of_best == CASES;
}

void app_end_of_breeding(int, multi_population *) {}

// The application's own lines in every checkpoint, read back on a restart (before
// app_initialize runs).
void app_write_checkpoint(FILE *file) { std::fprintf(file, "cases: %d\n", CASES); }

void app_read_checkpoint(FILE *file) {
    int cases = 0;
    if (std::fscanf(file, " cases: %d", &cases) != 1 || cases != CASES)
        checkpoint_corrupt(file, "the application section does not hold this program's cases");
}

void app_uninitialize() {}
