// select: the table of selection methods, method lookup, the option tokenizer shared by the
// selection methods and the breeding operators, and the roulette walk of the weighting methods.
//
// Parameters read: none.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

// name                   context factory
const select_method_row select_method_table[] = {
    {"fitness",            select_afit_context},
    {"fitness_overselect", select_afit_overselect_context},
    {"tournament",         select_tournament_context},
    {"inverse_fitness",    select_inverse_afit_context},
    {"best",               select_best_context},
    {"worst",              select_worst_context},
    {"random",             select_random_context},
    {"boltzman",           select_boltzman_context},
    {"sigma",              select_sigma_context},
    {nullptr,              nullptr},
};

// The factory of the method named by the word at the start of a selection string (up to the
// first ",", line feed or end; white space anywhere in the word is ignored), or null.
char *cut_leading_word(const char *text, const char **rest) {
    int n = 0;
    while (text[n] != '\0' && text[n] != ',' && text[n] != '\n')
        ++n;
    char *word = static_cast<char *>(track_malloc(n + 1));
    int length = 0;
    for (int i = 0; i < n; ++i)
        if (!isspace(static_cast<unsigned char>(text[i])))
            word[length++] = text[i];
    word[length] = '\0';
    *rest = text[n] == '\0' ? text + n : text + n + 1;
    return word;
}

context_factory get_select_context(const char *string) {
    const char *options;
    char *word = cut_leading_word(string, &options);

    const select_method_row *row = select_method_table;
    while (row->name != nullptr && strcmp(row->name, word) != 0)
        ++row;
    track_free(word);
    return row->factory;
}

// Whether the word at the start of a selection string, read as get_select_context reads it, is
// name; allocates nothing, so asking leaves the run's memory figures alone.
int names_select_method(const char *string, const char *name) {
    int k = 0;
    for (int i = 0; string[i] != '\0' && string[i] != ',' && string[i] != '\n'; ++i) {
        if (isspace(static_cast<unsigned char>(string[i])))
            continue;
        if (name[k] != string[i])
            return 0;
        ++k;
    }
    return name[k] == '\0';
}

select_context *open_select_context(const char *string, population *pop) {
    return get_select_context(string)(CONTEXT_CREATE, nullptr, pop, string);
}

// ---------------------------------------------------------------------------------------------
// The breeding view: what breeding reads of the old population at random (each individual's
// adjusted fitness, where its trees are), in arrays of their own, so that a tournament's
// contestants and a chosen parent cost few cache misses. The old population does not change
// while it is bred from; the view is plain heap memory, outside the run's memory figures.
// ---------------------------------------------------------------------------------------------

namespace {
struct breeding_view {
    const population *pop = nullptr;
    int openings = 0;    // operators whose generation is running
    int room = 0;        // individuals the arrays hold
    int room_trees = 0;  // trees per individual they hold
    double *fitness = nullptr;
    const stored_tree **trees = nullptr;  // each individual's tree records
    stored_tree *tree = nullptr;          // copies of the records, tree_count per individual
};
}  // namespace

static breeding_view view;

// A run's tree count is fixed, but one process may make runs of different counts.
static void view_room(int size) {
    if (size <= view.room && tree_count <= view.room_trees)
        return;
    std::free(view.fitness);
    std::free(view.trees);
    std::free(view.tree);
    const auto n = static_cast<size_t>(size);
    const auto per = static_cast<size_t>(tree_count > 0 ? tree_count : 1);
    view.fitness = static_cast<double *>(std::malloc(sizeof(double) * n));
    view.trees = static_cast<const stored_tree **>(std::malloc(sizeof(stored_tree *) * n));
    view.tree = static_cast<stored_tree *>(std::malloc(sizeof(stored_tree) * n * per));
    if (view.fitness == nullptr || view.trees == nullptr || view.tree == nullptr)
        fatal("out of memory viewing the population.");
    view.room = size;
    view.room_trees = static_cast<int>(per);
}

void open_breeding_view(const population *pop) {
    if (view.openings++ > 0) {
        if (view.pop != pop)
            fatal("two populations bred from at once.");
        return;
    }
    view_room(pop->size);
    view.pop = pop;
    for (int i = 0; i < pop->size; ++i) {
        const individual *ind = &pop->individuals[i];
        view.fitness[i] = ind->adjusted_fitness;
        view.trees[i] = ind->trees;
        for (int t = 0; t < tree_count; ++t)
            view.tree[static_cast<int64_t>(i) * tree_count + t] = ind->trees[t];
    }
}

void close_breeding_view() {
    if (--view.openings == 0)
        view.pop = nullptr;
}

const double *breeding_fitness(const population *pop) {
    return view.pop == pop && pop != nullptr ? view.fitness : nullptr;
}

const stored_tree *breeding_parent_tree(const population *pop, int index, int tree) {
    if (view.pop != pop)
        return &pop->individuals[index].trees[tree];
    return &view.tree[static_cast<int64_t>(index) * tree_count + tree];
}

void prefetch_breeding_leader(const population *pop, int index) {
    if (view.pop != pop)
        return;
    __builtin_prefetch(view.trees[index]);
    for (int t = 0; t < tree_count; ++t)
        prefetch_tree_head(&view.tree[static_cast<int64_t>(index) * tree_count + t]);
}

void prefetch_breeding_parent(const population *pop, int index, int tree) {
    __builtin_prefetch(&pop->individuals[index]);
    if (view.pop != pop)
        return;
    __builtin_prefetch(view.trees[index] + tree);
    prefetch_tree_shape(&view.tree[static_cast<int64_t>(index) * tree_count + tree]);
}

void close_select_context(select_context *context) {
    context->factory(CONTEXT_FREE, context, nullptr, nullptr);
}

int exists_select_method(const char *string) {
    return get_select_context(string) != nullptr ? 1 : 0;
}

static int is_delimiter(char c) {
    return c == '\n' || c == '=' || c == ',' || c == '(' || c == ')';
}

// Counting pass of the tokenizer: the number of tokens the cutting pass will produce, empty
// ones included, or -1 when a ")" has no "(" or a "(" is never closed.
static int count_tokens(const char *string) {
    if (string[0] == '\0')
        return 0;
    int n = 1;
    int depth = 0;
    for (const char *p = string; *p != '\0'; ++p) {
        if (depth == 0 && (*p == '\n' || *p == '=' || *p == ',' || *p == '('))
            ++n;
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            --depth;
            if (depth < 0)
                return -1;
            if (depth == 0)
                ++n;
        }
    }
    return depth == 0 ? n : -1;
}

// Cuts one token starting at *cursor: up to a delimiter at depth 0 (or the ")" closing the
// group it starts inside of), never past the end of the string. White space is dropped. Moves
// *cursor past the delimiter and keeps *depth for the next token. The caller track_frees it.
static char *cut_token(const char **cursor, int *depth) {
    const char *start = *cursor;
    const char *p = start;
    while (*p != '\0') {
        if (*depth == 0) {
            if (is_delimiter(*p))
                break;
        } else if (*p == '(') {
            ++*depth;
        } else if (*p == ')') {
            if (--*depth == 0)
                break;
        }
        ++p;
    }

    char *token = static_cast<char *>(track_malloc(static_cast<int>(p - start) + 1));
    int length = 0;
    for (const char *q = start; q < p; ++q)
        if (!isspace(static_cast<unsigned char>(*q)))
            token[length++] = *q;
    token[length] = '\0';

    if (*p == '(' && *depth == 0)
        *depth = 1;
    *cursor = *p != '\0' ? p + 1 : p;
    return token;
}

// Splits an option string into its tokens: names, values and parenthesized groups (a group's
// text, inner delimiters included, is one token). Returns the number of non-empty tokens and
// sets *tokens to a new array holding them, or returns -1 for unbalanced parentheses, leaving
// *tokens unset. Release the tokens with free_o_rama.
int parse_o_rama(const char *string, char ***tokens) {
    const int n = count_tokens(string);
    if (n < 0)
        return -1;

    char **cut = track_new_array<char *>(n);
    const char *cursor = string;
    int depth = 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        char *token = cut_token(&cursor, &depth);
        if (token[0] == '\0')
            track_free(token);
        else
            cut[kept++] = token;
    }

    char **result = track_new_array<char *>(kept);
    for (int i = 0; i < kept; ++i)
        result[i] = cut[i];
    track_free(cut);
    *tokens = result;
    return kept;
}

void free_o_rama(int count, char ***tokens) {
    for (int i = 0; i < count; ++i)
        track_free((*tokens)[i]);
    track_free(*tokens);
    *tokens = nullptr;
}

// Compares two records by their leading double: ascending order as a sort comparator; equal
// or unordered values compare as 0.
int rev_ind_compare(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a);
    const double y = *static_cast<const double *>(b);
    if (x > y)
        return 1;
    if (x < y)
        return -1;
    return 0;
}

// The roulette walk: one random_double scaled by the total, then a binary search for the
// entry whose interval holds it. Returns that entry's individual; -1 (with a message on the
// standard error stream) only for an empty population.
int select_interval(select_context *context) {
    const interval_data *data = static_cast<const interval_data *>(context->private_data);
    const double target = random_double(&globrand) * data->total;
    int lo = 0;
    int hi = data->count;
    while (lo < hi - 1) {
        const int mid = (lo + hi) / 2;
        if (target >= data->intervals[mid].cumulative)
            lo = mid;
        else
            hi = mid;
    }
    const int r = data->intervals[hi].index;
    if (r == -1)
        fputs("afitness select misfired.\n", stderr);
    return r;
}

// A weighting context on pop with an empty interval table; the method fills the entries and
// the total. Released with free_interval_context.
select_context *new_interval_context(population *pop, context_factory factory) {
    select_context *context = track_new_array<select_context>(1);
    interval_data *data = track_new_array<interval_data>(1);
    data->count = pop->size;
    data->total = 0.0;
    data->intervals = track_new_array<interval_entry>(int64_t{pop->size} + 1);
    data->intervals[0].cumulative = 0.0;
    data->intervals[0].index = -1;
    context->population = pop;
    context->draw_method = select_interval;
    context->factory = factory;
    context->private_data = data;
    return context;
}

void free_interval_context(select_context *context) {
    interval_data *data = static_cast<interval_data *>(context->private_data);
    track_free(data->intervals);
    track_free(data);
    track_free(context);
}
