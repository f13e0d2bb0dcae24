// An example application: integer symbolic regression with a subroutine tree.
//
// Each individual has two trees. Tree 0, "MAIN", computes y from x; it may call tree 1, "ADF",
// with two arguments through the eval function "adf". The target is y = x*x*x - 2*x + 3 on the
// integers app.low..app.high. It shows every kind of primitive the kernel knows: ordinary
// functions, a lazy function ("if"), a function of the second type (the boolean "lt"), normal
// terminals, an ephemeral random constant ("const"), argument terminals and an eval function.
//
// Parameters read here, with their defaults:
//   app.low    -5   smallest x of the fitness cases
//   app.high    5   largest x, at least app.low
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"

// Value types: 0 integer, 1 boolean (0 or 1), both carried in a value_type.
constexpr int32_t T_INT = 0;
constexpr int32_t T_BOOL = 1;

// Results are held in [-LIMIT, LIMIT] so that no product of two values can overflow.
constexpr int64_t LIMIT = 1000000;

static int case_low = -5;
static int case_high = 5;
// The fitness case being evaluated, one per evaluating thread.
static thread_local value_type current_x;

static value_type clamp(int64_t v) {
    if (v > LIMIT) return static_cast<value_type>(LIMIT);
    if (v < -LIMIT) return static_cast<value_type>(-LIMIT);
    return static_cast<value_type>(v);
}

static int64_t target(int64_t x) { return x * x * x - 2 * x + 3; }

// ---------------------------------------------------------------------------------------------
// The primitives
// ---------------------------------------------------------------------------------------------

// Ordinary functions receive their evaluated arguments in the frame.
static value_type f_add(int, argument_slot *a) { return clamp(int64_t{a[0].value} + a[1].value); }
static value_type f_sub(int, argument_slot *a) { return clamp(int64_t{a[0].value} - a[1].value); }
static value_type f_mul(int, argument_slot *a) { return clamp(int64_t{a[0].value} * a[1].value); }
static value_type f_lt(int, argument_slot *a) { return a[0].value < a[1].value ? 1 : 0; }

// A lazy function receives its argument subtrees and runs only the branch it chooses.
static value_type f_if(int tree, argument_slot *a) {
    if (evaluate_tree(a[0].subtree, tree)) return evaluate_tree(a[1].subtree, tree);
    return evaluate_tree(a[2].subtree, tree);
}

// Terminals receive a null frame.
static value_type f_x(int, argument_slot *) { return current_x; }
static value_type f_xneg(int, argument_slot *) { return current_x < 0 ? 1 : 0; }

// The constant's value is drawn once, when the terminal is placed in a tree: one random_int.
static void const_gen(value_type *value) { *value = random_int(&globrand, 11) - 5; }

// The printed form of a constant, in a static buffer valid until the next call.
static const char *const_str(value_type value) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// A constant read back from its printed form, for tree files: a decimal integer and nothing else.
static int const_read(const function_entry *, const char *text, value_type *value) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 1;
    *value = static_cast<value_type>(v);
    return 0;
}

// clang-format off
// Tree 0: integers from x, constants and calls of tree 1.
static const function_entry main_rows[] = {
    {.code = f_add,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "+",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_sub,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "-",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_mul,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "*",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_if,    .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 3,  .name = "if",    .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_BOOL, T_INT, T_INT, 0}},
    {.code = f_lt,    .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "lt",    .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_BOOL, .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = -1, .name = "adf",   .kind = KIND_EVAL,          .evaltree = 1,  .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_x,     .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "x",     .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
    {.code = f_xneg,  .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "xneg",  .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = T_BOOL, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = const_gen, .ephem_str = const_str, .arity = 0,  .name = "const", .kind = KIND_CONSTANT,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
};

// Tree 1: a subroutine of two arguments, read by the argument terminals a0 and a1.
static const function_entry adf_rows[] = {
    {.code = f_add,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "+",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_mul,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "*",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "a0",    .kind = KIND_ARGUMENT,      .evaltree = 0,  .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "a1",    .kind = KIND_ARGUMENT,      .evaltree = 1,  .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = const_gen, .ephem_str = const_str, .arity = 0,  .name = "const", .kind = KIND_CONSTANT,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
};
// clang-format on

constexpr int MAIN_ROWS = sizeof main_rows / sizeof main_rows[0];
constexpr int ADF_ROWS = sizeof adf_rows / sizeof adf_rows[0];

// ---------------------------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------------------------

int app_create_output_streams() { return 0; }

// Two sets and two trees. The kernel drops rows switched off by app.use_<name> from these
// working copies, then copies what is left into its own tables.
int app_build_function_sets() {
    function_entry main_copy[MAIN_ROWS];
    function_entry adf_copy[ADF_ROWS];
    std::memcpy(main_copy, main_rows, sizeof main_copy);
    std::memcpy(adf_copy, adf_rows, sizeof adf_copy);

    function_set sets[2] = {};
    sets[0].rows = main_copy;
    sets[0].row_count = MAIN_ROWS;
    sets[1].rows = adf_copy;
    sets[1].row_count = ADF_ROWS;

    const tree_definition trees[2] = {
        {.function_set_index = 0, .return_type = T_INT, .name = "MAIN"},
        {.function_set_index = 1, .return_type = T_INT, .name = "ADF"},
    };
    return function_sets_init(sets, 2, trees, 2);
}

// Reads the range of the fitness cases; called on a fresh run and on a restart alike.
// Evaluation keeps its only state, the case, per thread, so it may run on several threads.
int app_initialize(int) {
    const parallel_evaluation threads = {.thread_start = nullptr, .thread_end = nullptr};
    allow_parallel_evaluation(&threads);
    // A best program, constants and all, can seed a run from tree files.
    allow_tree_file_constants(const_read);
    const char *low = get_parameter("app.low");
    const char *high = get_parameter("app.high");
    case_low = low ? std::atoi(low) : -5;
    case_high = high ? std::atoi(high) : 5;
    if (case_high < case_low) fatal("\"app.high\" must be at least \"app.low\".");
    if (case_low < -100 || case_high > 100) fatal("the fitness cases must lie in -100..100.");
    oprintf(STREAM_SYS, 20, "    fitness cases: x = %d..%d, target x*x*x - 2*x + 3.\n", case_low,
            case_high);
    return 0;
}

// Runs tree 0 on every case. Hits: cases computed exactly; standardized fitness: the summed
// absolute error (0 is perfect); adjusted fitness 1 / (1 + standardized), higher is better.
void app_eval_fitness(individual *ind) {
    set_current_individual(ind);
    int hits = 0;
    double error_sum = 0.0;
    for (int x = case_low; x <= case_high; ++x) {
        current_x = x;
        const int64_t got = evaluate_tree(ind->trees[0].cells, 0);
        const int64_t miss = got > target(x) ? got - target(x) : target(x) - got;
        if (miss == 0) ++hits;
        error_sum += static_cast<double>(miss);
    }
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

// Stops the run once the best of run gets every case right.
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *run_stats) {
    const int cases = case_high - case_low + 1;
    oprintf(STREAM_BST, 50, "cases right: %d/%d\n", run_stats[0].hits_of_best, cases);
    return run_stats[0].hits_of_best == cases;
}

void app_end_of_breeding(int, multi_population *) {}

// The application's own checkpoint section: the range of the cases, checked on restart.
void app_write_checkpoint(FILE *file) { std::fprintf(file, "cases: %d %d\n", case_low, case_high); }

void app_read_checkpoint(FILE *file) {
    int low = 0, high = 0;
    if (std::fscanf(file, " cases: %d %d", &low, &high) != 2)
        fatal("checkpoint has no fitness cases in its application section.");
}

void app_uninitialize() {}
