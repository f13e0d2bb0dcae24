// The case walk of symbolic regression, written once for rows of any width: function.cpp builds
// it two cases at a time (every x86-64 processor) and walk_avx2.cpp four, for processors with
// AVX2; the walk in use is the widest the processor runs.
//
// A tree is a function of x alone, so a run evaluates each node once for all the cases, a value
// per case side by side, a row of lanes at a time, instead of once per case through the
// interpreter; each case gets the very operations its primitive would apply: + - * / and the
// comparisons are rounded alike at any width, no multiply is fused with an addition (neither
// instruction set has such an instruction, and the sources are built with -ffp-contract=off for
// builds for processors that have), the functions of one argument are the library's, case by
// case, and the errors are added one case after the other. A subtree without x has the same value
// on every case and is computed once, by the same operations. x and each optional function of x
// are laid out when the cases are read, each by the call the primitive makes. A tree holding a
// row the walk does not know (a stand-in in front of a primitive) is left to the interpreter.
//
// Everything here has internal linkage: each file that includes it gets its own copy, compiled
// for that file's instruction set, and no copy can stand in for another's at link time. A file
// for a wider set includes this after its other headers and after naming its set.
#pragma once

#include <cstring>

#include "symreg.h"

namespace {

// A row of W cases side by side and a row of masks of the same width.
template <int W> struct lanes;
template <> struct lanes<2> {
    using values = double __attribute__((vector_size(16)));
    using mask = long long __attribute__((vector_size(16)));
    static constexpr int width = 2;
};
template <> struct lanes<4> {
    using values = double __attribute__((vector_size(32)));
    using mask = long long __attribute__((vector_size(32)));
    static constexpr int width = 4;
};

// The primitives' arithmetic, shared by the interpreter and the case walk so that both compute
// every case alike: on one case, or on a row of cases, the very same operation on each.
struct add_op {
    template <class T> T operator()(T a, T b) const { return a + b; }
};
struct sub_op {
    template <class T> T operator()(T a, T b) const { return a - b; }
};
struct mul_op {
    template <class T> T operator()(T a, T b) const { return a * b; }
};
// A quotient by zero is 1. On a row every lane is divided and the zeros' quotients dropped.
struct div_op {
    double operator()(double a, double b) const { return b == 0.0 ? 1.0 : a / b; }
    template <class T> T operator()(T a, T b) const {
        const T zero = {};
        const T one = zero + 1.0;
        return b == zero ? one : a / b;
    }
};

struct sin_fn {
    double operator()(double a) const { return symreg_sin_of(a); }
};
struct cos_fn {
    double operator()(double a) const { return symreg_cos_of(a); }
};
struct exp_fn {
    double operator()(double a) const { return symreg_exp_of(a); }
};
struct rlog_fn {
    double operator()(double a) const { return symreg_rlog_of(a); }
};

// A node's walk: the cell after its subtree (null once a row not known here was met) and its
// values, a row, or null for a subtree without x, whose one value then lies at the node's first
// free row. Both come back in registers, so that the cursor never waits on a store.
struct walked {
    const tree_node *next;
    const double *values;
};

template <class L>
typename L::values lanes_at(const double *row, int k) {
    typename L::values v;
    std::memcpy(&v, static_cast<const double *>(__builtin_assume_aligned(row, 32)) + L::width * k,
                sizeof v);
    return v;
}

template <class L>
void put_lanes(double *row, int k, typename L::values v) {
    std::memcpy(static_cast<double *>(__builtin_assume_aligned(row, 32)) + L::width * k, &v,
                sizeof v);
}

// The one value of a subtree without x in every lane (each lane a copy, -0 and NaNs included).
template <class L>
typename L::values every_lane(double value) {
    typename L::values v;
    for (int i = 0; i < L::width; ++i) v[i] = value;
    return v;
}

// Each node that makes a row makes it at r, the first free row, passed down with the cell so
// that both stay in registers; the rows past it are free for its arguments. N is the count of
// cases when the walk is made for one (the built-in problem's twenty: its loops run straight
// through without a count), else 0 and the count is the laid-out one.
template <class L, int N>
walked walk_node(const tree_node *cell, double *r);

template <int N> int count_of() { return N != 0 ? N : laid_out.count; }
template <int N> int stride_of() {
    return N != 0 ? (N + WIDEST_LANES - 1) / WIDEST_LANES * WIDEST_LANES : laid_out.stride;
}
template <class L, int N> int rows_of() { return (count_of<N>() + L::width - 1) / L::width; }

bool is_x(const function_entry *row) { return row->code == symreg_x; }

// An argument: x and a constant are answered in the caller, without a call of their own.
template <class L, int N>
[[gnu::always_inline]] inline walked operand(const tree_node *cell, double *r) {
    const function_entry *row = cell->entry;
    if (is_x(row))
        return {cell + 1, laid_out.x};
    if (row->ephem_gen == symreg_const_gen) {
        r[0] = cell[1].constant->value;
        return {cell + 2, nullptr};
    }
    return walk_node<L, N>(cell, r);
}

// A function of one argument, case by case (a row met before, as it was made then); of x, the row
// laid out for it. The lanes after the cases are zeros, so that the next operations on them are
// ordinary ones.
template <class F, class L, int N>
[[gnu::noinline]] walked walk_one(const tree_node *cell, double *r, int of_x) {
    const F f;
    const function_entry *arg = cell->entry;
    if (is_x(arg) && laid_out.of_x[of_x] != nullptr)
        return {cell + 1, laid_out.of_x[of_x]};
    const walked a = operand<L, N>(cell, r);
    if (a.next == nullptr) return a;
    if (a.values == nullptr) {
        r[0] = f(r[0]);
        return a;
    }
    const int count = count_of<N>();
    one_argument_row(of_x, a.values, r, count);
    for (int i = count; i < rows_of<L, N>() * L::width; ++i) r[i] = 0.0;
    return {a.next, r};
}

// A function of two arguments, a row of lanes at a time, each handed to put (which writes it at
// r, or scores it): the first argument's row or value (if it makes one) at r, the second's after
// it; r may hold either (each row of lanes reads its own values first, a value is read before
// the loop). Of x and x, the row laid out for the function if one is given.
template <class Op, class L, int N, class Put>
[[gnu::always_inline]] inline walked two_into(const tree_node *cell, double *r, Put put,
                                              const double *of_x_x) {
    const Op op;
    const int rows = rows_of<L, N>();
    const walked a = operand<L, N>(cell, r);
    if (a.next == nullptr) return a;
    if (of_x_x != nullptr && a.values == laid_out.x && is_x(a.next->entry))
        return {a.next + 1, of_x_x};
    double *const after = a.values == r || a.values == nullptr ? r + stride_of<N>() : r;
    const walked b = operand<L, N>(a.next, after);
    if (b.next == nullptr) return b;
    if (a.values == nullptr) {
        if (b.values == nullptr) {
            r[0] = op(r[0], after[0]);
            return b;
        }
        const typename L::values p = every_lane<L>(r[0]);
#pragma GCC unroll 10
        for (int k = 0; k < rows; ++k) put(k, op(p, lanes_at<L>(b.values, k)));
    } else if (b.values == nullptr) {
        const typename L::values q = every_lane<L>(after[0]);
#pragma GCC unroll 10
        for (int k = 0; k < rows; ++k) put(k, op(lanes_at<L>(a.values, k), q));
    } else {
#pragma GCC unroll 10
        for (int k = 0; k < rows; ++k)
            put(k, op(lanes_at<L>(a.values, k), lanes_at<L>(b.values, k)));
    }
    return {b.next, r};
}

template <class Op, class L, int N, int Place>
[[gnu::noinline]] walked walk_two(const tree_node *cell, double *r) {
    return two_into<Op, L, N>(
        cell, r, [r](int k, typename L::values v) { put_lanes<L>(r, k, v); },
        laid_out.of_x_x[Place]);
}

// A function's node at the cell. Each function's walk is a call of its own, which the dispatch
// enters by a jump, so that only the walk saves the registers it uses.
template <class L, int N>
walked walk_node(const tree_node *cell, double *r) {
    const primitive_code code = cell->entry->code;
    if (code == symreg_mul) return walk_two<mul_op, L, N, 2>(cell + 1, r);
    if (code == symreg_add) return walk_two<add_op, L, N, 0>(cell + 1, r);
    if (code == symreg_sub) return walk_two<sub_op, L, N, 1>(cell + 1, r);
    if (code == symreg_div) return walk_two<div_op, L, N, 3>(cell + 1, r);
    if (code == symreg_sin) return walk_one<sin_fn, L, N>(cell + 1, r, 0);
    if (code == symreg_cos) return walk_one<cos_fn, L, N>(cell + 1, r, 1);
    if (code == symreg_exp) return walk_one<exp_fn, L, N>(cell + 1, r, 2);
    if (code == symreg_rlog) return walk_one<rlog_fn, L, N>(cell + 1, r, 3);
    return {nullptr, nullptr};
}

// The fitness as the cases' values come, a row of lanes at a time: each case's error
// |value - y| capped (a value that is not a number gets the cap), a hit when within the
// tolerance, the errors added one case after the other in the order of the cases, as the
// interpreter's fitness adds them.
template <class L>
struct case_scoring {
    typename L::values cap;
    typename L::values tolerance;
    typename L::mask hits;  // each lane's hits, negated (a true comparison is -1)
    double sum;
};

template <class L, int N>
[[gnu::always_inline]] inline void score_lanes(case_scoring<L> *s, int k, typename L::values v) {
    using mask = typename L::mask;
    const mask magnitude = mask{} + 0x7fffffffffffffffLL;
    const typename L::values miss = reinterpret_cast<typename L::values>(
        reinterpret_cast<mask>(v - lanes_at<L>(laid_out.y, k)) & magnitude);
    // miss <= cap ? miss : cap, as the lesser of the two (the same where they are equal), one
    // instruction that gives the cap where miss is not a number.
    const typename L::values capped = miss < s->cap ? miss : s->cap;
    const int cases = count_of<N>() - L::width * k;
    if (cases >= L::width) {
        s->hits += capped <= s->tolerance;
        for (int i = 0; i < L::width; ++i) s->sum += capped[i];
    } else {
        for (int i = 0; i < cases; ++i) {
            s->hits[i] += capped[i] <= s->tolerance[i] ? -1 : 0;
            s->sum += capped[i];
        }
    }
}

// The tree's fitness, its root's rows scored as they are made.
template <class L, int N>
bool score_tree(const tree_node *cells, double *r, case_scoring<L> *s) {
    const auto score = [s](int k, typename L::values v) { score_lanes<L, N>(s, k, v); };
    const primitive_code code = cells->entry->code;
    walked w = {nullptr, nullptr};
    if (code == symreg_add)
        w = two_into<add_op, L, N>(cells + 1, r, score, nullptr);
    else if (code == symreg_sub)
        w = two_into<sub_op, L, N>(cells + 1, r, score, nullptr);
    else if (code == symreg_mul)
        w = two_into<mul_op, L, N>(cells + 1, r, score, nullptr);
    else if (code == symreg_div)
        w = two_into<div_op, L, N>(cells + 1, r, score, nullptr);
    else {
        w = operand<L, N>(cells, r);
        if (w.next != nullptr && w.values != nullptr) {
            for (int k = 0; k < rows_of<L, N>(); ++k) score(k, lanes_at<L>(w.values, k));
            return true;
        }
    }
    if (w.next == nullptr) return false;
    if (w.values == nullptr) {  // the one value of every case, scored as each case's
        const typename L::values v = every_lane<L>(r[0]);
        for (int k = 0; k < rows_of<L, N>(); ++k) score(k, v);
    }
    return true;
}

template <class L>
bool score_in_lanes(const individual *ind, double cap, double tolerance, int *hits,
                    double *error_sum) {
    double *const r = walk_block(ind);
    if (r == nullptr) return false;
    case_scoring<L> s = {.cap = every_lane<L>(cap), .tolerance = every_lane<L>(tolerance),
                         .hits = {}, .sum = 0.0};
    const tree_node *const cells = ind->trees[0].cells;
    const bool scored = laid_out.count == BUILT_IN_COUNT
                            ? score_tree<L, BUILT_IN_COUNT>(cells, r, &s)
                            : score_tree<L, 0>(cells, r, &s);
    if (!scored) return false;
    long long negated = 0;
    for (int i = 0; i < L::width; ++i) negated += s.hits[i];
    *hits = static_cast<int>(-negated);
    *error_sum = s.sum;
    return true;
}

template <class L>
const double *values_in_lanes(const individual *ind) {
    double *const r = walk_block(ind);
    if (r == nullptr) return nullptr;
    const tree_node *const cells = ind->trees[0].cells;
    const walked s = laid_out.count == BUILT_IN_COUNT ? operand<L, BUILT_IN_COUNT>(cells, r)
                                                      : operand<L, 0>(cells, r);
    if (s.next == nullptr) return nullptr;
    if (s.values != nullptr) return s.values;
    const double value = r[0];
    for (int i = 0; i < laid_out.count; ++i) r[i] = value;
    return r;
}

}  // namespace
