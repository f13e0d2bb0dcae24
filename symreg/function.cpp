// The primitives of symbolic regression: arithmetic with a protected division, the optional
// sin, cos, exp and protected logarithm, the input and an ephemeral constant in [-1, 1].
//
// Every primitive is total: a division by zero gives 1 and the logarithm of 0 gives 0, as in
// Koza's protected forms; exp may overflow to infinity, which fitness counts as a capped error.
//
// A run evaluates each node once for all the cases (the case walk below), with the primitives'
// own arithmetic case by case; the interpreter gives the same values and serves trees the walk
// does not know.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "symreg.h"

thread_local double current_x = 0.0;

// The primitives' arithmetic, shared by the interpreter and the case walk so that both compute
// every case alike: on one case, or on two cases side by side (the walk's rows), the very same
// operation on each.
using case_pair = double __attribute__((vector_size(16)));

namespace {
struct add_op {
    template <class T> T operator()(T a, T b) const { return a + b; }
};
struct sub_op {
    template <class T> T operator()(T a, T b) const { return a - b; }
};
struct mul_op {
    template <class T> T operator()(T a, T b) const { return a * b; }
};
// A quotient by zero is 1. On a pair both lanes are divided and the zeros' quotients dropped.
struct div_op {
    double operator()(double a, double b) const { return b == 0.0 ? 1.0 : a / b; }
    case_pair operator()(case_pair a, case_pair b) const {
        const case_pair zero = {0.0, 0.0};
        const case_pair one = {1.0, 1.0};
        return b == zero ? one : a / b;
    }
};
}  // namespace

static double sin_of(double a) { return std::sin(a); }
static double cos_of(double a) { return std::cos(a); }
static double exp_of(double a) { return std::exp(a); }
static double rlog_of(double a) { return a == 0.0 ? 0.0 : std::log(std::fabs(a)); }

static value_type f_add(int, argument_slot *a) { return add_op{}(a[0].value, a[1].value); }
static value_type f_sub(int, argument_slot *a) { return sub_op{}(a[0].value, a[1].value); }
static value_type f_mul(int, argument_slot *a) { return mul_op{}(a[0].value, a[1].value); }
static value_type f_div(int, argument_slot *a) { return div_op{}(a[0].value, a[1].value); }
static value_type f_sin(int, argument_slot *a) { return sin_of(a[0].value); }
static value_type f_cos(int, argument_slot *a) { return cos_of(a[0].value); }
static value_type f_exp(int, argument_slot *a) { return exp_of(a[0].value); }
static value_type f_rlog(int, argument_slot *a) { return rlog_of(a[0].value); }
static value_type f_x(int, argument_slot *) { return current_x; }

// Drawn once, when the terminal is placed in a tree: one random_double, giving [-1, 1).
static void const_gen(value_type *value) { *value = 2.0 * random_double(&globrand) - 1.0; }

// A constant of a tree file, in the form the reports print (any finite number in C's notation:
// "0.7497", "-1", "2.5e-3"); 0 when the whole text is one, else 1.
int const_read(const function_entry *, const char *text, value_type *value) {
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        return 1;
    *value = v;
    return 0;
}

// clang-format off
const symreg_row symreg_function_table[SYMREG_FUNCTION_ROWS] = {
    {{.code = f_add,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 2, .name = "+",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = f_sub,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 2, .name = "-",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = f_mul,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 2, .name = "*",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = f_div,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 2, .name = "%",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = f_sin,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 1, .name = "sin",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = f_cos,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 1, .name = "cos",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = f_exp,   .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 1, .name = "exp",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = f_rlog,  .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 1, .name = "rlog",  .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = f_x,     .ephem_gen = nullptr,   .ephem_str = nullptr,    .arity = 0, .name = "x",     .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = nullptr, .ephem_gen = const_gen, .ephem_str = value_text, .arity = 0, .name = "const", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Every case at once
//
// A tree is a function of x alone, so a run evaluates each node once for all the cases, a value
// per case side by side, two cases at a time, instead of once per case through the interpreter;
// each case gets the very operations its primitive would apply. A subtree without x has the same
// value on every case and is computed once, by the same operations. x and each optional function
// of x are laid out when the cases are read, each by the call the primitive makes. A tree holding
// a row the walk does not know (a stand-in in front of a primitive) is left to the interpreter.
// The values of each thread lie outside counted memory.
// ---------------------------------------------------------------------------------------------

namespace {
struct sin_fn {
    double operator()(double a) const { return sin_of(a); }
};
struct cos_fn {
    double operator()(double a) const { return cos_of(a); }
};
struct exp_fn {
    double operator()(double a) const { return exp_of(a); }
};
struct rlog_fn {
    double operator()(double a) const { return rlog_of(a); }
};

// A node's walk: the cell after its subtree (null once a row not known here was met) and its
// values, a row, or null for a subtree without x, whose one value then lies at the node's first
// free row. Both come back in registers, so that the cursor never waits on a store.
struct walked {
    const tree_node *next;
    const double *values;
};

// The rows laid out with the cases: x, sin, cos, exp and rlog of x (those in the set), and x
// with itself by each arithmetic function (the bottom of many trees, a quarter of the quartic).
// Rows hold one value per case and one more after an odd count, so that the cases go in pairs.
struct case_rows {
    int count;
    int pairs;
    std::vector<double> x;
    std::vector<double> y;  // the targets, for the fitness
    std::vector<double> of_x[4];
    std::vector<double> of_x_x[4];  // +, -, *, %
};
}  // namespace

// The built-in problem's count of cases, for which the walk is made with its loops unrolled.
constexpr int BUILT_IN_COUNT = 20;

// The functions of x laid out with the cases, in the order of their rows in of_x.
static double (*const of_x_functions[4])(double) = {sin_of, cos_of, exp_of, rlog_of};
static const char *const of_x_names[4] = {"sin", "cos", "exp", "rlog"};

static case_rows laid_out;  // written before the evaluations, read by every thread
static thread_local std::vector<double> walk_values;

// Whether app_build_function_sets put the optional function in the set (it has read the switch).
static bool switched_on(const char *function) {
    char name[80];
    std::snprintf(name, sizeof name, "app.use_%s", function);
    const char *value = get_parameter(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void lay_out_case_rows() {
    laid_out.count = case_count;
    laid_out.pairs = (case_count + 1) / 2;
    const size_t width = 2 * static_cast<size_t>(laid_out.pairs);
    laid_out.x.assign(width, 0.0);
    laid_out.y.assign(width, 0.0);
    for (int i = 0; i < case_count; ++i) {
        laid_out.x[static_cast<size_t>(i)] = cases[i].x;
        laid_out.y[static_cast<size_t>(i)] = cases[i].y;
    }
    for (int f = 0; f < 4; ++f) {
        std::vector<double> &row = laid_out.of_x[f];
        row.clear();
        if (!switched_on(of_x_names[f]))
            continue;
        row.assign(width, 0.0);
        for (int i = 0; i < case_count; ++i)
            row[static_cast<size_t>(i)] = of_x_functions[f](cases[i].x);
    }
    for (std::vector<double> &row : laid_out.of_x_x)
        row.assign(width, 0.0);
    for (int i = 0; i < case_count; ++i) {
        const double x = cases[i].x;
        laid_out.of_x_x[0][static_cast<size_t>(i)] = add_op{}(x, x);
        laid_out.of_x_x[1][static_cast<size_t>(i)] = sub_op{}(x, x);
        laid_out.of_x_x[2][static_cast<size_t>(i)] = mul_op{}(x, x);
        laid_out.of_x_x[3][static_cast<size_t>(i)] = div_op{}(x, x);
    }
}

void release_case_rows() {
    std::vector<double>().swap(laid_out.x);
    std::vector<double>().swap(laid_out.y);
    for (std::vector<double> &row : laid_out.of_x)
        std::vector<double>().swap(row);
    for (std::vector<double> &row : laid_out.of_x_x)
        std::vector<double>().swap(row);
}

// Every row starts on 16 bytes (each is a vector's block, or the walk's block at a multiple of
// its width in pairs), so that a pair is read straight into the operation.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);

static case_pair pair_at(const double *row, int k) {
    case_pair v;
    std::memcpy(&v, static_cast<const double *>(__builtin_assume_aligned(row, 16)) + 2 * k,
                sizeof v);
    return v;
}

static void put_pair(double *row, int k, case_pair v) {
    std::memcpy(static_cast<double *>(__builtin_assume_aligned(row, 16)) + 2 * k, &v, sizeof v);
}

// Each node that makes a row makes it at r, the first free row, passed down with the cell so
// that both stay in registers; the rows past it are free for its arguments. N is the count of
// cases when the walk is made for one (the built-in problem's twenty: its loops run straight
// through without a count), else 0 and the count is the laid-out one.
template <int N>
static walked walk_node(const tree_node *cell, double *r);

template <int N> static int count_of() { return N != 0 ? N : laid_out.count; }
template <int N> static int pairs_of() { return N != 0 ? (N + 1) / 2 : laid_out.pairs; }

// A row is known by its code (or the constant by its generator) alone: only the rows of this
// file's table carry these functions, each with its own kind and arity.
static bool is_x(const function_entry *row) { return row->code == f_x; }

// An argument: x and a constant are answered in the caller, without a call of their own.
template <int N>
[[gnu::always_inline]] static inline walked operand(const tree_node *cell, double *r) {
    const function_entry *row = cell->entry;
    if (is_x(row))
        return {cell + 1, laid_out.x.data()};
    if (row->ephem_gen == const_gen) {
        r[0] = cell[1].constant->value;
        return {cell + 2, nullptr};
    }
    return walk_node<N>(cell, r);
}

// A function of one argument, case by case; of x, the row laid out for it.
template <class F, int N>
[[gnu::noinline]] static walked walk_one(const tree_node *cell, double *r, int of_x) {
    const F f;
    const function_entry *arg = cell->entry;
    if (is_x(arg) && !laid_out.of_x[of_x].empty())
        return {cell + 1, laid_out.of_x[of_x].data()};
    const walked a = operand<N>(cell, r);
    if (a.next == nullptr) return a;
    if (a.values == nullptr) {
        r[0] = f(r[0]);
        return a;
    }
    const int count = count_of<N>();
    for (int i = 0; i < count; ++i) r[i] = f(a.values[i]);
    if (count % 2 != 0) r[count] = 0.0;
    return {a.next, r};
}

// A function of two arguments, a pair of cases at a time, each pair handed to put (which writes
// it at r, or scores it): the first argument's row or value (if it makes one) at r, the second's
// after it; r may hold either (each pair reads its own values first, a value is read before the
// loop). Of x and x, the row laid out for the function if one is given.
template <class Op, int N, class Put>
[[gnu::always_inline]] static inline walked two_into(const tree_node *cell, double *r, Put put,
                                                     const double *of_x_x) {
    const Op op;
    const int pairs = pairs_of<N>();
    const walked a = operand<N>(cell, r);
    if (a.next == nullptr) return a;
    if (of_x_x != nullptr && a.values == laid_out.x.data() && is_x(a.next->entry))
        return {a.next + 1, of_x_x};
    double *const after = a.values == r || a.values == nullptr ? r + 2 * pairs : r;
    const walked b = operand<N>(a.next, after);
    if (b.next == nullptr) return b;
    if (a.values == nullptr) {
        if (b.values == nullptr) {
            r[0] = op(r[0], after[0]);
            return b;
        }
        const case_pair p = {r[0], r[0]};
#pragma GCC unroll 10
        for (int k = 0; k < pairs; ++k) put(k, op(p, pair_at(b.values, k)));
    } else if (b.values == nullptr) {
        const case_pair q = {after[0], after[0]};
#pragma GCC unroll 10
        for (int k = 0; k < pairs; ++k) put(k, op(pair_at(a.values, k), q));
    } else {
#pragma GCC unroll 10
        for (int k = 0; k < pairs; ++k) put(k, op(pair_at(a.values, k), pair_at(b.values, k)));
    }
    return {b.next, r};
}

template <class Op, int N, int Place>
[[gnu::noinline]] static walked walk_two(const tree_node *cell, double *r) {
    return two_into<Op, N>(cell, r, [r](int k, case_pair v) { put_pair(r, k, v); },
                           laid_out.of_x_x[Place].data());
}

// A function's node at the cell. Each function's walk is a call of its own, which the dispatch
// enters by a jump, so that only the walk saves the registers it uses.
template <int N>
static walked walk_node(const tree_node *cell, double *r) {
    const primitive_code code = cell->entry->code;
    if (code == f_mul) return walk_two<mul_op, N, 2>(cell + 1, r);
    if (code == f_add) return walk_two<add_op, N, 0>(cell + 1, r);
    if (code == f_sub) return walk_two<sub_op, N, 1>(cell + 1, r);
    if (code == f_div) return walk_two<div_op, N, 3>(cell + 1, r);
    if (code == f_sin) return walk_one<sin_fn, N>(cell + 1, r, 0);
    if (code == f_cos) return walk_one<cos_fn, N>(cell + 1, r, 1);
    if (code == f_exp) return walk_one<exp_fn, N>(cell + 1, r, 2);
    if (code == f_rlog) return walk_one<rlog_fn, N>(cell + 1, r, 3);
    return {nullptr, nullptr};
}

// The walk's block for the tree, its first row; null when the cases' rows were not laid out.
static double *walk_block(const individual *ind) {
    if (laid_out.x.size() != 2 * static_cast<size_t>((case_count + 1) / 2))
        return nullptr;  // the interpreter's
    // Every node leaves at most one row in use.
    const size_t values = (static_cast<size_t>(ind->trees[0].node_count) + 1) * laid_out.x.size();
    if (walk_values.size() < values) walk_values.resize(values);
    return walk_values.data();
}

using case_mask = long long __attribute__((vector_size(16)));

// The fitness as the cases' values come, a pair at a time: each case's error |value - y| capped
// (a value that is not a number gets the cap), a hit when within the tolerance, the errors added
// one case after the other in the order of the cases, as the interpreter's fitness adds them.
struct case_scoring {
    case_pair cap;
    case_pair tolerance;
    case_mask hits;  // each lane's hits, negated (a true comparison is -1)
    double sum;
};

[[gnu::always_inline]] static inline void score_pair(case_scoring *s, int k, case_pair v,
                                                     int count) {
    const case_mask magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    const case_pair miss = reinterpret_cast<case_pair>(
        reinterpret_cast<case_mask>(v - pair_at(laid_out.y.data(), k)) & magnitude);
    // miss <= cap ? miss : cap, as the lesser of the two (the same where they are equal), one
    // instruction that gives the cap where miss is not a number.
    const case_pair capped = miss < s->cap ? miss : s->cap;
    if (2 * k + 1 < count) {
        s->hits += capped <= s->tolerance;
        s->sum += capped[0];
        s->sum += capped[1];
    } else {
        s->hits[0] += capped[0] <= s->tolerance[0] ? -1 : 0;
        s->sum += capped[0];
    }
}

// The tree's fitness, its root's pairs scored as they are made.
template <int N>
static bool score_tree(const tree_node *cells, double *r, case_scoring *s) {
    const int count = count_of<N>();
    const auto score = [s, count](int k, case_pair v) { score_pair(s, k, v, count); };
    const primitive_code code = cells->entry->code;
    walked w = {nullptr, nullptr};
    if (code == f_add)
        w = two_into<add_op, N>(cells + 1, r, score, nullptr);
    else if (code == f_sub)
        w = two_into<sub_op, N>(cells + 1, r, score, nullptr);
    else if (code == f_mul)
        w = two_into<mul_op, N>(cells + 1, r, score, nullptr);
    else if (code == f_div)
        w = two_into<div_op, N>(cells + 1, r, score, nullptr);
    else {
        w = operand<N>(cells, r);
        if (w.next != nullptr && w.values != nullptr) {
            for (int k = 0; k < pairs_of<N>(); ++k) score(k, pair_at(w.values, k));
            return true;
        }
    }
    if (w.next == nullptr) return false;
    if (w.values == nullptr) {  // the one value of every case, scored as each case's
        const case_pair v = {r[0], r[0]};
        for (int k = 0; k < pairs_of<N>(); ++k) score(k, v);
    }
    return true;
}

bool score_of_cases(const individual *ind, double cap, double tolerance, int *hits,
                    double *error_sum) {
    double *const r = walk_block(ind);
    if (r == nullptr) return false;
    case_scoring s = {.cap = {cap, cap}, .tolerance = {tolerance, tolerance}, .hits = {0, 0},
                      .sum = 0.0};
    const tree_node *const cells = ind->trees[0].cells;
    const bool scored = case_count == BUILT_IN_COUNT ? score_tree<BUILT_IN_COUNT>(cells, r, &s)
                                                     : score_tree<0>(cells, r, &s);
    if (!scored) return false;
    *hits = static_cast<int>(-(s.hits[0] + s.hits[1]));
    *error_sum = s.sum;
    return true;
}

const double *values_of_cases(const individual *ind) {
    double *const r = walk_block(ind);
    if (r == nullptr) return nullptr;
    const tree_node *const cells = ind->trees[0].cells;
    const walked s = case_count == BUILT_IN_COUNT ? operand<BUILT_IN_COUNT>(cells, r)
                                                  : operand<0>(cells, r);
    if (s.next == nullptr) return nullptr;
    if (s.values != nullptr) return s.values;
    const double value = r[0];
    for (int i = 0; i < case_count; ++i) r[i] = value;
    return r;
}
