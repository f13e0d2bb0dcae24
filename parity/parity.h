// Even-n-parity's evaluation as its tests and benchmarks see it.
#pragma once

#include <cstdint>

#include "app.h"

// app_eval_fitness evaluates every node once for all the blocks of cases; this is the same
// fitness through the interpreter, block by block, as trees the block walk does not know get it.
void interpret_fitness(individual *ind);
// The main tree's word on each block, evaluated all blocks at once; null when a tree holds a
// row the walk does not know. Valid until the thread's next evaluation.
const uint32_t *words_of_blocks(const individual *ind);
// Up to two blocks of cases: the main tree's words on both in one (block b in bits 32b to
// 32b + 31), walked with every word in a register; false when the problem has more blocks or a
// tree holds a row the walk does not know.
bool word_of_blocks(const individual *ind, uint64_t *word);
