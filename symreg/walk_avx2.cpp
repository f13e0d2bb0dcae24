// Symbolic regression's case walk four cases at a time, for processors with AVX2 (walk.h); the
// widest_walk of function.cpp runs it only there.
#include <cstring>

#include "symreg.h"

#pragma GCC target("avx2")

#include "walk.h"

const case_walk walk_in_fours = {4, score_in_lanes<lanes<4>>, values_in_lanes<lanes<4>>};
