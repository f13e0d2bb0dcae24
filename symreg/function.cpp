// The primitives of symbolic regression: arithmetic with a protected division, the optional
// sin, cos, exp and protected logarithm, the input and an ephemeral constant in [-1, 1].
//
// Every primitive is total: a division by zero gives 1 and the logarithm of 0 gives 0, as in
// Koza's protected forms; exp may overflow to infinity, which fitness counts as a capped error.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "symreg.h"

thread_local double current_x = 0.0;

static value_type f_add(int, argument_slot *a) { return a[0].value + a[1].value; }
static value_type f_sub(int, argument_slot *a) { return a[0].value - a[1].value; }
static value_type f_mul(int, argument_slot *a) { return a[0].value * a[1].value; }
static value_type f_div(int, argument_slot *a) {
    return a[1].value == 0.0 ? 1.0 : a[0].value / a[1].value;
}
static value_type f_sin(int, argument_slot *a) { return std::sin(a[0].value); }
static value_type f_cos(int, argument_slot *a) { return std::cos(a[0].value); }
static value_type f_exp(int, argument_slot *a) { return std::exp(a[0].value); }
static value_type f_rlog(int, argument_slot *a) {
    return a[0].value == 0.0 ? 0.0 : std::log(std::fabs(a[0].value));
}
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
