// tree: counting, searching, generating, copying and releasing flat prefix-order trees.
//
// A node is internal when its row's arity is above 0; an ERC terminal (non-null ephem_gen) is
// followed by its constant cell; each argument of a lazy node (kinds 2 and 7) is preceded by a
// skip cell, which the walkers here step over without reading.
//
// Parameters read: none.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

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
// The counts and searches below walk a tree as a loop over its cells, keeping the open internal nodes on a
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
            stack.push(open_node{row->arity, is_lazy_row(row)});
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
    const bool lazy = is_lazy_row(row);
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
// Copies and releases
// ---------------------------------------------------------------------------------------------

// The destination gets its own array (release with free_tree); constants are not referenced.
void copy_tree(stored_tree *destination, const stored_tree *source) {
    copy_tree_cells(destination, source);
}

void free_tree(stored_tree *tree) {
    track_free(tree->cells);
    tree->cells = nullptr;
    tree->cell_count = -1;
    tree->node_count = -1;
}

struct replace_job {
    int space;
    tree_node *const *old_positions;  // null: copy without replacing
    tree_node *const *new_subtrees;
    int count;
    int *replaced;
};

// Copies the node at the cursor into the space, or its replacement when the cursor is one of
// the old positions; skip values are recomputed for the copy.
static void copy_replacing(const replace_job &job, const tree_node *&cursor) {
    if (job.old_positions) {
        for (int i = 0; i < job.count; ++i) {
            if (cursor != job.old_positions[i])
                continue;
            ++*job.replaced;
            const tree_node *source = job.new_subtrees[i];
            const replace_job plain = {job.space, nullptr, nullptr, 0, job.replaced};
            copy_replacing(plain, source);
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
    const bool lazy = is_lazy_row(row);
    for (int j = 0; j < row->arity; ++j) {
        if (!lazy) {
            copy_replacing(job, cursor);
            continue;
        }
        const int skip_slot = gensp_next_int(job.space);
        ++cursor;
        copy_replacing(job, cursor);
        gensp[job.space].cells[skip_slot].skip = gensp[job.space].next_free - skip_slot - 1;
    }
}

// Assembles in the (reset) space a copy of the tree with the subtree at each old position
// replaced by a copy of the matching new subtree (the first match in list order wins);
// `replaced` gets the number of replacements. No reference count changes.
void copy_tree_replace_many(int space, const tree_node *cells, tree_node *const *old_positions,
                            tree_node *const *new_subtrees, int count, int *replaced) {
    gensp_reset(space);
    *replaced = 0;
    const replace_job job = {space, old_positions, new_subtrees, count, replaced};
    const tree_node *cursor = cells;
    copy_replacing(job, cursor);
}

// Whether some function set holds an ERC row. Trees are built from the sets' rows, so
// without one no tree holds a constant cell and there is nothing to count.
int sets_hold_constants() {
    if (fset_count <= 0)
        return 1;
    for (int s = 0; s < fset_count; ++s)
        for (int r = 0; r < fset[s].row_count; ++r)
            if (fset[s].rows[r].ephem_gen)
                return 1;
    return 0;
}

static void add_reference(const tree_node *constant_cell, int delta) {
    if (!constant_cell->constant)
        fatal("aarg: this can't happen.");
    constant_cell->constant->references += delta;
}

// Adds delta to the reference count of the constant of every constant cell of the tree.
void reference_ephem_constants(const tree_node *cells, int delta) {
    if (!sets_hold_constants())
        return;
    flat_walk(cells, [delta](const tree_node *node, int) {
        if (node->entry->arity == 0 && node->entry->ephem_gen)
            add_reference(&node[1], delta);
        return false;
    });
}

// The flag bits of eight node bytes read as one little-endian word: each node takes one cell,
// and one more for each flag, a skip cell before it or a constant cell after it.
constexpr uint64_t WORD_CONSTANT_FLAGS = 0x8080808080808080u;
constexpr int WORD_NODES = 8;

// The constant cells of a shaped tree, found from its node bytes eight at a time: a node with
// the constant flag has its constant cell after every cell of the nodes up to it, its own
// function cell and skip cell included.
static void reference_shaped_constants(const tree_node *cells, const uint8_t *shape, int nodes,
                                       int delta) {
    int cell = 0;  // the first cell of the node at n
    int n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + WORD_NODES <= nodes; n += WORD_NODES) {
            uint64_t word;
            std::memcpy(&word, shape + n, sizeof word);
            for (uint64_t constants = word & WORD_CONSTANT_FLAGS; constants != 0;
                 constants &= constants - 1) {
                const int bit = std::countr_zero(constants);
                const uint64_t through = (uint64_t{2} << bit) - 1;  // bytes up to the node's
                add_reference(&cells[cell + bit / 8 + shape_flags_in_word(word & through)], delta);
            }
            cell += WORD_NODES + shape_flags_in_word(word);
        }
    }
    for (; n < nodes; ++n) {
        cell += (shape[n] & SHAPE_SKIP_BEFORE) ? 1 : 0;
        ++cell;
        if (shape[n] & SHAPE_CONSTANT_AFTER)
            add_reference(&cells[cell++], delta);
    }
}

void count_tree_constants(const stored_tree *tree, int delta) {
    if (tree->cells == nullptr)
        return;
    const uint8_t *shape = shape_nodes_of_tree(tree);
    if (shape == nullptr)
        reference_ephem_constants(tree->cells, delta);
    else
        reference_shaped_constants(tree->cells, shape, tree->node_count, delta);
}

void reference_tree_constants(const stored_tree *tree, int delta) {
    if (tree->cells != nullptr && sets_hold_constants())
        count_tree_constants(tree, delta);
}
