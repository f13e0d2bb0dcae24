// Shared by the tree, constant, function-set, printing and evaluation tests: a fixture that
// brings up the modules trees need and checks the memory counters on the way out, an ant-like
// primitive table, and helpers to assemble trees cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "fixtures.h"
#include "function_rows.h"
#include "kernel.h"
#include "kernel_fixture.h"

namespace trees_test {

inline value_type do_nothing(int, argument_slot *) { return 0; }

// The ant's primitives as a kernel test sees them: 7 functions, then 7 terminals. Type 0 is
// the action type, type 1 the boolean type.
inline const function_entry ant_like_rows[] = {
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 3, .name = "if", .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {1, 0, 0}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "and", .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {1, 1}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "or", .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {1, 1}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 1, .name = "not", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {1}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "progn2", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 3, .name = "progn3", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 4, .name = "progn4", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "move", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "right", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "left", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-ahead", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-left", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-right", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "food-behind", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {}},
};
inline constexpr int ANT_LIKE_ROWS = 14;

// Builds the function sets from a copy of the rows (the build trims its input in place).
inline void build_sets(std::vector<function_entry> rows, int return_type = 0,
                       const char *tree_name = "TREE") {
    build_function_sets({std::move(rows)}, {{.function_set_index = 0,
                                             .return_type = return_type, .name = tree_name}});
}

inline void build_ant_like_sets() {
    build_sets(std::vector<function_entry>(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS));
}

// Text collected on the system stream since the last call (the files are never opened here).
inline std::string take_sys_text() {
    const output_stream *s = &streams[STREAM_SYS];
    std::string text = s->pending_text ? std::string(s->pending_text, s->pending_length) : "";
    initialize_output_streams();
    return text;
}

// Appends cells to generation space 0: a function cell, a skip count, or a constant.
inline void put_row(function_entry *row) { gensp_next(0)->entry = row; }
inline void put_skip(int32_t skip) { gensp_next(0)->skip = skip; }
inline void put_constant(ephem_const *c) { gensp_next(0)->constant = c; }

// The worked example: if(food-ahead, move, progn2(left, move)), 9 cells, 6 nodes, depth 2.
inline void assemble_worked_example() {
    gensp_reset(0);
    put_row(row_named("if"));
    put_skip(1);
    put_row(row_named("food-ahead"));
    put_skip(1);
    put_row(row_named("move"));
    put_skip(3);
    put_row(row_named("progn2"));
    put_row(row_named("left"));
    put_row(row_named("move"));
}

// Whether a table holds what measuring the tree on this thread gives: every count, and the
// offset, depth and place in the order of every node.
inline ::testing::AssertionResult same_as_measured_here(const tree_measures *m,
                                                        const stored_tree *tree) {
    tree_measures here{};
    measure_tree(&here, tree);
    std::string wrong;
    if (m->nodes != here.nodes || m->cell_count != here.cell_count ||
        m->internal_count != here.internal_count || m->height != here.height ||
        m->deepest_count != here.deepest_count)
        wrong = "a count";
    for (int n = 0; wrong.empty() && n < here.nodes; ++n)
        if (measures_offset(m, n) != here.offset[n] || measures_depth(m, n) != here.depth[n])
            wrong = "node " + std::to_string(n);
    for (int k = 0; wrong.empty() && k < here.internal_count; ++k)
        if (measures_internal(m, k) != measures_internal(&here, k))
            wrong = "internal node " + std::to_string(k);
    for (int k = 0; wrong.empty() && k < here.external_count; ++k)
        if (measures_external(m, k) != measures_external(&here, k))
            wrong = "terminal " + std::to_string(k);
    for (int n = 0; wrong.empty() && n < here.nodes; ++n) {
        const subtree_measure mine = measure_subtree(m, n);
        const subtree_measure walked = measure_subtree(&here, n);
        if (mine.nodes != walked.nodes || mine.cells != walked.cells ||
            mine.height != walked.height || mine.depth != walked.depth ||
            mine.deepest_nodes != walked.deepest_nodes)
            wrong = "subtree " + std::to_string(n);
    }
    std::free(here.offset);
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " differs from the table measured here";
}

// Brings up parameters, constants, spaces and a seeded generator; tears them down and expects
// the counted memory back at its starting point.
class TreesTest : public KernelModulesTest {
  protected:
    void SetUp() override {
        KernelModulesTest::SetUp();
        random_seed(&globrand, 1);
    }

    void TearDown() override {
        free_function_sets();
        random_destroy(&globrand);
        KernelModulesTest::TearDown();
    }
};

}  // namespace trees_test
