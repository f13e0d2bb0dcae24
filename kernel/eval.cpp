// eval: the tree interpreter, the innermost loop of every run.
//
// One switch on the node's kind per node; argument frames live on the call stack. Eval nodes
// run another tree of the current individual, saving and restoring that tree's argument
// context around the call so that re-entered trees each see their own arguments.
//
// Parameters read: none.
#include "kernel.h"

static individual *current_individual = nullptr;

void set_current_individual(individual *ind) { current_individual = ind; }

static value_type eval_node(tree_node *&cursor, int tree);

// Runs tree `target` of the current individual with the given frame and mode; `caller` is the
// tree holding the eval node.
static value_type call_tree(int target, argument_slot *frame, int32_t mode, int caller) {
    tree_map_entry *e = &tree_map[target];
    argument_slot *const saved_arguments = e->arguments;
    const int32_t saved_mode = e->argument_mode;
    const int32_t saved_tree = e->argument_tree;
    e->arguments = frame;
    e->argument_mode = mode;
    e->argument_tree = caller;
    tree_node *cursor = current_individual->trees[target].cells;
    const value_type v = eval_node(cursor, target);
    e->arguments = saved_arguments;
    e->argument_mode = saved_mode;
    e->argument_tree = saved_tree;
    return v;
}

// Evaluates the node at the cursor in the context of `tree`, leaving the cursor after the
// node's subtree.
static value_type eval_node(tree_node *&cursor, int tree) {
    const function_entry *row = cursor->entry;
    ++cursor;
    argument_slot frame[MAX_ARGUMENTS];
    switch (row->kind) {
    case KIND_FUNCTION:
        for (int j = 0; j < row->arity; ++j)
            frame[j].value = eval_node(cursor, tree);
        return row->code(tree, frame);
    case KIND_FUNCTION_LAZY:
        for (int j = 0; j < row->arity; ++j) {
            frame[j].subtree = cursor + 1;
            cursor += 1 + cursor->skip;
        }
        return row->code(tree, frame);
    case KIND_CONSTANT: {
        const value_type v = cursor->constant->value;
        ++cursor;
        return v;
    }
    case KIND_ARGUMENT: {
        const tree_map_entry *e = &tree_map[tree];
        const argument_slot *slot = &e->arguments[row->evaltree];
        if (e->argument_mode == KIND_EVAL)
            return slot->value;
        // The subtree lies in the calling tree and is run afresh at every read.
        tree_node *sub = slot->subtree;
        return eval_node(sub, e->argument_tree);
    }
    case KIND_EVAL:
        for (int j = 0; j < row->arity; ++j)
            frame[j].value = eval_node(cursor, tree);
        return call_tree(row->evaltree, frame, KIND_EVAL, tree);
    case KIND_EVAL_LAZY:
        for (int j = 0; j < row->arity; ++j) {
            frame[j].subtree = cursor + 1;
            cursor += 1 + cursor->skip;
        }
        return call_tree(row->evaltree, frame, KIND_EVAL_LAZY, tree);
    case KIND_EVAL_TERMINAL:
        return call_tree(row->evaltree, nullptr, KIND_EVAL_TERMINAL, tree);
    case KIND_TERMINAL:
    default:
        return row->code(tree, nullptr);
    }
}

// Value of the subtree starting at `cells`, which lie in tree `tree` of the current
// individual.
value_type evaluate_tree(tree_node *cells, int tree) {
    tree_node *cursor = cells;
    return eval_node(cursor, tree);
}
