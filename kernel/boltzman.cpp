// boltzman: "boltzman" selection, a roulette wheel weighted by e to the power of adjusted
// fitness over a temperature that falls once per generation over the whole run.
//
// Parameters read (when the first Boltzmann context of the run is made):
//   boltzman_hi    max_generations when set, else 51.0
//   boltzman_low   0.0
//   boltzman_step  1.0
#include <cmath>
#include <cstdlib>

#include "kernel.h"

constexpr double BOLTZMAN_BASE = 2.718281828459;
// The temperature divides the fitness; it is never allowed to reach zero.
constexpr double BOLTZMAN_COLDEST = 1e-9;

int boltzman_initialized = 0;
int boltzman_in_breeding = 0;
double boltzman_hi = 0.0;
double boltzman_low = 0.0;
double boltzman_step = 0.0;
double boltzman_t = 0.0;

// A temperature that is not a number (or infinite) would weigh every individual alike as NaN.
static double parameter_double(const char *name, const char *fallback) {
    const char *value = get_parameter(name);
    const double number = atof(value != nullptr ? value : fallback);
    if (!std::isfinite(number))
        fatal("\"%s\" must be finite.", name);
    return number;
}

// Reads the schedule once per run; later contexts carry on from the current temperature.
static void boltzman_initialize() {
    boltzman_initialized = 1;
    const char *generations = get_parameter("max_generations");
    boltzman_hi = parameter_double("boltzman_hi", generations != nullptr ? generations : "51.0");
    boltzman_low = parameter_double("boltzman_low", "0.0");
    boltzman_step = parameter_double("boltzman_step", "1.0");
    boltzman_t = boltzman_hi;
}

// The temperature the weights use: the current one, kept at or above the floor and above 0.
static double boltzman_temperature() {
    double t = boltzman_t;
    if (t < boltzman_low)
        t = boltzman_low;
    if (t < BOLTZMAN_COLDEST)
        t = BOLTZMAN_COLDEST;
    return t;
}

void boltzman_lower_temperature() {
    if (!boltzman_initialized)
        return;
    boltzman_t -= boltzman_step;
    if (boltzman_t < boltzman_low)
        boltzman_t = boltzman_low;
}

static int is_boltzman(const char *select_string) {
    return select_string != nullptr && names_select_method(select_string, "boltzman");
}

void note_breeding_selection(const char *select_string) {
    if (is_boltzman(select_string))
        boltzman_in_breeding = 1;
}

// Whether an exchange step makes a Boltzmann context: each exchange opens its destination's
// and its sources' contexts.
static int exchanges_use_boltzman(const multi_population *mpop) {
    for (int i = 0; i < mpop->exchange_count; ++i) {
        const exchange *ex = &mpop->exchanges[i];
        if (is_boltzman(ex->toselect))
            return 1;
        const int sources = ex->from >= 0 ? 1 : tree_count;
        for (int t = 0; t < sources; ++t)
            if (is_boltzman(ex->fromselect[t]))
                return 1;
    }
    return 0;
}

// The temperature follows a fixed schedule: set up by the first Boltzmann context (the first
// breeding's when breeding selects by it, else the first exchange step's) and lowered after
// every breeding from then on. A restart replays those lowerings, step by step as the run made
// them, so the restarted run weighs exactly as the uninterrupted one did.
void boltzman_resume(const multi_population *mpop, int generation, int exchange_interval) {
    int first = -1;
    if (boltzman_in_breeding)
        first = 0;
    else if (mpop->subpop_count > 1 && exchange_interval > 0 && exchanges_use_boltzman(mpop))
        first = exchange_interval;
    if (boltzman_initialized || first < 0 || first >= generation)
        return;  // the schedule starts later, when the restarted run gets there
    boltzman_initialize();
    for (int g = first; g < generation; ++g)
        boltzman_lower_temperature();
}

// Roulette in population order, weight pow(e, adjusted fitness / T) at the current
// temperature. The caller frees the context through its factory.
static select_context *boltzman_context(population *pop) {
    select_context *context = new_interval_context(pop, select_boltzman_context);
    interval_data *data = static_cast<interval_data *>(context->private_data);
    if (!boltzman_initialized)
        boltzman_initialize();
    const double t = boltzman_temperature();
    for (int i = 0; i < pop->size; ++i) {
        data->total += pow(BOLTZMAN_BASE, pop->individuals[i].adjusted_fitness / t);
        data->intervals[i + 1].cumulative = data->total;
        data->intervals[i + 1].index = i;
    }
    return context;
}

select_context *select_boltzman_context(int operation, select_context *context,
                                        population *pop, const char *) {
    if (operation == CONTEXT_CREATE)
        return boltzman_context(pop);
    if (operation == CONTEXT_FREE)
        free_interval_context(context);
    return nullptr;
}
