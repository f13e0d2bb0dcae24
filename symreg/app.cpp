// The symbolic regression application's hooks: the function set, the fitness cases, fitness
// and the best-of-run report.
//
// Parameters read here, with their defaults:
//   app.cases         -    CSV file of fitness cases (cases.cpp); absent: x^4 + x^3 + x^2 + x
//                          on the 20 points x = -1.0, -0.9, ..., 0.9
//   app.use_sin       0    on/off: whether "sin" joins the function set; likewise
//                          app.use_cos, app.use_exp and app.use_rlog
//   app.stop_on_hits  1    on/off: end the run once the best of run hits every case
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "symreg.h"

fitness_case *cases = nullptr;
int case_count = 0;

// A case is a hit when the program's value lies within this of the target.
constexpr double HIT_TOLERANCE = 0.01;
// A case's error counts at most this much, and a value that is not a number counts this, so
// that every standardized fitness is a finite number the statistics can add up.
constexpr double ERROR_CAP = 1e12;

constexpr int BUILT_IN_CASES = 20;

static int stop_on_hits = 1;

// The fingerprint of the cases a checkpoint was written with; 0 cases when none was read.
static int checkpoint_case_count = 0;
static uint64_t checkpoint_case_hash = 0;

static double quartic(double x) { return x * x * x * x + x * x * x + x * x + x; }

// FNV-1a over the bits of every case, in order.
static uint64_t hash_of_cases() {
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < case_count; ++i) {
        unsigned char bytes[sizeof(fitness_case)];
        std::memcpy(bytes, &cases[i], sizeof bytes);
        for (unsigned char b : bytes) {
            hash ^= b;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

int app_create_output_streams() { return 0; }

// One set and one tree "TREE". The optional rows join only when their app.use_ switch is on;
// the kernel then drops any row switched off with app.use_<name> = 0.
int app_build_function_sets() {
    function_entry rows[SYMREG_FUNCTION_ROWS];
    int row_count = 0;
    char name[80];
    for (const symreg_row &row : symreg_function_table) {
        if (row.optional) {
            std::snprintf(name, sizeof name, "app.use_%s", row.entry.name);
            binary_parameter(name, 0);
            if (std::strcmp(get_parameter(name), "1") != 0)
                continue;
        }
        rows[row_count++] = row.entry;
    }
    function_set set = {};
    set.rows = rows;
    set.row_count = row_count;
    const tree_definition tree = {.function_set_index = 0, .return_type = 0, .name = "TREE"};
    return function_sets_init(&set, 1, &tree, 1);
}

// The built-in problem: Koza's quartic on x = (i - 10) / 10 for i = 0..19.
static fitness_case *built_in_cases(int *count) {
    fitness_case *made = track_new_array<fitness_case>(BUILT_IN_CASES);
    for (int i = 0; i < BUILT_IN_CASES; ++i) {
        const double x = (i - 10) / 10.0;
        made[i] = fitness_case{x, quartic(x)};
    }
    *count = BUILT_IN_CASES;
    return made;
}

// Reads the cases (on a restart again, and they must be the checkpointed run's) and the
// termination switch. Evaluations touch only their own thread's input, so they may run side by
// side.
int app_initialize(int restarted) {
    const char *file = get_parameter("app.cases");
    cases = file == nullptr ? built_in_cases(&case_count) : read_cases_file(file, &case_count);
    if (restarted &&
        (case_count != checkpoint_case_count || hash_of_cases() != checkpoint_case_hash))
        fatal("the fitness cases differ from those of the checkpointed run.");
    lay_out_case_rows();
    binary_parameter("app.stop_on_hits", 1);
    stop_on_hits = std::strcmp(get_parameter("app.stop_on_hits"), "1") == 0;
    if (file == nullptr)
        oprintf(STREAM_SYS, 20, "    fitness cases: x^4 + x^3 + x^2 + x on %d points in [-1, 1].\n",
                case_count);
    else
        oprintf(STREAM_SYS, 20, "    fitness cases: %d from \"%s\".\n", case_count, file);
    static const parallel_evaluation no_thread_state = {.thread_start = nullptr,
                                                        .thread_end = nullptr};
    allow_parallel_evaluation(&no_thread_state);
    allow_fitness_reuse(1);
    allow_tree_file_constants(const_read);
    return 0;
}

// The error of a value on one case, capped.
static double case_miss(double value, const fitness_case &c) {
    const double miss = std::fabs(value - c.y);
    return miss <= ERROR_CAP ? miss : ERROR_CAP;
}

static double case_error(tree_node *program, const fitness_case &c) {
    current_x = c.x;
    return case_miss(evaluate_tree(program, 0), c);
}

// Hits: cases within HIT_TOLERANCE; raw and standardized fitness: the sum of the absolute
// errors (0 is perfect); adjusted 1 / (1 + standardized). error(i) is the capped error of case i.
static void set_score(individual *ind, int hits, double error_sum) {
    ind->hits = hits;
    ind->raw_fitness = error_sum;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

template <class Error>
static void score_cases(individual *ind, Error error) {
    int hits = 0;
    double error_sum = 0.0;
    for (int i = 0; i < case_count; ++i) {
        const double miss = error(i);
        if (miss <= HIT_TOLERANCE)
            ++hits;
        error_sum += miss;
    }
    set_score(ind, hits, error_sum);
}

void interpret_fitness(individual *ind) {
    set_current_individual(ind);
    tree_node *const program = ind->trees[0].cells;
    score_cases(ind, [program](int i) { return case_error(program, cases[i]); });
}

// Runs tree 0 on every case, all cases at once, or through the interpreter case by case.
void app_eval_fitness(individual *ind) {
    int hits = 0;
    double error_sum = 0.0;
    if (!score_of_cases(ind, ERROR_CAP, HIT_TOLERANCE, &hits, &error_sum)) {
        interpret_fitness(ind);
        return;
    }
    set_score(ind, hits, error_sum);
}

// Replays the best of run on every case: the hits and the largest error on .bst, and at
// detail 60 each case's target and value. Ends the run when every case is a hit and
// app.stop_on_hits is on.
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *stats) {
    individual replay = *stats[0].top_list[0]->saved_copy;
    set_current_individual(&replay);
    tree_node *const program = replay.trees[0].cells;
    int worst = 0;
    double worst_error = -1.0;
    for (int i = 0; i < case_count; ++i) {
        const double miss = case_error(program, cases[i]);
        if (miss > worst_error) {
            worst_error = miss;
            worst = i;
        }
    }
    oprintf(STREAM_BST, 50, "BEST OF RUN INDIVIDUAL:\n");
    oprintf(STREAM_BST, 50, "cases within %g: %d/%d\n", HIT_TOLERANCE, stats[0].hits_of_best,
            case_count);
    oprintf(STREAM_BST, 50, "largest error: %s", value_text(worst_error));
    oprintf(STREAM_BST, 50, " at x = %s\n", value_text(cases[worst].x));
    if (test_detail_level(60)) {
        oprintf(STREAM_BST, 60, "cases (x, target, value):\n");
        for (int i = 0; i < case_count; ++i) {
            current_x = cases[i].x;
            const double got = evaluate_tree(program, 0);
            oprintf(STREAM_BST, 60, "    %s", value_text(cases[i].x));
            oprintf(STREAM_BST, 60, " %s", value_text(cases[i].y));
            oprintf(STREAM_BST, 60, " %s\n", value_text(got));
        }
    }
    return stop_on_hits && stats[0].hits_of_best == case_count;
}

void app_end_of_breeding(int, multi_population *) {}

// The count and fingerprint of the cases, so that a restart on other data is refused.
void app_write_checkpoint(FILE *file) {
    std::fprintf(file, "cases: %d %016" PRIx64 "\n", case_count, hash_of_cases());
}

void app_read_checkpoint(FILE *file) {
    if (std::fscanf(file, " cases: %d %16" SCNx64, &checkpoint_case_count,
                    &checkpoint_case_hash) != 2)
        fatal("checkpoint has no fitness cases in its application section.");
}

void app_uninitialize() {
    release_case_rows();
    track_free(cases);
    cases = nullptr;
    case_count = 0;
}
