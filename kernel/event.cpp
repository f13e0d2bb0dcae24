// Wall-clock timing events with a resolution of one second: the run's overall, evaluation and
// breeding times.
//
// Parameters read: none.
#include <cstdio>
#include <ctime>

#include "kernel.h"

// The text returned by event_string; the next call overwrites it.
static char event_text[200];

// The timer needs no preparation.
void event_init() {}

void event_mark(event *e) { e->seconds = static_cast<int>(std::time(nullptr)); }

void event_zero(event *e) { e->seconds = 0; }

void event_diff(event *result, const event *start, const event *end) {
    result->seconds = end->seconds - start->seconds;
}

void event_accum(event *total, const event *e) { total->seconds += e->seconds; }

// "%ds wall" in shared static text, valid until the next call.
const char *event_string(const event *e) {
    std::snprintf(event_text, sizeof event_text, "%ds wall", e->seconds);
    return event_text;
}
