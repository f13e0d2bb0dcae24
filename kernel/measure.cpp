// measure: what is known about a stored tree, for the breeding operators.
//
// A tree's measures are its figures per node in prefix order (its function cell, its depth, and
// which nodes are internal), from which an operator draws a point, sizes the point's subtree and
// checks a splice's limits without walking the tree. A tree made by the kernel carries them
// behind its cells from the moment it is made (its shape): a tree from the generation space is
// measured once as it is stored, a copy copies them, and a splice writes the offspring's from
// its parent's and its donor's, so that no tree is measured twice. The array's counted block is
// counted as its cells alone, so the run's memory figures do not see them. A splice makes an
// offspring's cells from the measures and a subtree in three block copies; its known depth,
// kept in the note of the array's counted block, comes from the measures too.
//
// Parameters read: none.
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

// ---------------------------------------------------------------------------------------------
// Known depths
//
// A stored tree's cells never change between the allocation of its array (copy_tree,
// gensp_dup_tree, splice_tree) and free_tree, so a depth measured or derived once holds for
// the array until it is released. It is kept in the note of the array's counted block, which
// a new block starts without.
// ---------------------------------------------------------------------------------------------

// The note holds the depth in its low bits and, in SHAPE_FOLLOWS, whether the tree's measures
// follow its cells; a new block's note (-1) says neither.
constexpr int32_t SHAPE_FOLLOWS = 1 << 30;
constexpr int32_t DEPTH_BITS = SHAPE_FOLLOWS - 1;  // all set: depth not known

static int32_t note_of(const stored_tree *tree) { return track_get_note(tree->cells); }

static int32_t depth_in_note(int32_t note) {
    return note < 0 || (note & DEPTH_BITS) == DEPTH_BITS ? -1 : note & DEPTH_BITS;
}

static int32_t shape_in_note(int32_t note) { return note >= 0 ? note & SHAPE_FOLLOWS : 0; }

// An empty tree (a generation that failed) has no block to keep a note in.
void remember_tree_depth(const stored_tree *tree, int depth) {
    if (tree->cells != nullptr)
        track_set_note(tree->cells, shape_in_note(note_of(tree)) | depth);
}

void prefetch_tree_depth(const stored_tree *tree) {
    if (tree->cells != nullptr)
        track_prefetch_note(tree->cells);
}

// The depth of a stored tree: known, or measured once and remembered.
int stored_tree_depth(const stored_tree *tree) {
    const int known = depth_in_note(note_of(tree));
    if (known >= 0)
        return known;
    const int depth = tree_depth(tree->cells);
    remember_tree_depth(tree, depth);
    return depth;
}

// ---------------------------------------------------------------------------------------------
// Measures of one tree
// ---------------------------------------------------------------------------------------------

// Nodes a measures record first makes room for; it doubles from there.
constexpr int FIRST_MEASURES_CAPACITY = 256;
// Open nodes the measuring walk first makes room for; it doubles from there.
constexpr int FIRST_WALK_CAPACITY = 64;

void place_tree_measures(tree_measures *a, int32_t *block, int capacity) {
    a->offset = block;
    a->depth = block + capacity;
    a->order = block + 2 * capacity;
    a->capacity = capacity;
}

// ---------------------------------------------------------------------------------------------
// The compact form: one byte per node, its depth in the low bits, and two flags that give the
// cells around its function cell: a skip cell in front of it (its parent is lazy) and a constant
// cell after it (an ERC terminal). A node is internal exactly when the next node is deeper.
// ---------------------------------------------------------------------------------------------

constexpr int SHAPE_MAX_LEVELS = SHAPE_LEVEL;

static int level_of(uint8_t node) { return node & SHAPE_LEVEL; }

// The cells a node adds in front of the next node's function cell, its own included.
static int cells_after(uint8_t node) { return 1 + (node >> 7); }
static int skip_before(uint8_t node) { return (node >> 6) & 1; }

// The function cell of node n: every node before it adds its own cells and its skip cell.
static int compact_offset(const uint8_t *__restrict shape, int n) {
    int cells = 0;
    for (int i = 0; i < n; ++i)
        cells += cells_after(shape[i]) + skip_before(shape[i]);
    return cells + skip_before(shape[n]);
}

int compact_measures_offset(const tree_measures *a, int n) { return compact_offset(a->shape, n); }

// The deepest level among nodes [from, to).
static int32_t deepest_between(const tree_measures *a, int from, int to) {
    int32_t deepest = 0;
    if (a->depth != nullptr) {
        for (int n = from; n < to; ++n)
            deepest = a->depth[n] > deepest ? a->depth[n] : deepest;
        return deepest;
    }
    for (int n = from; n < to; ++n)
        deepest = level_of(a->shape[n]) > deepest ? level_of(a->shape[n]) : deepest;
    return deepest;
}

// The subtree of node: its nodes run up to the next node no deeper than it, and its cells end
// after its last node, a terminal, and that terminal's constant cell if it has one.
static subtree_measure wide_subtree(const tree_measures *a, int node) {
    const int32_t *level = a->depth;
    const int32_t depth = level[node];
    int32_t deepest = depth;
    int32_t reaching = depth == a->height ? 1 : 0;
    int next = node + 1;
    for (; next < a->nodes && level[next] > depth; ++next) {
        deepest = level[next] > deepest ? level[next] : deepest;
        reaching += level[next] == a->height ? 1 : 0;
    }
    const int last = a->offset[next - 1];
    const int end = last + 1 + (a->cells[last].entry->ephem_gen ? 1 : 0);
    return subtree_measure{.node = node,
                           .nodes = next - node,
                           .cells = end - a->offset[node],
                           .height = deepest - depth,
                           .depth = depth,
                           .deepest_nodes = reaching,
                           .cell = a->offset[node]};
}

// As wide_subtree, the cells counted from the flags: the root's own and every later node's
// with its skip cell.
static subtree_measure compact_subtree(const tree_measures *a, int node) {
    const uint8_t *shape = a->shape;
    const int32_t depth = level_of(shape[node]);
    int32_t deepest = depth;
    int32_t reaching = depth == a->height ? 1 : 0;
    int cells = cells_after(shape[node]);
    int next = node + 1;
    for (; next < a->nodes && level_of(shape[next]) > depth; ++next) {
        const int32_t level = level_of(shape[next]);
        deepest = level > deepest ? level : deepest;
        reaching += level == a->height ? 1 : 0;
        cells += cells_after(shape[next]) + skip_before(shape[next]);
    }
    return subtree_measure{.node = node,
                           .nodes = next - node,
                           .cells = cells,
                           .height = deepest - depth,
                           .depth = depth,
                           .deepest_nodes = reaching,
                           .cell = -1};
}

subtree_measure measure_subtree(const tree_measures *a, int node) {
    return a->depth != nullptr ? wide_subtree(a, node) : compact_subtree(a, node);
}

// Nodes counted a block at a time when searching the compact form for the k-th of a kind.
constexpr int KIND_BLOCK = 32;

// The k-th internal node (internal 1) or terminal (internal 0) in the compact form, counted a
// block at a time, and its function cell from the cells of the blocks passed.
static int nth_of_kind(const uint8_t *__restrict shape, int nodes, int k, int internal,
                       int *cell) {
    const int last = nodes - 1;  // a terminal, with no next node
    const bool wanted = internal != 0;
    int n = 0;
    int cells = 0;
    for (; n + KIND_BLOCK <= last; n += KIND_BLOCK) {
        int found = 0;
        for (int j = 0; j < KIND_BLOCK; ++j)
            found += ((shape[n + j + 1] & SHAPE_LEVEL) > (shape[n + j] & SHAPE_LEVEL)) == wanted;
        if (found > k)
            break;
        k -= found;
        int block_cells = 0;
        for (int j = 0; j < KIND_BLOCK; ++j)
            block_cells += cells_after(shape[n + j]) + skip_before(shape[n + j]);
        cells += block_cells;
    }
    for (; n < last; ++n) {
        if ((level_of(shape[n + 1]) > level_of(shape[n])) == wanted && k-- == 0)
            break;
        cells += cells_after(shape[n]) + skip_before(shape[n]);
    }
    *cell = cells + skip_before(shape[n]);
    return n;
}

int measures_nth_of_kind(const tree_measures *a, int k, int internal, int *cell) {
    if (a->order == nullptr)
        return nth_of_kind(a->shape, a->nodes, k, internal, cell);
    const int node = internal != 0 ? a->order[k] : a->order[a->nodes - 1 - k];
    *cell = a->offset[node];
    return node;
}

int measures_internal(const tree_measures *a, int k) {
    int cell = 0;
    return measures_nth_of_kind(a, k, 1, &cell);
}

int measures_external(const tree_measures *a, int k) {
    int cell = 0;
    return measures_nth_of_kind(a, k, 0, &cell);
}

// ---------------------------------------------------------------------------------------------
// The wide form: one walk
// ---------------------------------------------------------------------------------------------

// Makes room for nodes nodes in every array of the record; the block is plain heap scratch
// that lives as long as the record (the parents' scratch records are static), so the run's
// memory figures do not see it.
static void measures_room(tree_measures *a, int nodes) {
    if (nodes <= a->capacity)
        return;
    int capacity = a->capacity > 0 ? a->capacity : FIRST_MEASURES_CAPACITY;
    while (capacity < nodes)
        capacity *= 2;
    void *block = std::realloc(a->offset, sizeof(int32_t) * TREE_MEASURES_ARRAYS *
                                              static_cast<size_t>(capacity));
    if (block == nullptr)
        fatal("out of memory measuring a tree.");
    place_tree_measures(a, static_cast<int32_t *>(block), capacity);
}

// The open nodes of the measuring walk: those with arguments not yet started; grown on the
// heap for trees deeper than ever before.
struct measure_frame {
    int32_t node;
    int32_t remaining;  // arguments not yet started
    int32_t skip;       // 1 when a skip cell precedes each argument
    int32_t depth;
};
// Per thread: workers measure the offspring they copy.
static thread_local measure_frame *measure_stack;
static thread_local int measure_stack_capacity;

static measure_frame *measure_stack_room() {
    const int capacity = measure_stack_capacity > 0 ? 2 * measure_stack_capacity : FIRST_WALK_CAPACITY;
    void *block = std::realloc(measure_stack, sizeof(measure_frame) * static_cast<size_t>(capacity));
    if (block == nullptr)
        fatal("out of memory measuring a tree.");
    measure_stack = static_cast<measure_frame *>(block);
    measure_stack_capacity = capacity;
    return measure_stack;
}

// Pushes a node that still has arguments to start, growing the stack when it is full.
static void stack_open_node(measure_frame **stack, int *room, int *open, const measure_frame &up) {
    if (*open == *room) {
        *stack = measure_stack_room();
        *room = measure_stack_capacity;
    }
    (*stack)[(*open)++] = up;
}

// The deepest level is reached by terminals; how many reach it decides splices' depths.
static void note_terminal_level(int32_t level, int32_t *deepest, int32_t *deepest_count) {
    *deepest_count = level > *deepest ? 1 : *deepest_count + (level == *deepest ? 1 : 0);
    *deepest = level > *deepest ? level : *deepest;
}

// What the walk has counted of the whole tree.
struct tree_totals {
    int nodes;
    int32_t cells;
    int internal;
    int32_t height;
    int32_t deepest_count;
};

static void set_tree_totals(tree_measures *a, const tree_node *cells, const tree_totals &t) {
    a->cells = cells;
    a->nodes = t.nodes;
    a->cell_count = t.cells;
    a->internal_count = t.internal;
    a->external_count = t.nodes - t.internal;
    a->height = t.height;
    a->deepest_count = t.deepest_count;
}

// Fills the record from the stored tree in one walk over its cells; the stored node count
// sizes the arrays. The innermost open node is held apart from the stack, and a node is
// stacked only while it has arguments left to start, so a node opens or closes at most one.
void measure_tree(tree_measures *a, const stored_tree *tree) {
    const tree_node *cells = tree->cells;
    const int count = tree->node_count;
    measures_room(a, count);
    int32_t *const offset = a->offset;
    int32_t *const depth = a->depth;
    int32_t *const order = a->order;
    measure_frame *stack = measure_stack != nullptr ? measure_stack : measure_stack_room();
    int room = measure_stack_capacity;
    int open = 0;
    measure_frame up = {-1, 1, 0, -1};  // the innermost open node; first the root's stand-in
    int32_t deepest = 0;
    int32_t deepest_count = 0;
    int node = 0;
    int internal = 0;
    int last = count - 1;  // where the next terminal goes in order
    int32_t cursor = 0;
    for (;; ++node) {
        if (node == count)
            fatal("a stored node count is short of its tree.");
        cursor += up.skip;
        const function_entry *row = cells[cursor].entry;
        const int32_t level = up.depth + 1;
        offset[node] = cursor;
        depth[node] = level;
        ++cursor;
        --up.remaining;
        if (row->arity > 0) {
            order[internal++] = node;
            if (up.remaining > 0)
                stack_open_node(&stack, &room, &open, up);
            up = measure_frame{node, row->arity, is_lazy_row(row) ? 1 : 0, level};
            continue;
        }
        order[last--] = node;
        if (row->ephem_gen)
            ++cursor;
        note_terminal_level(level, &deepest, &deepest_count);
        if (up.remaining > 0)
            continue;
        if (open == 0)
            break;
        up = stack[--open];
    }
    if (node + 1 != count)
        fatal("a stored node count is not its tree's.");
    const tree_totals totals = {count, cursor, internal, deepest, deepest_count};
    set_tree_totals(a, cells, totals);
}


// ---------------------------------------------------------------------------------------------
// Shapes: the measures a stored tree carries behind its cells
//
// Behind the last cell: the counts, then the compact form's byte per node, then a bit per cell
// for what the tree's last evaluation reached. Trees deeper than its levels carry none and are
// measured where they are used.
// ---------------------------------------------------------------------------------------------

struct tree_shape {
    int32_t internal_count;
    int32_t external_count;
    int32_t height;
    int32_t deepest_count;
    int32_t reach_known;  // 1: the reach bits behind the nodes hold what an evaluation reached
};

// Behind the node bytes, a bit per cell: whether the tree's last evaluation reached it.
static size_t reach_bytes(int cells) { return (static_cast<size_t>(cells) + 7) / 8; }

static size_t shape_bytes(int nodes, int cells) {
    return sizeof(tree_shape) + static_cast<size_t>(nodes) + reach_bytes(cells);
}

static tree_shape *shape_behind(tree_node *cells, int cell_count) {
    return reinterpret_cast<tree_shape *>(cells + cell_count);
}

static uint8_t *nodes_of_shape(tree_shape *shape) { return reinterpret_cast<uint8_t *>(shape + 1); }

constexpr int CACHE_LINE = 64;

// The note in front of the cells, then the measures behind them, line by line, then the cells
// a splice copies; a tree without measures is fetched past its end for nothing, which a
// prefetch may do.
void prefetch_tree_shape(const stored_tree *tree) {
    if (tree->cells == nullptr)
        return;
    track_prefetch_note(tree->cells);
    const char *cells = reinterpret_cast<const char *>(tree->cells);
    const char *shape = reinterpret_cast<const char *>(tree->cells + tree->cell_count);
    const char *end = shape + shape_bytes(tree->node_count, tree->cell_count);
    for (const char *line = shape; line < end; line += CACHE_LINE)
        __builtin_prefetch(line);
    __builtin_prefetch(end - 1);
    for (const char *line = cells + CACHE_LINE; line < shape; line += CACHE_LINE)
        __builtin_prefetch(line);
}

static uint8_t *reach_behind(tree_shape *shape, int nodes) { return nodes_of_shape(shape) + nodes; }

uint8_t *tree_reach_bits(const stored_tree *tree) {
    if (!tree_has_shape(tree))
        return nullptr;
    return reach_behind(shape_behind(tree->cells, tree->cell_count), tree->node_count);
}

void set_tree_reach_known(const stored_tree *tree, int known) {
    if (tree_has_shape(tree))
        shape_behind(tree->cells, tree->cell_count)->reach_known = known;
}

void prefetch_tree_head(const stored_tree *tree) {
    if (tree->cells == nullptr)
        return;
    track_prefetch_note(tree->cells);
    __builtin_prefetch(tree->cells + tree->cell_count);
}

int tree_has_shape(const stored_tree *tree) {
    return tree->cells != nullptr && shape_in_note(note_of(tree)) != 0;
}

const uint8_t *shape_nodes_of_tree(const stored_tree *tree) {
    if (!tree_has_shape(tree))
        return nullptr;
    return nodes_of_shape(shape_behind(tree->cells, tree->cell_count));
}

int new_tree_cells(stored_tree *tree, int height) {
    const int bytes = track_array_bytes(tree->cell_count, sizeof(tree_node));
    if (tree->cell_count == 0 || height > SHAPE_MAX_LEVELS ||
        shape_bytes(tree->node_count, tree->cell_count) > static_cast<size_t>(INT_MAX - bytes)) {
        tree->cells = static_cast<tree_node *>(track_malloc(bytes));
        return 0;
    }
    const size_t room =
        static_cast<size_t>(bytes) + shape_bytes(tree->node_count, tree->cell_count);
    tree->cells = static_cast<tree_node *>(track_malloc_counted_as(static_cast<int>(room), bytes));
    track_set_note(tree->cells, SHAPE_FOLLOWS | (height >= 0 ? height : DEPTH_BITS));
    return tree->cells != nullptr;
}

// The bytes a copy of the tree takes: its cells, and its measures when it carries them.
static size_t copied_bytes(const stored_tree *source) {
    const size_t bytes = sizeof(tree_node) * static_cast<size_t>(source->cell_count);
    return tree_has_shape(source) ? bytes + shape_bytes(source->node_count, source->cell_count)
                                  : bytes;
}

void plan_tree_copy(stored_tree *destination, const stored_tree *source) {
    destination->cell_count = source->cell_count;
    destination->node_count = source->node_count;
    const int bytes = static_cast<int>(sizeof(tree_node) * static_cast<size_t>(source->cell_count));
    if (tree_has_shape(source))
        destination->cells = static_cast<tree_node *>(
            track_malloc_counted_as(static_cast<int>(copied_bytes(source)), bytes));
    else
        destination->cells = track_new_array<tree_node>(source->cell_count);
    if (destination->cells != nullptr)
        track_set_note(destination->cells, note_of(source));
}

void fill_tree_copy(stored_tree *destination, const stored_tree *source) {
    if (destination->cells != nullptr)
        std::memcpy(static_cast<void *>(destination->cells), source->cells, copied_bytes(source));
}

void copy_tree_cells(stored_tree *destination, const stored_tree *source) {
    plan_tree_copy(destination, source);
    fill_tree_copy(destination, source);
}

// Scratch for the walks that write a new tree's measures, per thread: workers write the
// measures of the offspring they copy.
static thread_local tree_measures walked;

// The wide form's counts and nodes into the tree's shape.
static void pack_shape(const stored_tree *tree, const tree_measures *m) {
    tree_shape *shape = shape_behind(tree->cells, tree->cell_count);
    *shape = tree_shape{.internal_count = m->internal_count,
                        .external_count = m->external_count,
                        .height = m->height,
                        .deepest_count = m->deepest_count,
                        .reach_known = 0};
    uint8_t *node = nodes_of_shape(shape);
    int next_cell = 0;  // where the node's function cell would be without a skip cell
    for (int n = 0; n < m->nodes; ++n) {
        const int cell = m->offset[n];
        const bool constant = tree->cells[cell].entry->ephem_gen != nullptr;
        node[n] = static_cast<uint8_t>(m->depth[n] | (cell > next_cell ? SHAPE_SKIP_BEFORE : 0) |
                                       (constant ? SHAPE_CONSTANT_AFTER : 0));
        next_cell = cell + 1 + (constant ? 1 : 0);
    }
}

void finish_tree_shape(const stored_tree *tree) {
    if (!tree_has_shape(tree))
        return;
    measure_tree(&walked, tree);
    if (walked.height > SHAPE_MAX_LEVELS) {
        track_set_note(tree->cells, walked.height);
        return;
    }
    pack_shape(tree, &walked);
    track_set_note(tree->cells, SHAPE_FOLLOWS | walked.height);
}

void release_measure_scratch() {
    std::free(measure_stack);
    measure_stack = nullptr;
    measure_stack_capacity = 0;
    std::free(walked.offset);
    walked = tree_measures{};
}

// The compact view of a tree's shape.
static const tree_measures *view_shape(tree_measures *view, const stored_tree *tree) {
    tree_shape *shape = shape_behind(tree->cells, tree->cell_count);
    *view = tree_measures{.cells = tree->cells,
                          .nodes = tree->node_count,
                          .cell_count = tree->cell_count,
                          .internal_count = shape->internal_count,
                          .external_count = shape->external_count,
                          .height = shape->height,
                          .deepest_count = shape->deepest_count,
                          .capacity = 0,
                          .kept = 1,
                          .offset = nullptr,
                          .depth = nullptr,
                          .order = nullptr,
                          .shape = nodes_of_shape(shape)};
    return view;
}

const tree_measures *measures_of_tree(const stored_tree *tree, tree_measures *view,
                                      tree_measures *scratch) {
    if (tree_has_shape(tree))
        return view_shape(view, tree);
    measure_tree(scratch, tree);
    scratch->kept = 0;
    remember_tree_depth(tree, scratch->height);
    return scratch;
}

// The records for a breeding call's two parents: crossover's two sides, mutation's one.
static tree_measures parent_view[2];
static tree_measures parent_scratch[2];

const tree_measures *measure_parent_tree(const stored_tree *tree, int side) {
    return measures_of_tree(tree, &parent_view[side], &parent_scratch[side]);
}

// ---------------------------------------------------------------------------------------------
// Splices
// ---------------------------------------------------------------------------------------------

pending_splice plan_splice(stored_tree *tree, const tree_measures *a, const subtree_measure *point,
                          const tree_node *subtree, int subtree_cells, int nodes, int height,
                          const tree_measures *donor, int donor_node) {
    tree->cell_count = a->cell_count - point->cells + subtree_cells;
    tree->node_count = nodes;
    const int shaped = new_tree_cells(tree, height);
    return pending_splice{.to = tree->cells,
                          .parent = *a,
                          .donor = donor != nullptr ? *donor : tree_measures{},
                          .subtree = subtree,
                          .point_node = point->node,
                          .point_cell = point->cell >= 0 ? point->cell
                                                         : measures_offset(a, point->node),
                          .point_cells = point->cells,
                          .point_nodes = point->nodes,
                          .point_deepest = point->deepest_nodes,
                          .subtree_cells = subtree_cells,
                          .donor_node = donor_node,
                          .nodes = nodes,
                          .height = height,
                          .shaped = shaped,
                          .keeps_fitness = 0};
}

// Only the skip cells in front of the arguments that hold the point move, by the difference in
// cells; every other skip cell counts cells that did not change. A node's parent is the last
// node before it one level above it.
static void recount_wide_skips(const pending_splice &s, int32_t delta) {
    const tree_measures *a = &s.parent;
    int child = s.point_node;
    for (int32_t level = a->depth[child]; level > 0; --level) {
        int up = child - 1;
        while (a->depth[up] != level - 1)
            --up;
        if (is_lazy_row(a->cells[a->offset[up]].entry)) {
            tree_node *skip = &s.to[a->offset[child] - 1];
            const int32_t cells = skip->skip + delta;
            *skip = tree_node{};
            skip->skip = cells;
        }
        child = up;
    }
}

// The nearest node before node n that lies above level (n's parent when level is n's own), and
// in *between the flags set among the nodes between the two. Eight nodes at a time: a node's
// byte keeps its top bit through the subtraction exactly when its level is at least `level`,
// and the nodes' bytes lie in the word lowest address first.
static int node_above(const uint8_t *__restrict shape, int n, int level, int *between) {
    static_assert(std::endian::native == std::endian::little);
    constexpr uint64_t LEVELS = 0x3f3f3f3f3f3f3f3full;
    constexpr uint64_t TOPS = 0x8080808080808080ull;
    const uint64_t levels = 0x0101010101010101ull * static_cast<uint64_t>(level);
    int flags = 0;
    for (; n >= 8; n -= 8) {
        uint64_t word;
        std::memcpy(&word, shape + n - 8, sizeof word);
        const uint64_t above = ~(((word & LEVELS) | TOPS) - levels) & TOPS;
        if (above != 0) {
            const int at = (63 - __builtin_clzll(above)) / 8;
            *between = flags + (at == 7 ? 0 : shape_flags_in_word(word >> (8 * (at + 1))));
            return n - 8 + at;
        }
        flags += shape_flags_in_word(word);
    }
    while (--n > 0 && level_of(shape[n]) >= level)
        flags += cells_after(shape[n]) - 1 + skip_before(shape[n]);
    *between = flags;
    return n;
}

// As recount_wide_skips, going up from the point parent by parent. A node's flag says whether
// a skip cell stands in front of it, that is, whether its parent is lazy; the parent's function
// cell lies before the node's by the parent's own cells and those of the nodes between them,
// one each and one more per flag set.
static void recount_compact_skips(const pending_splice &s, int32_t delta) {
    const uint8_t *shape = s.parent.shape;
    int child = s.point_node;
    int child_cell = s.point_cell;
    for (int level = level_of(shape[child]); level > 0; --level) {
        int between = 0;
        const int up = node_above(shape, child, level, &between);
        if (skip_before(shape[child]) != 0) {
            tree_node *skip = &s.to[child_cell - 1];
            const int32_t cells = skip->skip + delta;
            *skip = tree_node{};
            skip->skip = cells;
        }
        child_cell -= skip_before(shape[child]) + cells_after(shape[up]) + (child - up - 1) +
                      between;
        child = up;
    }
}

// count nodes moved by shift levels; no level leaves the field, so the flags stay.
static void moved_nodes(uint8_t *__restrict to, const uint8_t *__restrict from, int count,
                        int shift) {
    const auto by = static_cast<uint8_t>(shift);
    for (int j = 0; j < count; ++j)
        to[j] = static_cast<uint8_t>(from[j] + by);
}

// The internal nodes (those followed by a deeper node) among nodes, and the nodes at a level.
static int internal_among(const uint8_t *__restrict shape, int nodes) {
    int internal = 0;
    for (int n = 0; n + 1 < nodes; ++n)
        internal += (shape[n + 1] & SHAPE_LEVEL) > (shape[n] & SHAPE_LEVEL) ? 1 : 0;
    return internal;
}

static int reaching(const uint8_t *__restrict shape, int nodes, int height) {
    const auto deepest = static_cast<uint8_t>(height);
    int count = 0;
    for (int n = 0; n < nodes; ++n)
        count += (shape[n] & SHAPE_LEVEL) == deepest ? 1 : 0;
    return count;
}

// The offspring's measures from its parent's and its donor's, both compact: the parent's nodes
// before the point, the donor's subtree moved to the point's depth, with the point's own skip
// flag (the slot's), and the parent's nodes after the point. Its height is the one planned;
// its counts change by the two subtrees' only.
static void splice_shapes(const pending_splice &s, int cell_count) {
    const tree_measures *p = &s.parent;
    const tree_measures *d = &s.donor;
    tree_shape *shape = shape_behind(s.to, cell_count);
    uint8_t *node = nodes_of_shape(shape);
    const int at = s.point_node;
    const int grafted = s.nodes - (p->nodes - s.point_nodes);
    const int rest = at + s.point_nodes;
    std::memcpy(node, p->shape, static_cast<size_t>(at));
    const int shift = level_of(p->shape[at]) - level_of(d->shape[s.donor_node]);
    node[at] = static_cast<uint8_t>(((d->shape[s.donor_node] + shift) & ~SHAPE_SKIP_BEFORE) |
                                    (p->shape[at] & SHAPE_SKIP_BEFORE));
    moved_nodes(node + at + 1, d->shape + s.donor_node + 1, grafted - 1, shift);
    std::memcpy(node + at + grafted, p->shape + rest, static_cast<size_t>(p->nodes - rest));
    const int internal = p->internal_count - internal_among(p->shape + at, s.point_nodes) +
                         internal_among(node + at, grafted);
    // Outside the graft no node lies deeper than the parent's deepest, and at that level lie
    // the parent's deepest but the point's.
    int deepest = reaching(node + at, grafted, s.height);
    if (s.height == p->height)
        deepest += p->deepest_count - s.point_deepest;
    else if (s.height < p->height)
        deepest = reaching(node, s.nodes, s.height);
    *shape = tree_shape{.internal_count = internal,
                        .external_count = s.nodes - internal,
                        .height = s.height,
                        .deepest_count = deepest,
                        .reach_known = 0};
}

// 1 when the splice puts back the very cells it takes out: its result is its parent.
static int splice_changes_nothing(const pending_splice &s) {
    return s.subtree_cells == s.point_cells &&
           std::memcmp(s.parent.cells + s.point_cell, s.subtree,
                       sizeof(tree_node) * static_cast<size_t>(s.subtree_cells)) == 0;
}

// The new array is filled by three block copies and the moved skip cells, then its measures
// are written: spliced from the parent's and the donor's when both are compact, else walked.
void fill_splice(const pending_splice &s) {
    const tree_measures *a = &s.parent;
    const int before = s.point_cell;
    const int point_end = before + s.point_cells;
    const int after = a->cell_count - point_end;
    tree_node *to = s.to;
    std::memcpy(static_cast<void *>(to), a->cells, static_cast<size_t>(before) * sizeof(tree_node));
    std::memcpy(static_cast<void *>(to + before), s.subtree,
                static_cast<size_t>(s.subtree_cells) * sizeof(tree_node));
    std::memcpy(static_cast<void *>(to + before + s.subtree_cells), a->cells + point_end,
                static_cast<size_t>(after) * sizeof(tree_node));
    const int32_t delta = s.subtree_cells - s.point_cells;
    if (delta != 0) {
        if (a->depth != nullptr)
            recount_wide_skips(s, delta);
        else
            recount_compact_skips(s, delta);
    }
    if (!s.shaped)
        return;
    const int cell_count = a->cell_count - s.point_cells + s.subtree_cells;
    if (a->kept && s.donor.kept) {
        splice_shapes(s, cell_count);
        return;
    }
    const stored_tree made = {.cells = to, .cell_count = cell_count, .node_count = s.nodes};
    finish_tree_shape(&made);
}

// What fill_splice reads: the parent's cells around the point, the subtree, and, when the
// measures are spliced, the two shapes' bytes; what it writes: the new array and its measures.
// Also the parent's reach at the point, which fill_offspring_cells looks at first.
void prefetch_splice(const pending_splice &s) {
    if (s.to == nullptr)
        return;
    const tree_measures *a = &s.parent;
    const size_t cell = sizeof(tree_node);
    const int point_end = s.point_cell + s.point_cells;
    prefetch_lines(a->cells, static_cast<size_t>(s.point_cell) * cell);
    prefetch_lines(s.subtree, static_cast<size_t>(s.subtree_cells) * cell);
    prefetch_lines(a->cells + point_end, static_cast<size_t>(a->cell_count - point_end) * cell);
    const int cell_count = a->cell_count - s.point_cells + s.subtree_cells;
    size_t written = static_cast<size_t>(cell_count) * cell;
    if (s.shaped && a->kept && s.donor.kept) {
        prefetch_lines(a->shape, static_cast<size_t>(a->nodes));
        const int grafted = s.nodes - (a->nodes - s.point_nodes);
        prefetch_lines(s.donor.shape + s.donor_node, static_cast<size_t>(grafted));
        written += shape_bytes(s.nodes, cell_count);
    }
    if (s.keeps_fitness && a->kept)
        __builtin_prefetch(a->shape + a->nodes + (s.point_cell >> 3));
    prefetch_lines_for_write(s.to, written);
}

void prefetch_tree_copy(const stored_tree *destination, const stored_tree *source) {
    if (destination->cells == nullptr)
        return;
    const size_t bytes = copied_bytes(source);
    prefetch_lines(source->cells, bytes);
    prefetch_lines_for_write(destination->cells, bytes);
}

// The parent's reach bits when its last evaluation left them known, else null.
static const uint8_t *known_reach(const tree_measures *a) {
    if (!a->kept || (reinterpret_cast<const tree_shape *>(a->shape) - 1)->reach_known == 0)
        return nullptr;
    return a->shape + a->nodes;
}

static int bit_at(const uint8_t *bits, int at) { return (bits[at >> 3] >> (at & 7)) & 1; }

static void put_bit(uint8_t *bits, int at, int bit) {
    bits[at >> 3] = static_cast<uint8_t>((bits[at >> 3] & ~(1 << (at & 7))) | bit << (at & 7));
}

// 1 when the parent's last evaluation never reached the point: the result, which differs from
// the parent only there, runs as the parent ran.
static int splice_misses_reach(const pending_splice &s) {
    const uint8_t *reach = known_reach(&s.parent);
    return reach != nullptr && bit_at(reach, s.point_cell) == 0;
}

// count bits from bit `from` of `source` to bit `to` of `target`, the target's other bits
// kept: a byte of the target at a time, read from two of the source's, never past the byte
// that holds the source's last bit.
static void copy_bits(uint8_t *__restrict target, int to, const uint8_t *__restrict source,
                      int from, int count) {
    for (; count > 0 && (to & 7) != 0; ++to, ++from, --count)
        put_bit(target, to, bit_at(source, from));
    const int shift = from & 7;
    if (shift == 0) {
        std::memcpy(target + (to >> 3), source + (from >> 3), static_cast<size_t>(count >> 3));
        to += count & ~7;
        from += count & ~7;
        count &= 7;
    }
    for (; count >= 8; to += 8, from += 8, count -= 8)
        target[to >> 3] = static_cast<uint8_t>(source[from >> 3] >> shift |
                                               source[(from >> 3) + 1] << (8 - shift));
    for (; count > 0; ++to, ++from, --count)
        put_bit(target, to, bit_at(source, from));
}

// The reach of a result that runs as its parent ran: the parent's outside the point; inside,
// none when the point was not reached, else the parent's (the cells put back are the same).
static void splice_reach(const pending_splice &s, int point_missed) {
    const tree_measures *a = &s.parent;
    const int cell_count = a->cell_count - s.point_cells + s.subtree_cells;
    const stored_tree made = {.cells = s.to, .cell_count = cell_count, .node_count = s.nodes};
    const uint8_t *from = tree_has_shape(&made) ? known_reach(a) : nullptr;
    if (from == nullptr)
        return;
    tree_shape *shape = shape_behind(s.to, cell_count);
    uint8_t *reach = reach_behind(shape, s.nodes);
    const int point_end = s.point_cell + s.point_cells;
    if (!point_missed) {
        copy_bits(reach, 0, from, 0, a->cell_count);
    } else {
        copy_bits(reach, 0, from, 0, s.point_cell);
        const int subtree_end = s.point_cell + s.subtree_cells;
        for (int c = s.point_cell; c < subtree_end && (c & 7) != 0; ++c)
            put_bit(reach, c, 0);
        for (int c = (s.point_cell + 7) & ~7; c < subtree_end; c += 8)
            reach[c >> 3] = 0;  // the bits past the subtree come next
        copy_bits(reach, subtree_end, from, point_end, a->cell_count - point_end);
    }
    shape->reach_known = 1;
}

void fill_offspring_cells(individual *offspring, const pending_splice &s) {
    const int point_missed = s.keeps_fitness && splice_misses_reach(s);
    const int runs_as_parent = point_missed || (s.keeps_fitness && splice_changes_nothing(s));
    if (runs_as_parent)
        offspring->needs_eval = 0;
    fill_splice(s);
    if (runs_as_parent)
        splice_reach(s, point_missed);
}

void splice_tree(stored_tree *tree, const tree_measures *a, const subtree_measure *point,
                 const tree_node *subtree, int subtree_cells, int nodes,
                 const tree_measures *donor, int donor_node) {
    const int subtree_height =
        donor != nullptr ? measure_subtree(donor, donor_node).height : tree_depth(subtree);
    const int height = spliced_tree_depth(a, point, subtree_height);
    fill_splice(plan_splice(tree, a, point, subtree, subtree_cells, nodes, height, donor,
                            donor_node));
    remember_tree_depth(tree, height);
}

// The deepest node outside the point's subtree, or the new subtree's deepest. Outside, the
// tree keeps its depth unless every node at that level is inside the subtree; only then are
// the other nodes looked through.
int spliced_tree_depth(const tree_measures *a, const subtree_measure *point, int subtree_height) {
    int32_t outside = a->height;
    if (point->deepest_nodes == a->deepest_count) {
        const int32_t before = deepest_between(a, 0, point->node);
        const int32_t after = deepest_between(a, point->node + point->nodes, a->nodes);
        outside = before > after ? before : after;
    }
    const int32_t inside = point->depth + subtree_height;
    return inside > outside ? inside : outside;
}
