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
#include <cstdlib>
#include <vector>

#include "symreg.h"

thread_local double current_x = 0.0;

// The primitives' arithmetic on one value or two, shared by the interpreter and the case walk
// so that both compute every case alike.
static double add_of(double a, double b) { return a + b; }
static double sub_of(double a, double b) { return a - b; }
static double mul_of(double a, double b) { return a * b; }
static double div_of(double a, double b) { return b == 0.0 ? 1.0 : a / b; }
static double sin_of(double a) { return std::sin(a); }
static double cos_of(double a) { return std::cos(a); }
static double exp_of(double a) { return std::exp(a); }
static double rlog_of(double a) { return a == 0.0 ? 0.0 : std::log(std::fabs(a)); }

static value_type f_add(int, argument_slot *a) { return add_of(a[0].value, a[1].value); }
static value_type f_sub(int, argument_slot *a) { return sub_of(a[0].value, a[1].value); }
static value_type f_mul(int, argument_slot *a) { return mul_of(a[0].value, a[1].value); }
static value_type f_div(int, argument_slot *a) { return div_of(a[0].value, a[1].value); }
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
// per case side by side, instead of once per case through the interpreter; each case gets the
// very operations its primitive would apply, one at a time. A tree holding a row the walk does
// not know (a stand-in in front of a primitive) is left to the interpreter. The values of each
// thread lie outside counted memory.
// ---------------------------------------------------------------------------------------------

namespace {
struct case_walk {
    int count;
    double *top;  // the next free row of values
};

// A node's values and the cell after its subtree, returned together in registers; values null:
// a row not known here.
struct case_step {
    const double *values;
    const tree_node *next;
};
}  // namespace

static thread_local std::vector<double> walk_values;
static thread_local std::vector<double> walk_x;  // the cases' inputs, in order
static thread_local const fitness_case *walk_cases_of = nullptr;

static case_step walk_node(case_walk *w, const tree_node *cell);

template <class F>
static case_step walk_one(case_walk *w, const tree_node *cursor, F f) {
    double *const r = w->top;
    const case_step a = walk_node(w, cursor);
    if (a.values == nullptr) return a;
    const int count = w->count;
    for (int i = 0; i < count; ++i) r[i] = f(a.values[i]);
    w->top = r + count;
    return {r, a.next};
}

template <class F>
static case_step walk_two(case_walk *w, const tree_node *cursor, F f) {
    double *const r = w->top;
    const case_step a = walk_node(w, cursor);
    if (a.values == nullptr) return a;
    const case_step b = walk_node(w, a.next);
    if (b.values == nullptr) return b;
    const int count = w->count;
    for (int i = 0; i < count; ++i) r[i] = f(a.values[i], b.values[i]);
    w->top = r + count;
    return {r, b.next};
}

static case_step walk_node(case_walk *w, const tree_node *cell) {
    const function_entry *row = cell->entry;
    const tree_node *const next = cell + 1;
    switch (row->kind) {
    case KIND_TERMINAL:
        return {row->code == f_x ? walk_x.data() : nullptr, next};
    case KIND_CONSTANT: {
        if (row->ephem_gen != const_gen) return {nullptr, next};
        double *const r = w->top;
        const double value = next->constant->value;
        for (int i = 0; i < w->count; ++i) r[i] = value;
        w->top = r + w->count;
        return {r, next + 1};
    }
    case KIND_FUNCTION:
        if (row->arity == 2) {
            if (row->code == f_add) return walk_two(w, next, add_of);
            if (row->code == f_sub) return walk_two(w, next, sub_of);
            if (row->code == f_mul) return walk_two(w, next, mul_of);
            if (row->code == f_div) return walk_two(w, next, div_of);
        } else if (row->arity == 1) {
            if (row->code == f_sin) return walk_one(w, next, sin_of);
            if (row->code == f_cos) return walk_one(w, next, cos_of);
            if (row->code == f_exp) return walk_one(w, next, exp_of);
            if (row->code == f_rlog) return walk_one(w, next, rlog_of);
        }
        return {nullptr, next};
    default:
        return {nullptr, next};
    }
}

const double *values_of_cases(const individual *ind) {
    if (walk_cases_of != cases || walk_x.size() != static_cast<size_t>(case_count)) {
        walk_x.resize(static_cast<size_t>(case_count));
        for (int i = 0; i < case_count; ++i) walk_x[static_cast<size_t>(i)] = cases[i].x;
        walk_cases_of = cases;
    }
    // Every node leaves at most one row in use.
    const size_t values = (static_cast<size_t>(ind->trees[0].node_count) + 1) *
                          static_cast<size_t>(case_count);
    if (walk_values.size() < values) walk_values.resize(values);
    case_walk w = {.count = case_count, .top = walk_values.data()};
    return walk_node(&w, ind->trees[0].cells).values;
}
