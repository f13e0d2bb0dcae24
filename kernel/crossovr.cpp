// crossovr: the "crossover" breeding operator, which swaps typed subtrees between two selected
// parents, and the option and point helpers it shares with mutation.
//
// Options read (from the operator's option string):
//   keep_trying   "0"    yes/no: retry with new points while an offspring breaks a rule
//   num_times     "0"    yes/no: attempt allowance (0: up to KEEP_TRYING_BOUND attempts)
//   internal      0.9    weight of internal crossover points (0.0 when only "external" is set)
//   external      0.1    weight of terminal crossover points (0.0 when only "internal" is set)
//   select        required: selection string of the first parent
//   select2       the "select" string: selection string of the second parent
//   tree          all 1.0 when none set: one weight per tree, e.g. tree=(1,0)
//   tree<n>       one tree's weight, e.g. tree0=2
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

struct crossover_data {
    variation_options options;
    double *tree_weights;   // tree_count weights
    double tree_total;      // sum of the tree weights
    double *set_bounds;     // fset_count running sums of the weights by function set
    double *tree_bounds;    // tree_count running sums within the chosen set, rebuilt per call
    char *select_string;    // owned; first parent
    char *select2_string;   // owned, or the same object as select_string
    select_context *context;   // first parent, live for one generation
    select_context *context2;  // second parent, or the same object as context
};
static_assert(std::is_trivially_copyable_v<crossover_data>);

// ---------------------------------------------------------------------------------------------
// Shared with mutation
// ---------------------------------------------------------------------------------------------

void init_variation_options(variation_options *options) {
    *options = variation_options{.keep_trying = 0,
                                 .num_times = 0,
                                 .internal = 0.9,
                                 .external = 0.1,
                                 .internal_set = 0,
                                 .external_set = 0};
}

// A real number filling the whole token: 1 and *value set, else 0.
static int read_number(const char *text, double *value) {
    char *end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == '\0';
}

// A tree's weight: a number, and a finite one (weights are summed into running bounds).
static int read_tree_weight(const char *who, const char *text, double *weight) {
    if (!read_number(text, weight)) {
        error(LEVEL_ERROR, "%s: \"%s\" is not a number.", who, text);
        return 1;
    }
    if (!std::isfinite(*weight)) {
        error(LEVEL_ERROR, "%s: tree weight \"%s\" must be finite.", who, text);
        return 1;
    }
    return 0;
}

// "tree" with a list of one weight per tree.
static int read_tree_list(const char *who, const char *value, double *tree_weights) {
    char **fields = nullptr;
    const int count = parse_o_rama(value, &fields);
    if (count < 0) {
        error(LEVEL_ERROR, "%s: malformed option string \"%s\".", who, value);
        return 1;
    }
    int errors = 0;
    if (count != tree_count) {
        errors += count_error("%s: wrong number of tree fields: \"%s\".", who, value);
    } else {
        for (int t = 0; t < count; ++t) {
            double weight = 0.0;
            if (read_tree_weight(who, fields[t], &weight) == 0)
                tree_weights[t] = weight;
            else
                ++errors;
        }
    }
    free_o_rama(count, &fields);
    return errors;
}

// "tree<n>": one tree's weight. Out of range leaves the value to be read as a name.
static int read_one_tree_weight(const char *who, int count, char **tokens, int *i,
                                double *tree_weights) {
    const char *name = tokens[*i];
    char *end = nullptr;
    const long tree = strtol(name + 4, &end, 10);
    int errors = 0;
    if (*end != '\0') {
        errors += count_error("%s: unknown option \"%s\".", who, name);
    }
    if (tree < 0 || tree >= tree_count) {
        error(LEVEL_ERROR, "%s: \"%s\" is out of range.", who, name);
        *i += 1;
        return errors + 1;
    }
    if (*i + 1 >= count) {
        error(LEVEL_ERROR, "%s: option \"%s\" has no value.", who, name);
        *i += 1;
        return errors + 1;
    }
    double weight = 0.0;
    if (read_tree_weight(who, tokens[*i + 1], &weight) == 0)
        tree_weights[tree] = weight;
    else
        ++errors;
    *i += 2;
    return errors;
}

// A "tree" name directly followed by a (signed) decimal number.
static int is_tree_number_name(const char *name) {
    if (strncmp(name, "tree", 4) != 0)
        return 0;
    const char *p = name + 4;
    if (*p == '+' || *p == '-')
        ++p;
    return isdigit(static_cast<unsigned char>(*p)) != 0;
}

static int read_on_off_option(const char *who, const char *name, const char *value, int *field) {
    *field = translate_binary(value);
    if (*field == -1)
        return count_error("%s: \"%s\" is not a valid setting for \"%s\".", who, value, name);
    return 0;
}

// "internal" or "external": a finite nonnegative share of the point draws.
static int read_share_option(const char *who, const char *name, const char *value, double *field,
                             int *set) {
    *field = strtod(value, nullptr);
    *set = 1;
    if (!(*field >= 0.0))
        return count_error("%s: \"%s\" must be nonnegative.", who, name);
    if (std::isinf(*field))
        return count_error("%s: \"%s\" must be finite.", who, name);
    return 0;
}

int read_variation_option(const char *who, int count, char **tokens, int *i,
                          variation_options *options, double *tree_weights) {
    const char *name = tokens[*i];
    if (is_tree_number_name(name))
        return read_one_tree_weight(who, count, tokens, i, tree_weights);

    const int known = strcmp(name, "keep_trying") == 0 || strcmp(name, "num_times") == 0 ||
                      strcmp(name, "internal") == 0 || strcmp(name, "external") == 0 ||
                      strcmp(name, "tree") == 0;
    if (!known)
        return -1;
    if (*i + 1 >= count) {
        error(LEVEL_ERROR, "%s: option \"%s\" has no value.", who, name);
        *i += 1;
        return 1;
    }
    const char *value = tokens[*i + 1];
    *i += 2;

    if (strcmp(name, "keep_trying") == 0)
        return read_on_off_option(who, name, value, &options->keep_trying);
    if (strcmp(name, "num_times") == 0)
        return read_on_off_option(who, name, value, &options->num_times);
    if (strcmp(name, "internal") == 0)
        return read_share_option(who, name, value, &options->internal, &options->internal_set);
    if (strcmp(name, "external") == 0)
        return read_share_option(who, name, value, &options->external, &options->external_set);
    return read_tree_list(who, value, tree_weights);
}

double total_tree_weight(double *tree_weights) {
    double total = 0.0;
    for (int t = 0; t < tree_count; ++t)
        total += tree_weights[t];
    if (total != 0.0)
        return total;
    for (int t = 0; t < tree_count; ++t)
        tree_weights[t] = 1.0;
    return tree_count;
}

void finish_variation_options(variation_options *options) {
    if (options->internal_set && !options->external_set)
        options->external = 0.0;
    if (options->external_set && !options->internal_set)
        options->internal = 0.0;
}

int variation_try_again(const variation_options *options, int attempts) {
    if (!options->keep_trying)
        return 0;
    if (options->num_times == 0)
        return attempts < KEEP_TRYING_BOUND;
    return options->num_times > attempts;
}

int weighted_pick(const double *bounds, int count, double r) {
    for (int i = 0; i < count; ++i)
        if (bounds[i] > r)
            return i;
    for (int i = count - 1; i > 0; --i)
        if (bounds[i] > bounds[i - 1])
            return i;
    return 0;
}

int choose_variation_node(const tree_measures *measures, int any_node,
                          const variation_options *options, int *cell) {
    if (any_node) {
        const int node = random_int(&globrand, measures->nodes);
        *cell = measures_offset(measures, node);
        return node;
    }
    const double r = random_double(&globrand) * (options->internal + options->external);
    if (r < options->internal)
        return measures_nth_of_kind(measures, random_int(&globrand, measures->internal_count), 1,
                                    cell);
    return measures_nth_of_kind(measures, random_int(&globrand, measures->external_count), 0,
                                cell);
}

static int reuse_allowed = 0;

void allow_fitness_reuse(int allowed) { reuse_allowed = allowed != 0; }

// The tree is spliced straight into its own array. The parent's copy of it that would be made
// and given back unread is only counted, and the generation space it would be assembled in only
// grown: crossover grows the space before the copy goes, mutation, whose new subtree is in
// space 1, after. The cells are copied, and the offspring's measures written, now unless the
// measures and the subtree last the generation: then the worker that evaluates the offspring
// does both. The other trees' copies are that worker's too whenever workers run.
void make_variation_offspring(population *new_pop, const variation_offspring *v, int bad) {
    const int slot = new_pop->filled++;
    individual *offspring = &new_pop->individuals[slot];
    if (bad) {
        duplicate_offspring(offspring, slot, v->parent);
        return;
    }
    const int parent_cells = v->parent->trees[v->tree].cell_count;
    const int parent_bytes = parent_cells * static_cast<int>(sizeof(tree_node));
    const int assembled_cells = parent_cells - v->at.cells + v->subtree_cells;
    duplicate_offspring_but(offspring, slot, v->parent, v->tree);
    if (v->copy_released_first)
        track_count_unmade(UNMADE_RELEASED, parent_bytes);
    gensp_make_room(0, assembled_cells);
    if (!v->copy_released_first)
        track_count_unmade(UNMADE_RELEASED, parent_bytes);
    stored_tree *made = &offspring->trees[v->tree];
    const int height = spliced_tree_depth(v->measures, &v->at, v->subtree_height);
    pending_splice plan = plan_splice(made, v->measures, &v->at, v->subtree, v->subtree_cells,
                                      v->nodes, height, v->donor, v->donor_node);
    // The parent's fitness came with the copy; it still holds if the splice changes nothing, or
    // nothing the parent's evaluation reached, which whoever copies the cells finds out.
    plan.keeps_fitness = reuse_allowed && v->parent->needs_eval == 0;
    remember_tree_depth(made, height);
    offspring->needs_eval = 1;
    offspring->marks = 0;
    if (v->measures->kept && v->subtree_lasts && (v->donor == nullptr || v->donor->kept))
        plan_offspring_cells(offspring, slot, plan);
    else
        fill_offspring_cells(offspring, plan);
}

// ---------------------------------------------------------------------------------------------
// Crossover
// ---------------------------------------------------------------------------------------------

static void operator_crossover_free(void *data);
static void operator_crossover_start(population *old_pop, void *data);
static void operator_crossover_end(void *data);
static void operator_crossover(population *old_pop, population *new_pop, void *data);

// "select" or "select2". A second "select" keeps the earlier string as the second parent's
// default; an earlier "select2" is replaced.
static int read_crossover_select(void *data, const char *name, const char *value) {
    crossover_data *cd = static_cast<crossover_data *>(data);
    const int errors = check_select_method("crossover", value);
    char *copy = track_strdup(value);
    if (strcmp(name, "select") == 0) {
        if (cd->select_string != nullptr) {
            if (cd->select2_string == nullptr)
                cd->select2_string = cd->select_string;
            else
                track_free(cd->select_string);
        }
        cd->select_string = copy;
    } else {
        if (cd->select2_string != nullptr)
            track_free(cd->select2_string);
        cd->select2_string = copy;
    }
    return errors;
}

static const operator_option crossover_options[] = {
    {"select", read_crossover_select},
    {"select2", read_crossover_select},
    {nullptr, nullptr},
};

static const breed_methods crossover_methods = {
    .free_method = operator_crossover_free,
    .start_method = operator_crossover_start,
    .end_method = operator_crossover_end,
    .operate_method = operator_crossover,
};

// The tree weight total (all weights 1.0 when none was set) and the running bounds of the
// function sets.
static void crossover_weights(crossover_data *cd) {
    cd->tree_total = total_tree_weight(cd->tree_weights);
    for (int s = 0; s < fset_count; ++s) {
        cd->set_bounds[s] = 0.0;
        for (int t = 0; t < tree_count; ++t)
            if (tree_map[t].function_set_index == s)
                cd->set_bounds[s] += cd->tree_weights[t];
    }
    for (int s = 1; s < fset_count; ++s)
        cd->set_bounds[s] += cd->set_bounds[s - 1];
}

// Fills the phase with the crossover methods and a new state (freed by its free method), then
// parses the options. Returns the number of problems reported.
int operator_crossover_init(const char *options, breed_phase *phase) {
    crossover_data *cd = track_new_array<crossover_data>(1);
    init_variation_options(&cd->options);
    cd->tree_weights = track_new_array<double>(tree_count);
    for (int t = 0; t < tree_count; ++t)
        cd->tree_weights[t] = 0.0;
    cd->tree_total = 0.0;
    cd->set_bounds = track_new_array<double>(fset_count);
    cd->tree_bounds = track_new_array<double>(tree_count);
    cd->select_string = nullptr;
    cd->select2_string = nullptr;
    cd->context = nullptr;
    cd->context2 = nullptr;
    set_breed_methods(phase, cd, &crossover_methods);

    const operator_syntax syntax = {.who = "crossover",
                                    .own = crossover_options,
                                    .variation = &cd->options,
                                    .tree_weights = cd->tree_weights};
    int errors = read_operator_options(options, &syntax, cd);
    if (errors < 0)
        return 1;

    finish_variation_options(&cd->options);
    if (cd->select_string == nullptr) {
        errors += count_error("crossover: no selection method specified.");
    }
    if (cd->select2_string == nullptr)
        cd->select2_string = cd->select_string;
    note_breeding_selection(cd->select_string);
    note_breeding_selection(cd->select2_string);
    crossover_weights(cd);
    return errors;
}

static void operator_crossover_free(void *data) {
    crossover_data *cd = static_cast<crossover_data *>(data);
    if (cd->select2_string != nullptr && cd->select2_string != cd->select_string)
        track_free(cd->select2_string);
    if (cd->select_string != nullptr)
        track_free(cd->select_string);
    track_free(cd->tree_weights);
    track_free(cd->set_bounds);
    track_free(cd->tree_bounds);
    track_free(cd);
}

// Opens the generation's contexts on the old population; one shared context when both parents
// use the same string object.
static void operator_crossover_start(population *old_pop, void *data) {
    crossover_data *cd = static_cast<crossover_data *>(data);
    open_breeding_view(old_pop);
    cd->context = open_select_context(cd->select_string, old_pop);
    cd->context2 = cd->select2_string != cd->select_string
                       ? open_select_context(cd->select2_string, old_pop)
                       : cd->context;
}

static void operator_crossover_end(void *data) {
    crossover_data *cd = static_cast<crossover_data *>(data);
    if (cd->context2 != cd->context)
        close_select_context(cd->context2);
    close_select_context(cd->context);
    close_breeding_view();
    cd->context = nullptr;
    cd->context2 = nullptr;
}

// One parent's side of a crossover: its tree measured once, the chosen point, and what the
// rest of the individual weighs.
struct crossover_side {
    const individual *parent;
    int tree;
    const tree_measures *measures;  // the parent's tree
    int nodes;                      // its node count
    int other_nodes;                // nodes of the parent's other trees
    int any_node;
    int point;                      // node number of the point
    int cell;                       // the point's function cell
    subtree_measure at;             // the point's subtree, once the types match
};

static crossover_side open_side(const population *old_pop, int index, int tree,
                                const crossover_data *cd, int which) {
    const individual *parent = &old_pop->individuals[index];
    const stored_tree *stored = breeding_parent_tree(old_pop, index, tree);
    crossover_side side;
    side.parent = parent;
    side.tree = tree;
    side.measures = measure_parent_tree(stored, which);
    side.nodes = stored->node_count;
    side.other_nodes = individual_size(parent) - side.nodes;
    side.any_node = side.nodes == 1 || cd->options.internal + cd->options.external == 0.0;
    side.point = 0;
    side.cell = 0;
    side.at = subtree_measure{};
    side.at.cell = -1;
    return side;
}

// The row at the side's point.
static const function_entry *point_row(const crossover_side *side) {
    return side->measures->cells[side->cell].entry;
}

// The compact form counts a node's cell from the nodes before it: counted once per drawn point,
// as the point is found.
static void choose_point(crossover_side *side, const variation_options *options) {
    side->point = choose_variation_node(side->measures, side->any_node, options, &side->cell);
}

// 1 when the side's tree with its point replaced by the other side's point breaks a limit.
static int breaks_limits(const crossover_side *side, const crossover_side *other) {
    const int new_nodes = side->nodes - side->at.nodes + other->at.nodes;
    return breaks_tree_limits(side->tree, new_nodes, other->at.height + side->at.depth) ||
           breaks_individual_limit(new_nodes + side->other_nodes);
}

// One offspring into the next slot: the parent with its point replaced by the other side's
// point, or an exact copy of the parent when the attempt left it bad. The other parent's tree
// lasts the generation, so its subtree may be copied later.
static void make_offspring(population *new_pop, const crossover_side *side,
                           const crossover_side *other, int bad) {
    const tree_measures *m = other->measures;
    const variation_offspring v = {
        .parent = side->parent,
        .tree = side->tree,
        .measures = side->measures,
        .at = side->at,
        .donor = m,
        .donor_node = other->point,
        .subtree = m->cells + other->cell,
        .subtree_cells = other->at.cells,
        .subtree_height = other->at.height,
        .nodes = side->nodes - side->at.nodes + other->at.nodes,
        .subtree_lasts = 1,
        .copy_released_first = 0,
    };
    make_variation_offspring(new_pop, &v, bad);
}

// Adds two offspring (one when a single slot is left). Draws, in order: random_double for the
// function set; random_double for parent 1's tree, then for parent 2's tree; the first
// context's selection draws, then the second's; then per attempt parent 1's point (random_int
// under the any-node rule, else random_double then random_int), then parent 2's point.
static void operator_crossover(population *old_pop, population *new_pop, void *data) {
    crossover_data *cd = static_cast<crossover_data *>(data);

    const int set = weighted_pick(cd->set_bounds, fset_count,
                                  random_double(&globrand) * cd->tree_total);
    double sum = 0.0;
    for (int t = 0; t < tree_count; ++t) {
        if (tree_map[t].function_set_index == set)
            sum += cd->tree_weights[t];
        cd->tree_bounds[t] = sum;
    }
    const int tree1 = weighted_pick(cd->tree_bounds, tree_count, random_double(&globrand) * sum);
    const int tree2 = weighted_pick(cd->tree_bounds, tree_count, random_double(&globrand) * sum);

    const int index1 = cd->context->draw_method(cd->context);
    prefetch_breeding_parent(old_pop, index1, tree1);
    const int index2 = cd->context2->draw_method(cd->context2);
    prefetch_breeding_parent(old_pop, index2, tree2);
    crossover_side one = open_side(old_pop, index1, tree1, cd, 0);
    crossover_side two = open_side(old_pop, index2, tree2, cd, 1);

    int bad1 = 0;
    int bad2 = 0;
    int attempts = 0;
    do {
        ++attempts;
        choose_point(&one, &cd->options);
        choose_point(&two, &cd->options);
        if (point_row(&one)->return_type != point_row(&two)->return_type) {
            bad1 = bad2 = 1;
            continue;
        }
        one.at = measure_subtree(one.measures, one.point);
        one.at.cell = one.cell;
        two.at = measure_subtree(two.measures, two.point);
        two.at.cell = two.cell;
        bad1 = breaks_limits(&one, &two);
        bad2 = breaks_limits(&two, &one);
    } while ((bad1 || bad2) && variation_try_again(&cd->options, attempts));

    make_offspring(new_pop, &one, &two, bad1);
    if (new_pop->filled == new_pop->size)
        return;
    make_offspring(new_pop, &two, &one, bad2);
}
