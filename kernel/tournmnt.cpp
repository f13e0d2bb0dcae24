// Placeholder until this module is written.
#include <cstdlib>
#include "kernel.h"
#include "app.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

select_context *select_tournament_context(int operation, select_context *context, population *pop, const char *string) { std::abort(); }
select_context *select_random_context(int operation, select_context *context, population *pop, const char *string) { std::abort(); }
