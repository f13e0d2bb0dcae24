// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

int tree_nodes(const tree_node *cells) { std::abort(); }
int tree_nodes_internal(const tree_node *cells) { std::abort(); }
int tree_nodes_external(const tree_node *cells) { std::abort(); }
int tree_depth(const tree_node *cells) { std::abort(); }
int tree_depth_to_subtree(const tree_node *cells, const tree_node *subtree) { std::abort(); }
tree_node *get_subtree(tree_node *cells, int n) { std::abort(); }
tree_node *get_subtree_internal(tree_node *cells, int n) { std::abort(); }
tree_node *get_subtree_external(tree_node *cells, int n) { std::abort(); }
int generate_random_full_tree(int space, int depth, const function_set *set, int return_type) { std::abort(); }
int generate_random_grow_tree(int space, int depth, const function_set *set, int return_type) { std::abort(); }
void copy_tree(stored_tree *destination, const stored_tree *source) { std::abort(); }
void free_tree(stored_tree *tree) { std::abort(); }
void copy_tree_replace_many(int space, const tree_node *cells, tree_node *const *old_positions, tree_node *const *new_subtrees, int count, int *replaced) { std::abort(); }
void skip_over_subtree(const tree_node **cursor) { std::abort(); }
void reference_ephem_constants(const tree_node *cells, int delta) { std::abort(); }
