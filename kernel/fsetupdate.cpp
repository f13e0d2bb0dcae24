// fsetupdate: the function sets and the tree map, built from the application's tables.
//
// The application hands over its sets (rows and row_count filled) and its tree definitions;
// the build drops switched-off rows, validates and copies the rest into `fset` (functions
// before terminals, application order kept inside each group) with a list per return type,
// and builds `tree_map`.
//
// Parameters read, with their defaults:
//   app.use_<name>   absent   a row whose parameter is present and 0 or less is dropped
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"

function_set *fset = nullptr;
int fset_count = 0;
tree_map_entry *tree_map = nullptr;
int tree_count = 0;

// An ordinary function's frame and an eval function's argument types both fit in the row's
// four argument types.
constexpr int ROW_ARGUMENT_TYPES = 4;
constexpr int LARGEST_ARITY =
    ROW_ARGUMENT_TYPES < MAX_ARGUMENTS ? ROW_ARGUMENT_TYPES : MAX_ARGUMENTS;

// Leading-integer conversion: optional blanks and sign, then digits; 0 without any. Values
// beyond int are clamped.
static int leading_int(const char *text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Drops, in place, every row whose "app.use_<name>" parameter is present and 0 or less,
// keeping the order of the others, and prints the names dropped.
void fset_update(function_set *app_set) {
    int count = app_set->row_count;
    int i = 0;
    while (i < count) {
        const char *name = app_set->rows[i].name;
        const int length = static_cast<int>(std::strlen(name));
        char *key = track_new_array<char>(length + 9);
        std::memcpy(key, "app.use_", 8);
        std::memcpy(key + 8, name, static_cast<size_t>(length) + 1);
        const char *value = get_parameter(key);
        track_free(key);
        if (value && leading_int(value) <= 0) {
            oprintf(STREAM_SYS, 30, " %s", name);
            for (int j = i + 1; j < count; ++j)
                app_set->rows[j - 1] = app_set->rows[j];
            --count;
            continue;
        }
        ++i;
    }
    app_set->row_count = count;
    oputs(STREAM_SYS, 30, " removed.\n");
}

// Sort order of rows: functions (arity above 0) before terminals.
int function_compare(const function_entry *a, const function_entry *b) {
    return (a->arity == 0 ? 1 : 0) - (b->arity == 0 ? 1 : 0);
}

static bool is_function_kind(int32_t kind) {
    return kind == KIND_FUNCTION || kind == KIND_FUNCTION_LAZY || kind == KIND_EVAL ||
           kind == KIND_EVAL_LAZY;
}

static bool is_terminal_kind(int32_t kind) {
    return kind == KIND_TERMINAL || kind == KIND_CONSTANT || kind == KIND_ARGUMENT;
}

static bool valid_type(int32_t type) { return type == 0 || type == 1; }

// A function's name with white space and the characters the tree text uses as delimiters
// turned into '_', one warning per character changed. The caller owns the copy.
static char *function_name_copy(const char *name) {
    char *copy = track_strdup(name);
    for (char *p = copy; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (std::isspace(ch) || ch == ':' || ch == ')' || ch == '(' || ch == '[' || ch == ']') {
            *p = '_';
            error(LEVEL_WARNING, "illegal character(s) in function name changed to '_'.");
        }
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------
// The rules an accepted row must keep, in their documented order
// ---------------------------------------------------------------------------------------------

static bool erc_fields_set(const function_entry *r) {
    return r->ephem_gen != nullptr || r->ephem_str != nullptr;
}
static bool erc_fields_missing(const function_entry *r) {
    return r->ephem_gen == nullptr || r->ephem_str == nullptr;
}
static bool code_missing(const function_entry *r) { return r->code == nullptr; }
static bool code_set(const function_entry *r) { return r->code != nullptr; }
// Beyond four arguments the row has no argument types and the frame no room.
static bool arity_out_of_range(const function_entry *r) {
    return r->arity < 1 || r->arity > LARGEST_ARITY;
}
static bool arity_set(const function_entry *r) { return r->arity != -1; }
static bool arity_nonzero(const function_entry *r) { return r->arity != 0; }
static bool evaltree_set(const function_entry *r) { return r->evaltree != -1; }
static bool evaltree_negative(const function_entry *r) { return r->evaltree < 0; }
static bool evaltree_not_a_tree(const function_entry *r) {
    return r->evaltree < 0 || r->evaltree >= tree_count;
}
// Types index the per-type lists, so they must be 0 or 1.
static bool return_type_invalid(const function_entry *r) { return !valid_type(r->return_type); }

static int32_t shown_arity(const function_entry *r) { return r->arity; }
static int32_t shown_evaltree(const function_entry *r) { return r->evaltree; }
static int32_t shown_return_type(const function_entry *r) { return r->return_type; }

// The kinds a rule applies to, one bit per kind; ANY_KIND for every row.
constexpr uint32_t kind_bit(int32_t kind) { return uint32_t{1} << kind; }
constexpr uint32_t ORDINARY = kind_bit(KIND_FUNCTION) | kind_bit(KIND_FUNCTION_LAZY);
constexpr uint32_t EVAL = kind_bit(KIND_EVAL) | kind_bit(KIND_EVAL_LAZY);
constexpr uint32_t TERMINAL = kind_bit(KIND_TERMINAL);
constexpr uint32_t CONSTANT = kind_bit(KIND_CONSTANT);
constexpr uint32_t ARGUMENT = kind_bit(KIND_ARGUMENT);
constexpr uint32_t ANY_KIND = ~uint32_t{0};

struct row_rule {
    uint32_t kinds;
    bool (*broken)(const function_entry *row);
    int level;  // a fatal rule ends the run at once
    const char *message;
    int32_t (*shown)(const function_entry *row);  // the figure the message shows, or null
};

// clang-format off
static const row_rule row_rules[] = {
    // kinds     broken               level          message                                                                   shown
    {ORDINARY, erc_fields_set,      LEVEL_ERROR,   "function has non-NULL ephem_gen and/or ephem_str field(s).",             nullptr},
    {ORDINARY, code_missing,        LEVEL_ERROR,   "ordinary function has NULL code field.",                                 nullptr},
    {ORDINARY, arity_out_of_range,  LEVEL_ERROR,   "ordinary function has arity of %d.",                                     shown_arity},
    {ORDINARY, evaltree_set,        LEVEL_WARNING, "ordinary function has evaltree field of %d; this will be ignored.",      shown_evaltree},
    {EVAL,     erc_fields_set,      LEVEL_ERROR,   "function has non-NULL ephem_gen and/or ephem_str field(s).",             nullptr},
    {EVAL,     code_set,            LEVEL_ERROR,   "eval function function has non-NULL code field.",                        nullptr},
    {EVAL,     arity_set,           LEVEL_WARNING, "eval function has arity field of %d; this will be ignored.",             shown_arity},
    {EVAL,     evaltree_not_a_tree, LEVEL_FATAL,   "eval function refers to nonexistent tree (%d).",                         shown_evaltree},
    {TERMINAL, arity_nonzero,       LEVEL_ERROR,   "terminal has nonzero arity.",                                            nullptr},
    {TERMINAL, code_missing,        LEVEL_ERROR,   "normal terminal has NULL code field.",                                   nullptr},
    {TERMINAL, erc_fields_set,      LEVEL_ERROR,   "normal terminal has non-NULL ephem_gen and/or ephem_str field(s).",      nullptr},
    {TERMINAL, evaltree_set,        LEVEL_WARNING, "normal terminal has evaltree field of %d; this will be ignored.",        shown_evaltree},
    {CONSTANT, arity_nonzero,       LEVEL_ERROR,   "terminal has nonzero arity.",                                            nullptr},
    {CONSTANT, code_set,            LEVEL_ERROR,   "ERC terminal has non-NULL code field.",                                  nullptr},
    {CONSTANT, erc_fields_missing,  LEVEL_ERROR,   "ERC terminal has NULL ephem_hen and/or ephem_str field(s).",             nullptr},
    {CONSTANT, evaltree_set,        LEVEL_WARNING, "ERC terminal has evaltree field of %d; this will be ignored.",           shown_evaltree},
    {ARGUMENT, arity_nonzero,       LEVEL_ERROR,   "terminal has nonzero arity.",                                            nullptr},
    {ARGUMENT, code_set,            LEVEL_ERROR,   "argument terminal has non-NULL code field.",                             nullptr},
    {ARGUMENT, erc_fields_set,      LEVEL_ERROR,   "argument terminal has non-NULL ephem_hen and/or ephem_str field(s).",    nullptr},
    {ARGUMENT, evaltree_negative,   LEVEL_ERROR,   "argument terminal should have nonnegative evaltree field.",              nullptr},
    {ANY_KIND, return_type_invalid, LEVEL_ERROR,   "function has invalid return type %d.",                                   shown_return_type},
};
// clang-format on

// The rule's message, with its figure when it shows one.
static void report_rule(const row_rule *rule, const function_entry *row) {
    if (rule->shown == nullptr)
        error(rule->level, "%s", rule->message);
    else
        error(rule->level, rule->message, rule->shown(row));
}

// Checks one accepted row (the application's copy, before the build changes it) against the
// rules in table order, then an ordinary function's argument types; returns the number of
// errors. A bad eval target is fatal at once.
static int check_row(const function_entry *row, function_set *set) {
    if (row->kind == KIND_ARGUMENT)
        ++set->argument_total;
    const uint32_t kind = kind_bit(row->kind);  // the caller passes known kinds only
    int errors = 0;
    for (const row_rule &rule : row_rules) {
        if ((rule.kinds & kind) == 0)
            continue;
        if (!rule.broken(row))
            continue;
        report_rule(&rule, row);
        errors += rule.level == LEVEL_ERROR ? 1 : 0;
    }
    if ((ORDINARY & kind) != 0) {
        for (int j = 0; j < row->arity && j < ROW_ARGUMENT_TYPES; ++j)
            if (!valid_type(row->argument_types[j]))
                errors += count_error("function has invalid argument type %d.",
                                      row->argument_types[j]);
    }
    return errors;
}

// The accepted copy of an application's row at index `index` of its set.
static void copy_row(function_entry *row, const function_entry *source, int index) {
    const bool function = is_function_kind(source->kind);
    std::memset(static_cast<void *>(row), 0, sizeof(*row));
    row->code = source->code;
    row->ephem_gen = source->ephem_gen;
    row->ephem_str = source->ephem_str;
    row->arity = source->arity;
    row->kind = source->kind;
    row->evaltree = source->evaltree;
    row->return_type = source->return_type;
    row->index = index;
    row->name = function ? function_name_copy(source->name) : track_strdup(source->name);
    if (source->kind == KIND_EVAL || source->kind == KIND_EVAL_LAZY) {
        // Their arity comes later from the target tree; the types are the application's.
        for (int j = 0; j < ROW_ARGUMENT_TYPES; ++j)
            row->argument_types[j] = source->argument_types[j];
    } else if (function) {
        for (int j = 0; j < source->arity && j < ROW_ARGUMENT_TYPES; ++j)
            row->argument_types[j] = source->argument_types[j];
    }
}

// Set i of fset with room for every row of the application's set, and no row yet.
static function_set *open_one_set(int i, const function_set *app_set) {
    function_set *set = &fset[i];
    const int room = std::max(app_set->row_count, 1);
    set->rows = track_new_array<function_entry>(room);
    set->type_rows[0] = track_new_array<function_entry>(room);
    set->type_rows[1] = track_new_array<function_entry>(room);
    set->argument_total = 0;
    set->function_total = 0;
    set->terminal_total = 0;
    set->type_function_count[0] = set->type_function_count[1] = 0;
    set->type_terminal_count[0] = set->type_terminal_count[1] = 0;
    return set;
}

// Builds set i of fset from the application's set; returns the number of errors found.
static int build_one_set(int i, const function_set *app_set) {
    function_set *set = open_one_set(i, app_set);
    oprintf(STREAM_SYS, 30, "    set %d:", i);
    int errors = 0;
    int accepted = 0;
    for (int r = 0; r < app_set->row_count; ++r) {
        const function_entry *source = &app_set->rows[r];
        if (!is_function_kind(source->kind) && !is_terminal_kind(source->kind)) {
            errors += count_error("unknown function type %d.", source->kind);
            continue;
        }
        function_entry *row = &set->rows[accepted];
        copy_row(row, source, accepted);
        errors += check_row(source, set);
        oprintf(STREAM_SYS, 30, " %s", row->name);
        ++accepted;
    }
    oputs(STREAM_SYS, 30, "\n");
    set->row_count = accepted;
    return errors;
}

// Gives every eval row of the set the argument count of its target tree's set (kind 8 when
// that is none), then counts functions and terminals. Refuses an eval row that would take
// more arguments than a row has argument types, or whose argument types are not 0 or 1, and
// an argument terminal whose index lies outside the frames that reach it.
static void settle_arities(function_set *set) {
    set->function_total = 0;
    set->terminal_total = 0;
    for (int r = 0; r < set->row_count; ++r) {
        function_entry *row = &set->rows[r];
        if (row->kind == KIND_EVAL || row->kind == KIND_EVAL_LAZY) {
            const function_set *target = &fset[tree_map[row->evaltree].function_set_index];
            row->arity = target->argument_total;
            if (row->arity > LARGEST_ARITY)
                fatal("eval function %s would take %d arguments; at most %d are supported.",
                      row->name, row->arity, LARGEST_ARITY);
            for (int j = 0; j < row->arity; ++j)
                if (!valid_type(row->argument_types[j]))
                    fatal("eval function %s has invalid argument type %d.", row->name,
                          row->argument_types[j]);
            if (row->arity == 0)
                row->kind = KIND_EVAL_TERMINAL;
        }
        if (row->kind == KIND_ARGUMENT && row->evaltree >= set->argument_total)
            fatal("argument terminal %s reads argument %d; its set has %d argument terminal(s).",
                  row->name, row->evaltree, set->argument_total);
        if (row->arity > 0)
            ++set->function_total;
        else
            ++set->terminal_total;
    }
}

static bool is_call(const function_entry *row) {
    return row->kind == KIND_EVAL || row->kind == KIND_EVAL_LAZY ||
           row->kind == KIND_EVAL_TERMINAL;
}

// Compares the return type of every eval row with its target tree's, and its argument types
// with the types its target tree's argument terminals return; one error per mismatch. Returns
// the number of errors.
static int check_call_types() {
    int errors = 0;
    for (int s = 0; s < fset_count; ++s) {
        for (int r = 0; r < fset[s].row_count; ++r) {
            const function_entry *call = &fset[s].rows[r];
            if (!is_call(call))
                continue;
            const int target = call->evaltree;
            if (call->return_type != tree_map[target].return_type)
                errors += count_error(
                    "eval function %s (set %d) returns type %d, but tree %d (%s) returns type %d.",
                    call->name, s, call->return_type, target, tree_map[target].name,
                    tree_map[target].return_type);
            if (call->arity == 0)
                continue;
            const function_set *called = &fset[tree_map[target].function_set_index];
            for (int a = 0; a < called->row_count; ++a) {
                const function_entry *argument = &called->rows[a];
                if (argument->kind != KIND_ARGUMENT ||
                    argument->return_type == call->argument_types[argument->evaltree])
                    continue;
                errors += count_error(
                    "eval function %s (set %d): argument %d has type %d, but argument terminal "
                    "%s of tree %d (%s) has type %d.",
                    call->name, s, argument->evaltree, call->argument_types[argument->evaltree],
                    argument->name, target, tree_map[target].name, argument->return_type);
            }
        }
    }
    return errors;
}

// Depth-first walk of the calls from tree t; a tree met again while its own calls are being
// walked closes a cycle, which ends the run naming its trees in calling order.
static void walk_calls(int t, std::vector<int> &state, std::vector<int> &path) {
    state[t] = 1;
    path.push_back(t);
    const function_set *set = &fset[tree_map[t].function_set_index];
    for (int r = 0; r < set->row_count; ++r) {
        if (!is_call(&set->rows[r]))
            continue;
        const int u = set->rows[r].evaltree;
        if (state[u] == 1) {
            size_t first = path.size() - 1;
            while (path[first] != u)
                --first;
            std::string text;
            for (size_t k = first; k <= path.size(); ++k) {
                const int tree = k < path.size() ? path[k] : u;
                if (k > first)
                    text += " -> ";
                text += tree_map[tree].name;
                text += " (tree " + std::to_string(tree) + ")";
            }
            fatal("trees call one another without end: %s.", text.c_str());
        }
        if (state[u] == 0)
            walk_calls(u, state, path);
    }
    path.pop_back();
    state[t] = 2;
}

// Refuses trees that call themselves, directly or through other trees: evaluation would never
// end. The walk's scratch stays outside counted memory, so the run's figures do not see it.
static void check_call_cycles() {
    std::vector<int> state(static_cast<size_t>(tree_count), 0);  // 0 new, 1 walking, 2 done
    std::vector<int> path;
    for (int t = 0; t < tree_count; ++t)
        if (state[t] == 0)
            walk_calls(t, state, path);
}

static void sort_rows(function_entry *rows, int count) {
    std::stable_sort(rows, rows + count, [](const function_entry &a, const function_entry &b) {
        return function_compare(&a, &b) < 0;
    });
}

// Fills the per-type lists with copies of the set's rows (names shared with `rows`).
static void fill_type_lists(function_set *set) {
    for (int t = 0; t < 2; ++t) {
        int n = 0;
        for (int r = 0; r < set->row_count; ++r) {
            const function_entry *row = &set->rows[r];
            if (row->return_type != t)
                continue;
            set->type_rows[t][n++] = *row;
            if (row->arity > 0)
                ++set->type_function_count[t];
            else
                ++set->type_terminal_count[t];
        }
        sort_rows(set->type_rows[t], n);
    }
    sort_rows(set->rows, set->row_count);
}

// Tree j's entry of tree_map from the application's definition, without limits or arguments yet.
static void map_tree(int j, const tree_definition *tree) {
    tree_map_entry *e = &tree_map[j];
    e->function_set_index = tree->function_set_index;
    if (e->function_set_index < 0 || e->function_set_index >= fset_count)
        fatal("tree %d uses a nonexistent function set.\n", j);
    e->return_type = tree->return_type;
    if (e->return_type < 0 || e->return_type > 1)
        fatal("tree %d uses an invalid return type: %d.\n", j, e->return_type);
    oprintf(STREAM_SYS, 30, "    tree %d uses function set %d.\n", j, e->function_set_index);
    e->node_limit = -1;
    e->depth_limit = -1;
    e->arguments = nullptr;
    e->argument_mode = 0;
    e->argument_tree = -1;
    e->name = track_strdup(tree->name);
}

// Builds fset, fset_count, tree_map and tree_count from the application's sets (whose rows it
// trims in place) and tree definitions. Everything built is released by free_function_sets.
// Returns 0; every fault found ends the run.
int function_sets_init(function_set *app_sets, int set_count, const tree_definition *trees,
                       int tree_definitions) {
    fset_count = set_count;
    tree_count = tree_definitions;
    fset = track_new_array<function_set>(std::max(set_count, 1));
    tree_map = track_new_array<tree_map_entry>(std::max(tree_definitions, 1));

    oputs(STREAM_SYS, 30, "updating function set(s):\n");
    for (int i = 0; i < set_count; ++i) {
        oprintf(STREAM_SYS, 30, "    set %d:", i);
        fset_update(&app_sets[i]);
    }

    oputs(STREAM_SYS, 30, "building function set(s):\n");
    int errors = 0;
    for (int i = 0; i < set_count; ++i)
        errors += build_one_set(i, &app_sets[i]);
    if (errors > 0)
        fatal("error(s) occurred while processing function set(s).");

    for (int j = 0; j < tree_count; ++j)
        map_tree(j, &trees[j]);

    reset_argument_contexts();
    for (int i = 0; i < set_count; ++i)
        settle_arities(&fset[i]);
    if (check_call_types() > 0)
        fatal("error(s) occurred while processing function set(s).");
    check_call_cycles();
    for (int i = 0; i < set_count; ++i)
        fill_type_lists(&fset[i]);

    oputs(STREAM_SYS, 30, "    function set complete.\n");
    return 0;
}

// Releases every set's names and lists, fset, every tree name and tree_map.
void free_function_sets() {
    if (fset) {
        for (int i = 0; i < fset_count; ++i) {
            function_set *set = &fset[i];
            for (int r = 0; r < set->row_count; ++r)
                track_free(const_cast<char *>(set->rows[r].name));
            track_free(set->rows);
            track_free(set->type_rows[0]);
            track_free(set->type_rows[1]);
        }
        track_free(fset);
        fset = nullptr;
    }
    if (tree_map) {
        for (int j = 0; j < tree_count; ++j)
            track_free(tree_map[j].name);
        track_free(tree_map);
        tree_map = nullptr;
    }
}

// Finds the row of a printed name in the set of the tree. The name is cut in place at its
// first ':' (a constant number follows) or ')'. For an ERC row the constant gets entry k of
// the table, null without a table, and that constant's entry is set to the row. With a
// constant_count (not -1), a number outside 0..count-1 finds no row. Returns the row in
// `rows`, or null.
function_entry *get_function_by_name(int tree, char *name, ephem_const **constant,
                                     ephem_const **constant_table, int constant_count) {
    function_set *set = &fset[tree_map[tree].function_set_index];
    int k = 0;
    for (char *p = name; *p; ++p) {
        if (*p == ':') {
            *p = '\0';
            k = leading_int(p + 1);
            break;
        }
        if (*p == ')') {
            *p = '\0';
            break;
        }
    }
    for (int r = 0; r < set->row_count; ++r) {
        function_entry *row = &set->rows[r];
        if (std::strcmp(row->name, name) != 0)
            continue;
        if (row->kind == KIND_CONSTANT) {
            if (constant_count != -1 && (k < 0 || k >= constant_count))
                return nullptr;
            ephem_const *c = constant_table ? constant_table[k] : nullptr;
            if (c)
                c->entry = row;
            if (constant)
                *constant = c;
        }
        return row;
    }
    return nullptr;
}
