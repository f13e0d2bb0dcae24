// fitness: the fitness-proportionate selection family, "fitness", "inverse_fitness" and
// "fitness_overselect". Each builds its roulette table once per context and draws through
// select_interval.
//
// Parameters read: none. Options of "fitness_overselect" (from its selection string):
//   cutoff      320.0 / population size when that lies in [0, 1], else 0.32
//   proportion  0.8
#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

constexpr double DEFAULT_PROPORTION = 0.8;
constexpr double DEFAULT_CUTOFF_FALLBACK = 0.32;
constexpr double CUTOFF_POPULATION = 320.0;

// Weight of an individual under "inverse_fitness". A perfect zero would divide by zero; it
// gets a share so large it is drawn almost surely while the total stays finite.
static double inverse_weight(double adjusted, int size) {
    if (adjusted == 0.0)
        return DBL_MAX / size;
    return 1.0 / adjusted;
}

// Roulette in population order, entry k being individual k - 1, weighted by adjusted fitness
// or its reciprocal. The caller frees the context through its factory.
static select_context *proportional_context(population *pop, context_factory factory,
                                            int inverse) {
    select_context *context = new_interval_context(pop, factory);
    interval_data *data = static_cast<interval_data *>(context->private_data);
    for (int i = 0; i < pop->size; ++i) {
        const double a = pop->individuals[i].adjusted_fitness;
        data->total += inverse ? inverse_weight(a, pop->size) : a;
        data->intervals[i + 1].cumulative = data->total;
        data->intervals[i + 1].index = i;
    }
    return context;
}

select_context *select_afit_context(int operation, select_context *context, population *pop,
                                    const char *) {
    if (operation == CONTEXT_CREATE)
        return proportional_context(pop, select_afit_context, 0);
    if (operation == CONTEXT_FREE)
        free_interval_context(context);
    return nullptr;
}

select_context *select_inverse_afit_context(int operation, select_context *context,
                                            population *pop, const char *) {
    if (operation == CONTEXT_CREATE)
        return proportional_context(pop, select_inverse_afit_context, 1);
    if (operation == CONTEXT_FREE)
        free_interval_context(context);
    return nullptr;
}

// Reads the "cutoff" and "proportion" options of a selection string. Any fault in the string
// ends the run naming it.
static void read_overselect_options(const char *string, int size, double *cutoff,
                                    double *proportion) {
    char **tokens = nullptr;
    const int count = parse_o_rama(string, &tokens);
    if (count < 0)
        fatal("malformed fitness_overselect option string.  (%s)", string);

    int cutoff_set = 0;
    *proportion = DEFAULT_PROPORTION;
    for (int j = 1; j < count; ++j) {
        const int known = strcmp(tokens[j], "cutoff") == 0 || strcmp(tokens[j], "proportion") == 0;
        if (!known)
            fatal("unknown fitness_overselect option \"%s\".", tokens[j]);
        if (j + 1 >= count)
            fatal("fitness_overselect option \"%s\" has no value.  (%s)", tokens[j], string);
        if (strcmp(tokens[j], "cutoff") == 0) {
            *cutoff = strtod(tokens[j + 1], nullptr);
            cutoff_set = 1;
        } else {
            *proportion = strtod(tokens[j + 1], nullptr);
        }
        ++j;
    }
    if (!cutoff_set) {
        *cutoff = CUTOFF_POPULATION / size;
        if (*cutoff < 0.0 || *cutoff > 1.0)
            *cutoff = DEFAULT_CUTOFF_FALLBACK;
    }
    free_o_rama(count, &tokens);

    // Written so that a value that is not a number is out of range too.
    if (!(*cutoff >= 0.0 && *cutoff <= 1.0))
        fatal("Overselected fitness cutoff out of range.  (%s)", string);
    if (!(*proportion >= 0.0 && *proportion <= 1.0))
        fatal("Overselected fitness proportion out of range.  (%s)", string);
}

// Roulette over the population sorted from worst to best, where everyone reached after the
// worse individuals have gathered (1 - cutoff) of the total adjusted fitness belongs to the
// upper group, weighted by proportion; the rest by 1 - proportion. Equal fitnesses keep
// population order. The caller frees the context through its factory.
static select_context *overselect_context(population *pop, const char *string) {
    double cutoff = 0.0;
    double proportion = 0.0;
    read_overselect_options(string, pop->size, &cutoff, &proportion);

    select_context *context = new_interval_context(pop, select_afit_overselect_context);
    interval_data *data = static_cast<interval_data *>(context->private_data);
    interval_entry *entries = data->intervals;
    double sum = 0.0;
    for (int i = 0; i < pop->size; ++i) {
        const double a = pop->individuals[i].adjusted_fitness;
        sum += a;
        entries[i + 1].cumulative = a;
        entries[i + 1].index = i;
    }
    std::stable_sort(entries + 1, entries + pop->size + 1,
                     [](const interval_entry &x, const interval_entry &y) {
                         return rev_ind_compare(&x, &y) < 0;
                     });

    const double threshold = (1.0 - cutoff) * sum;
    double running = 0.0;
    for (int k = 1; k <= pop->size; ++k) {
        const double a = entries[k].cumulative;
        entries[k].cumulative = running < threshold ? (1.0 - proportion) * a : proportion * a;
        running += a;
    }
    running = 0.0;
    for (int k = 1; k <= pop->size; ++k) {
        running += entries[k].cumulative;
        entries[k].cumulative = running;
    }
    data->total = running;
    return context;
}

select_context *select_afit_overselect_context(int operation, select_context *context,
                                               population *pop, const char *string) {
    if (operation == CONTEXT_CREATE)
        return overselect_context(pop, string);
    if (operation == CONTEXT_FREE)
        free_interval_context(context);
    return nullptr;
}
