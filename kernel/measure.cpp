// measure: what is known about a stored tree, for the breeding operators.
//
// A tree's measures are one walk's figures per node in prefix order (its function cell, its
// depth, the internal nodes and the terminals in order), from which an operator draws a point,
// sizes the point's subtree and checks a splice's limits without walking the tree again. The
// kept measures hold them for the parents of one generation, keyed by the tree's array;
// breeding (change_population) empties them when it starts and when it ends, and free_tree
// forgets the measures of a released array. A splice makes an offspring's tree from a parent's
// measures and a subtree in three block copies; its known depth, kept in the note of the
// array's counted block, comes from the measures too.
//
// Parameters read: none.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel.h"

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

void prefetch_tree_depth(const stored_tree *tree) {
    if (tree->cells != nullptr)
        track_prefetch_note(tree->cells);
}

// A copy's array holds the same cells, so the depth known for the source holds for it.
void copy_known_depth(const stored_tree *destination, const stored_tree *source) {
    if (destination->cells != nullptr)
        track_set_note(destination->cells, track_get_note(source->cells));
}

// The depth of a stored tree: known, or measured once and remembered.
int stored_tree_depth(const stored_tree *tree) {
    const int known = track_get_note(tree->cells);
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

// The deepest level among nodes [from, to).
static int32_t deepest_in(const tree_measures *a, int from, int to) {
    int32_t deepest = 0;
    for (int n = from; n < to; ++n)
        deepest = a->depth[n] > deepest ? a->depth[n] : deepest;
    return deepest;
}

// The subtree of node: its nodes run up to the next node no deeper than it, and its cells end
// after its last node, a terminal, and that terminal's constant cell if it has one.
subtree_measure measure_subtree(const tree_measures *a, int node) {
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
// Per thread: workers measure parents ahead of the run's thread.
static thread_local measure_frame *measure_stack;
static thread_local int measure_stack_capacity;

void release_measure_scratch() {
    std::free(measure_stack);
    measure_stack = nullptr;
    measure_stack_capacity = 0;
}

static measure_frame *measure_stack_room() {
    const int capacity = measure_stack_capacity > 0 ? 2 * measure_stack_capacity : FIRST_WALK_CAPACITY;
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
            if (up.remaining > 0) {
                if (open == room) {
                    stack = measure_stack_room();
                    room = measure_stack_capacity;
                }
                stack[open++] = up;
            }
            up = measure_frame{node, row->arity, is_lazy_row(row) ? 1 : 0, level};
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
// Tournaments draw the fitter parents again and again, so a parent tree's measures are kept
// and reused while the old population stands: an open-addressed table of slots keyed by the
// tree's array, the measures' arrays cut from one block. Breeding empties them when it starts
// and when it ends, and free_tree forgets those of a released array. Scratch outside counted
// memory. A tree that finds them full is measured into the caller's scratch at every call, and
// they grow at the next emptying to what that generation asked of them.
// ---------------------------------------------------------------------------------------------

// Slots of the first generation's kept measures (a power of two), and the nodes their block
// first holds.
constexpr size_t FIRST_KEPT_SLOTS = 4096;
constexpr size_t FIRST_KEPT_NODES = size_t{3} << 16;
// The multiplier of the address mix that spreads arrays over the slots.
constexpr uint64_t ADDRESS_MIX = 0x94d049bb133111ebULL;

// A slot's measures: ready, or reserved for measuring ahead and not yet, or not fully, measured.
constexpr int32_t MEASURES_READY = 0;
constexpr int32_t MEASURES_RESERVED = 1;
constexpr int32_t MEASURES_MEASURING = 2;

struct kept_slot {
    const tree_node *cells;   // null: empty slot
    const stored_tree *tree;  // the tree measured, while reserved
    int32_t state;            // read and written atomically while workers measure ahead
    int32_t asked;            // 1 once the run's thread has asked for the measures
    tree_measures measures;
};
static kept_slot *kept;  // kept_slots slots, a power of two
static size_t kept_slots;
static size_t kept_count;
static int32_t *kept_block;
static size_t kept_room;      // values of the block
static size_t kept_used;      // values of the block handed out
static size_t missed_count;   // trees measured into scratch since the last emptying
static size_t missed_values;  // the values they would have taken
static size_t asked_count;    // trees the run's thread asked for since the last emptying
static size_t asked_before;   // and in the generation before

// A released tree's slot: still taken for the probes, never matched.
static const tree_node *const RELEASED = reinterpret_cast<const tree_node *>(alignof(tree_node));

// Room for the first generation, and for whatever the last one missed. Called only while no
// measures are handed out.
static void grow_kept_measures() {
    size_t slots = kept_slots > 0 ? kept_slots : FIRST_KEPT_SLOTS;
    while (slots < 2 * (kept_count + missed_count))
        slots *= 2;
    size_t room = kept_room > 0 ? kept_room : TREE_MEASURES_ARRAYS * FIRST_KEPT_NODES;
    while (room < kept_used + missed_values)
        room += room / 2;
    if (slots != kept_slots) {
        std::free(kept);
        kept = static_cast<kept_slot *>(std::malloc(slots * sizeof(kept_slot)));
        kept_slots = slots;
    }
    if (room != kept_room) {
        std::free(kept_block);
        kept_block = static_cast<int32_t *>(std::malloc(room * sizeof(int32_t)));
        kept_room = room;
    }
    if (kept == nullptr || kept_block == nullptr)
        fatal("out of memory measuring trees.");
}

void forget_kept_measures() {
    if (kept == nullptr || missed_count > 0)
        grow_kept_measures();
    else if (kept_count == 0)
        return;
    for (size_t k = 0; k < kept_slots; ++k)
        kept[k].cells = nullptr;
    kept_count = 0;
    kept_used = 0;
    missed_count = 0;
    missed_values = 0;
    if (asked_count > 0)
        asked_before = asked_count;
    asked_count = 0;
}

size_t kept_measures_wanted() { return asked_before; }

static size_t kept_home(const tree_node *cells) {
    uint64_t h = reinterpret_cast<uintptr_t>(cells);
    h ^= h >> 31;
    h *= ADDRESS_MIX;
    h ^= h >> 29;
    return static_cast<size_t>(h) & (kept_slots - 1);
}

void forget_tree_measures(const tree_node *cells) {
    if (kept_count == 0 || cells == nullptr)
        return;
    for (size_t k = kept_home(cells); kept[k].cells != nullptr; k = (k + 1) & (kept_slots - 1))
        if (kept[k].cells == cells) {
            kept[k].cells = RELEASED;
            return;
        }
}

static std::atomic_ref<int32_t> measures_state(kept_slot *slot) {
    return std::atomic_ref<int32_t>(slot->state);
}

// Measures a reserved slot unless another thread has begun it.
static void measure_reserved_slot(kept_slot *slot) {
    int32_t reserved = MEASURES_RESERVED;
    if (!measures_state(slot).compare_exchange_strong(reserved, MEASURES_MEASURING,
                                                      std::memory_order_acquire))
        return;
    measure_tree(&slot->measures, slot->tree);
    measures_state(slot).store(MEASURES_READY, std::memory_order_release);
}

void measure_reserved(int slot) { measure_reserved_slot(&kept[slot]); }

// The slot holding the tree's measures, or null when it has none; *home gets the slot's index,
// or the empty slot where its measures would go.
static kept_slot *find_kept_slot(const stored_tree *tree, size_t *home) {
    size_t k = kept_home(tree->cells);
    while (kept[k].cells != nullptr) {
        if (kept[k].cells == tree->cells)
            break;
        k = (k + 1) & (kept_slots - 1);
    }
    *home = k;
    return kept[k].cells != nullptr ? &kept[k] : nullptr;
}

// Takes an empty slot and room for the tree's measures, if both are left.
static kept_slot *claim_kept_slot(const stored_tree *tree, size_t k) {
    const size_t values = TREE_MEASURES_ARRAYS * static_cast<size_t>(tree->node_count);
    if (2 * (kept_count + 1) > kept_slots || kept_used + values > kept_room)
        return nullptr;
    kept_slot *slot = &kept[k];
    place_tree_measures(&slot->measures, kept_block + kept_used, tree->node_count);
    slot->measures.kept = 1;
    kept_used += values;
    slot->cells = tree->cells;
    slot->tree = tree;
    slot->state = MEASURES_READY;
    slot->asked = 0;
    ++kept_count;
    return slot;
}

int reserve_kept_measures(const stored_tree *tree) {
    if (kept == nullptr)
        forget_kept_measures();
    size_t k = 0;
    if (find_kept_slot(tree, &k) != nullptr)
        return -1;
    kept_slot *slot = claim_kept_slot(tree, k);
    if (slot == nullptr)
        return -1;
    slot->state = MEASURES_RESERVED;
    return static_cast<int>(k);
}

// The tree's measures: kept from an earlier call or measured ahead, measured now into the kept
// measures while there is room, or measured into the caller's scratch. The first call for a
// tree also records its depth.
const tree_measures *measure_kept_tree(const stored_tree *tree, tree_measures *scratch) {
    if (kept == nullptr)
        forget_kept_measures();
    size_t k = 0;
    kept_slot *slot = find_kept_slot(tree, &k);
    if (slot == nullptr) {
        slot = claim_kept_slot(tree, k);
        if (slot == nullptr) {
            const size_t values = TREE_MEASURES_ARRAYS * static_cast<size_t>(tree->node_count);
            ++missed_count;
            missed_values += values;
            ++asked_count;
            measure_tree(scratch, tree);
            scratch->kept = 0;
            remember_tree_depth(tree, scratch->height);
            return scratch;
        }
        measure_tree(&slot->measures, tree);
    } else if (measures_state(slot).load(std::memory_order_acquire) != MEASURES_READY) {
        // Measured ahead: do it now unless a worker is at it, then wait for that.
        measure_reserved_slot(slot);
        while (measures_state(slot).load(std::memory_order_acquire) != MEASURES_READY)
            std::this_thread::yield();
    }
    if (!slot->asked) {
        slot->asked = 1;
        ++asked_count;
        remember_tree_depth(tree, slot->measures.height);
    }
    return &slot->measures;
}

// One scratch record per parent of a breeding call: crossover's two sides, mutation's one.
static tree_measures parent_scratch[2];

const tree_measures *measure_parent_tree(const stored_tree *tree, int side) {
    return measure_kept_tree(tree, &parent_scratch[side]);
}

pending_splice plan_splice(stored_tree *tree, const tree_measures *a, const subtree_measure *point,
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
    const tree_measures *a = s.measures;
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
        if (is_lazy_row(a->cells[a->offset[up]].entry)) {
            tree_node *skip = &to[a->offset[child] - 1];
            const int32_t cells = skip->skip + delta;
            *skip = tree_node{};
            skip->skip = cells;
        }
        child = up;
    }
}

void splice_tree(stored_tree *tree, const tree_measures *a, const subtree_measure *point,
                 const tree_node *subtree, int subtree_cells, int nodes) {
    fill_splice(plan_splice(tree, a, point, subtree, subtree_cells, nodes));
}

// The deepest node outside the point's subtree, or the new subtree's deepest. Outside, the
// tree keeps its depth unless every node at that level is inside the subtree; only then are
// the other nodes looked through.
int spliced_tree_depth(const tree_measures *a, const subtree_measure *point, int subtree_height) {
    int32_t outside = a->height;
    if (point->deepest_nodes == a->deepest_count) {
        const int32_t before = deepest_in(a, 0, point->node);
        const int32_t after = deepest_in(a, point->node + point->nodes, a->nodes);
        outside = before > after ? before : after;
    }
    const int32_t inside = point->depth + subtree_height;
    return inside > outside ? inside : outside;
}
