// eval: the tree interpreter, the innermost loop of every run.
//
// One compare per node for the common kinds, a switch for the rare ones; argument frames live
// on the call stack. Eval nodes run another tree of the current individual, saving and
// restoring that tree's argument context around the call so that re-entered trees each see
// their own arguments.
//
// The current individual and the argument contexts belong to the evaluating thread, so that
// individuals whose trees call other trees evaluate side by side on several threads. The
// contexts sit outside counted memory: workers may not allocate there.
//
// Parameters read: none.
#include <vector>

#include "kernel.h"

// Each evaluating thread runs its own individual.
static thread_local individual *current_individual = nullptr;

void set_current_individual(individual *ind) { current_individual = ind; }

// This thread's argument context of every tree, by tree number.
static thread_local std::vector<argument_context> contexts;

// Sized for the whole tree map at the first call, so that it does not move during a run.
static argument_context *context_of(int tree) {
    if (contexts.size() <= static_cast<size_t>(tree))
        contexts.resize(static_cast<size_t>(tree < tree_count ? tree_count : tree + 1),
                        argument_context{.arguments = nullptr, .argument_mode = 0,
                                         .argument_tree = -1});
    return &contexts[static_cast<size_t>(tree)];
}

argument_context *tree_argument_context(int tree) { return context_of(tree); }

void reset_argument_contexts() { contexts.clear(); }

struct eval_step;
static value_type eval_value(tree_node *cells, int tree);

// Runs tree `target` of the current individual with the given frame and mode; `caller` is the
// tree holding the eval node.
static value_type call_tree(int target, argument_slot *frame, int32_t mode, int caller) {
    argument_context *e = context_of(target);
    const argument_context saved = *e;
    *e = argument_context{.arguments = frame, .argument_mode = mode, .argument_tree = caller};
    const value_type v = eval_value(current_individual->trees[target].cells, target);
    // The vector may have grown (and moved) during the call.
    *context_of(target) = saved;
    return v;
}

// A node's value and the cell after its subtree, returned together in registers so that the
// walk keeps its cursor out of memory.
struct eval_step {
    value_type value;
    tree_node *next;
};

static eval_step eval_function(tree_node *cell, const function_entry *row, int tree);
static eval_step eval_lazy_function(tree_node *cell, const function_entry *row, int tree);
static eval_step eval_other(tree_node *cell, const function_entry *row, int tree);

// Evaluates the node at `cell` in the context of `tree`. Terminals, most of the nodes of a
// tree, cost one compare and their call here, without a frame of their own; the two kinds of
// functions go by plain compares (they predict better than a jump table) to small routines of
// their own, and the rarer kinds to eval_other.
static inline eval_step eval_at(tree_node *cell, int tree) {
    const function_entry *row = cell->entry;
    const int32_t kind = row->kind;
    if (kind == KIND_TERMINAL)
        return {row->code(tree, nullptr), cell + 1};
    if (kind == KIND_FUNCTION_LAZY)
        return eval_lazy_function(cell, row, tree);
    if (kind == KIND_FUNCTION)
        return eval_function(cell, row, tree);
    return eval_other(cell, row, tree);
}

// The arguments of a kind 1 or kind 6 node, strictly left to right, into the frame; returns
// the cell after the last one.
static tree_node *eval_arguments(tree_node *cursor, int arity, argument_slot *frame, int tree) {
    for (int j = 0; j < arity; ++j) {
        const eval_step s = eval_at(cursor, tree);
        frame[j].value = s.value;
        cursor = s.next;
    }
    return cursor;
}

// The argument subtrees of a lazy node, handed over by address; each skip cell steps past one.
static tree_node *lazy_arguments(tree_node *cursor, int arity, argument_slot *frame) {
    for (int j = 0; j < arity; ++j) {
        frame[j].subtree = cursor + 1;
        cursor += 1 + cursor->skip;
    }
    return cursor;
}

[[gnu::noinline]] static eval_step eval_function(tree_node *cell, const function_entry *row,
                                                 int tree) {
    argument_slot frame[MAX_ARGUMENTS];
    tree_node *const next = eval_arguments(cell + 1, row->arity, frame, tree);
    return {row->code(tree, frame), next};
}

// Inlined into every node's dispatch: a conditional then costs its primitive's call and no
// call of its own.
[[gnu::always_inline]] inline static eval_step eval_lazy_function(tree_node *cell,
                                                                  const function_entry *row,
                                                                  int tree) {
    argument_slot frame[MAX_ARGUMENTS];
    tree_node *const next = lazy_arguments(cell + 1, row->arity, frame);
    return {row->code(tree, frame), next};
}

// An argument terminal read while no call runs its tree: the application evaluated a
// subroutine tree itself.
[[noreturn, gnu::cold]] static void argument_outside_call(const function_entry *row, int tree) {
    fatal("argument terminal %s of tree %d (%s) was read outside any call of its tree; only "
          "trees without argument terminals may be evaluated from the fitness function.",
          row->name, tree, tree_map[tree].name);
}

// Constants, argument terminals and the three eval kinds.
[[gnu::noinline]] static eval_step eval_other(tree_node *cell, const function_entry *row,
                                              int tree) {
    tree_node *cursor = cell + 1;
    argument_slot frame[MAX_ARGUMENTS];
    switch (row->kind) {
    case KIND_CONSTANT:
        return {cursor->constant->value, cursor + 1};
    case KIND_ARGUMENT: {
        const argument_context *e = context_of(tree);
        if (e->arguments == nullptr) argument_outside_call(row, tree);
        const argument_slot *slot = &e->arguments[row->evaltree];
        if (e->argument_mode == KIND_EVAL)
            return {slot->value, cursor};
        // The subtree lies in the calling tree and is run afresh at every read.
        return {eval_at(slot->subtree, e->argument_tree).value, cursor};
    }
    case KIND_EVAL:
        cursor = eval_arguments(cursor, row->arity, frame, tree);
        return {call_tree(row->evaltree, frame, KIND_EVAL, tree), cursor};
    case KIND_EVAL_LAZY:
        cursor = lazy_arguments(cursor, row->arity, frame);
        return {call_tree(row->evaltree, frame, KIND_EVAL_LAZY, tree), cursor};
    case KIND_EVAL_TERMINAL:
        return {call_tree(row->evaltree, nullptr, KIND_EVAL_TERMINAL, tree), cursor};
    default:
        return {row->code(tree, nullptr), cursor};
    }
}

// Value of the subtree starting at `cells`, which lie in tree `tree` of the current
// individual.
value_type evaluate_tree(tree_node *cells, int tree) { return eval_at(cells, tree).value; }

static value_type eval_value(tree_node *cells, int tree) { return eval_at(cells, tree).value; }
