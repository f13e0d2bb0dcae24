// The integer regression's evaluation as its tests and benchmarks see it.
#pragma once

#include "app.h"

// app_eval_fitness evaluates every node once for all the fitness cases; this is the same
// fitness through the interpreter, case by case, as trees the case walks do not know get it.
void interpret_fitness(individual *ind);
// MAIN's value on the case x through the interpreter.
value_type interpret_case(individual *ind, int x);
// MAIN's value on each case, in the order of the cases, evaluated all cases at once; null when
// a tree holds a row the walk does not know. Valid until the thread's next evaluation.
const value_type *values_of_cases(const individual *ind);
