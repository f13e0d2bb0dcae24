// genspace: the two growable scratch arrays in which trees are assembled.
//
// Space 0 assembles whole trees (creation, checkpoint reading, offspring); space 1 holds the
// fresh subtree that mutation grafts into a tree being assembled in space 0.
//
// Parameters read: none.
#include <cstring>

#include "kernel.h"

generation_space gensp[2];

// Per space, the end of the cells written since the last zeroing: every cell from here on is
// zero, so a reset clears only what was used (reservations raise it; backtracking, which moves
// next_free back, does not lower it).
static int32_t written_end[2];

// Zeroes cells [from, to) of a space.
static void zero_cells(generation_space *g, int from, int to) {
    if (to > from)
        std::memset(static_cast<void *>(g->cells + from), 0,
                    static_cast<size_t>(to - from) * sizeof(tree_node));
}

// Per space, the cells its memory holds. The capacity, and so the memory figures and the
// sizes the statistics print, grows by 100 cells at a time; the memory under it doubles, so
// that a huge tree costs a few dozen moves instead of one copy of the whole space per step.
static int64_t room[2];

static void make_room(generation_space *g, int cells) {
    int64_t &r = room[g - gensp];
    if (cells <= r) return;
    r = r * 2 > cells ? r * 2 : cells;
    if (r > GENSP_MAX_CELLS) r = GENSP_MAX_CELLS;
    g->cells = static_cast<tree_node *>(
        track_reserve_room(g->cells, r * static_cast<int64_t>(sizeof(tree_node))));
}

// Gives each space 100 zeroed cells. The arrays are released by free_genspace.
void initialize_genspace() {
    oputs(STREAM_SYS, 30, "    generation spaces.\n");
    for (generation_space &g : gensp) {
        g.capacity = GENSP_GROWTH;
        g.cells = track_new_array<tree_node>(g.capacity);
        g.next_free = 0;
        zero_cells(&g, 0, g.capacity);
        room[&g - gensp] = g.capacity;
    }
    written_end[0] = written_end[1] = 0;
}

// Releases both arrays; the capacities stay for the closing statistics.
void free_genspace() {
    for (generation_space &g : gensp) {
        track_free(g.cells);
        g.cells = nullptr;
        g.next_free = 0;
    }
    written_end[0] = written_end[1] = 0;
}

// Empties a space so that the next tree starts at cell 0.
void gensp_reset(int space) {
    generation_space *g = &gensp[space];
    g->next_free = 0;
    zero_cells(g, 0, written_end[space] < g->capacity ? written_end[space] : g->capacity);
    written_end[space] = 0;
}

// Grows the space by a fixed 100 cells at a time (never by doubling) until it holds cells
// cells; added cells are zero. A tree larger than any space can hold ends the run before the
// space grows at all.
static void grow_to(generation_space *g, int64_t cells) {
    if (cells > GENSP_MAX_CELLS)
        fatal("generation space %d cannot hold a tree of more than %d cells.",
              static_cast<int>(g - gensp), GENSP_MAX_CELLS);
    while (cells > g->capacity) {
        const int old_capacity = g->capacity;
        g->capacity += GENSP_GROWTH;
        make_room(g, g->capacity);
        track_count_resize(g->cells, track_array_bytes(g->capacity, sizeof(tree_node)));
        zero_cells(g, old_capacity, g->capacity);
    }
}

// Reserves the next cell and returns its address, valid only until the next reservation in
// the same space (growth may move the array).
tree_node *gensp_next(int space) {
    generation_space *g = &gensp[space];
    grow_to(g, g->next_free + 1);
    if (g->next_free >= written_end[space])
        written_end[space] = g->next_free + 1;
    return &g->cells[g->next_free++];
}

// Reserves the next cell and returns its index, for cells written after later reservations.
// The cell is cleared first: a skip count fills only part of a cell, and a cell reused after a
// backtracked attempt still holds an old address, whose leftover bytes would make equal trees
// differ in the byte-for-byte duplicate test of population creation.
int gensp_next_int(int space) {
    generation_space *g = &gensp[space];
    grow_to(g, g->next_free + 1);
    if (g->next_free >= written_end[space])
        written_end[space] = g->next_free + 1;
    g->cells[g->next_free] = tree_node{};
    return g->next_free++;
}

// Reserves count cells at once and returns the index of the first; the space grows exactly as
// it would for count single reservations, 100 cells at a time. The caller writes every cell.
int gensp_reserve(int space, int count) {
    generation_space *g = &gensp[space];
    grow_to(g, int64_t{g->next_free} + count);
    const int first = g->next_free;
    g->next_free += count;
    if (g->next_free > written_end[space])
        written_end[space] = g->next_free;
    return first;
}

// Empties the space and grows it as the assembly of a tree of count cells there would, for a
// caller that assembles the tree in the tree's own array instead.
void gensp_make_room(int space, int count) {
    gensp_reset(space);
    grow_to(&gensp[space], count);
}

// Copies the space's tree into a right-sized array owned by the tree record (release it with
// free_tree). The space is unchanged and no constant's reference count moves.
void gensp_dup_tree(int space, stored_tree *tree) {
    const generation_space *g = &gensp[space];
    // An empty space (a generation that failed) holds no node to walk.
    gensp_dup_tree_nodes(space, tree, g->next_free > 0 ? tree_nodes(g->cells) : 0);
}

// As gensp_dup_tree, for a caller that has counted the tree's nodes already.
void gensp_dup_tree_nodes(int space, stored_tree *tree, int node_count) {
    const generation_space *g = &gensp[space];
    tree->cell_count = g->next_free;
    tree->node_count = node_count;
    new_tree_cells(tree, -1);
    std::memcpy(static_cast<void *>(tree->cells), g->cells,
                static_cast<size_t>(tree->cell_count) * sizeof(tree_node));
    finish_tree_shape(tree);
}
