// tournmnt: "tournament" selection (the fittest of a few individuals drawn at random) and
// "random" selection (a uniform choice).
//
// Parameters read: none. Options of "tournament" (from its selection string):
//   size  2
#include <cstdlib>
#include <cstring>

#include "kernel.h"

constexpr int DEFAULT_TOURNAMENT_SIZE = 2;

// The context's own data; counted as the size alone, as it always was.
struct tournament_data {
    int size;
    const double *fitness;  // the breeding view's, or null: the individuals' own
};

// One tournament: size contestants drawn uniformly with replacement, one random_int each, in
// order; a later contestant wins only when strictly fitter, so the first of equals wins.
static int select_tournament(select_context *context) {
    const population *pop = context->population;
    const int size = static_cast<const tournament_data *>(context->private_data)->size;
    int winner = -1;
    for (int i = 0; i < size; ++i) {
        const int k = random_int(&globrand, pop->size);
        if (winner == -1 ||
            pop->individuals[k].adjusted_fitness > pop->individuals[winner].adjusted_fitness)
            winner = k;
    }
    return winner;
}

// The same tournament over the breeding view's fitness values.
static int select_tournament_viewed(select_context *context) {
    const int count = context->population->size;
    const tournament_data *data = static_cast<const tournament_data *>(context->private_data);
    const double *fitness = data->fitness;
    int winner = random_int(&globrand, count);
    double best = fitness[winner];
    prefetch_breeding_leader(context->population, winner);
    for (int i = 1; i < data->size; ++i) {
        const int k = random_int(&globrand, count);
        if (fitness[k] > best) {
            winner = k;
            best = fitness[k];
            prefetch_breeding_leader(context->population, k);
        }
    }
    return winner;
}

// The tournament size named by a selection string; any fault in the string ends the run.
static int read_tournament_size(const char *string) {
    char **tokens = nullptr;
    const int count = parse_o_rama(string, &tokens);
    if (count < 0)
        fatal("malformed tournament option string.  (%s)", string);

    int size = DEFAULT_TOURNAMENT_SIZE;
    for (int j = 1; j < count; ++j) {
        if (strcmp(tokens[j], "size") != 0)
            fatal("unknown tournament option \"%s\".", tokens[j]);
        if (j + 1 >= count)
            fatal("tournament option \"%s\" has no value.  (%s)", tokens[j], string);
        ++j;
        size = atoi(tokens[j]);
    }
    free_o_rama(count, &tokens);

    if (size <= 0)
        fatal("tournament size must be at least 1.  (%s)", string);
    return size;
}

select_context *select_tournament_context(int operation, select_context *context,
                                          population *pop, const char *string) {
    if (operation == CONTEXT_CREATE) {
        context = track_new_array<select_context>(1);
        auto *data = static_cast<tournament_data *>(
            track_malloc_counted_as(static_cast<int>(sizeof(tournament_data)),
                                    static_cast<int>(sizeof(int))));
        data->size = read_tournament_size(string);
        data->fitness = breeding_fitness(pop);
        context->population = pop;
        context->draw_method = data->fitness != nullptr ? select_tournament_viewed
                                                        : select_tournament;
        context->factory = select_tournament_context;
        context->private_data = data;
        return context;
    }
    if (operation == CONTEXT_FREE) {
        track_free(context->private_data);
        track_free(context);
    }
    return nullptr;
}

// One uniform draw: a single random_int over the population.
static int select_random(select_context *context) {
    return random_int(&globrand, context->population->size);
}

select_context *select_random_context(int operation, select_context *context,
                                      population *pop, const char *) {
    if (operation == CONTEXT_CREATE) {
        context = track_new_array<select_context>(1);
        context->population = pop;
        context->draw_method = select_random;
        context->factory = select_random_context;
        context->private_data = nullptr;
        return context;
    }
    if (operation == CONTEXT_FREE)
        track_free(context);
    return nullptr;
}
