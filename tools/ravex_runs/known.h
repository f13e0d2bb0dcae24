// The names "ravex-runs check" knows, written at build time from the sources by
// ravex-param-table (tools/paramscan), the same scan that keeps docs/parameters.md honest.
#pragma once

struct known_parameter {
    const char *name;      // "%d" stands for a number, "app.use_%s" for a primitive's name
    int reader;            // a param_reader: 0 text, 1 integer, 2 on/off, 3 real
};

struct known_program {
    const char *program;                   // the program's file name: ravex, ravex-regression
    const known_parameter *parameters;     // ends with a null name
    const char *const *primitives;         // ends with null
};

extern const known_program known_programs[];   // ends with a null program
extern const char *const *const known_options;
extern const char *const *const known_select_methods;
extern const char *const *const known_operators;
