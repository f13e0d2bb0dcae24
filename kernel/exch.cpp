// Subpopulation exchange: the migration topology between subpopulations and one exchange step.
//
// Parameters read (N counts exchanges from 1, T counts trees from 0; all numbers by atoi):
//   multiple.exchanges            number of exchanges              absent: no topology
//   exch[N].to                    destination subpop, 1-based      required
//   exch[N].toselect              selection string for victims     required
//   exch[N].count                 individuals replaced per step    required, >= 0
//   exch[N].from                  source subpop (whole individuals) absent: sources per tree
//   exch[N].fromselect            source selection string (whole), or the per-tree default
//   exch[N].from.tree[T]          tree T's source subpop, 1-based  absent: no source of its own
//   exch[N].fromselect.tree[T]    tree T's selection string, or "as_" and a tree index
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "kernel.h"

// Longest parameter name formed here ("exch[%d].fromselect.tree[%d]" with two ints, with room).
constexpr int NAME_SIZE = 96;

// Per-tree entry of an exchange: not taken from anywhere.
constexpr int NO_SOURCE = -1;

// The value of exch[n].<suffix>, with the formed name left in name.
static const char *exch_parameter(char *name, int n, const char *suffix) {
    std::snprintf(name, NAME_SIZE, "exch[%d].%s", n, suffix);
    return get_parameter(name);
}

static const char *exch_tree_parameter(char *name, int n, const char *suffix, int t) {
    std::snprintf(name, NAME_SIZE, "exch[%d].%s.tree[%d]", n, suffix, t);
    return get_parameter(name);
}

// A subpopulation number read 1-based, stored 0-based; out of range is an error naming it.
// The destination's message alone carries its own line feed.
static int read_subpop(const char *name, const char *value, int subpop_count, int line_feed,
                       int *errors) {
    const int number = std::atoi(value);
    if (number < 1 || number > subpop_count) {
        if (line_feed)
            error(LEVEL_ERROR, "\"%s\" is out of range.\n", name);
        else
            error(LEVEL_ERROR, "\"%s\" is out of range.", name);
        ++*errors;
    }
    return number - 1;
}

static void check_method(const char *name, const char *value, int *errors) {
    if (!exists_select_method(value)) {
        error(LEVEL_ERROR, "\"%s\": \"%s\" is not a selection method.", name, value);
        ++*errors;
    }
}

// Reads the destination and the count of exchange n into ex; returns the errors found.
static int read_destination(exchange *ex, int n, int subpop_count) {
    char name[NAME_SIZE];
    int errors = 0;

    ex->to = -1;
    const char *to = exch_parameter(name, n, "to");
    if (to == nullptr) {
        errors += count_error("\"%s\" must be set.", name);
    } else {
        ex->to = read_subpop(name, to, subpop_count, 1, &errors);
    }

    ex->toselect = exch_parameter(name, n, "toselect");
    if (ex->toselect == nullptr) {
        errors += count_error("\"%s\" must be set.", name);
    } else {
        check_method(name, ex->toselect, &errors);
    }

    ex->count = 0;
    const char *count = exch_parameter(name, n, "count");
    if (count == nullptr) {
        errors += count_error("\"%s\" must be set.", name);
    } else {
        ex->count = std::atoi(count);
        if (ex->count < 0) {
            errors += count_error("\"%s\" must be nonnegative.", name);
        }
    }
    return errors;
}

// Whole individuals from exch[n].from, chosen by exch[n].fromselect.
static int read_whole_source(exchange *ex, int n, const char *from, int subpop_count) {
    char name[NAME_SIZE];
    int errors = 0;

    std::snprintf(name, NAME_SIZE, "exch[%d].from", n);
    ex->from = read_subpop(name, from, subpop_count, 0, &errors);
    ex->from_tree = nullptr;
    ex->as_tree = nullptr;
    ex->fromselect = track_new_array<const char *>(1);
    ex->fromselect[0] = exch_parameter(name, n, "fromselect");
    if (ex->fromselect[0] == nullptr) {
        errors += count_error("\"%s\" must be set.", name);
    } else {
        check_method(name, ex->fromselect[0], &errors);
    }
    return errors;
}

// Tree t of exchange n by its from.tree and fromselect.tree settings; deflt is exch[n].fromselect.
static int read_tree_source(exchange *ex, int n, int t, const char *deflt, int subpop_count) {
    char from_name[NAME_SIZE];
    char select_name[NAME_SIZE];
    int errors = 0;

    const char *from = exch_tree_parameter(from_name, n, "from", t);
    const char *select = exch_tree_parameter(select_name, n, "fromselect", t);
    ex->from_tree[t] = NO_SOURCE;
    ex->as_tree[t] = NO_SOURCE;
    ex->fromselect[t] = nullptr;

    if (from != nullptr) {
        ex->from_tree[t] = read_subpop(from_name, from, subpop_count, 0, &errors);
        if (select != nullptr) {
            ex->fromselect[t] = select;
            check_method(select_name, select, &errors);
        } else if (deflt == nullptr) {
            errors += count_error("\"%s\" must be set.", select_name);
        } else {
            // The default is reported under the tree's own source parameter.
            ex->fromselect[t] = deflt;
            check_method(from_name, deflt, &errors);
        }
    } else if (select != nullptr) {
        if (std::strncmp(select, "as_", 3) == 0) {
            const int follow = std::atoi(select + 3);
            if (follow < 0 || follow >= tree_count) {
                // Kept unset so that resolving the chains never leaves the array.
                errors += count_error("\"%s\" is out of range.", select_name);
            } else {
                ex->as_tree[t] = follow;
            }
        } else {
            errors += count_error("\"%s\" must be \"as_#\".", select_name);
        }
    }
    return errors;
}

// Replaces every "as_" entry by the last tree of its chain, or by NO_SOURCE when that tree has
// no source of its own. A loop is an error and ends the resolution of this exchange.
static int resolve_as_chains(exchange *ex, int n) {
    int errors = 0;
    char *passed = track_new_array<char>(tree_count);

    for (int t = 0; t < tree_count; ++t) {
        if (ex->as_tree[t] == NO_SOURCE) continue;
        std::memset(passed, 0, tree_count);
        int circular = 0;
        int k = ex->as_tree[t];
        while (k != NO_SOURCE) {
            if (k == t || passed[k]) {
                circular = 1;
                break;
            }
            passed[k] = 1;
            ex->as_tree[t] = k;
            k = ex->as_tree[k];
        }
        if (circular) {
            errors += count_error(
                "Circular reference resolving \"exch[%d].fromselect.tree[%d]\".", n, t);
            break;
        }
        if (ex->from_tree[ex->as_tree[t]] == NO_SOURCE) ex->as_tree[t] = NO_SOURCE;
    }
    track_free(passed);
    return errors;
}

static int read_tree_sources(exchange *ex, int n, int subpop_count) {
    char name[NAME_SIZE];
    int errors = 0;

    ex->from = -1;
    ex->from_tree = track_new_array<int>(tree_count);
    ex->as_tree = track_new_array<int>(tree_count);
    ex->fromselect = track_new_array<const char *>(tree_count);
    const char *deflt = exch_parameter(name, n, "fromselect");
    for (int t = 0; t < tree_count; ++t) errors += read_tree_source(ex, n, t, deflt, subpop_count);
    errors += resolve_as_chains(ex, n);
    return errors;
}

// More victims wanted than a subpopulation holds would make the destination draw loop forever
// (or run a best/worst order dry), so such a topology is refused here.
static int check_destination_totals(const multi_population *mpop) {
    int errors = 0;
    int *wanted = track_new_array<int>(mpop->subpop_count);
    for (int k = 0; k < mpop->subpop_count; ++k) wanted[k] = 0;
    for (int i = 0; i < mpop->exchange_count; ++i) {
        const exchange *ex = &mpop->exchanges[i];
        if (ex->to >= 0 && ex->to < mpop->subpop_count && ex->count > 0) wanted[ex->to] += ex->count;
    }
    for (int k = 0; k < mpop->subpop_count; ++k) {
        if (wanted[k] > mpop->subpops[k]->size) {
            errors += count_error(
                "exchanges into subpop %d replace %d individual(s) per step, more than its "
                "size of %d.",
                k + 1, wanted[k], mpop->subpops[k]->size);
        }
    }
    track_free(wanted);
    return errors;
}

static void print_topology(const multi_population *mpop) {
    oprintf(STREAM_SYS, 30, "    %d exchange(s) total.\n", mpop->exchange_count);
    for (int i = 0; i < mpop->exchange_count; ++i) {
        const exchange *ex = &mpop->exchanges[i];
        oprintf(STREAM_SYS, 30, "    exchange %d:\n", i + 1);
        oprintf(STREAM_SYS, 30, "        replace %d individual(s) in subpop %d (selected by %s)\n",
                ex->count, ex->to + 1, ex->toselect);
        if (ex->from >= 0) {
            oprintf(STREAM_SYS, 30, "        with individual(s) from subpop %d (selected by %s)\n",
                    ex->from + 1, ex->fromselect[0]);
            continue;
        }
        for (int t = 0; t < tree_count; ++t) {
            if (ex->from_tree[t] != NO_SOURCE)
                oprintf(STREAM_SYS, 30, "        tree %d: from subpop %d (selected by %s)\n", t,
                        ex->from_tree[t] + 1, ex->fromselect[t]);
            else if (ex->as_tree[t] != NO_SOURCE)
                oprintf(STREAM_SYS, 30, "        tree %d: from same individual as tree %d\n", t,
                        ex->as_tree[t]);
            else
                oprintf(STREAM_SYS, 30, "        tree %d: leaving original tree\n", t);
        }
    }
}

// Reads, checks, resolves and prints the topology into mpop->exchange_count and ->exchanges.
// Every faulty setting is reported and counted; any fault ends the run after all are read.
// The records are freed by free_topology; their selection strings belong to the database.
void initialize_topology(multi_population *mpop) {
    if (mpop->subpop_count == 1) {
        mpop->exchanges = nullptr;
        mpop->exchange_count = -1;
        return;
    }
    oprintf(STREAM_SYS, 30, "building subpopulation exchange topology:\n");

    const char *count = get_parameter("multiple.exchanges");
    if (count == nullptr) {
        mpop->exchanges = nullptr;
        mpop->exchange_count = 0;
        return;
    }
    mpop->exchange_count = std::atoi(count);
    if (mpop->exchange_count < 0) fatal("\"exchanges\" must be nonnegative.");
    mpop->exchanges = mpop->exchange_count > 0 ? track_new_array<exchange>(mpop->exchange_count)
                                               : nullptr;

    int errors = 0;
    for (int i = 0; i < mpop->exchange_count; ++i) {
        exchange *ex = &mpop->exchanges[i];
        const int n = i + 1;
        char name[NAME_SIZE];
        errors += read_destination(ex, n, mpop->subpop_count);
        const char *from = exch_parameter(name, n, "from");
        if (from != nullptr)
            errors += read_whole_source(ex, n, from, mpop->subpop_count);
        else
            errors += read_tree_sources(ex, n, mpop->subpop_count);
    }
    errors += check_destination_totals(mpop);
    if (errors) fatal("Errors occurred while building topology.  Aborting.");

    print_topology(mpop);
}

// A victim of this step: drawn from the destination context, skipping those already replaced.
static int draw_destination(select_context *context, const population *pop) {
    int d = context->draw_method(context);
    while (pop->individuals[d].marks & 1) d = context->draw_method(context);
    return d;
}

// Replaces tree t of ind by a copy of source's tree t, keeping the constant counts right.
static void replace_tree(individual *ind, const individual *source, int t) {
    reference_tree_constants(&ind->trees[t], -1);
    free_tree(&ind->trees[t]);
    copy_tree(&ind->trees[t], &source->trees[t]);
    reference_tree_constants(&ind->trees[t], +1);
}

// Draws per victim: the destination draws, then the source draw.
static void exchange_whole(multi_population *mpop, const exchange *ex, select_context *to_context) {
    population *to = mpop->subpops[ex->to];
    population *from = mpop->subpops[ex->from];
    select_context *from_context = open_select_context(ex->fromselect[0], from);
    for (int i = 0; i < ex->count; ++i) {
        const int d = draw_destination(to_context, to);
        const int s = from_context->draw_method(from_context);
        individual *victim = &to->individuals[d];
        // An individual drawn as its own immigrant stays as it is; freeing it first would lose it.
        if (from != to || s != d) {
            for (int t = 0; t < tree_count; ++t) {
                reference_tree_constants(&victim->trees[t], -1);
                free_tree(&victim->trees[t]);
            }
            duplicate_individual(victim, &from->individuals[s]);
            for (int t = 0; t < tree_count; ++t)
                reference_tree_constants(&victim->trees[t], +1);
        }
        victim->marks = 1;
    }
    close_select_context(from_context);
}

// Draws per victim: the destination draws, then one draw for each tree with a source of its own,
// in tree order. The assembled individual is evaluated at once.
static void exchange_trees(multi_population *mpop, const exchange *ex, select_context *to_context,
                           select_context **contexts, int *source_pop, int *source_index) {
    population *to = mpop->subpops[ex->to];
    for (int t = 0; t < tree_count; ++t)
        contexts[t] = ex->fromselect[t] != nullptr
                          ? open_select_context(ex->fromselect[t], mpop->subpops[ex->from_tree[t]])
                          : nullptr;

    for (int i = 0; i < ex->count; ++i) {
        const int d = draw_destination(to_context, to);
        for (int t = 0; t < tree_count; ++t) {
            source_pop[t] = ex->from_tree[t];
            source_index[t] = -1;
            if (source_pop[t] != NO_SOURCE) source_index[t] = contexts[t]->draw_method(contexts[t]);
        }
        for (int t = 0; t < tree_count; ++t) {
            if (source_pop[t] != NO_SOURCE || ex->as_tree[t] == NO_SOURCE) continue;
            source_pop[t] = source_pop[ex->as_tree[t]];
            source_index[t] = source_index[ex->as_tree[t]];
        }
        individual *victim = &to->individuals[d];
        for (int t = 0; t < tree_count; ++t) {
            if (source_pop[t] == NO_SOURCE) continue;
            const population *from = mpop->subpops[source_pop[t]];
            if (from == to && source_index[t] == d) continue;  // its own tree already
            replace_tree(victim, &from->individuals[source_index[t]], t);
        }
        app_eval_fitness(victim);
        victim->marks = 1;
    }

    for (int t = 0; t < tree_count; ++t)
        if (contexts[t] != nullptr) close_select_context(contexts[t]);
}

// One exchange step: every exchange once, in order. No individual is replaced twice in a step;
// the marks that ensure this are cleared before returning. Draws: exchange by exchange, per
// victim the destination draws and then the source draws (see exchange_whole, exchange_trees).
void exchange_subpopulations(multi_population *mpop) {
    const int trees = tree_count > 0 ? tree_count : 1;
    select_context **contexts = track_new_array<select_context *>(trees);
    int *source_pop = track_new_array<int>(trees);
    int *source_index = track_new_array<int>(trees);

    for (int i = 0; i < mpop->exchange_count; ++i) {
        const exchange *ex = &mpop->exchanges[i];
        select_context *to_context = open_select_context(ex->toselect, mpop->subpops[ex->to]);
        if (ex->from >= 0)
            exchange_whole(mpop, ex, to_context);
        else
            exchange_trees(mpop, ex, to_context, contexts, source_pop, source_index);
        close_select_context(to_context);
    }

    track_free(contexts);
    track_free(source_pop);
    track_free(source_index);
    for (int k = 0; k < mpop->subpop_count; ++k) {
        population *pop = mpop->subpops[k];
        for (int j = 0; j < pop->size; ++j) pop->individuals[j].marks &= ~1;
    }
}

// Frees the exchange records and their arrays; the selection strings stay with the database.
void free_topology(multi_population *mpop) {
    for (int i = 0; i < mpop->exchange_count; ++i) {
        exchange *ex = &mpop->exchanges[i];
        if (ex->from_tree != nullptr) track_free(ex->from_tree);
        if (ex->as_tree != nullptr) track_free(ex->as_tree);
        track_free(ex->fromselect);
    }
    if (mpop->exchanges != nullptr) track_free(mpop->exchanges);
    mpop->exchanges = nullptr;
}
