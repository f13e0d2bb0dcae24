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

// Rows hold one value per case and one more after an odd count, so that the cases go in pairs.
struct case_walk {
    int count;
    int pairs;
    const double *x;
    const tree_node *cursor;   // the next cell; null once a row not known here was met
};

// A node's values: a row, or, for a subtree without x, the one value of every case (values
// null). Both come back in registers.
struct case_value {
    const double *values;
    double value;
};

// The rows laid out with the cases: x, and sin, cos, exp and rlog of x (those in the set).
struct case_rows {
    std::vector<double> x;
    std::vector<double> of_x[4];
};
}  // namespace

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
    const size_t width = 2 * static_cast<size_t>((case_count + 1) / 2);
    laid_out.x.assign(width, 0.0);
    for (int i = 0; i < case_count; ++i)
        laid_out.x[static_cast<size_t>(i)] = cases[i].x;
    for (int f = 0; f < 4; ++f) {
        std::vector<double> &row = laid_out.of_x[f];
        row.clear();
        if (!switched_on(of_x_names[f]))
            continue;
        row.assign(width, 0.0);
        for (int i = 0; i < case_count; ++i)
            row[static_cast<size_t>(i)] = of_x_functions[f](cases[i].x);
    }
}

void release_case_rows() {
    std::vector<double>().swap(laid_out.x);
    for (std::vector<double> &row : laid_out.of_x)
        std::vector<double>().swap(row);
}

static case_pair pair_at(const double *row, int k) {
    case_pair v;
    std::memcpy(&v, row + 2 * k, sizeof v);
    return v;
}

static void put_pair(double *row, int k, case_pair v) { std::memcpy(row + 2 * k, &v, sizeof v); }

// Each node that makes a row makes it at r, the first free row, passed down rather than kept in
// the walk so that it stays in a register; the rows past it are free for its arguments.
static case_value walk_node(case_walk *w, double *r);

// An argument: x and a constant are answered in the caller, without a call of their own.
[[gnu::always_inline]] static inline case_value operand(case_walk *w, double *r) {
    const tree_node *const cell = w->cursor;
    const function_entry *row = cell->entry;
    if (row->kind == KIND_TERMINAL && row->code == f_x) {
        w->cursor = cell + 1;
        return {w->x, 0.0};
    }
    if (row->kind == KIND_CONSTANT && row->ephem_gen == const_gen) {
        w->cursor = cell + 2;
        return {nullptr, cell[1].constant->value};
    }
    return walk_node(w, r);
}

// A function of one argument, case by case; of x, the row laid out for it.
template <class F>
static case_value walk_one(case_walk *w, double *r, int of_x) {
    const F f;
    const tree_node *const cell = w->cursor;
    const function_entry *arg = cell->entry;
    if (arg->kind == KIND_TERMINAL && arg->code == f_x && !laid_out.of_x[of_x].empty()) {
        w->cursor = cell + 1;
        return {laid_out.of_x[of_x].data(), 0.0};
    }
    const case_value a = operand(w, r);
    if (w->cursor == nullptr) return a;
    if (a.values == nullptr) return {nullptr, f(a.value)};
    const int count = w->count;
    for (int i = 0; i < count; ++i) r[i] = f(a.values[i]);
    if (count % 2 != 0) r[count] = 0.0;
    return {r, 0.0};
}

// A function of two arguments, a pair of cases at a time: the first argument's row (if it makes
// one) at r, the second's after it; r may hold either (each pair reads its own values first).
template <class Op>
static case_value walk_two(case_walk *w, double *r) {
    const Op op;
    const int pairs = w->pairs;
    const case_value a = operand(w, r);
    if (w->cursor == nullptr) return a;
    const case_value b = operand(w, a.values == r ? r + 2 * pairs : r);
    if (w->cursor == nullptr) return b;
    if (a.values == nullptr) {
        if (b.values == nullptr) return {nullptr, op(a.value, b.value)};
        const case_pair p = {a.value, a.value};
#pragma GCC unroll 10
        for (int k = 0; k < pairs; ++k) put_pair(r, k, op(p, pair_at(b.values, k)));
    } else if (b.values == nullptr) {
        const case_pair q = {b.value, b.value};
#pragma GCC unroll 10
        for (int k = 0; k < pairs; ++k) put_pair(r, k, op(pair_at(a.values, k), q));
    } else {
#pragma GCC unroll 10
        for (int k = 0; k < pairs; ++k)
            put_pair(r, k, op(pair_at(a.values, k), pair_at(b.values, k)));
    }
    return {r, 0.0};
}

// A function's node at the cursor, the cursor moved past its subtree.
static case_value walk_node(case_walk *w, double *r) {
    const function_entry *row = w->cursor->entry;
    if (row->kind == KIND_FUNCTION) {
        ++w->cursor;
        if (row->arity == 2) {
            if (row->code == f_add) return walk_two<add_op>(w, r);
            if (row->code == f_sub) return walk_two<sub_op>(w, r);
            if (row->code == f_mul) return walk_two<mul_op>(w, r);
            if (row->code == f_div) return walk_two<div_op>(w, r);
        } else if (row->arity == 1) {
            if (row->code == f_sin) return walk_one<sin_fn>(w, r, 0);
            if (row->code == f_cos) return walk_one<cos_fn>(w, r, 1);
            if (row->code == f_exp) return walk_one<exp_fn>(w, r, 2);
            if (row->code == f_rlog) return walk_one<rlog_fn>(w, r, 3);
        }
    }
    w->cursor = nullptr;
    return {nullptr, 0.0};
}

const double *values_of_cases(const individual *ind) {
    const int pairs = (case_count + 1) / 2;
    if (laid_out.x.size() != 2 * static_cast<size_t>(pairs))
        return nullptr;  // the cases' rows were not laid out: the interpreter's
    // Every node leaves at most one row in use.
    const size_t values =
        (static_cast<size_t>(ind->trees[0].node_count) + 1) * 2 * static_cast<size_t>(pairs);
    if (walk_values.size() < values) walk_values.resize(values);
    case_walk w = {.count = case_count,
                   .pairs = pairs,
                   .x = laid_out.x.data(),
                   .cursor = ind->trees[0].cells};
    double *const r = walk_values.data();
    const case_value s = operand(&w, r);
    if (w.cursor == nullptr) return nullptr;
    if (s.values != nullptr) return s.values;
    for (int i = 0; i < case_count; ++i) r[i] = s.value;
    return r;
}
