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
