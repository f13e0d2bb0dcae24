// mutate: the "mutation" breeding operator, which replaces a subtree of a selected parent by a
// fresh random subtree of the same return type.
//
// Options read (from the operator's option string):
//   keep_trying   "0"             yes/no: retry while the offspring breaks a limit
//   num_times     "0"             yes/no: attempt allowance (0: up to KEEP_TRYING_BOUND attempts)
//   internal      0.9             weight of internal points (0.0 when only "external" is set)
//   external      0.1             weight of terminal points (0.0 when only "internal" is set)
//   select        required: selection string of the parent
//   method        "half_and_half" how the new subtree is grown: "full", "grow" or "half_and_half"
//   depth         "0-4"           depth of the new subtree: "d" or "min-max", at most 10000
//   tree          all 1.0 when none set: one weight per tree, e.g. tree=(1,0)
//   tree<n>       one tree's weight, e.g. tree0=2
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

constexpr int METHOD_FULL = 1;
constexpr int METHOD_GROW = 2;
constexpr int METHOD_HALF = 3;

struct mutate_data {
    variation_options options;
    double *tree_weights;  // tree_count running sums after initialisation
    double tree_total;
    char *select_string;      // owned
    select_context *context;  // live for one generation
    int method;               // METHOD_FULL, METHOD_GROW or METHOD_HALF
    int min_depth;
    int max_depth;
    int depth_set;  // "depth" was read successfully
};
static_assert(std::is_trivially_copyable_v<mutate_data>);

static void operator_mutate_free(void *data);
static void operator_mutate_start(population *old_pop, void *data);
static void operator_mutate_end(void *data);
static void operator_mutate(population *old_pop, population *new_pop, void *data);

// One depth bound of a "depth" value; 0 when the digits do not fit an int.
static int read_depth_bound(const char *text, char **end, int *bound) {
    const long value = strtol(text, end, 10);
    *bound = static_cast<int>(value);
    return value >= INT_MIN && value <= INT_MAX;
}

// "depth": one integer, or two joined by '-'.
static int read_depth(mutate_data *md, const char *value) {
    char *end = nullptr;
    int low = 0;
    int high = 0;
    int fits = read_depth_bound(value, &end, &low);
    high = low;
    if (*end == '-')
        fits = read_depth_bound(end + 1, &end, &high) && fits;
    if (*end != '\0' || !fits) {
        error(LEVEL_ERROR, "mutation: malformed depth string \"%s\".", value);
        return 1;
    }
    md->min_depth = low;
    md->max_depth = high;
    md->depth_set = 1;
    return 0;
}

static int read_mutate_select(void *data, const char *, const char *value) {
    return read_select_option("mutation", value, &static_cast<mutate_data *>(data)->select_string);
}

static int read_mutate_method(void *data, const char *, const char *value) {
    mutate_data *md = static_cast<mutate_data *>(data);
    if (strcmp(value, "half_and_half") == 0)
        md->method = METHOD_HALF;
    else if (strcmp(value, "grow") == 0)
        md->method = METHOD_GROW;
    else if (strcmp(value, "full") == 0)
        md->method = METHOD_FULL;
    else
        return count_error("mutation: \"%s\" is not a known generation method.", value);
    return 0;
}

static int read_mutate_depth(void *data, const char *, const char *value) {
    return read_depth(static_cast<mutate_data *>(data), value);
}

static const operator_option mutate_options[] = {
    {"select", read_mutate_select},
    {"method", read_mutate_method},
    {"depth", read_mutate_depth},
    {nullptr, nullptr},
};

static const breed_methods mutate_methods = {
    .free_method = operator_mutate_free,
    .start_method = operator_mutate_start,
    .end_method = operator_mutate_end,
    .operate_method = operator_mutate,
};

static mutate_data *new_mutate_data() {
    mutate_data *md = track_new_array<mutate_data>(1);
    init_variation_options(&md->options);
    md->tree_weights = track_new_array<double>(tree_count);
    for (int t = 0; t < tree_count; ++t)
        md->tree_weights[t] = 0.0;
    md->tree_total = 0.0;
    md->select_string = nullptr;
    md->context = nullptr;
    md->method = METHOD_HALF;
    md->min_depth = 0;
    md->max_depth = 4;
    md->depth_set = 0;
    return md;
}

// The depths of the grown subtrees, 0 to 4 unless set; returns the problems counted.
static int check_mutate_depths(mutate_data *md) {
    if (!md->depth_set) {
        md->min_depth = 0;
        md->max_depth = 4;
    }
    // The span of depths must itself be a positive int for the depth draw.
    const long long span = static_cast<long long>(md->max_depth) - md->min_depth + 1;
    if (md->min_depth < 0 || md->max_depth < md->min_depth || span > INT_MAX)
        return count_error("mutation: bad depth range.\n");
    if (md->max_depth > MAX_GENERATED_DEPTH)
        return count_error("mutation: \"depth\" asks for subtrees deeper than %d levels.",
                           MAX_GENERATED_DEPTH);
    return 0;
}

// Fills the phase with the mutation methods and a new state (freed by its free method), then
// parses the options. Returns the number of problems reported.
int operator_mutate_init(const char *options, breed_phase *phase) {
    mutate_data *md = new_mutate_data();
    set_breed_methods(phase, md, &mutate_methods);

    const operator_syntax syntax = {.who = "mutation",
                                    .own = mutate_options,
                                    .variation = &md->options,
                                    .tree_weights = md->tree_weights};
    int errors = read_operator_options(options, &syntax, md);
    if (errors < 0)
        return 1;

    finish_variation_options(&md->options);
    if (md->select_string == nullptr)
        errors += count_error("mutation: no selection method specified.");
    note_breeding_selection(md->select_string);
    errors += check_mutate_depths(md);

    md->tree_total = total_tree_weight(md->tree_weights);
    for (int t = 1; t < tree_count; ++t)
        md->tree_weights[t] += md->tree_weights[t - 1];
    return errors;
}

static void operator_mutate_free(void *data) {
    mutate_data *md = static_cast<mutate_data *>(data);
    if (md->select_string != nullptr)
        track_free(md->select_string);
    track_free(md->tree_weights);
    track_free(md);
}

static void operator_mutate_start(population *old_pop, void *data) {
    mutate_data *md = static_cast<mutate_data *>(data);
    open_breeding_view(old_pop);
    md->context = open_select_context(md->select_string, old_pop);
}

static void operator_mutate_end(void *data) {
    mutate_data *md = static_cast<mutate_data *>(data);
    close_select_context(md->context);
    close_breeding_view();
    md->context = nullptr;
}

// Grows the replacement subtree in generation space 1. Returns 0 when one was built.
// Draws: the depth, the half-and-half coin when that method is used, then the generator's.
static int grow_replacement(const mutate_data *md, int tree, int return_type) {
    gensp_reset(1);
    const int depth =
        random_int(&globrand, md->max_depth - md->min_depth + 1) + md->min_depth;
    const function_set *set = &fset[tree_map[tree].function_set_index];
    int method = md->method;
    if (method == METHOD_HALF)
        method = random_double(&globrand) < 0.5 ? METHOD_FULL : METHOD_GROW;
    if (method == METHOD_FULL)
        return generate_random_full_tree(1, depth, set, return_type);
    return generate_random_grow_tree(1, depth, set, return_type);
}

// The last of mutation's attempts: the point's subtree, the offspring tree's node count, the
// grown subtree's height (the subtree waits in space 1), and whether it still breaks a limit.
struct mutation_try {
    subtree_measure at;
    int new_nodes;
    int new_height;
    int bad;
};

// Draws a point and grows its replacement until the offspring keeps the limits or the options
// allow no more attempts. The parent's tree has nodes nodes, its other trees other_nodes.
static mutation_try try_mutation_points(const mutate_data *md, const tree_measures *m, int tree,
                                        int nodes, int other_nodes, int any_node) {
    mutation_try t{};
    int attempts = 0;
    do {
        ++attempts;
        int cell = 0;
        const int point = choose_variation_node(m, any_node, &md->options, &cell);
        // A type the set cannot build at the drawn depth leaves no subtree: the attempt fails.
        if (grow_replacement(md, tree, m->cells[cell].entry->return_type) != 0) {
            t.bad = 1;
            continue;
        }
        t.at = measure_subtree(m, point);
        t.at.cell = cell;
        t.new_nodes = tree_nodes(gensp[1].cells) + nodes - t.at.nodes;
        t.new_height = tree_depth(gensp[1].cells);
        t.bad = breaks_tree_limits(tree, t.new_nodes, t.new_height + t.at.depth) ||
                breaks_individual_limit(t.new_nodes + other_nodes);
    } while (t.bad && variation_try_again(&md->options, attempts));
    return t;
}

// Adds one offspring. Draws, in order: random_double for the tree; the selection's draws; then
// per attempt the point (random_int under the any-node rule, else random_double then
// random_int), the depth (random_int), the half-and-half coin (random_double, that method
// only) and the draws of growing the new subtree.
static void operator_mutate(population *old_pop, population *new_pop, void *data) {
    mutate_data *md = static_cast<mutate_data *>(data);

    const int tree = weighted_pick(md->tree_weights, tree_count,
                                   random_double(&globrand) * md->tree_total);
    const int index = md->context->draw_method(md->context);
    const individual *parent = &old_pop->individuals[index];
    const stored_tree *stored = breeding_parent_tree(old_pop, index, tree);
    const int nodes = stored->node_count;
    const int other_nodes = individual_size(parent) - nodes;
    const int any_node = nodes == 1 || md->options.internal + md->options.external == 0.0;
    const tree_measures *m = measure_parent_tree(stored, 0);

    const mutation_try t = try_mutation_points(md, m, tree, nodes, other_nodes, any_node);

    // The new subtree waits in space 1 only until the next mutation.
    const variation_offspring v = {
        .parent = parent,
        .tree = tree,
        .measures = m,
        .at = t.at,
        .donor = nullptr,
        .donor_node = 0,
        .subtree = gensp[1].cells,
        .subtree_cells = gensp[1].next_free,
        .subtree_height = t.new_height,
        .nodes = t.new_nodes,
        .subtree_lasts = 0,
        .copy_released_first = 1,
    };
    make_variation_offspring(new_pop, &v, t.bad);
}
