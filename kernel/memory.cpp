// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void *track_malloc(int size) { std::abort(); }
void *track_realloc(void *block, int size) { std::abort(); }
void track_free(void *block) { std::abort(); }
void get_memory_stats(int *allocated, int *freed, int *max_allocated, int *malloc_blocks, int *realloc_blocks, int *free_blocks) { std::abort(); }
char *track_strdup(const char *text) { std::abort(); }
