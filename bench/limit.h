// What the programs that time a fixed program against its hand-written counterpart share: the
// encoding of a parenthesised program into a tree, the clock, and medians.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "kernel.h"

// Encodes the parenthesised program into space 0 as tree `tree`'s cells: each name is looked up
// among the rows of the tree's set; a lazy row gets a skip cell before each argument. Exits on
// an unknown name.
inline const char *encode_program(const char *text, int tree) {
    while (*text == ' ' || *text == '(')
        ++text;
    char name[64];
    int n = 0;
    while (*text && *text != ' ' && *text != ')' && *text != '(' && n < 63)
        name[n++] = *text++;
    name[n] = '\0';
    const function_set *set = &fset[tree_map[tree].function_set_index];
    function_entry *row = nullptr;
    for (int i = 0; i < set->row_count; ++i)
        if (std::strcmp(set->rows[i].name, name) == 0)
            row = &set->rows[i];
    if (row == nullptr) {
        std::fprintf(stderr, "unknown name %s in a fixed program\n", name);
        std::exit(1);
    }
    gensp_next(0)->entry = row;
    const bool lazy = is_lazy_row(row);
    for (int j = 0; j < row->arity; ++j) {
        const int skip = lazy ? gensp_next_int(0) : -1;
        text = encode_program(text, tree);
        if (lazy)
            gensp[0].cells[skip].skip = gensp[0].next_free - skip - 1;
    }
    while (*text == ')' || *text == ' ')
        ++text;
    return text;
}

// The program as a stored tree of its own, which the caller frees.
inline stored_tree stored_program(const char *text, int tree) {
    gensp_reset(0);
    encode_program(text, tree);
    stored_tree stored;
    gensp_dup_tree(0, &stored);
    return stored;
}

inline double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double seconds_of(int evaluations, F run) {
    const double start = now_seconds();
    for (int i = 0; i < evaluations; ++i)
        run();
    return now_seconds() - start;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Evaluation's goal: a run's evaluation within this factor of the hand-written program.
constexpr double LIMIT_GOAL = 1.5;

inline void print_goal(const char *what, double ratio) {
    std::printf("  %-18s %.2f  (goal: at most %.1f, %s)\n", what, ratio, LIMIT_GOAL,
                ratio <= LIMIT_GOAL ? "met" : "not met");
}
