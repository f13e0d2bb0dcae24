// change: the breeding tables of the subpopulations, the operator table, and the breeding of one
// generation, which fills a new population slot by slot from the phases' operators.
//
// Parameters read (for subpopulation k each is looked up as "subpop[k].<name>" first, then as
// "<name>"):
//   breed_phases              required, at least 1
//   breed[%d].operator        required per phase: operator name, then ',' and its option string
//   breed[%d].rate            required per phase, a real number, at least 0
//   probabilistic_operators   "1" (not per subpopulation; read every generation)
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

// name             init_method
const operator_row operator_table[] = {
    {"crossover",    operator_crossover_init},
    {"reproduction", operator_reproduce_init},
    {"mutation",     operator_mutate_init},
    {nullptr,        nullptr},
};

// Looks up prefix + formatted name, then the formatted name alone. The result belongs to the
// parameter database; null when neither is set.
const char *get_breed_parameter(const char *prefix, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);

    const int prefix_length = static_cast<int>(strlen(prefix));
    char *name = static_cast<char *>(track_malloc(prefix_length + length + 1));
    memcpy(name, prefix, prefix_length);
    vsnprintf(name + prefix_length, length + 1, format, again);
    va_end(again);

    const char *value = get_parameter(name);
    if (value == nullptr)
        value = get_parameter(name + prefix_length);
    track_free(name);
    return value;
}

// Reads one phase's operator and rate into phase p (from 1). Missing values are reported and
// counted; an unknown operator and a negative rate end the run. Returns the problems counted.
static int read_one_phase(const char *prefix, int p, breed_phase *phase) {
    const char *value = get_breed_parameter(prefix, "breed[%d].operator", p);
    if (value == nullptr) {
        error(LEVEL_ERROR, "no value specifed for \"%sbreed[%d].operator\".", prefix, p);
        return 1;
    }

    const char *options = nullptr;
    char *name = cut_leading_word(value, &options);  // the operator, then its option string
    const operator_row *row = operator_table;
    while (row->name != nullptr && strcmp(row->name, name) != 0)
        ++row;
    track_free(name);
    if (row->name == nullptr)
        fatal("%sbreed[%d].operator: \"%s\" is not a known operator.", prefix, p, value);
    int errors = row->init_method(options, phase);

    const char *rate_text = get_breed_parameter(prefix, "breed[%d].rate", p);
    if (rate_text == nullptr) {
        error(LEVEL_ERROR, "no value specified for \"%sbreed[%d].rate\".", prefix, p);
        return errors + 1;
    }
    const double rate = strtod(rate_text, nullptr);
    // A rate that is not a number is no more nonnegative than a negative one.
    if (!(rate >= 0.0))
        fatal("\"%sbreed[%d].rate\" must be nonnegative.", prefix, p);
    if (std::isinf(rate))
        fatal("\"%sbreed[%d].rate\" must be finite.", prefix, p);
    if (rate == 0.0)
        error(LEVEL_WARNING, "\"%sbreed[%d].rate\" is zero; is this correct?", prefix, p);
    phase->rate = rate;
    return errors;
}

// Builds the breeding table of the subpopulation whose parameter prefix is given. The table and
// its phases are counted memory, released by free_breeding (or free_one_breeding and then
// track_free of phases and table). Any problem ends the run.
breed_table *initialize_one_breeding(const char *prefix) {
    const char *count_text = get_breed_parameter(prefix, "breed_phases");
    if (count_text == nullptr)
        fatal("no value specified for \"%sbreed_phases\".", prefix);
    const int count = atoi(count_text);
    if (count < 1)
        fatal("\"%sbreed_phases\" must be greater than zero.", prefix);

    breed_table *table = track_new_array<breed_table>(1);
    table->phase_count = count;
    table->phases = track_new_array<breed_phase>(count);
    for (int i = 0; i < count; ++i)
        table->phases[i] = breed_phase{.rate = 0.0,
                                       .operator_data = nullptr,
                                       .free_method = nullptr,
                                       .start_method = nullptr,
                                       .end_method = nullptr,
                                       .operate_method = nullptr};

    int errors = 0;
    for (int p = 1; p <= count; ++p)
        errors += read_one_phase(prefix, p, &table->phases[p - 1]);
    if (errors != 0)
        fatal("Errors have occurred, aborting.");
    return table;
}

// One breeding table per subpopulation, each read with the prefix "subpop[k+1].".
void initialize_breeding(multi_population *mpop) {
    boltzman_in_breeding = 0;
    mpop->breed_tables = track_new_array<breed_table *>(mpop->subpop_count);
    for (int k = 0; k < mpop->subpop_count; ++k) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "subpop[%d].", k + 1);
        mpop->breed_tables[k] = initialize_one_breeding(prefix);
    }
}

void set_breed_methods(breed_phase *phase, void *data, const breed_methods *methods) {
    phase->operator_data = data;
    phase->free_method = methods->free_method;
    phase->start_method = methods->start_method;
    phase->end_method = methods->end_method;
    phase->operate_method = methods->operate_method;
}

// ---------------------------------------------------------------------------------------------
// Operator options
// ---------------------------------------------------------------------------------------------

static const operator_option *find_option(const operator_option *own, const char *name) {
    for (; own->name != nullptr; ++own)
        if (strcmp(own->name, name) == 0)
            return own;
    return nullptr;
}

static int read_option_tokens(const operator_syntax *syntax, void *data, int count,
                              char **tokens) {
    int errors = 0;
    int i = 0;
    while (i < count) {
        if (syntax->variation != nullptr) {
            const int found = read_variation_option(syntax->who, count, tokens, &i,
                                                    syntax->variation, syntax->tree_weights);
            if (found >= 0) {
                errors += found;
                continue;
            }
        }
        const char *name = tokens[i];
        const operator_option *option = find_option(syntax->own, name);
        if (option == nullptr) {
            errors += count_error("%s: unknown option \"%s\".", syntax->who, name);
            ++i;
            continue;
        }
        if (i + 1 >= count) {
            errors += count_error("%s: option \"%s\" has no value.", syntax->who, name);
            break;
        }
        errors += option->read(data, name, tokens[i + 1]);
        i += 2;
    }
    return errors;
}

int read_operator_options(const char *options, const operator_syntax *syntax, void *data) {
    char **tokens = nullptr;
    const int count = parse_o_rama(options, &tokens);
    if (count < 0) {
        error(LEVEL_ERROR, "%s: malformed option string \"%s\".", syntax->who, options);
        return -1;
    }
    const int errors = read_option_tokens(syntax, data, count, tokens);
    free_o_rama(count, &tokens);
    return errors;
}

int check_select_method(const char *who, const char *value) {
    if (exists_select_method(value))
        return 0;
    return count_error("%s: \"%s\" is not a known selection method.", who, value);
}

int read_select_option(const char *who, const char *value, char **string) {
    const int errors = check_select_method(who, value);
    if (*string != nullptr)
        track_free(*string);
    *string = track_strdup(value);
    return errors;
}

// ---------------------------------------------------------------------------------------------
// Breeding one generation
// ---------------------------------------------------------------------------------------------

// The phase that fills the slot for r: the first whose running sum of rates reaches r, so a
// boundary value goes to the earlier phase. Never past the last phase.
static breed_phase *choose_phase(breed_table *table, double r) {
    int p = 0;
    double sum = table->phases[0].rate;
    while (sum < r && p + 1 < table->phase_count) {
        ++p;
        sum += table->phases[p].rate;
    }
    return &table->phases[p];
}

// Breeds the next generation of one subpopulation, the old one left in place; the caller owns
// the result. Draws: with probabilistic operators one random_double per operator call, made
// before that operator's own draws; by position none.
static population *breed_next_population(population *old_pop, breed_table *table) {
    const random_hold hold(&globrand);
    double total = 0.0;
    for (int p = 0; p < table->phase_count; ++p)
        total += table->phases[p].rate;
    const int probabilistic = get_parameter_int("probabilistic_operators", 1);

    open_breeding_phase(old_pop);
    population *new_pop = allocate_population(old_pop->size);
    for (int p = 0; p < table->phase_count; ++p)
        if (table->phases[p].start_method != nullptr)
            table->phases[p].start_method(old_pop, table->phases[p].operator_data);

    while (new_pop->filled < new_pop->size) {
        double r;
        if (probabilistic)
            r = random_double(&globrand) * total;
        else
            r = total * (static_cast<double>(new_pop->filled) / new_pop->size);
        breed_phase *phase = choose_phase(table, r);
        const int first = new_pop->filled;
        if (phase->operate_method != nullptr)
            phase->operate_method(old_pop, new_pop, phase->operator_data);
        hand_over_offspring(new_pop, first);
    }
    // Workers may still be copying offspring cells out of the parents and their measures,
    // which the operators' end and the old population's release take away.
    close_breeding_phase();

    for (int p = 0; p < table->phase_count; ++p)
        if (table->phases[p].end_method != nullptr)
            table->phases[p].end_method(table->phases[p].operator_data);

    return new_pop;
}

// The operators copy cells without touching reference counts: the new trees take theirs here,
// before the old trees give theirs up.
population *change_population(population *old_pop, breed_table *table) {
    population *const new_pop = breed_next_population(old_pop, table);
    reference_population_constants(new_pop, +1);
    free_population(old_pop);
    return new_pop;
}

population *change_population_uncounted(population *old_pop, breed_table *table) {
    population *const new_pop = breed_next_population(old_pop, table);
    free_population_uncounted(old_pop);
    return new_pop;
}

// Releases every phase's operator state, in phase order. The table itself stays.
void free_one_breeding(breed_table *table) {
    for (int p = 0; p < table->phase_count; ++p)
        if (table->phases[p].free_method != nullptr)
            table->phases[p].free_method(table->phases[p].operator_data);
}

void free_breeding(multi_population *mpop) {
    for (int k = 0; k < mpop->subpop_count; ++k) {
        free_one_breeding(mpop->breed_tables[k]);
        track_free(mpop->breed_tables[k]->phases);
        track_free(mpop->breed_tables[k]);
    }
    track_free(mpop->breed_tables);
    mpop->breed_tables = nullptr;
}
