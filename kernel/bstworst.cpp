// bstworst: "best" and "worst" selection, which hand out the population in order of adjusted
// fitness (fittest first, or least fit first), one individual per draw, without drawing any
// random number.
//
// Parameters read: none.
#include <algorithm>

#include "kernel.h"

struct order_data {
    int next;    // position of the next index to hand out
    int *order;  // population indices in the method's order
};

// The population being sorted, for the comparators; set only around one sort.
static const population *sort_population = nullptr;

// Fittest first: 1 when the first is less fit, -1 when fitter, 0 when equal.
static int select_best_compare(int a, int b) {
    const double x = sort_population->individuals[a].adjusted_fitness;
    const double y = sort_population->individuals[b].adjusted_fitness;
    if (x == y)
        return 0;
    return x < y ? 1 : -1;
}

// Least fit first: -1 when the first is less fit, 1 when fitter, 0 when equal.
static int select_worst_compare(int a, int b) {
    const double x = sort_population->individuals[a].adjusted_fitness;
    const double y = sort_population->individuals[b].adjusted_fitness;
    if (x == y)
        return 0;
    return x < y ? -1 : 1;
}

// The next individual in order; after the last one the order starts again from the top.
static int select_bestworst(select_context *context) {
    order_data *data = static_cast<order_data *>(context->private_data);
    if (data->next >= context->population->size)
        data->next = 0;
    return data->order[data->next++];
}

// A context handing out pop's indices sorted by compare (stable: equal fitnesses keep
// population order). The caller frees it through its factory.
static select_context *ordered_context(population *pop, context_factory factory,
                                       int (*compare)(int, int)) {
    select_context *context = track_new_array<select_context>(1);
    order_data *data = track_new_array<order_data>(1);
    data->next = 0;
    data->order = track_new_array<int>(pop->size);
    for (int i = 0; i < pop->size; ++i)
        data->order[i] = i;

    sort_population = pop;
    std::stable_sort(data->order, data->order + pop->size,
                     [compare](int a, int b) { return compare(a, b) < 0; });
    sort_population = nullptr;

    context->population = pop;
    context->draw_method = select_bestworst;
    context->factory = factory;
    context->private_data = data;
    return context;
}

static void free_ordered_context(select_context *context) {
    order_data *data = static_cast<order_data *>(context->private_data);
    track_free(data->order);
    track_free(data);
    track_free(context);
}

select_context *select_best_context(int operation, select_context *context, population *pop,
                                    const char *) {
    if (operation == CONTEXT_CREATE)
        return ordered_context(pop, select_best_context, select_best_compare);
    if (operation == CONTEXT_FREE)
        free_ordered_context(context);
    return nullptr;
}

select_context *select_worst_context(int operation, select_context *context, population *pop,
                                     const char *) {
    if (operation == CONTEXT_CREATE)
        return ordered_context(pop, select_worst_context, select_worst_compare);
    if (operation == CONTEXT_FREE)
        free_ordered_context(context);
    return nullptr;
}
