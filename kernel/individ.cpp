// individ: measuring and copying whole individuals.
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

// Gives the destination (whose trees array exists and whose old trees are released) copies of
// the source's trees, owned by the destination, and the source's fitness record. Constant
// references are the caller's to add.
void duplicate_individual(individual *destination, const individual *source) {
    duplicate_individual_but(destination, source, -1);
}

// As duplicate_individual, except that the copy of tree `replaced`, which the caller releases
// unread to put a new tree in its place, is only counted: that tree stays released.
void duplicate_individual_but(individual *destination, const individual *source, int replaced) {
    for (int i = 0; i < tree_count; ++i) {
        if (i == replaced)
            track_count_malloc(source->trees[i].cell_count * static_cast<int>(sizeof(tree_node)));
        else
            copy_tree(&destination->trees[i], &source->trees[i]);
    }
    destination->raw_fitness = source->raw_fitness;
    destination->standardized_fitness = source->standardized_fitness;
    destination->adjusted_fitness = source->adjusted_fitness;
    destination->hits = source->hits;
    destination->needs_eval = source->needs_eval;
    destination->marks = source->marks;
}
