// Symbolic regression's case walk eight cases at a time, for processors with AVX-512 F, DQ and VL
// (walk.h); the widest_walk of function.cpp runs it only there. AVX-512 has fused multiply-adds
// of its own, which -ffp-contract=off keeps out of the walk.
#include <cstring>

#include "symreg.h"

#pragma GCC target("avx512f,avx512dq,avx512vl")

#include "walk.h"

const case_walk walk_in_eights = {8, score_in_lanes<lanes<8>>, values_in_lanes<lanes<8>>};
