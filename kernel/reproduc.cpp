// reproduc: the "reproduction" breeding operator, which copies selected individuals unchanged
// into the new generation.
//
// Options read (from the operator's option string):
//   select   required: the selection string that picks the individuals to copy
#include <cstring>

#include "kernel.h"

struct reproduce_data {
    char *select_string;     // owned; null until "select" is given
    select_context *context;  // live from start to end of one generation
};
static_assert(std::is_trivially_copyable_v<reproduce_data>);

static void operator_reproduce_free(void *data);
static void operator_reproduce_start(population *old_pop, void *data);
static void operator_reproduce_end(void *data);
static void operator_reproduce(population *old_pop, population *new_pop, void *data);

static int read_reproduce_select(void *data, const char *, const char *value) {
    return read_select_option("reproduction", value,
                              &static_cast<reproduce_data *>(data)->select_string);
}

static const operator_option reproduce_options[] = {
    {"select", read_reproduce_select},
    {nullptr, nullptr},
};

static const breed_methods reproduce_methods = {
    .free_method = operator_reproduce_free,
    .start_method = operator_reproduce_start,
    .end_method = operator_reproduce_end,
    .operate_method = operator_reproduce,
};

// Fills the phase with the reproduction methods and a new state (freed by its free method),
// then parses the options. Returns the number of problems reported.
int operator_reproduce_init(const char *options, breed_phase *phase) {
    reproduce_data *rd = track_new_array<reproduce_data>(1);
    rd->select_string = nullptr;
    rd->context = nullptr;
    set_breed_methods(phase, rd, &reproduce_methods);

    const operator_syntax syntax = {.who = "reproduction",
                                    .own = reproduce_options,
                                    .variation = nullptr,
                                    .tree_weights = nullptr};
    int errors = read_operator_options(options, &syntax, rd);
    if (errors < 0)
        return 1;

    if (rd->select_string == nullptr) {
        errors += count_error("reproduction: no selection method specified.");
    }
    note_breeding_selection(rd->select_string);
    return errors;
}

static void operator_reproduce_free(void *data) {
    reproduce_data *rd = static_cast<reproduce_data *>(data);
    if (rd->select_string != nullptr)
        track_free(rd->select_string);
    track_free(rd);
}

// Opens the generation's selection context on the old population.
static void operator_reproduce_start(population *old_pop, void *data) {
    reproduce_data *rd = static_cast<reproduce_data *>(data);
    open_breeding_view(old_pop);
    rd->context = open_select_context(rd->select_string, old_pop);
}

static void operator_reproduce_end(void *data) {
    reproduce_data *rd = static_cast<reproduce_data *>(data);
    close_select_context(rd->context);
    close_breeding_view();
    rd->context = nullptr;
}

// Adds one offspring: a copy of the selected individual, fitness and needs_eval included, with
// its marks cleared. Draws: only those of the selection.
static void operator_reproduce(population *old_pop, population *new_pop, void *data) {
    reproduce_data *rd = static_cast<reproduce_data *>(data);
    const int index = rd->context->draw_method(rd->context);
    const int slot = new_pop->filled++;
    individual *offspring = &new_pop->individuals[slot];
    duplicate_offspring(offspring, slot, &old_pop->individuals[index]);
    offspring->marks = 0;
}
