// The symbolic regression application: its fitness cases and its primitives.
#pragma once

#include "kernel.h"

static_assert(REAL_VALUES, "symbolic regression is built on the real-valued kernel");

// One fitness case: the input and the value the program should give for it.
struct fitness_case {
    double x;
    double y;
};

// The run's cases, read by app_initialize and released by app_uninitialize.
extern fitness_case *cases;
extern int case_count;

// The case being evaluated, one per evaluating thread.
extern thread_local double current_x;

// The rows of the one function set: the four arithmetic functions, the optional sin, cos, exp
// and rlog, the input x and the constant; optional rows carry optional = 1.
struct symreg_row {
    function_entry entry;
    int optional;  // joins the set only when app.use_<name> is on
};
constexpr int SYMREG_FUNCTION_ROWS = 10;
extern const symreg_row symreg_function_table[SYMREG_FUNCTION_ROWS];

// Lays out over the cases, for score_of_cases and values_of_cases, x, the targets, the optional
// functions of x switched on and x with itself by each arithmetic function; released by
// release_case_rows.
void lay_out_case_rows();
void release_case_rows();

// The walk takes 2 or 4 cases at a time, the most this processor can (AVX2 for 4), with the same
// results at either width: case_walk_lanes is the width in use. use_case_walk chooses a width
// (false when the processor cannot); it holds until chosen again, for every thread.
int case_walk_lanes();
bool use_case_walk(int lanes);

// The tree's value on each case, in the order of the cases, evaluated all cases at once; null
// when the tree holds a row the walk does not know. Valid until the thread's next evaluation.
const double *values_of_cases(const individual *ind);
// The tree's hits and sum of errors, evaluated all cases at once, as app_eval_fitness scores them:
// each case's error |value - y| capped at cap, a hit when within tolerance. False when the tree
// holds a row the walk does not know.
bool score_of_cases(const individual *ind, double cap, double tolerance, int *hits,
                    double *error_sum);
// The same fitness as app_eval_fitness, through the interpreter case by case.
void interpret_fitness(individual *ind);

// Reads a constant of a tree file (the "load" method) as the reports print it.
int const_read(const function_entry *row, const char *text, value_type *value);

// Reads a CSV file of cases ("x,y" a line; blank lines, '#' comments and a header line of
// words first are skipped). Ends the run with the line number of the first bad line. The
// array is counted memory; the caller releases it with track_free.
fitness_case *read_cases_file(const char *name, int *count);

// ---------------------------------------------------------------------------------------------
// What the builds of the case walk (walk.h) share with function.cpp
// ---------------------------------------------------------------------------------------------

// The primitives of the walk, known by their code (or the constant by its generator) alone: only
// the rows of symreg_function_table carry these functions, each with its own kind and arity.
value_type symreg_add(int, argument_slot *a);
value_type symreg_sub(int, argument_slot *a);
value_type symreg_mul(int, argument_slot *a);
value_type symreg_div(int, argument_slot *a);
value_type symreg_sin(int, argument_slot *a);
value_type symreg_cos(int, argument_slot *a);
value_type symreg_exp(int, argument_slot *a);
value_type symreg_rlog(int, argument_slot *a);
value_type symreg_x(int, argument_slot *a);
void symreg_const_gen(value_type *value);

// The library's functions of one argument, as the primitives call them.
double symreg_sin_of(double a);
double symreg_cos_of(double a);
double symreg_exp_of(double a);
double symreg_rlog_of(double a);

// The row of the function of one argument (0 sin, 1 cos, 2 exp, 3 rlog) over count input values,
// each the library's value, as the primitive's call gives it: a row met before on this thread is
// remembered, bit for bit. in may be out. one_argument_rows_found counts the thread's rows found.
void one_argument_row(int function, const double *in, double *out, int count);
long one_argument_rows_found();

// The widest row the walk is built for, in cases; every row holds a multiple of it.
constexpr int WIDEST_LANES = 4;

// The rows laid out with the cases (lay_out_case_rows): x, the targets, sin, cos, exp and rlog of
// x (null when not in the set) and x with itself by each arithmetic function (the bottom of many
// trees, a quarter of the quartic). Each row holds stride values, the cases' and zeros after
// them, and starts on a 32-byte boundary, as does every row of the walk's block.
struct case_rows {
    int count;
    int stride;
    const double *x;
    const double *y;
    const double *of_x[4];    // sin, cos, exp, rlog
    const double *of_x_x[4];  // +, -, *, %
};
extern case_rows laid_out;

// The walk's block for the tree, its first row; null when the cases' rows were not laid out.
// Valid until the thread's next evaluation.
double *walk_block(const individual *ind);

// One build of the walk: the width of its rows and its two entries, which score_of_cases and
// values_of_cases call.
struct case_walk {
    int lanes;
    bool (*score)(const individual *ind, double cap, double tolerance, int *hits,
                  double *error_sum);
    const double *(*values)(const individual *ind);
};
extern const case_walk walk_in_pairs;
extern const case_walk walk_in_fours;  // only where the processor has AVX2

// The built-in problem's count of cases, for which the walk is made with its loops unrolled.
constexpr int BUILT_IN_COUNT = 20;
