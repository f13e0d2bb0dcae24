// An example application: integer symbolic regression with a subroutine tree.
//
// Each individual has two trees. Tree 0, "MAIN", computes y from x; it may call tree 1, "ADF",
// with two arguments through the eval function "adf". The target is y = x*x*x - 2*x + 3 on the
// integers app.low..app.high. It shows every kind of primitive the kernel knows: ordinary
// functions, a lazy function ("if"), a function of the second type (the boolean "lt"), normal
// terminals, an ephemeral random constant ("const"), argument terminals and an eval function.
// A run evaluates each node once for all the fitness cases (the case walk below); the
// interpreter, case by case, gives the same fitness and serves trees the walk does not know.
//
// Parameters read here, with their defaults:
//   app.low    -5   smallest x of the fitness cases
//   app.high    5   largest x, at least app.low
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app.h"
#include "regression.h"

// Value types: 0 integer, 1 boolean (0 or 1), both carried in a value_type.
constexpr int32_t T_INT = 0;
constexpr int32_t T_BOOL = 1;

// Results are held in [-LIMIT, LIMIT] so that no product of two values can overflow.
constexpr int64_t LIMIT = 1000000;

static int case_low = -5;
static int case_high = 5;
// The fitness case being evaluated, one per evaluating thread.
static thread_local value_type current_x;

static value_type clamp(int64_t v) {
    if (v > LIMIT) return static_cast<value_type>(LIMIT);
    if (v < -LIMIT) return static_cast<value_type>(-LIMIT);
    return static_cast<value_type>(v);
}

static int64_t target(int64_t x) { return x * x * x - 2 * x + 3; }

// ---------------------------------------------------------------------------------------------
// The primitives
// ---------------------------------------------------------------------------------------------

// Ordinary functions receive their evaluated arguments in the frame.
static value_type f_add(int, argument_slot *a) { return clamp(int64_t{a[0].value} + a[1].value); }
static value_type f_sub(int, argument_slot *a) { return clamp(int64_t{a[0].value} - a[1].value); }
static value_type f_mul(int, argument_slot *a) { return clamp(int64_t{a[0].value} * a[1].value); }
static value_type f_lt(int, argument_slot *a) { return a[0].value < a[1].value ? 1 : 0; }

// A lazy function receives its argument subtrees and runs only the branch it chooses.
static value_type f_if(int tree, argument_slot *a) {
    if (evaluate_tree(a[0].subtree, tree)) return evaluate_tree(a[1].subtree, tree);
    return evaluate_tree(a[2].subtree, tree);
}

// Terminals receive a null frame.
static value_type f_x(int, argument_slot *) { return current_x; }
static value_type f_xneg(int, argument_slot *) { return current_x < 0 ? 1 : 0; }

// The constant's value is drawn once, when the terminal is placed in a tree: one random_int.
static void const_gen(value_type *value) { *value = random_int(&globrand, 11) - 5; }

// The printed form of a constant, in a static buffer valid until the next call.
static const char *const_str(value_type value) {
    static char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// A constant read back from its printed form, for tree files: a decimal integer and nothing else.
static int const_read(const function_entry *, const char *text, value_type *value) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 1;
    *value = static_cast<value_type>(v);
    return 0;
}

// clang-format off
// Tree 0: integers from x, constants and calls of tree 1.
static const function_entry main_rows[] = {
    {.code = f_add,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "+",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_sub,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "-",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_mul,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "*",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_if,    .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 3,  .name = "if",    .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_BOOL, T_INT, T_INT, 0}},
    {.code = f_lt,    .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "lt",    .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_BOOL, .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = -1, .name = "adf",   .kind = KIND_EVAL,          .evaltree = 1,  .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_x,     .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "x",     .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
    {.code = f_xneg,  .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "xneg",  .kind = KIND_TERMINAL,      .evaltree = -1, .index = 0, .return_type = T_BOOL, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = const_gen, .ephem_str = const_str, .arity = 0,  .name = "const", .kind = KIND_CONSTANT,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
};

// Tree 1: a subroutine of two arguments, read by the argument terminals a0 and a1.
static const function_entry adf_rows[] = {
    {.code = f_add,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "+",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = f_mul,   .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 2,  .name = "*",     .kind = KIND_FUNCTION,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {T_INT, T_INT, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "a0",    .kind = KIND_ARGUMENT,      .evaltree = 0,  .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr,   .ephem_str = nullptr,   .arity = 0,  .name = "a1",    .kind = KIND_ARGUMENT,      .evaltree = 1,  .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = const_gen, .ephem_str = const_str, .arity = 0,  .name = "const", .kind = KIND_CONSTANT,      .evaltree = -1, .index = 0, .return_type = T_INT,  .argument_types = {0, 0, 0, 0}},
};
// clang-format on

constexpr int MAIN_ROWS = sizeof main_rows / sizeof main_rows[0];
constexpr int ADF_ROWS = sizeof adf_rows / sizeof adf_rows[0];

// ---------------------------------------------------------------------------------------------
// Every case at once
//
// The trees are pure arithmetic of x, so a run evaluates each node once for all the cases, a
// value per case side by side, instead of once per case through the interpreter: a call of the
// adf walks the subroutine with its two argument values, and an "if" takes each case's branch
// from values of both (neither changes anything). The values go two cases at a time in doubles
// and are the primitives' own, to the bit. Each row of each set is classified once, when the
// problem is set up, by its position in the set; a node must hold the code classified there, so
// a tree holding a row these walks do not know (a stand-in in front of a primitive) is left to
// the interpreter. The values of each thread lie outside counted memory.
// ---------------------------------------------------------------------------------------------

// Two cases side by side in the vector registers the base instruction set has (two doubles).
// A double holds every value exactly: an int32, the sum or difference of two, and their product
// up to 2^53; a larger product is rounded, but stays larger than the limit, so it is held at the
// limit with its sign, as the 64-bit product is. Comparisons and choices are exact.
using case_pair = double __attribute__((vector_size(16)));

namespace {
enum case_op : uint8_t { OP_UNKNOWN, OP_ADD, OP_SUB, OP_MUL, OP_LT, OP_IF, OP_X, OP_XNEG,
                         OP_CONST, OP_A0, OP_A1, OP_ADF };

struct case_row {
    primitive_code code;
    case_op op;
};

// A node's values, one per case, and the cell after its subtree, returned together in
// registers so that the walk keeps its cursor out of memory; row null: a row not known here.
struct case_step {
    const double *row;
    const tree_node *next;
};

// Where a walk takes its leaves and puts its values: every array holds one value per case, and
// one more after an odd count, so that the cases go two at a time.
struct case_walk {
    const case_row *rows;  // the classified rows of the tree being walked
    uint32_t row_count;
    int pairs;
    const tree_node *adf;  // the subroutine's cells
    const double *x;
    const double *xneg;
    const double *a0;  // the subroutine's arguments while it runs
    const double *a1;
    double a0_bound;
    double a1_bound;
    double *top;       // the next free array
    // A bound on the size of the values of the node walked last, which follows from the tree
    // alone (x's range, the constants, the arithmetic): where the bound of a sum or product
    // stays within the limit, holding it in range changes nothing and is left out.
    double bound;
};
}  // namespace

constexpr int MAX_ROWS = MAIN_ROWS > ADF_ROWS ? MAIN_ROWS : ADF_ROWS;
static case_row main_ops[MAX_ROWS];
static case_row adf_ops[MAX_ROWS];
static int main_op_rows;  // rows classified; 0 leaves every tree to the interpreter
static int adf_op_rows;
static double x_bound;  // the largest |x| of the cases

static thread_local std::vector<double> case_values;
static thread_local std::vector<double> case_x;  // x, then xneg, for the cases of case_low..
static thread_local std::vector<value_type> case_results;

static case_op op_of_row(const function_entry *row, bool called) {
    const primitive_code code = row->code;
    switch (row->kind) {
    case KIND_TERMINAL:
        return code == f_x ? OP_X : code == f_xneg ? OP_XNEG : OP_UNKNOWN;
    case KIND_CONSTANT:
        return row->ephem_gen == const_gen ? OP_CONST : OP_UNKNOWN;
    case KIND_ARGUMENT:
        return !called ? OP_UNKNOWN : row->evaltree == 0 ? OP_A0 : row->evaltree == 1 ? OP_A1
                                                                                     : OP_UNKNOWN;
    case KIND_FUNCTION:
        if (row->arity != 2) return OP_UNKNOWN;
        return code == f_add ? OP_ADD : code == f_sub ? OP_SUB : code == f_mul ? OP_MUL
                             : code == f_lt ? OP_LT : OP_UNKNOWN;
    case KIND_FUNCTION_LAZY:
        return code == f_if && row->arity == 3 ? OP_IF : OP_UNKNOWN;
    case KIND_EVAL:
        return !called && row->evaltree == 1 && row->arity == 2 ? OP_ADF : OP_UNKNOWN;
    default:
        return OP_UNKNOWN;
    }
}

// The rows of one set by their positions; the count classified, or 0 if they do not fit.
static int classify_rows(int tree, case_row *ops) {
    const function_set *set = &fset[tree_map[tree].function_set_index];
    if (set->row_count > MAX_ROWS) return 0;
    for (int i = 0; i < set->row_count; ++i) {
        const function_entry *row = &set->rows[i];
        if (row->index < 0 || row->index >= set->row_count) return 0;
        ops[row->index] = {.code = row->code, .op = op_of_row(row, tree == 1)};
    }
    return set->row_count;
}

static case_pair pair_at(const double *row, int k) {
    case_pair v;
    std::memcpy(&v, row + 2 * k, sizeof v);
    return v;
}

static void put_pair(double *row, int k, case_pair v) { std::memcpy(row + 2 * k, &v, sizeof v); }

static case_pair held(case_pair v) {
    const double limit = static_cast<double>(LIMIT);
    const case_pair high = {limit, limit};
    const case_pair low = {-limit, -limit};
#if defined(__SSE2__)
    // minpd and maxpd: one instruction each, where a choice takes a compare and three masks.
    return _mm_max_pd(_mm_min_pd(v, high), low);
#else
    v = v > high ? high : v;
    return v < low ? low : v;
#endif
}

// The pairs of a walk: PAIRS where the cases' count is known when the walk is compiled (the
// default cases, whose loops unroll), else the count of the walk.
template <int PAIRS>
static int pairs_of(const case_walk *w) {
    return PAIRS > 0 ? PAIRS : w->pairs;
}

// r = f(a, b) for every pair of cases; r may be a or b (each pair reads its own values first).
template <int PAIRS, class F>
static void each_pair(const case_walk *w, double *r, const double *a, const double *b, F f) {
    const int pairs = pairs_of<PAIRS>(w);
    for (int k = 0; k < pairs; ++k) put_pair(r, k, f(pair_at(a, k), pair_at(b, k)));
}

static double held_bound(double bound) {
    return bound < static_cast<double>(LIMIT) ? bound : static_cast<double>(LIMIT);
}

template <int PAIRS>
static case_step walk_cases(case_walk *w, const tree_node *cell);

// An ordinary function of two arguments: both walked, left to right, then combined into the
// array where the first began, as the primitives compute in 64 bits, then held in range as they
// hold it (where the bound shows the holding can change something).
template <int PAIRS, case_op OP>
[[gnu::noinline]] static case_step walk_pair(case_walk *w, const tree_node *cell) {
    double *const r = w->top;
    const case_step a = walk_cases<PAIRS>(w, cell + 1);
    if (a.row == nullptr) return a;
    const double a_bound = w->bound;
    const case_step b = walk_cases<PAIRS>(w, a.next);
    if (b.row == nullptr) return b;
    const double b_bound = w->bound;
    w->top = r + 2 * pairs_of<PAIRS>(w);
    const auto f = [](case_pair p, case_pair q) {
        if constexpr (OP == OP_ADD) return p + q;
        if constexpr (OP == OP_SUB) return p - q;
        if constexpr (OP == OP_MUL) return p * q;
        if constexpr (OP == OP_LT) {
            const case_pair one = {1.0, 1.0}, zero = {0.0, 0.0};
            return p < q ? one : zero;
        }
    };
    if constexpr (OP == OP_LT) {
        each_pair<PAIRS>(w, r, a.row, b.row, f);
        w->bound = 1.0;
    } else {
        const double bound = OP == OP_MUL ? a_bound * b_bound : a_bound + b_bound;
        if (bound <= static_cast<double>(LIMIT))
            each_pair<PAIRS>(w, r, a.row, b.row, f);
        else
            each_pair<PAIRS>(w, r, a.row, b.row,
                             [f](case_pair p, case_pair q) { return held(f(p, q)); });
        w->bound = held_bound(bound);
    }
    return {r, b.next};
}

// "if": its condition and both branches, each behind its skip cell.
template <int PAIRS>
[[gnu::noinline]] static case_step walk_if(case_walk *w, const tree_node *cell) {
    double *const r = w->top;
    const case_step test = walk_cases<PAIRS>(w, cell + 2);
    if (test.row == nullptr) return test;
    const case_step then = walk_cases<PAIRS>(w, test.next + 1);
    if (then.row == nullptr) return then;
    const double then_bound = w->bound;
    const case_step other = walk_cases<PAIRS>(w, then.next + 1);
    if (other.row == nullptr) return other;
    const case_pair zero = {0.0, 0.0};
    const int pairs = pairs_of<PAIRS>(w);
    for (int k = 0; k < pairs; ++k) {
        const case_pair chosen =
            pair_at(test.row, k) != zero ? pair_at(then.row, k) : pair_at(other.row, k);
        put_pair(r, k, chosen);
    }
    w->top = r + 2 * pairs;
    if (then_bound > w->bound) w->bound = then_bound;
    return {r, other.next};
}

// The subroutine with the values of its two arguments.
template <int PAIRS>
[[gnu::noinline]] static case_step walk_adf(case_walk *w, const tree_node *cell) {
    double *const r = w->top;
    const case_step a = walk_cases<PAIRS>(w, cell + 1);
    if (a.row == nullptr) return a;
    const double a_bound = w->bound;
    const case_step b = walk_cases<PAIRS>(w, a.next);
    if (b.row == nullptr) return b;
    // The subroutine's walk goes on this walk's arrays, with its rows and arguments; the
    // subroutine calls nothing, so MAIN's rows and no arguments are what it leaves behind.
    w->rows = adf_ops;
    w->row_count = static_cast<uint32_t>(adf_op_rows);
    w->a0 = a.row;
    w->a1 = b.row;
    w->a0_bound = a_bound;
    w->a1_bound = w->bound;
    const case_step v = walk_cases<PAIRS>(w, w->adf);
    w->rows = main_ops;
    w->row_count = static_cast<uint32_t>(main_op_rows);
    w->a0 = nullptr;
    w->a1 = nullptr;
    if (v.row == nullptr) return v;
    // Its value stays where it lies, in one of the arrays from r on (its arguments', or its
    // root's just after them), or is x itself; nothing after it is in use.
    w->top = v.row == w->x ? r : r + (v.row - r) + 2 * pairs_of<PAIRS>(w);
    return {v.row, b.next};
}

// The node at cell for every case and its bound (in w->bound); a leaf is answered here,
// without a frame of its own.
template <int PAIRS>
static case_step walk_cases(case_walk *w, const tree_node *cell) {
    const function_entry *row = cell->entry;
    const uint32_t index = static_cast<uint32_t>(row->index);
    if (index >= w->row_count || w->rows[index].code != row->code) return {nullptr, cell};
    switch (w->rows[index].op) {
    case OP_X:
        w->bound = x_bound;
        return {w->x, cell + 1};
    case OP_XNEG:
        w->bound = 1.0;
        return {w->xneg, cell + 1};
    case OP_A0:
        w->bound = w->a0_bound;
        return {w->a0, cell + 1};
    case OP_A1:
        w->bound = w->a1_bound;
        return {w->a1, cell + 1};
    case OP_CONST: {
        double *const r = w->top;
        const double value = cell[1].constant->value;
        const case_pair v = {value, value};
        const int pairs = pairs_of<PAIRS>(w);
        for (int k = 0; k < pairs; ++k) put_pair(r, k, v);
        w->top = r + 2 * pairs;
        w->bound = value < 0 ? -value : value;
        return {r, cell + 2};
    }
    case OP_ADD:
        return walk_pair<PAIRS, OP_ADD>(w, cell);
    case OP_SUB:
        return walk_pair<PAIRS, OP_SUB>(w, cell);
    case OP_MUL:
        return walk_pair<PAIRS, OP_MUL>(w, cell);
    case OP_LT:
        return walk_pair<PAIRS, OP_LT>(w, cell);
    case OP_IF:
        return walk_if<PAIRS>(w, cell);
    case OP_ADF:
        return walk_adf<PAIRS>(w, cell);
    default:
        return {nullptr, cell};
    }
}

// The target of every case, in a double (exact: |x| <= 100), laid out as case_x.
static thread_local std::vector<double> case_target;

// MAIN's value on every case, in doubles; null for a tree the walk does not know.
static const double *walk_values(const individual *ind) {
    const int cases = case_high - case_low + 1;
    const int pairs = (cases + 1) / 2;
    const size_t row = static_cast<size_t>(2 * pairs);
    if (case_x.size() != 2 * row || case_x[0] != case_low) {
        case_x.assign(2 * row, 0.0);
        case_target.assign(row, 0.0);
        for (int i = 0; i < cases; ++i) {
            case_x[static_cast<size_t>(i)] = case_low + i;
            case_x[row + static_cast<size_t>(i)] = case_low + i < 0 ? 1 : 0;
            case_target[static_cast<size_t>(i)] = static_cast<double>(target(case_low + i));
        }
    }
    // Every node of MAIN leaves at most one array in use, a call's value at most two more before
    // it (its arguments'), and a call's walk ends before the next.
    const size_t arrays = 3 * static_cast<size_t>(ind->trees[0].node_count) +
                          static_cast<size_t>(ind->trees[1].node_count > 0 ? ind->trees[1].node_count : 0) + 1;
    if (case_values.size() < arrays * row) case_values.resize(arrays * row);
    case_walk w = {.rows = main_ops,
                   .row_count = static_cast<uint32_t>(main_op_rows),
                   .pairs = pairs,
                   .adf = ind->trees[1].cells,
                   .x = case_x.data(),
                   .xneg = case_x.data() + row,
                   .a0 = nullptr,
                   .a1 = nullptr,
                   .a0_bound = 0.0,
                   .a1_bound = 0.0,
                   .top = case_values.data(),
                   .bound = 0.0};
    // The default cases, eleven, go in six pairs.
    const tree_node *root = ind->trees[0].cells;
    return pairs == 6 ? walk_cases<6>(&w, root).row : walk_cases<0>(&w, root).row;
}

const value_type *values_of_cases(const individual *ind) {
    const double *values = walk_values(ind);
    if (values == nullptr) return nullptr;
    // Every value is an int32: a leaf's, or one held in range.
    const size_t count = static_cast<size_t>(case_high - case_low + 1);
    if (case_results.size() < count) case_results.resize(count);
    for (size_t i = 0; i < count; ++i) case_results[i] = static_cast<value_type>(values[i]);
    return case_results.data();
}

// ---------------------------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------------------------

int app_create_output_streams() { return 0; }

// Two sets and two trees. The kernel drops rows switched off by app.use_<name> from these
// working copies, then copies what is left into its own tables.
int app_build_function_sets() {
    function_entry main_copy[MAIN_ROWS];
    function_entry adf_copy[ADF_ROWS];
    std::memcpy(main_copy, main_rows, sizeof main_copy);
    std::memcpy(adf_copy, adf_rows, sizeof adf_copy);

    function_set sets[2] = {};
    sets[0].rows = main_copy;
    sets[0].row_count = MAIN_ROWS;
    sets[1].rows = adf_copy;
    sets[1].row_count = ADF_ROWS;

    const tree_definition trees[2] = {
        {.function_set_index = 0, .return_type = T_INT, .name = "MAIN"},
        {.function_set_index = 1, .return_type = T_INT, .name = "ADF"},
    };
    return function_sets_init(sets, 2, trees, 2);
}

// Reads the range of the fitness cases; called on a fresh run and on a restart alike.
// Evaluation keeps its only state, the case, per thread, so it may run on several threads.
int app_initialize(int) {
    const parallel_evaluation threads = {.thread_start = nullptr, .thread_end = nullptr};
    allow_parallel_evaluation(&threads);
    allow_fitness_reuse(1);
    // A best program, constants and all, can seed a run from tree files.
    allow_tree_file_constants(const_read);
    const char *low = get_parameter("app.low");
    const char *high = get_parameter("app.high");
    case_low = low ? std::atoi(low) : -5;
    case_high = high ? std::atoi(high) : 5;
    if (case_high < case_low) fatal("\"app.high\" must be at least \"app.low\".");
    if (case_low < -100 || case_high > 100) fatal("the fitness cases must lie in -100..100.");
    x_bound = std::max(std::abs(case_low), std::abs(case_high));
    main_op_rows = classify_rows(0, main_ops);
    adf_op_rows = main_op_rows == 0 ? 0 : classify_rows(1, adf_ops);
    oprintf(STREAM_SYS, 20, "    fitness cases: x = %d..%d, target x*x*x - 2*x + 3.\n", case_low,
            case_high);
    return 0;
}

// Hits: cases computed exactly; standardized fitness: the summed absolute error (0 is perfect);
// adjusted fitness 1 / (1 + standardized), higher is better. got(i) is MAIN's value on case i.
template <class Got>
static void score_cases(individual *ind, Got got) {
    int hits = 0;
    double error_sum = 0.0;
    for (int x = case_low; x <= case_high; ++x) {
        const int64_t value = got(x);
        const int64_t miss = value > target(x) ? value - target(x) : target(x) - value;
        if (miss == 0) ++hits;
        error_sum += static_cast<double>(miss);
    }
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

value_type interpret_case(individual *ind, int x) {
    set_current_individual(ind);
    current_x = x;
    return evaluate_tree(ind->trees[0].cells, 0);
}

void interpret_fitness(individual *ind) {
    score_cases(ind, [ind](int x) -> int64_t { return interpret_case(ind, x); });
}

// Runs tree 0 on every case, all cases at once, or through the interpreter case by case.
// The walk's values are scored in doubles, two cases at a time: a value and its target are
// integers of at most 2^31, so each miss is that of the 64-bit score, and every partial sum of
// at most 201 misses is an integer below 2^40, exact in a double in any order.
void app_eval_fitness(individual *ind) {
    const double *values = walk_values(ind);
    if (values == nullptr) {
        interpret_fitness(ind);
        return;
    }
    const double *goal = case_target.data();
    const int cases = case_high - case_low + 1;
    using hit_pair = int64_t __attribute__((vector_size(16)));
    const case_pair zero = {0.0, 0.0};
    case_pair sums = zero;
    hit_pair missed = {0, 0};  // the negated count of the cases right, lane by lane
    for (int k = 0; k < cases / 2; ++k) {
        const case_pair d = pair_at(values, k) - pair_at(goal, k);
        const case_pair miss = d < zero ? -d : d;
        missed += miss == zero;
        sums += miss;
    }
    int hits = static_cast<int>(-(missed[0] + missed[1]));
    double error_sum = sums[0] + sums[1];
    if (cases % 2 != 0) {
        const int i = cases - 1;
        const double miss = values[i] > goal[i] ? values[i] - goal[i] : goal[i] - values[i];
        hits += miss == 0.0;
        error_sum += miss;
    }
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = error_sum;
    ind->adjusted_fitness = 1.0 / (1.0 + error_sum);
    ind->needs_eval = 0;
}

// Stops the run once the best of run gets every case right.
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *run_stats) {
    const int cases = case_high - case_low + 1;
    oprintf(STREAM_BST, 50, "cases right: %d/%d\n", run_stats[0].hits_of_best, cases);
    return run_stats[0].hits_of_best == cases;
}

void app_end_of_breeding(int, multi_population *) {}

// The application's own checkpoint section: the range of the cases, checked on restart.
void app_write_checkpoint(FILE *file) { std::fprintf(file, "cases: %d %d\n", case_low, case_high); }

void app_read_checkpoint(FILE *file) {
    int low = 0, high = 0;
    if (std::fscanf(file, " cases: %d %d", &low, &high) != 2)
        fatal("checkpoint has no fitness cases in its application section.");
}

void app_uninitialize() {
    main_op_rows = 0;
    adf_op_rows = 0;
}
