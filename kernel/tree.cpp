// tree: measuring, walking, generating, copying and splicing flat prefix-order trees.
//
// A node is internal when its row's arity is above 0; an ERC terminal (non-null ephem_gen) is
// followed by its constant cell; each argument of a lazy node (kinds 2 and 7) is preceded by a
// skip cell, which the walkers here step over without reading.
//
// Parameters read: none.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel.h"

static bool is_lazy(const function_entry *row) {
    return row->kind == KIND_FUNCTION_LAZY || row->kind == KIND_EVAL_LAZY;
}

// Which nodes a count or a search looks at.
enum node_sort { SORT_ALL, SORT_INTERNAL, SORT_EXTERNAL };

static bool counted(const function_entry *row, node_sort sort) {
    switch (sort) {
    case SORT_INTERNAL: return row->arity > 0;
    case SORT_EXTERNAL: return row->arity == 0;
    default: return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Flat walks
//
// The measures below walk a tree as a loop over its cells, keeping the open internal nodes on a
// stack instead of one call per node, and step over skip cells without reading them. The stack
// lives in a local array; a deeper tree moves it to the heap, outside the counted memory, so
// the memory figures never depend on the shape of a tree.
// ---------------------------------------------------------------------------------------------

constexpr int FLAT_WALK_DEPTH = 64;

// The open nodes of one flat walk, innermost last. Not copyable: items may point into local.
namespace {
template <class T>
struct walk_stack {
    T local[FLAT_WALK_DEPTH];
    T *items = local;
    int capacity = FLAT_WALK_DEPTH;
    int open = 0;

    walk_stack() = default;
    walk_stack(const walk_stack &) = delete;
    walk_stack &operator=(const walk_stack &) = delete;
    ~walk_stack() {
        if (items != local)
            std::free(items);
    }
    T &top() { return items[open - 1]; }
    void push(const T &item) {
        if (open == capacity)
            grow();
        items[open++] = item;
    }
    // Doubles the room, moving the open nodes to the heap.
    void grow() {
        const size_t bytes = 2 * static_cast<size_t>(capacity) * sizeof(T);
        T *const bigger = static_cast<T *>(std::malloc(bytes));
        if (bigger == nullptr)
            fatal("out of memory walking a tree.");
        std::memcpy(static_cast<void *>(bigger), items, static_cast<size_t>(open) * sizeof(T));
        if (items != local)
            std::free(items);
        items = bigger;
        capacity *= 2;
    }
};

// File-local: the checkpoint reader has an open_node of its own.
struct open_node {
    int remaining;  // arguments not yet started
    bool lazy;      // a skip cell precedes each argument
};
}  // namespace

// Walks the subtree at cells in prefix order, calling visit(node, depth) at the cell of each
// node (past its skip cell); a visit returning true stops the walk. Returns the cell after the
// subtree, or null when a visit stopped the walk.
template <class Visit>
static const tree_node *flat_walk(const tree_node *cells, Visit visit) {
    walk_stack<open_node> stack;
    const tree_node *cursor = cells;
    for (;;) {
        if (stack.open > 0 && stack.top().lazy)
            ++cursor;
        if (visit(cursor, stack.open))
            return nullptr;
        const function_entry *row = cursor->entry;
        ++cursor;
        if (row->arity > 0) {
            stack.push(open_node{row->arity, is_lazy(row)});
            continue;
        }
        if (row->ephem_gen)
            ++cursor;
        // Closes every node whose last argument this terminal ended.
        while (stack.open > 0 && --stack.top().remaining == 0)
            --stack.open;
        if (stack.open == 0)
            return cursor;
    }
}

// The cell after the subtree at cells.
static const tree_node *flat_end(const tree_node *cells) {
    return flat_walk(cells, [](const tree_node *, int) { return false; });
}

void skip_over_subtree(const tree_node **cursor) { *cursor = flat_end(*cursor); }

// Nodes of the given sort in the subtree at cells.
static int flat_count(const tree_node *cells, node_sort sort) {
    int n = 0;
    flat_walk(cells, [&](const tree_node *node, int) {
        if (counted(node->entry, sort))
            ++n;
        return false;
    });
    return n;
}

int tree_nodes(const tree_node *cells) { return flat_count(cells, SORT_ALL); }
int tree_nodes_internal(const tree_node *cells) { return flat_count(cells, SORT_INTERNAL); }
int tree_nodes_external(const tree_node *cells) { return flat_count(cells, SORT_EXTERNAL); }

// Levels below the root of the subtree at cells: the depth of its deepest node.
int tree_depth(const tree_node *cells) {
    int deepest = 0;
    flat_walk(cells, [&](const tree_node *, int depth) {
        if (depth > deepest)
            deepest = depth;
        return false;
    });
    return deepest;
}

// Depth of the node starting at subtree in the tree at cells, or -1 when no node starts there.
int tree_depth_to_subtree(const tree_node *cells, const tree_node *subtree) {
    int found = -1;
    flat_walk(cells, [&](const tree_node *node, int depth) {
        if (node != subtree)
            return false;
        found = depth;
        return true;
    });
    return found;
}

// The n-th node of the sort in prefix order, or null when the subtree holds fewer.
static tree_node *flat_nth(tree_node *cells, int n, node_sort sort) {
    const tree_node *found = nullptr;
    flat_walk(cells, [&](const tree_node *node, int) {
        if (!counted(node->entry, sort))
            return false;
        if (n != 0) {
            --n;
            return false;
        }
        found = node;
        return true;
    });
    return const_cast<tree_node *>(found);
}

tree_node *get_subtree(tree_node *cells, int n) { return flat_nth(cells, n, SORT_ALL); }
tree_node *get_subtree_internal(tree_node *cells, int n) {
    return flat_nth(cells, n, SORT_INTERNAL);
}
tree_node *get_subtree_external(tree_node *cells, int n) {
    return flat_nth(cells, n, SORT_EXTERNAL);
}

// ---------------------------------------------------------------------------------------------
// Random generation
// ---------------------------------------------------------------------------------------------

enum grow_method { METHOD_FULL, METHOD_GROW };

// Functions of a type with at most this many get their "tried" flags on the stack.
constexpr int TRIED_ON_STACK = 64;

static int generate_node(int space, int depth, const function_set *set, int type,
                         grow_method method);

// Places one terminal of the type: draws its index, then whatever the ERC row's ephem_gen
// draws for its constant. Returns 1 (space untouched) when the type has no terminal.
static int place_terminal(int space, const function_set *set, int type) {
    const int functions = set->type_function_count[type];
    const int terminals = set->type_terminal_count[type];
    if (terminals == 0)
        return 1;
    const int i = random_int(&globrand, terminals);
    function_entry *row = &set->type_rows[type][functions + i];
    gensp_next(space)->entry = row;
    if (row->ephem_gen) {
        ephem_const *c = new_ephemeral_const(row);
        gensp_next(space)->constant = c;
    }
    return 0;
}

// Builds the row's arguments in order, each after its skip cell for a lazy row; 0 on success.
static int build_arguments(int space, int depth, const function_set *set,
                           const function_entry *row, grow_method method) {
    const bool lazy = is_lazy(row);
    for (int j = 0; j < row->arity; ++j) {
        const int skip_slot = lazy ? gensp_next_int(space) : -1;
        const int failed = generate_node(space, depth - 1, set, row->argument_types[j], method);
        if (lazy)
            gensp[space].cells[skip_slot].skip = gensp[space].next_free - skip_slot - 1;
        if (failed)
            return 1;
    }
    return 0;
}

// Places a function of the type and builds its arguments, trying the type's functions in
// random order until one succeeds. Draws: random_int(function count) repeatedly until an
// untried function comes up, then its arguments' draws in order; again after a failure.
// Returns 1, with next_free as it was on entry, when every function has failed.
static int place_function(int space, int depth, const function_set *set, int type,
                          grow_method method) {
    const int functions = set->type_function_count[type];
    if (functions == 0)
        return 1;
    const int slot = gensp_next_int(space);
    const int mark = gensp[space].next_free;

    // The tried record: on the stack for the usual small sets, counted memory otherwise.
    char on_stack[TRIED_ON_STACK];
    char *tried = functions <= TRIED_ON_STACK ? on_stack : track_new_array<char>(functions);
    std::memset(tried, 0, static_cast<size_t>(functions));

    int result = 1;
    for (int tried_count = 0; tried_count < functions; ++tried_count) {
        int i;
        do
            i = random_int(&globrand, functions);
        while (tried[i]);
        tried[i] = 1;
        function_entry *row = &set->type_rows[type][i];
        gensp[space].cells[slot].entry = row;
        if (build_arguments(space, depth, set, row, method) == 0) {
            result = 0;
            break;
        }
        gensp[space].next_free = mark;
    }
    if (result)
        gensp[space].next_free = mark - 1;  // give back the function cell
    if (tried != on_stack)
        track_free(tried);
    return result;
}

// One node of a random tree of the type with `depth` levels below it. The grow method first
// draws one random_double (at every call, depth 0 too) and takes a terminal when depth is 0 or
// the draw is at least the functions' share of the type's rows.
static int generate_node(int space, int depth, const function_set *set, int type,
                         grow_method method) {
    if (method == METHOD_GROW) {
        const double x = random_double(&globrand);
        const int functions = set->type_function_count[type];
        const int total = functions + set->type_terminal_count[type];
        if (total == 0)
            return 1;
        const double ratio = static_cast<double>(functions) / total;
        if (depth <= 0 || x >= ratio)
            return place_terminal(space, set, type);
        return place_function(space, depth, set, type, method);
    }
    if (depth <= 0)
        return place_terminal(space, set, type);
    return place_function(space, depth, set, type, method);
}

// Builds a tree with every terminal exactly `depth` levels below the root in the space, after
// what it holds. 0 on success; 1 when none can be built, the space then as it was. Constants
// of abandoned attempts stay unreferenced until the next collection.
int generate_random_full_tree(int space, int depth, const function_set *set, int return_type) {
    return generate_node(space, depth, set, return_type, METHOD_FULL);
}

// As the full method, but each node is a terminal or a function by the grow draw, so the tree
// is at most `depth` deep.
int generate_random_grow_tree(int space, int depth, const function_set *set, int return_type) {
    return generate_node(space, depth, set, return_type, METHOD_GROW);
}

// ---------------------------------------------------------------------------------------------
// Known depths
//
// A stored tree's cells never change between the allocation of its array (copy_tree,
// gensp_dup_tree, splice_tree) and free_tree, so a depth measured or derived once holds for
// the array until it is released. It is kept in the note of the array's counted block, which
// a new block starts without.
// ---------------------------------------------------------------------------------------------

// An empty tree (a generation that failed) has no block to keep a note in.
void remember_tree_depth(const stored_tree *tree, int depth) {
    if (tree->cells != nullptr)
        track_set_note(tree->cells, depth);
}

// The depth of a stored tree: known, or measured once and remembered.
void prefetch_tree_depth(const stored_tree *tree) {
    if (tree->cells != nullptr)
        track_prefetch_note(tree->cells);
}

int stored_tree_depth(const stored_tree *tree) {
    const int known = track_get_note(tree->cells);
    if (known >= 0)
        return known;
    const int depth = tree_depth(tree->cells);
    remember_tree_depth(tree, depth);
    return depth;
}

// ---------------------------------------------------------------------------------------------
// Copies and releases
// ---------------------------------------------------------------------------------------------

// The destination gets its own array (release with free_tree); constants are not referenced.
void copy_tree(stored_tree *destination, const stored_tree *source) {
    destination->cells = track_new_array<tree_node>(source->cell_count);
    std::memcpy(static_cast<void *>(destination->cells), source->cells,
                static_cast<size_t>(source->cell_count) * sizeof(tree_node));
    destination->cell_count = source->cell_count;
    destination->node_count = source->node_count;
    if (destination->cells != nullptr)
        track_set_note(destination->cells, track_get_note(source->cells));
}

static void drop_kept_measures(const tree_node *cells);

void free_tree(stored_tree *tree) {
    drop_kept_measures(tree->cells);
    track_free(tree->cells);
    tree->cells = nullptr;
    tree->cell_count = -1;
    tree->node_count = -1;
}

struct splice_job {
    int space;
    tree_node *const *old_positions;  // null: copy without replacing
    tree_node *const *new_subtrees;
    int count;
    int *replaced;
};

// Copies the node at the cursor into the space, or its replacement when the cursor is one of
// the old positions; skip values are recomputed for the copy.
static void splice_node(const splice_job &job, const tree_node *&cursor) {
    if (job.old_positions) {
        for (int i = 0; i < job.count; ++i) {
            if (cursor != job.old_positions[i])
                continue;
            ++*job.replaced;
            const tree_node *source = job.new_subtrees[i];
            const splice_job plain = {job.space, nullptr, nullptr, 0, job.replaced};
            splice_node(plain, source);
            cursor = flat_end(cursor);
            return;
        }
    }
    const function_entry *row = cursor->entry;
    gensp_next(job.space)->entry = cursor->entry;
    ++cursor;
    if (row->arity == 0) {
        if (row->ephem_gen) {
            gensp_next(job.space)->constant = cursor->constant;
            ++cursor;
        }
        return;
    }
    const bool lazy = is_lazy(row);
    for (int j = 0; j < row->arity; ++j) {
        if (!lazy) {
            splice_node(job, cursor);
            continue;
        }
        const int skip_slot = gensp_next_int(job.space);
        ++cursor;
        splice_node(job, cursor);
        gensp[job.space].cells[skip_slot].skip = gensp[job.space].next_free - skip_slot - 1;
    }
}

// Sets every skip cell of the tree at cells to the length of the argument subtree after it,
// the whole cell cleared first as a fresh reservation leaves it.
namespace {
struct open_lazy {
    int remaining;
    bool lazy;
    tree_node *skip;  // the skip cell of the argument under way (lazy nodes)
};
}  // namespace

static void rewrite_skip_cells(tree_node *cells) {
    walk_stack<open_lazy> stack;
    tree_node *cursor = cells;
    for (;;) {
        if (stack.open > 0 && stack.top().lazy)
            stack.top().skip = cursor++;
        const function_entry *row = cursor->entry;
        ++cursor;
        if (row->arity > 0) {
            stack.push(open_lazy{row->arity, is_lazy(row), nullptr});
            continue;
        }
        if (row->ephem_gen)
            ++cursor;
        // Each argument that ends here gets its skip cell.
        while (stack.open > 0) {
            open_lazy *parent = &stack.top();
            if (parent->lazy) {
                *parent->skip = tree_node{};
                parent->skip->skip = static_cast<int32_t>(cursor - parent->skip - 1);
            }
            if (--parent->remaining > 0)
                break;
            --stack.open;
        }
        if (stack.open == 0)
            return;
    }
}

// Appends cells [from, to) to the space.
static void append_cells(int space, const tree_node *from, const tree_node *to) {
    const int count = static_cast<int>(to - from);
    if (count == 0)
        return;
    const int first = gensp_reserve(space, count);
    std::memcpy(static_cast<void *>(gensp[space].cells + first), from,
                static_cast<size_t>(count) * sizeof(tree_node));
}

// The one-replacement (or plain) copy by blocks: the cells before the old position, the new
// subtree and the cells after the old subtree, then every skip cell recomputed. The space
// grows as the cell-by-cell copy would grow it.
static void copy_by_blocks(int space, const tree_node *cells, const tree_node *old_position,
                           const tree_node *new_subtree, int *replaced) {
    const int depth = old_position != nullptr ? tree_depth_to_subtree(cells, old_position) : -1;
    const tree_node *end = flat_end(cells);
    if (depth >= 0) {
        append_cells(space, cells, old_position);
        append_cells(space, new_subtree, flat_end(new_subtree));
        append_cells(space, flat_end(old_position), end);
        *replaced = 1;
    } else {
        append_cells(space, cells, end);
    }
    rewrite_skip_cells(gensp[space].cells);
}

// Assembles in the (reset) space a copy of the tree with the subtree at each old position
// replaced by a copy of the matching new subtree (the first match in list order wins);
// `replaced` gets the number of replacements. No reference count changes. With at most one
// old position (crossover, mutation) the copy is made by blocks; the node-by-node splice
// makes the same cells.
void copy_tree_replace_many(int space, const tree_node *cells, tree_node *const *old_positions,
                            tree_node *const *new_subtrees, int count, int *replaced) {
    gensp_reset(space);
    *replaced = 0;
    if (count <= 1) {
        const tree_node *old_position = count == 1 && old_positions ? old_positions[0] : nullptr;
        const tree_node *new_subtree = old_position != nullptr ? new_subtrees[0] : nullptr;
        copy_by_blocks(space, cells, old_position, new_subtree, replaced);
        return;
    }
    const splice_job job = {space, old_positions, new_subtrees, count, replaced};
    const tree_node *cursor = cells;
    splice_node(job, cursor);
}

// ---------------------------------------------------------------------------------------------
// Measured trees
// ---------------------------------------------------------------------------------------------

void place_tree_analysis(tree_analysis *a, int32_t *block, int capacity) {
    a->offset = block;
    a->depth = block + capacity;
    a->order = block + 2 * capacity;
    a->capacity = capacity;
}

// The deepest level among nodes [from, to).
static int32_t deepest_in(const tree_analysis *a, int from, int to) {
    int32_t deepest = 0;
    for (int n = from; n < to; ++n)
        deepest = a->depth[n] > deepest ? a->depth[n] : deepest;
    return deepest;
}

// The subtree of node: its nodes run up to the next node no deeper than it, and its cells end
// after its last node, a terminal, and that terminal's constant cell if it has one.
subtree_measure measure_subtree(const tree_analysis *a, int node) {
    const int32_t depth = a->depth[node];
    int32_t deepest = depth;
    int32_t reaching = depth == a->height ? 1 : 0;
    int next = node + 1;
    for (; next < a->nodes && a->depth[next] > depth; ++next) {
        deepest = a->depth[next] > deepest ? a->depth[next] : deepest;
        reaching += a->depth[next] == a->height ? 1 : 0;
    }
    const int last = a->offset[next - 1];
    const int end = last + 1 + (a->cells[last].entry->ephem_gen ? 1 : 0);
    return subtree_measure{.node = node,
                           .nodes = next - node,
                           .cells = end - a->offset[node],
                           .height = deepest - depth,
                           .depth = depth,
                           .deepest_nodes = reaching};
}

// Makes room for nodes nodes in every array of the record; the block is plain heap scratch
// that lives as long as the record (breeding tables are static), so the run's memory figures
// do not see it.
static void analysis_room(tree_analysis *a, int nodes) {
    if (nodes <= a->capacity)
        return;
    int capacity = a->capacity > 0 ? a->capacity : 256;
    while (capacity < nodes)
        capacity *= 2;
    void *block = std::realloc(a->offset, sizeof(int32_t) * TREE_ANALYSIS_ARRAYS *
                                              static_cast<size_t>(capacity));
    if (block == nullptr)
        fatal("out of memory measuring a tree.");
    place_tree_analysis(a, static_cast<int32_t *>(block), capacity);
}

// The open nodes of the measuring walk: those with arguments not yet started; grown on the
// heap for trees deeper than ever before.
struct measure_frame {
    int32_t node;
    int32_t remaining;  // arguments not yet started
    int32_t skip;       // 1 when a skip cell precedes each argument
    int32_t depth;
};
// Per thread: workers measure parents ahead of the run's thread.
static thread_local measure_frame *measure_stack;
static thread_local int measure_stack_capacity;

void release_measure_scratch() {
    std::free(measure_stack);
    measure_stack = nullptr;
    measure_stack_capacity = 0;
}

static measure_frame *measure_stack_room() {
    const int capacity = measure_stack_capacity > 0 ? 2 * measure_stack_capacity : 64;
    void *block = std::realloc(measure_stack, sizeof(measure_frame) * static_cast<size_t>(capacity));
    if (block == nullptr)
        fatal("out of memory measuring a tree.");
    measure_stack = static_cast<measure_frame *>(block);
    measure_stack_capacity = capacity;
    return measure_stack;
}

// Fills the record from the stored tree in one walk over its cells; the stored node count
// sizes the arrays. The innermost open node is held apart from the stack, and a node is
// stacked only while it has arguments left to start, so a node opens or closes at most one.
void analyze_tree(tree_analysis *a, const stored_tree *tree) {
    const tree_node *cells = tree->cells;
    const int count = tree->node_count;
    analysis_room(a, count);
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
            if (up.remaining > 0) {
                if (open == room) {
                    stack = measure_stack_room();
                    room = measure_stack_capacity;
                }
                stack[open++] = up;
            }
            up = measure_frame{node, row->arity, is_lazy(row) ? 1 : 0, level};
            continue;
        }
        order[last--] = node;
        if (row->ephem_gen)
            ++cursor;
        // The deepest level is reached by terminals; how many reach it decides splices' depths.
        deepest_count = level > deepest ? 1 : deepest_count + (level == deepest ? 1 : 0);
        deepest = level > deepest ? level : deepest;
        if (up.remaining > 0)
            continue;
        if (open == 0)
            break;
        up = stack[--open];
    }
    ++node;
    if (node != count)
        fatal("a stored node count is not its tree's.");
    a->cells = cells;
    a->nodes = node;
    a->cell_count = cursor;
    a->internal_count = internal;
    a->external_count = node - internal;
    a->height = deepest;
    a->deepest_count = deepest_count;
}

// ---------------------------------------------------------------------------------------------
// Kept measures
//
// Tournaments draw the fitter parents again and again, so a parent tree's table is kept and
// reused while the old population stands; breeding empties the store when a generation's
// operators start and end, and free_tree drops the table of a released array. Scratch outside
// counted memory. A tree that finds the store full is measured into the caller's scratch at
// every call, and the store grows at the next emptying to what that generation asked of it.
// ---------------------------------------------------------------------------------------------

// A slot's table: ready, or reserved for measuring ahead and not yet, or not fully, measured.
constexpr int32_t TABLE_READY = 0;
constexpr int32_t TABLE_RESERVED = 1;
constexpr int32_t TABLE_MEASURING = 2;

struct measured_tree {
    const tree_node *cells;  // null: empty slot
    const stored_tree *tree;  // the tree measured, while reserved
    int32_t state;            // read and written atomically while workers measure ahead
    int32_t asked;            // 1 once the run's thread has asked for the table
    tree_analysis measures;
};
static measured_tree *measured;  // measured_slots slots, a power of two
static size_t measured_slots;
static size_t measured_count;
static int32_t *measured_block;
static size_t measured_room;  // values of the block
static size_t measured_used;  // values of the block handed out
static size_t missed_count;   // trees measured into scratch since the last emptying
static size_t missed_values;  // the values they would have taken
static size_t asked_count;    // trees the run's thread asked for since the last emptying
static size_t asked_before;   // and in the generation before

// A released tree's slot: still taken for the probes, never matched.
static const tree_node *const RELEASED = reinterpret_cast<const tree_node *>(alignof(tree_node));

// Room for the store's first generation, and for whatever the last one missed. Called only
// while no table is handed out.
static void grow_kept_store() {
    size_t slots = measured_slots > 0 ? measured_slots : 4096;
    while (slots < 2 * (measured_count + missed_count))
        slots *= 2;
    size_t room = measured_room > 0 ? measured_room : TREE_ANALYSIS_ARRAYS * (size_t{3} << 16);
    while (room < measured_used + missed_values)
        room += room / 2;
    if (slots != measured_slots) {
        std::free(measured);
        measured = static_cast<measured_tree *>(std::malloc(slots * sizeof(measured_tree)));
        measured_slots = slots;
    }
    if (room != measured_room) {
        std::free(measured_block);
        measured_block = static_cast<int32_t *>(std::malloc(room * sizeof(int32_t)));
        measured_room = room;
    }
    if (measured == nullptr || measured_block == nullptr)
        fatal("out of memory measuring trees.");
}

void forget_kept_measures() {
    if (measured == nullptr || missed_count > 0)
        grow_kept_store();
    else if (measured_count == 0)
        return;
    for (size_t k = 0; k < measured_slots; ++k)
        measured[k].cells = nullptr;
    measured_count = 0;
    measured_used = 0;
    missed_count = 0;
    missed_values = 0;
    if (asked_count > 0)
        asked_before = asked_count;
    asked_count = 0;
}

size_t kept_measures_wanted() { return asked_before; }

static size_t measured_home(const tree_node *cells) {
    uint64_t h = reinterpret_cast<uintptr_t>(cells);
    h ^= h >> 31;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 29;
    return static_cast<size_t>(h) & (measured_slots - 1);
}

// Drops the table of an array being released.
static void drop_kept_measures(const tree_node *cells) {
    if (measured_count == 0 || cells == nullptr)
        return;
    for (size_t k = measured_home(cells); measured[k].cells != nullptr;
         k = (k + 1) & (measured_slots - 1))
        if (measured[k].cells == cells) {
            measured[k].cells = RELEASED;
            return;
        }
}

static std::atomic_ref<int32_t> table_state(measured_tree *slot) {
    return std::atomic_ref<int32_t>(slot->state);
}

// Measures a reserved table unless another thread has begun it.
static void measure_reserved_slot(measured_tree *slot) {
    int32_t reserved = TABLE_RESERVED;
    if (!table_state(slot).compare_exchange_strong(reserved, TABLE_MEASURING,
                                                   std::memory_order_acquire))
        return;
    analyze_tree(&slot->measures, slot->tree);
    table_state(slot).store(TABLE_READY, std::memory_order_release);
}

void measure_reserved(int slot) { measure_reserved_slot(&measured[slot]); }

// The slot holding the tree's table, or null when it has none; *home gets the slot's index,
// or the empty slot where its table would go.
static measured_tree *find_kept_slot(const stored_tree *tree, size_t *home) {
    size_t k = measured_home(tree->cells);
    while (measured[k].cells != nullptr) {
        if (measured[k].cells == tree->cells)
            break;
        k = (k + 1) & (measured_slots - 1);
    }
    *home = k;
    return measured[k].cells != nullptr ? &measured[k] : nullptr;
}

// Takes an empty slot and room for the tree's table, if both are left.
static measured_tree *claim_kept_slot(const stored_tree *tree, size_t k) {
    const size_t values = TREE_ANALYSIS_ARRAYS * static_cast<size_t>(tree->node_count);
    if (2 * (measured_count + 1) > measured_slots || measured_used + values > measured_room)
        return nullptr;
    measured_tree *slot = &measured[k];
    place_tree_analysis(&slot->measures, measured_block + measured_used, tree->node_count);
    measured_used += values;
    slot->cells = tree->cells;
    slot->tree = tree;
    slot->state = TABLE_READY;
    slot->asked = 0;
    ++measured_count;
    return slot;
}

int reserve_kept_measures(const stored_tree *tree) {
    if (measured == nullptr)
        forget_kept_measures();
    size_t k = 0;
    if (find_kept_slot(tree, &k) != nullptr)
        return -1;
    measured_tree *slot = claim_kept_slot(tree, k);
    if (slot == nullptr)
        return -1;
    slot->state = TABLE_RESERVED;
    return static_cast<int>(k);
}

// The tree's table: kept from an earlier call or measured ahead, measured now into the store
// while there is room, or measured into the caller's scratch. The first call for a tree also
// records its depth.
const tree_analysis *measure_kept_tree(const stored_tree *tree, tree_analysis *scratch) {
    if (measured == nullptr)
        forget_kept_measures();
    size_t k = 0;
    measured_tree *slot = find_kept_slot(tree, &k);
    if (slot == nullptr) {
        slot = claim_kept_slot(tree, k);
        if (slot == nullptr) {
            const size_t values = TREE_ANALYSIS_ARRAYS * static_cast<size_t>(tree->node_count);
            ++missed_count;
            missed_values += values;
            ++asked_count;
            analyze_tree(scratch, tree);
            remember_tree_depth(tree, scratch->height);
            return scratch;
        }
        analyze_tree(&slot->measures, tree);
    } else if (table_state(slot).load(std::memory_order_acquire) != TABLE_READY) {
        // Measured ahead: do it now unless a worker is at it, then wait for that.
        measure_reserved_slot(slot);
        while (table_state(slot).load(std::memory_order_acquire) != TABLE_READY)
            std::this_thread::yield();
    }
    if (!slot->asked) {
        slot->asked = 1;
        ++asked_count;
        remember_tree_depth(tree, slot->measures.height);
    }
    return &slot->measures;
}

pending_splice plan_splice(stored_tree *tree, const tree_analysis *a, const subtree_measure *point,
                          const tree_node *subtree, int subtree_cells, int nodes) {
    tree->cell_count = a->cell_count - point->cells + subtree_cells;
    tree->node_count = nodes;
    tree->cells = track_new_array<tree_node>(tree->cell_count);
    return pending_splice{.to = tree->cells,
                          .measures = a,
                          .subtree = subtree,
                          .point_node = point->node,
                          .point_cells = point->cells,
                          .subtree_cells = subtree_cells};
}

// The new array is filled by three block copies, then only the skip cells in front of the
// arguments that hold the point move, by the difference in cells; every other skip cell counts
// cells that did not change.
void fill_splice(const pending_splice &s) {
    const tree_analysis *a = s.measures;
    const int before = a->offset[s.point_node];
    const int point_end = before + s.point_cells;
    const int after = a->cell_count - point_end;
    tree_node *to = s.to;
    std::memcpy(static_cast<void *>(to), a->cells, static_cast<size_t>(before) * sizeof(tree_node));
    std::memcpy(static_cast<void *>(to + before), s.subtree,
                static_cast<size_t>(s.subtree_cells) * sizeof(tree_node));
    std::memcpy(static_cast<void *>(to + before + s.subtree_cells), a->cells + point_end,
                static_cast<size_t>(after) * sizeof(tree_node));
    const int32_t delta = s.subtree_cells - s.point_cells;
    if (delta == 0)
        return;
    // A node's parent is the last node before it one level above it.
    int child = s.point_node;
    for (int32_t level = a->depth[child]; level > 0; --level) {
        int up = child - 1;
        while (a->depth[up] != level - 1)
            --up;
        if (is_lazy(a->cells[a->offset[up]].entry)) {
            tree_node *skip = &to[a->offset[child] - 1];
            const int32_t cells = skip->skip + delta;
            *skip = tree_node{};
            skip->skip = cells;
        }
        child = up;
    }
}

void splice_tree(stored_tree *tree, const tree_analysis *a, const subtree_measure *point,
                 const tree_node *subtree, int subtree_cells, int nodes) {
    fill_splice(plan_splice(tree, a, point, subtree, subtree_cells, nodes));
}

// The deepest node outside the point's subtree, or the new subtree's deepest. Outside, the
// tree keeps its depth unless every node at that level is inside the subtree; only then are
// the other nodes looked through.
int spliced_tree_depth(const tree_analysis *a, const subtree_measure *point, int subtree_height) {
    int32_t outside = a->height;
    if (point->deepest_nodes == a->deepest_count) {
        const int32_t before = deepest_in(a, 0, point->node);
        const int32_t after = deepest_in(a, point->node + point->nodes, a->nodes);
        outside = before > after ? before : after;
    }
    const int32_t inside = point->depth + subtree_height;
    return inside > outside ? inside : outside;
}

// Whether some function set holds an ERC row. Trees are built from the sets' rows, so
// without one no tree holds a constant cell and there is nothing to count.
static bool sets_hold_constants() {
    if (fset_count <= 0)
        return true;
    for (int s = 0; s < fset_count; ++s)
        for (int r = 0; r < fset[s].row_count; ++r)
            if (fset[s].rows[r].ephem_gen)
                return true;
    return false;
}

// Adds delta to the reference count of the constant of every constant cell of the tree.
void reference_ephem_constants(const tree_node *cells, int delta) {
    if (!sets_hold_constants())
        return;
    flat_walk(cells, [delta](const tree_node *node, int) {
        if (node->entry->arity == 0 && node->entry->ephem_gen) {
            if (!node[1].constant)
                fatal("aarg: this can't happen.");
            node[1].constant->references += delta;
        }
        return false;
    });
}
