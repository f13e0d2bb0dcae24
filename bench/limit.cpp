// The scaffolding of the limit programs (see limit.h).
#include "limit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"

// Recursive descent driven by each row's arity; parentheses only separate names, so their nesting
// is not checked. Returns the position after the subtree, where the caller reads its next
// argument.
const char *encode_program(const char *text, int tree) {
    while (*text == ' ' || *text == '(')
        ++text;
    char name[64];
    int n = 0;
    while (*text && *text != ' ' && *text != ')' && *text != '(' && n < 63)
        name[n++] = *text++;
    name[n] = '\0';
    // The tree's number picks the function set, so the sets must be built before any program is
    // encoded.
    const function_set *set = &fset[tree_map[tree].function_set_index];
    function_entry *row = nullptr;
    for (int i = 0; i < set->row_count; ++i)
        if (std::strcmp(set->rows[i].name, name) == 0)
            row = &set->rows[i];
    if (row == nullptr) {
        std::fprintf(stderr, "unknown name %s in a fixed program\n", name);
        std::exit(1);
    }
    gensp_next(0)->entry = row;
    const bool lazy = is_lazy_row(row);
    for (int j = 0; j < row->arity; ++j) {
        // The skip cell is reserved before its argument and filled in afterwards, once the
        // argument's length is known. With the skip cell at 1 and a one-cell argument at 2,
        // next_free is 3 and the skip becomes 3 - 1 - 1 = 1.
        const int skip = lazy ? gensp_next_int(0) : -1;
        text = encode_program(text, tree);
        if (lazy)
            gensp[0].cells[skip].skip = gensp[0].next_free - skip - 1;
    }
    while (*text == ')' || *text == ' ')
        ++text;
    return text;
}

void store_programs(const char *const *texts, int count, stored_tree *trees) {
    for (int i = 0; i < count; ++i) {
        // Every text is built in the same space 0, so it is emptied first; otherwise a program
        // would follow the cells of the one before.
        gensp_reset(0);
        encode_program(texts[i], i);
        gensp_dup_tree(0, &trees[i]);
    }
}

void free_programs(stored_tree *trees, int count) {
    for (int i = 0; i < count; ++i)
        free_tree(&trees[i]);
}

int evaluations_argument(int argc, char **argv, int fallback, int least, const char *program) {
    const int evaluations = argc > 1 ? std::atoi(argv[1]) : fallback;
    // atoi gives 0 for text that is not a number, which lands in the usage branch. Requiring at
    // least 1 keeps the returned 0 free to mean failure.
    if (evaluations >= least && evaluations >= 1)
        return evaluations;
    if (least > 1)
        std::fprintf(stderr, "usage: %s [evaluations, at least %d]\n", program, least);
    else
        std::fprintf(stderr, "usage: %s [evaluations]\n", program);
    return 0;
}

// Parameters the application reads are added between this call and start_application.
void start_kernel() {
    quietmode = 1;  // the start-up messages stay off the console
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
}

void stop_kernel() {
    free_parameters();
    free_ephem_const();
    free_genspace();
}

int start_application() {
    // A failure to build the function sets short-circuits, so app_initialize then does not run.
    return app_build_function_sets() != 0 || app_initialize(0) != 0 ? 1 : 0;
}

void stop_application() {
    app_uninitialize();
    free_function_sets();
}

bool same_scores(const char *program, const individual &run, const individual &hand,
                 int all_hits) {
    // Fitness is compared exactly, without a tolerance, so the hand-written side must arrive at
    // the identical double.
    if (run.hits == hand.hits && run.standardized_fitness == hand.standardized_fitness &&
        (all_hits < 0 || run.hits == all_hits))
        return true;
    std::fprintf(stderr, "%s: the programs differ (%d/%g against %d/%g)\n", program, run.hits,
                 run.standardized_fitness, hand.hits, hand.standardized_fitness);
    return false;
}

// Sorts its own copy, leaving the caller's repetitions in order. Needs at least one value; 11
// repetitions give the sixth smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static void print_time(const char *label, const std::vector<double> &seconds, int evaluations) {
    std::printf("%-37s %9.1f ns per evaluation\n", label, 1e9 * median(seconds) / evaluations);
}

void print_times(const limit_times &t, const limit_lines &lines) {
    print_time("as a run evaluates (app_eval_fitness)", t.run, t.evaluations);
    // A label requires interpreter times in t, since the median of an empty vector is not defined
    // here.
    const bool interpreted = lines.interpreter != nullptr;
    if (interpreted && lines.interpreter_first)
        print_time(lines.interpreter, t.interpreter, t.evaluations);
    print_time("hand-written C++", t.hand, t.evaluations);
    if (interpreted && !lines.interpreter_first)
        print_time(lines.interpreter, t.interpreter, t.evaluations);
    std::printf("ratio to hand-written (median of %d alternating %s of %d evaluations each):\n",
                LIMIT_REPETITIONS, lines.groups, t.evaluations);
    // The median of the per-repetition ratios, which can differ from the ratio of the two median
    // times printed above.
    const double ratio = median(t.run_ratios);
    std::printf("  %-18s %.2f  (goal: at most %.1f, %s)\n", "as a run evaluates", ratio,
                LIMIT_GOAL, ratio <= LIMIT_GOAL ? "met" : "not met");
    if (interpreted)
        std::printf("  %-18s %.2f\n", "interpreter", median(t.interpreter_ratios));
}
