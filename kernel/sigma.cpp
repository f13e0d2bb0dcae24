// sigma: "sigma" selection, a roulette wheel on adjusted fitness scaled by its distance from
// the population mean in units of twice the sample standard deviation.
//
// Parameters read: none.
#include <cmath>

#include "kernel.h"

// Roulette in population order, weight 1 + (a - mean) / (2 sigma), or 1 for everyone when
// sigma is 0 (one individual, or all of equal fitness). Weights are not clamped: one far below the mean stays negative and is never
// drawn. The caller frees the context through its factory.
static select_context *sigma_context(population *pop) {
    select_context *context = new_interval_context(pop, select_sigma_context);
    interval_data *data = static_cast<interval_data *>(context->private_data);
    const int n = pop->size;
    const individual *ind = pop->individuals;

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += ind[i].adjusted_fitness;
    const double mean = sum / n;

    // All equal: the mean can miss the common value by a rounding, which would leave a
    // spurious sigma; such a population is uniform.
    int all_equal = 1;
    for (int i = 1; i < n; ++i)
        if (ind[i].adjusted_fitness != ind[0].adjusted_fitness)
            all_equal = 0;

    double sigma = 0.0;
    if (n > 1 && !all_equal) {
        double squares = 0.0;
        for (int i = 0; i < n; ++i)
            squares += (ind[i].adjusted_fitness - mean) * (ind[i].adjusted_fitness - mean);
        sigma = sqrt(squares / (n - 1));
    }

    for (int i = 0; i < n; ++i) {
        const double weight =
            sigma == 0.0 ? 1.0 : 1.0 + (ind[i].adjusted_fitness - mean) / (2.0 * sigma);
        data->total += weight;
        data->intervals[i + 1].cumulative = data->total;
        data->intervals[i + 1].index = i;
    }
    return context;
}

select_context *select_sigma_context(int operation, select_context *context, population *pop,
                                     const char *) {
    if (operation == CONTEXT_CREATE)
        return sigma_context(pop);
    if (operation == CONTEXT_FREE)
        free_interval_context(context);
    return nullptr;
}
