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

// Reads the option tokens into the state; returns the problems reported.
static int read_reproduce_options(reproduce_data *rd, int count, char **tokens) {
    int errors = 0;
    int i = 0;
    while (i < count) {
        if (strcmp(tokens[i], "select") == 0) {
            if (i + 1 >= count) {
                error(LEVEL_ERROR, "reproduction: option \"select\" has no value.");
                ++errors;
                break;
            }
            const char *value = tokens[i + 1];
            if (!exists_select_method(value)) {
                error(LEVEL_ERROR, "reproduction: \"%s\" is not a known selection method.",
                      value);
                ++errors;
            }
            if (rd->select_string != nullptr)
                track_free(rd->select_string);
            rd->select_string = track_strdup(value);
            i += 2;
        } else {
            error(LEVEL_ERROR, "reproduction: unknown option \"%s\".", tokens[i]);
            ++errors;
            ++i;
        }
    }
    return errors;
}

// Fills the phase with the reproduction methods and a new state (freed by its free method),
// then parses the options. Returns the number of problems reported.
int operator_reproduce_init(const char *options, breed_phase *phase) {
    reproduce_data *rd = track_new_array<reproduce_data>(1);
    rd->select_string = nullptr;
    rd->context = nullptr;
    phase->operator_data = rd;
    phase->free_method = operator_reproduce_free;
    phase->start_method = operator_reproduce_start;
    phase->end_method = operator_reproduce_end;
    phase->operate_method = operator_reproduce;

    char **tokens = nullptr;
    const int count = parse_o_rama(options, &tokens);
    if (count < 0) {
        error(LEVEL_ERROR, "reproduction: malformed option string \"%s\".", options);
        return 1;
    }
    int errors = read_reproduce_options(rd, count, tokens);
    free_o_rama(count, &tokens);

    if (rd->select_string == nullptr) {
        error(LEVEL_ERROR, "reproduction: no selection method specified.");
        ++errors;
    }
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
    rd->context = open_select_context(rd->select_string, old_pop);
}

static void operator_reproduce_end(void *data) {
    reproduce_data *rd = static_cast<reproduce_data *>(data);
    close_select_context(rd->context);
    rd->context = nullptr;
}

// Adds one offspring: a copy of the selected individual, fitness and needs_eval included, with
// its marks cleared. Draws: only those of the selection.
static void operator_reproduce(population *old_pop, population *new_pop, void *data) {
    reproduce_data *rd = static_cast<reproduce_data *>(data);
    const int index = rd->context->draw_method(rd->context);
    individual *offspring = &new_pop->individuals[new_pop->filled];
    duplicate_individual(offspring, &old_pop->individuals[index]);
    offspring->marks = 0;
    ++new_pop->filled;
}
