// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

parameter *param;
int param_size;
int param_alloc;
void initialize_parameters() { std::abort(); }
void free_parameters() { std::abort(); }
void add_parameter(const char *name, const char *value, int copy) { std::abort(); }
int delete_parameter(const char *name) { std::abort(); }
const char *get_parameter(const char *name) { std::abort(); }
int parse_one_parameter(const char *text) { std::abort(); }
int trim_string(char *text) { std::abort(); }
void read_parameter_file(const char *filename) { std::abort(); }
int check_continuation(char *line) { std::abort(); }
int delete_comment(char *line) { std::abort(); }
void define_directive(const char *symbol) { std::abort(); }
void undefine_directive(const char *symbol) { std::abort(); }
int test_directive(const char *symbol) { std::abort(); }
void binary_parameter(const char *name, int default_value) { std::abort(); }
int translate_binary(const char *text) { std::abort(); }
void write_parameter_database(FILE *file) { std::abort(); }
void read_parameter_database(FILE *file) { std::abort(); }
int get_parameter_int(const char *name, int fallback) { std::abort(); }
