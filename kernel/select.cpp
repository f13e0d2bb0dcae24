// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

const select_method_row select_method_table[] = {{nullptr, nullptr}};
context_factory get_select_context(const char *string) { std::abort(); }
int exists_select_method(const char *string) { std::abort(); }
int parse_o_rama(const char *string, char ***tokens) { std::abort(); }
void free_o_rama(int count, char ***tokens) { std::abort(); }
int rev_ind_compare(const void *a, const void *b) { std::abort(); }
int select_interval(select_context *context) { std::abort(); }
