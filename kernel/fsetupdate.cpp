// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

function_set *fset;
int fset_count;
tree_map_entry *tree_map;
int tree_count;
int function_sets_init(function_set *app_sets, int set_count, const tree_definition *trees, int tree_definitions) { std::abort(); }
void fset_update(function_set *app_set) { std::abort(); }
int function_compare(const function_entry *a, const function_entry *b) { std::abort(); }
void free_function_sets() { std::abort(); }
function_entry *get_function_by_name(int tree, char *name, ephem_const **constant, ephem_const **constant_table) { std::abort(); }
