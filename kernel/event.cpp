// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void event_init() { std::abort(); }
void event_mark(event *e) { std::abort(); }
void event_zero(event *e) { std::abort(); }
void event_diff(event *result, const event *start, const event *end) { std::abort(); }
void event_accum(event *total, const event *e) { std::abort(); }
const char *event_string(const event *e) { std::abort(); }
