// Hand-built function sets for the kernel tests: a row from its columns, the sets built from
// lists of rows through function_sets_init, and the row of a name once they are built.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "kernel.h"

inline value_type no_code(int, argument_slot *) { return 0; }

// How the values of a constant row are drawn and printed.
struct constant_hooks {
    void (*generate)(value_type *);
    const char *(*print)(value_type);
};

// One row. A constant row takes its hooks and no code; every other row the do-nothing code.
inline function_entry make_row(const char *name, int32_t kind, int32_t arity, int32_t type,
                               std::initializer_list<int32_t> args = {},
                               const constant_hooks *constants = nullptr) {
    const bool constant = kind == KIND_CONSTANT;
    function_entry e{};
    e.code = constant ? nullptr : no_code;
    e.ephem_gen = constant && constants ? constants->generate : nullptr;
    e.ephem_str = constant && constants ? constants->print : nullptr;
    e.arity = arity;
    e.name = name;
    e.kind = kind;
    e.evaltree = -1;
    e.index = 0;
    e.return_type = type;
    int i = 0;
    for (int32_t a : args) e.argument_types[i++] = a;
    return e;
}

// Builds fset and tree_map from one list of rows per set (the build trims the lists in place
// and copies what it keeps, so they may go when it returns); what function_sets_init returns.
inline int build_function_sets(std::vector<std::vector<function_entry>> rows,
                               const std::vector<tree_definition> &trees) {
    std::vector<function_set> sets(rows.size(), function_set{});
    for (size_t s = 0; s < rows.size(); ++s) {
        sets[s].rows = rows[s].data();
        sets[s].row_count = static_cast<int>(rows[s].size());
    }
    return function_sets_init(sets.data(), static_cast<int>(sets.size()), trees.data(),
                              static_cast<int>(trees.size()));
}

// The row of a name in a built set's rows; a missing one fails the test and gives null.
inline function_entry *row_named(const char *name, int set = 0) {
    for (int r = 0; r < fset[set].row_count; ++r)
        if (std::strcmp(fset[set].rows[r].name, name) == 0) return &fset[set].rows[r];
    ADD_FAILURE() << "no row " << name << " in set " << set;
    return nullptr;
}
