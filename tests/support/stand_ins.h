// Counting stand-ins in front of a function set's primitives, as the probe puts them: each
// counts its call, then calls the row's own code. A tree holding one must go through the
// interpreter, so that every call of primitive code is seen.
#pragma once

#include <array>
#include <utility>

#include "app.h"
#include "kernel.h"

namespace stand_ins {

constexpr int MOST = 32;
inline primitive_code original[MOST];
inline long calls = 0;

template <int K>
value_type counting(int tree, argument_slot *frame) {
    ++calls;
    return original[K](tree, frame);
}

template <int... K>
constexpr std::array<primitive_code, MOST> codes_for(std::integer_sequence<int, K...>) {
    return {counting<K>...};
}
inline constexpr std::array<primitive_code, MOST> codes =
    codes_for(std::make_integer_sequence<int, MOST>{});

inline int used = 0;

// Points one row at the stand-in of its code, one stand-in per distinct code.
inline void put_row(function_entry *row) {
    if (row->code == nullptr)
        return;
    int k = 0;
    while (k < used && original[k] != row->code)
        ++k;
    if (k == MOST)
        return;
    if (k == used)
        original[used++] = row->code;
    row->code = codes[static_cast<size_t>(k)];
}

// Puts stand-ins in front of every row of `set` and of the per-type copies that generation
// draws from (the trees point at those). reset() first forgets the stand-ins of earlier sets.
inline void put(function_set *set) {
    for (int i = 0; i < set->row_count; ++i)
        put_row(&set->rows[i]);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < set->type_function_count[t] + set->type_terminal_count[t]; ++i)
            put_row(&set->type_rows[t][i]);
}

inline void reset() { used = 0; }

// Forgets earlier stand-ins and puts new ones in front of every function set's rows.
inline void put_every_set() {
    reset();
    for (int s = 0; s < fset_count; ++s)
        put(&fset[s]);
}

// A bit-parallel problem's size, and whether the stand-ins go in before app_initialize (which
// then sees them) or after it.
struct setting {
    const char *bits;
    bool before_initialize;
};

// The problem set up at the setting's size with stand-ins on every set.
inline void set_up_problem(const setting &s) {
    add_parameter("app.bits", s.bits, PARAM_COPY_BOTH);
    ASSERT_EQ(app_build_function_sets(), 0);
    if (s.before_initialize)
        put_every_set();
    ASSERT_EQ(app_initialize(0), 0);
    if (!s.before_initialize)
        put_every_set();
}

// One individual of the trees evaluated by the application, one by the application's
// interpreter, and the stand-ins' calls during each.
struct counted_evaluation {
    individual fast, slow;
    long fast_calls, slow_calls;
};

inline counted_evaluation evaluate_counting(stored_tree *trees,
                                            void (*interpret)(individual *)) {
    counted_evaluation e{};
    e.fast.trees = trees;
    e.slow = e.fast;
    calls = 0;
    app_eval_fitness(&e.fast);
    e.fast_calls = calls;
    calls = 0;
    interpret(&e.slow);
    e.slow_calls = calls;
    return e;
}

}  // namespace stand_ins
