// The lawnmower's evaluation as its tests and benchmarks see it.
#pragma once

#include "app.h"

constexpr int MAX_SIDE = 64;

// The mower during one run of a program, one per evaluating thread.
struct mower_state {
    int column, row;
    int heading;  // 0 north, 1 west, 2 south, 3 east: a left turn adds one
    int moves, turns;
    int mowed;
    unsigned char cut[MAX_SIDE * MAX_SIDE];  // row by row: 1 once the square is mowed
};

// app_eval_fitness records the program's turns and jumps once, then runs them on the lawn; this
// is the same evaluation through the interpreter, as trees holding a row the recording does not
// know get it.
void interpret_fitness(individual *ind);
// Whether app_eval_fitness records the individual's program (true) or interprets it.
bool program_recorded(const individual *ind);

// The calling thread's mower as its last evaluation left it.
const mower_state &evaluated_mower();
