// The primitives of symbolic regression: arithmetic with a protected division, the optional
// sin, cos, exp and protected logarithm, the input and an ephemeral constant in [-1, 1].
//
// Every primitive is total: a division by zero gives 1 and the logarithm of 0 gives 0, as in
// Koza's protected forms; exp may overflow to infinity, which fitness counts as a capped error.
//
// A run evaluates each node once for all the cases (the case walk of walk.h), with the
// primitives' own arithmetic case by case; the interpreter gives the same values and serves trees
// the walk does not know.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "walk.h"

thread_local double current_x = 0.0;

double symreg_sin_of(double a) { return std::sin(a); }
double symreg_cos_of(double a) { return std::cos(a); }
double symreg_exp_of(double a) { return std::exp(a); }
double symreg_rlog_of(double a) { return a == 0.0 ? 0.0 : std::log(std::fabs(a)); }

value_type symreg_add(int, argument_slot *a) { return add_op{}(a[0].value, a[1].value); }
value_type symreg_sub(int, argument_slot *a) { return sub_op{}(a[0].value, a[1].value); }
value_type symreg_mul(int, argument_slot *a) { return mul_op{}(a[0].value, a[1].value); }
value_type symreg_div(int, argument_slot *a) { return div_op{}(a[0].value, a[1].value); }
value_type symreg_sin(int, argument_slot *a) { return symreg_sin_of(a[0].value); }
value_type symreg_cos(int, argument_slot *a) { return symreg_cos_of(a[0].value); }
value_type symreg_exp(int, argument_slot *a) { return symreg_exp_of(a[0].value); }
value_type symreg_rlog(int, argument_slot *a) { return symreg_rlog_of(a[0].value); }
value_type symreg_x(int, argument_slot *) { return current_x; }

// Drawn once, when the terminal is placed in a tree: one random_double, giving [-1, 1).
void symreg_const_gen(value_type *value) { *value = 2.0 * random_double(&globrand) - 1.0; }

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
    {{.code = symreg_add,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 2, .name = "+",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = symreg_sub,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 2, .name = "-",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = symreg_mul,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 2, .name = "*",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = symreg_div,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 2, .name = "%",     .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = symreg_sin,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 1, .name = "sin",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = symreg_cos,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 1, .name = "cos",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = symreg_exp,  .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 1, .name = "exp",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = symreg_rlog, .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 1, .name = "rlog",  .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 1},
    {{.code = symreg_x,    .ephem_gen = nullptr,           .ephem_str = nullptr,    .arity = 0, .name = "x",     .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
    {{.code = nullptr,     .ephem_gen = symreg_const_gen,  .ephem_str = value_text, .arity = 0, .name = "const", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, 0},
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Every case at once (walk.h): the rows laid out with the cases, each thread's block for the
// walk, and the choice of the walk's width.
// ---------------------------------------------------------------------------------------------

case_rows laid_out = {};

namespace {
// The laid-out rows in the order x, y, of_x, of_x_x, each stride values.
constexpr int LAID_OUT_ROWS = 10;
}  // namespace

static std::vector<double> laid_out_values;  // written before the evaluations, read by all
static thread_local std::vector<double> walk_values;  // outside counted memory

// The functions of x laid out with the cases, in the order of their rows in of_x.
static double (*const of_x_functions[4])(double) = {symreg_sin_of, symreg_cos_of, symreg_exp_of,
                                                    symreg_rlog_of};
static const char *const of_x_names[4] = {"sin", "cos", "exp", "rlog"};

// Whether app_build_function_sets put the optional function in the set (it has read the switch).
static bool switched_on(const char *function) {
    char name[80];
    std::snprintf(name, sizeof name, "app.use_%s", function);
    const char *value = get_parameter(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The first 32-byte boundary in the values, which hold WIDEST_LANES more than the rows need.
static double *first_row(std::vector<double> &values) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(values.data());
    const uintptr_t skip = (32 - at % 32) % 32 / sizeof(double);
    return values.data() + skip;
}
static_assert(WIDEST_LANES * sizeof(double) == 32);

// The walk of the widest rows this processor runs, or the one a test chose.
static const case_walk *walk_in_use = nullptr;

static const case_walk *widest_walk() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &walk_in_fours;
    return &walk_in_pairs;
}

int case_walk_lanes() {
    if (walk_in_use == nullptr) walk_in_use = widest_walk();
    return walk_in_use->lanes;
}

bool use_case_walk(int lanes) {
    const case_walk *const widest = widest_walk();
    for (const case_walk *walk : {&walk_in_pairs, &walk_in_fours}) {
        if (walk->lanes == lanes && lanes <= widest->lanes) {
            walk_in_use = walk;
            return true;
        }
    }
    return false;
}

void lay_out_case_rows() {
    if (walk_in_use == nullptr) walk_in_use = widest_walk();
    const int stride = (case_count + WIDEST_LANES - 1) / WIDEST_LANES * WIDEST_LANES;
    const size_t row = static_cast<size_t>(stride);
    laid_out_values.assign(LAID_OUT_ROWS * row + WIDEST_LANES, 0.0);
    double *const rows = first_row(laid_out_values);
    double *const x = rows;
    double *const y = rows + row;
    for (int i = 0; i < case_count; ++i) {
        x[i] = cases[i].x;
        y[i] = cases[i].y;
    }
    laid_out.count = case_count;
    laid_out.stride = stride;
    laid_out.x = x;
    laid_out.y = y;
    for (int f = 0; f < 4; ++f) {
        double *const of_x = rows + (2 + f) * row;
        laid_out.of_x[f] = nullptr;
        if (!switched_on(of_x_names[f]))
            continue;
        for (int i = 0; i < case_count; ++i) of_x[i] = of_x_functions[f](x[i]);
        laid_out.of_x[f] = of_x;
    }
    double *const of_x_x[4] = {rows + 6 * row, rows + 7 * row, rows + 8 * row, rows + 9 * row};
    for (int i = 0; i < case_count; ++i) {
        of_x_x[0][i] = add_op{}(x[i], x[i]);
        of_x_x[1][i] = sub_op{}(x[i], x[i]);
        of_x_x[2][i] = mul_op{}(x[i], x[i]);
        of_x_x[3][i] = div_op{}(x[i], x[i]);
    }
    for (int f = 0; f < 4; ++f) laid_out.of_x_x[f] = of_x_x[f];
}

void release_case_rows() {
    std::vector<double>().swap(laid_out_values);
    laid_out = {};
}

double *walk_block(const individual *ind) {
    if (laid_out.x == nullptr || laid_out.count != case_count)
        return nullptr;  // the interpreter's
    // Every node leaves at most one row in use.
    const size_t values = (static_cast<size_t>(ind->trees[0].node_count) + 1) *
                              static_cast<size_t>(laid_out.stride) +
                          WIDEST_LANES;
    if (walk_values.size() < values) walk_values.resize(values);
    return first_row(walk_values);
}

// The rows of the functions of one argument each thread has made, remembered by the function and
// the input row's bits: crossover copies subtrees, so later trees meet the same rows again and
// again (half the calls are found in SYMREG-1000, three in four repeat a row made earlier). A
// slot is taken only when the whole input row is the same bit for bit, and its values are the
// very ones the function gave, so a row found is the row the calls would make. The slots, as many
// as a power of two that fits the budget (512 for twenty cases), lie outside counted memory.
namespace {
constexpr size_t REMEMBERED_BYTES = 256 * 1024;
// Each slot: its tag (see row_tag, in a double's bits; 0 when empty), the input row, the output
// row.
struct remembered_rows {
    std::vector<double> slots;
    size_t slot_words = 0;
    int slots_log = -1;  // none when even one slot would be over the budget
    int count = 0;
    long found = 0;
};
}  // namespace
static thread_local remembered_rows remembered;

// A hash of the function and the bits of the row's values, with the function itself in bits 1
// and 2 (so that rows of two functions never share a tag) and bit 0 set (so that no tag is 0).
static uint64_t row_tag(int function, const double *in, int count) {
    uint64_t h = static_cast<uint64_t>(function + 1) * 0x9e3779b97f4a7c15u;
    for (int i = 0; i < count; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &in[i], sizeof bits);
        h += bits * (0xd6e8feb86659fd93u + 2 * static_cast<uint64_t>(i));
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93u;
    h ^= h >> 29;
    return (h & ~uint64_t{7}) | (static_cast<uint64_t>(function) << 1) | 1;
}

void one_argument_row(int function, const double *in, double *out, int count) {
    remembered_rows &m = remembered;
    const size_t bytes = static_cast<size_t>(count) * sizeof(double);
    double (*const f)(double) = of_x_functions[function];
    if (m.count != count) {
        m.slot_words = 1 + 2 * static_cast<size_t>(count);
        m.slots_log = -1;
        for (size_t slots = 1; slots * m.slot_words * sizeof(double) <= REMEMBERED_BYTES;
             slots *= 2)
            ++m.slots_log;
        m.slots.assign(m.slots_log < 0 ? 0 : (size_t{1} << m.slots_log) * m.slot_words, 0.0);
        m.count = count;
    }
    if (m.slots_log < 0) {
        for (int i = 0; i < count; ++i) out[i] = f(in[i]);
        return;
    }
    const uint64_t tag = row_tag(function, in, count);
    double *const slot =
        m.slots.data() + (m.slots_log == 0 ? 0 : tag >> (64 - m.slots_log)) * m.slot_words;
    // The slot lies out of cache after a breeding: all its lines are asked for at once.
    for (size_t w = 0; w < m.slot_words; w += 8) __builtin_prefetch(slot + w);
    double *const row = slot + 1;
    uint64_t kept;
    std::memcpy(&kept, slot, sizeof kept);
    if (kept == tag && std::memcmp(row, in, bytes) == 0) {
        std::memcpy(out, row + count, bytes);
        ++m.found;
        return;
    }
    // in may be out: the input is kept first, and the values made from the kept copy.
    std::memcpy(row, in, bytes);
    for (int i = 0; i < count; ++i) row[count + i] = f(row[i]);
    std::memcpy(out, row + count, bytes);
    std::memcpy(slot, &tag, sizeof tag);
}

long one_argument_rows_found() { return remembered.found; }

bool score_of_cases(const individual *ind, double cap, double tolerance, int *hits,
                    double *error_sum) {
    return walk_in_use->score(ind, cap, tolerance, hits, error_sum);
}

const double *values_of_cases(const individual *ind) { return walk_in_use->values(ind); }

// The walk two cases at a time, as every x86-64 processor runs it.
const case_walk walk_in_pairs = {2, score_in_lanes<lanes<2>>, values_in_lanes<lanes<2>>};
