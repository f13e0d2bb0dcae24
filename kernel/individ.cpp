// individ: measuring and copying whole individuals, and the size limits they are held to.
//
// Parameters read: none.
#include "kernel.h"

// Sum of the stored node counts of the trees; no tree is walked.
int individual_size(const individual *ind) {
    int size = 0;
    for (int i = 0; i < tree_count; ++i)
        size += ind->trees[i].node_count;
    return size;
}

// Depth of the deepest tree (0 when every tree is a lone terminal); known depths are reused.
int individual_depth(const individual *ind) {
    int deepest = 0;
    for (int i = 0; i < tree_count; ++i) {
        const int d = stored_tree_depth(&ind->trees[i]);
        if (d > deepest)
            deepest = d;
    }
    return deepest;
}

static void copy_fitness_record(individual *destination, const individual *source) {
    destination->raw_fitness = source->raw_fitness;
    destination->standardized_fitness = source->standardized_fitness;
    destination->adjusted_fitness = source->adjusted_fitness;
    destination->hits = source->hits;
    destination->needs_eval = source->needs_eval;
    destination->marks = source->marks;
}

// Gives the destination (whose trees array exists and whose old trees are released) copies of
// the source's trees, owned by the destination, and the source's fitness record. Constant
// references are the caller's to add.
void duplicate_individual(individual *destination, const individual *source) {
    duplicate_individual_but(destination, source, -1);
}

// As duplicate_individual, except that the copy of tree `replaced`, which the caller releases
// unread to put a new tree in its place, is only counted: that tree stays released.
// The copy of a replaced tree: counted as made, never made.
static void count_replaced_copy(const stored_tree *tree) {
    track_count_unmade(UNMADE_MADE, tree->cell_count * static_cast<int>(sizeof(tree_node)));
}

void duplicate_individual_but(individual *destination, const individual *source, int replaced) {
    for (int i = 0; i < tree_count; ++i)
        if (i == replaced)
            count_replaced_copy(&source->trees[i]);
        else
            copy_tree(&destination->trees[i], &source->trees[i]);
    copy_fitness_record(destination, source);
}

void plan_duplicate(individual *destination, const individual *source) {
    plan_duplicate_but(destination, source, -1);
}

void fill_duplicate(individual *destination, const individual *source) {
    fill_duplicate_but(destination, source, -1);
}

void prefetch_duplicate(const individual *destination, const individual *source) {
    prefetch_duplicate_but(destination, source, -1);
}

// duplicate_individual_but in two steps; the arrays are made in the same order.
void plan_duplicate_but(individual *destination, const individual *source, int replaced) {
    for (int i = 0; i < tree_count; ++i)
        if (i == replaced)
            count_replaced_copy(&source->trees[i]);
        else
            plan_tree_copy(&destination->trees[i], &source->trees[i]);
    copy_fitness_record(destination, source);
}

void fill_duplicate_but(individual *destination, const individual *source, int replaced) {
    for (int i = 0; i < tree_count; ++i)
        if (i != replaced)
            fill_tree_copy(&destination->trees[i], &source->trees[i]);
}

void prefetch_duplicate_but(const individual *destination, const individual *source,
                            int replaced) {
    for (int i = 0; i < tree_count; ++i)
        if (i != replaced)
            prefetch_tree_copy(&destination->trees[i], &source->trees[i]);
}

// 1 when a tree of nodes nodes and depth levels breaks tree's node or depth limit (a depth of
// -1, not measured, is only ever asked of a tree without a depth limit). Without a limit, or
// with a looser one, no tree may grow deeper than a checkpoint can hold: the run would write
// checkpoints it cannot read back, and deeper still the evaluator's recursion would overrun
// the stack.
int breaks_tree_limits(int tree, int nodes, int depth) {
    const tree_map_entry *limits = &tree_map[tree];
    if (limits->node_limit >= 0 && nodes > limits->node_limit)
        return 1;
    if (depth > MAX_READ_DEPTH)
        return 1;
    return limits->depth_limit >= 0 && depth > limits->depth_limit;
}

// 1 when an individual of nodes nodes in all breaks the individual node limit.
int breaks_individual_limit(int nodes) { return ind_nodelimit >= 0 && nodes > ind_nodelimit; }
