// A small typed world for the breeding tests: two function sets built through
// function_sets_init, hand-written parent trees, populations of them, and tree text for
// comparisons.
//
// Set 0 (type 0 "actions", type 1 "sensors", like the ant):
//   p2 (kind 1: 0 0 -> 0), u (kind 1: 0 -> 0), if (kind 2 lazy: 1 0 0 -> 0),
//   and (kind 1: 1 1 -> 1), terminals a b (-> 0), s (-> 1), k (ERC -> 0)
// Set 1: m2 (kind 1: 0 0 -> 0), terminal x (-> 0)
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "fixtures.h"
#include "function_rows.h"
#include "kernel.h"
#include "kernel_fixture.h"

namespace breed {

inline void ephem_fill(value_type *value) { *value = 7; }
inline const char *ephem_text(value_type) { return "7"; }
inline const constant_hooks sevens = {.generate = ephem_fill, .print = ephem_text};

// Builds the two sets with the given trees (set index, return type per tree).
inline void build_world(const std::vector<std::pair<int, int>> &trees) {
    static const char *const names[] = {"TREE0", "TREE1", "TREE2", "TREE3"};
    std::vector<tree_definition> defs;
    for (size_t i = 0; i < trees.size(); ++i)
        defs.push_back({trees[i].first, trees[i].second, names[i]});
    ASSERT_EQ(build_function_sets({{make_row("p2", KIND_FUNCTION, 2, 0, {0, 0}),
                                    make_row("u", KIND_FUNCTION, 1, 0, {0}),
                                    make_row("if", KIND_FUNCTION_LAZY, 3, 0, {1, 0, 0}),
                                    make_row("and", KIND_FUNCTION, 2, 1, {1, 1}),
                                    make_row("a", KIND_TERMINAL, 0, 0),
                                    make_row("b", KIND_TERMINAL, 0, 0),
                                    make_row("s", KIND_TERMINAL, 0, 1),
                                    make_row("k", KIND_CONSTANT, 0, 0, {}, &sevens)},
                                   {make_row("m2", KIND_FUNCTION, 2, 0, {0, 0}),
                                    make_row("x", KIND_TERMINAL, 0, 0)}},
                                  defs),
              0);
}

// Reads the prefix form "(p2 a (u b))" of a tree of set `set` from text[*at] into
// generation space 0.
inline void emit(const std::string &text, size_t *at, int set) {
    while (text[*at] == ' ')
        ++*at;
    const bool open = text[*at] == '(';
    if (open)
        ++*at;
    std::string word;
    while (*at < text.size() && text[*at] != ' ' && text[*at] != '(' && text[*at] != ')')
        word += text[(*at)++];
    const function_entry *entry = row_named(word.c_str(), set);
    ASSERT_NE(entry, nullptr) << word;
    gensp_next(0)->entry = const_cast<function_entry *>(entry);
    if (entry->ephem_gen != nullptr)
        gensp_next(0)->constant = new_ephemeral_const(const_cast<function_entry *>(entry));
    if (!open)
        return;
    const bool lazy = entry->kind == KIND_FUNCTION_LAZY || entry->kind == KIND_EVAL_LAZY;
    for (int j = 0; j < entry->arity; ++j) {
        const int skip = lazy ? gensp_next_int(0) : -1;
        emit(text, at, set);
        if (lazy)
            gensp[0].cells[skip].skip = gensp[0].next_free - skip - 1;
    }
    while (text[*at] == ' ')
        ++*at;
    ASSERT_EQ(text[*at], ')') << text;
    ++*at;
}

// A stored tree of the given text, owned by the caller (constants not yet referenced).
inline void make_tree(stored_tree *tree, int set, const std::string &text) {
    size_t at = 0;
    gensp_reset(0);
    emit(text, &at, set);
    gensp_dup_tree(0, tree);
}

inline void text_of(const tree_node **cursor, std::string *out) {
    const function_entry *entry = (*cursor)->entry;
    ++*cursor;
    if (entry->arity == 0) {
        *out += entry->name;
        if (entry->ephem_gen != nullptr)
            ++*cursor;
        return;
    }
    *out += "(";
    *out += entry->name;
    const bool lazy = entry->kind == KIND_FUNCTION_LAZY || entry->kind == KIND_EVAL_LAZY;
    for (int j = 0; j < entry->arity; ++j) {
        *out += " ";
        if (lazy)
            ++*cursor;
        text_of(cursor, out);
    }
    *out += ")";
}

inline std::string text(const tree_node *cells) {
    std::string out;
    text_of(&cells, &out);
    return out;
}

// Counts, per constant, the constant cells of a tree that name it.
inline void count_constants(const tree_node **cursor, std::map<const ephem_const *, int> *counts) {
    const function_entry *entry = (*cursor)->entry;
    ++*cursor;
    if (entry->arity == 0) {
        if (entry->ephem_gen != nullptr)
            ++(*counts)[(*cursor)++->constant];
        return;
    }
    const bool lazy = entry->kind == KIND_FUNCTION_LAZY || entry->kind == KIND_EVAL_LAZY;
    for (int j = 0; j < entry->arity; ++j) {
        if (lazy)
            ++*cursor;
        count_constants(cursor, counts);
    }
}

// 1 when every argument's root returns the type its parent asks for, and the root `type`.
inline bool well_typed(const tree_node **cursor, int type) {
    const function_entry *entry = (*cursor)->entry;
    ++*cursor;
    if (entry->return_type != type)
        return false;
    if (entry->arity == 0) {
        if (entry->ephem_gen != nullptr)
            ++*cursor;
        return true;
    }
    const bool lazy = entry->kind == KIND_FUNCTION_LAZY || entry->kind == KIND_EVAL_LAZY;
    for (int j = 0; j < entry->arity; ++j) {
        if (lazy) {
            const tree_node *start = *cursor + 1;
            const int skip = (*cursor)->skip;
            ++*cursor;
            if (!well_typed(cursor, entry->argument_types[j]))
                return false;
            if (*cursor - start != skip)
                return false;
        } else if (!well_typed(cursor, entry->argument_types[j])) {
            return false;
        }
    }
    return true;
}

inline bool well_typed(const tree_node *cells, int type) { return well_typed(&cells, type); }

struct parent_spec {
    std::vector<std::string> trees;  // one text per tree
    double fitness;                  // adjusted fitness
};

// A population of evaluated parents with referenced constants; free with free_population.
inline population *make_parents(const std::vector<parent_spec> &parents) {
    population *pop = allocate_population(static_cast<int>(parents.size()));
    for (int i = 0; i < pop->size; ++i) {
        individual *ind = &pop->individuals[i];
        for (int t = 0; t < tree_count; ++t) {
            make_tree(&ind->trees[t], tree_map[t].function_set_index, parents[i].trees[t]);
            reference_ephem_constants(ind->trees[t].cells, +1);
        }
        ind->raw_fitness = 100.0 - parents[i].fitness;
        ind->standardized_fitness = 100.0 - parents[i].fitness;
        ind->adjusted_fitness = parents[i].fitness;
        ind->hits = i + 1;
        ind->needs_eval = 0;
        ind->marks = 1;
    }
    pop->filled = pop->size;
    return pop;
}

// An empty population for offspring: every slot is free_population-safe only once filled.
inline population *make_offspring_pop(int size) { return allocate_population(size); }

// Releases a partly filled offspring population (slots past filled have no trees).
inline void drop_offspring(population *pop) {
    for (int i = 0; i < pop->filled; ++i)
        for (int t = 0; t < tree_count; ++t)
            reference_ephem_constants(pop->individuals[i].trees[t].cells, +1);
    for (int i = pop->filled; i < pop->size; ++i)
        for (int t = 0; t < tree_count; ++t) {
            stored_tree *tree = &pop->individuals[i].trees[t];
            tree->cells = track_new_array<tree_node>(1);
            tree->cells[0].entry = row_named("a");
            tree->cell_count = 1;
            tree->node_count = 1;
        }
    free_population(pop);
}

// A breeding phase run by hand: init, start on the old population, operate, end, free.
struct phase_run {
    breed_phase phase{};
    int errors = 0;
    void init(int (*init_method)(const char *, breed_phase *), const char *options) {
        errors = init_method(options, &phase);
    }
    void start(population *old_pop) { phase.start_method(old_pop, phase.operator_data); }
    void operate(population *old_pop, population *new_pop) {
        phase.operate_method(old_pop, new_pop, phase.operator_data);
    }
    void end() { phase.end_method(phase.operator_data); }
    void free() { phase.free_method(phase.operator_data); }
};

// One phase of an operator run by hand on old_pop: init (no problems expected), `calls`
// operations into new_pop, end and free.
inline void run_phase(int (*init_method)(const char *, breed_phase *), const char *options,
                      population *old_pop, population *new_pop, int calls) {
    phase_run run;
    run.init(init_method, options);
    EXPECT_EQ(run.errors, 0) << options;
    run.start(old_pop);
    for (int i = 0; i < calls; ++i)
        run.operate(old_pop, new_pop);
    run.end();
    run.free();
}

// The shared console helpers under the names the breeding tests know them by.
using ::console_of;
using ::console_to_stderr;
using ::literal;

// One row of an operator's option table: the option string, the count of problems its init
// reports, and the messages that must stand on the console in this order.
struct option_case {
    const char *options;
    int errors;
    std::vector<const char *> messages;
};

// Inits a phase with each row's options and checks the count and the messages (a clean row
// prints nothing); `after` then looks at the phase before it is freed.
template <class F>
void expect_option_problems(int (*init_method)(const char *, breed_phase *),
                            const std::vector<option_case> &cases, F after) {
    for (const option_case &c : cases) {
        phase_run run;
        const std::string out = console_of([&] { run.init(init_method, c.options); });
        EXPECT_EQ(run.errors, c.errors) << c.options << "\n" << out;
        size_t at = 0;
        for (const char *message : c.messages) {
            const size_t found = out.find(std::string(message) + "\n", at);
            EXPECT_NE(found, std::string::npos) << c.options << ": " << message << "\n" << out;
            at = found == std::string::npos ? at : found;
        }
        if (c.messages.empty()) {
            EXPECT_EQ(out, "") << c.options;
        }
        after(run.phase);
        run.free();
    }
}

// Everything a breeding test needs: parameters, constants, generation spaces, the sets, a
// seeded generator; memory back to its baseline at the end.
class BreedTest : public KernelModulesTest {
protected:
    void SetUp() override {
        KernelModulesTest::SetUp();
        ind_nodelimit = -1;
        random_seed(&globrand, 4711);
        random_seed(&replay, 4711);
    }
    void TearDown() override {
        free_function_sets();
        random_destroy(&replay);
        random_destroy(&globrand);
        KernelModulesTest::TearDown();
    }
    // globrand has made exactly as many draws as replay.
    void expect_in_step() { EXPECT_EQ(random_double(&globrand), random_double(&replay)); }
    void skip_draws(int n) {
        for (int i = 0; i < n; ++i)
            random_double(&replay);
    }

    random_state replay{};
};

}  // namespace breed
