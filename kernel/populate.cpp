// Population records and the creation of generation 0: full, grow, half-and-half and trees
// loaded from tree files.
//
// Parameters read here, with their defaults:
//   multiple.subpops         "1"              number of subpopulations, at least 1
//   pop_size                 -                individuals per subpopulation, required, at least 1
//   tree-replace[%d]         -                tree file of tree %d (method "load")
//   init.tree[%d].depth      init.depth       depth range "min" or "min-max", at most
//                                             MAX_GENERATED_DEPTH (10000)
//   init.depth               "2-6"
//   init.tree[%d].method     init.method      full, grow, half_and_half or load
//   init.method              "half_and_half"
//   init.random_attempts     "100"            consecutive failures allowed per individual
//   init.ignore_limits       -                when present, no individual node limit and no
//                                             duplicate test
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app.h"
#include "kernel.h"

constexpr int METHOD_FULL = 1;
constexpr int METHOD_GROW = 2;
constexpr int METHOD_HALF_AND_HALF = 3;
constexpr int METHOD_LOAD = 4;

struct method_row {
    const char *name;
    int code;
};

static const method_row method_table[] = {
    // word in init.method   code
    {"full",                 METHOD_FULL},
    {"grow",                 METHOD_GROW},
    {"half_and_half",        METHOD_HALF_AND_HALF},
    {"load",                 METHOD_LOAD},
    {nullptr,                0},
};

// A name in a tree file holds at most this many characters.
constexpr int TREE_NAME_MAX = 2047;

// Names of the open tree files by tree number, for the loader's messages; set only while
// initial_multi_population runs.
static const char **tree_file_names = nullptr;

// What the loader is filling, for its messages: the individual (from 0) and the subpopulation
// (from 1; 0 outside initial_multi_population).
static int loading_individual = 0;
static int loading_subpop = 0;

// The application's reader of printed constants, or null.
static ephem_reader constant_reader = nullptr;

void allow_tree_file_constants(ephem_reader reader) { constant_reader = reader; }

static const char *tree_file_label(int tree) {
    if (tree_file_names != nullptr && tree >= 0 && tree < tree_count &&
        tree_file_names[tree] != nullptr)
        return tree_file_names[tree];
    return "(tree file)";
}

static const char *get_tree_parameter(const char *format, const char *fallback, int tree) {
    char name[64];
    std::snprintf(name, sizeof(name), format, tree);
    const char *value = get_parameter(name);
    return value != nullptr ? value : get_parameter(fallback);
}

// Parses "min" or "min-max" for tree n; anything else is fatal.
static void parse_depth_range(const char *text, int tree, int *min_depth, int *max_depth) {
    char *rest = nullptr;
    const long low = std::strtol(text, &rest, 10);
    long high = low;
    if (*rest != '\0') {
        if (*rest != '-')
            fatal("\"init.tree[%d].depth\" is malformed.", tree);
        const char *after = rest + 1;
        high = std::strtol(after, &rest, 10);
        if (*rest != '\0')
            fatal("\"init.tree[%d].depth\" is malformed.", tree);
    }
    if (low > high || low < INT_MIN)
        fatal("\"init.tree[%d].depth\" is malformed.", tree);
    if (high > MAX_GENERATED_DEPTH)
        fatal("\"init.tree[%d].depth\" asks for trees deeper than %d levels.", tree,
              MAX_GENERATED_DEPTH);
    *min_depth = static_cast<int>(low);
    *max_depth = static_cast<int>(high);
}

static int method_code(const char *word, int tree) {
    for (const method_row *row = method_table; row->name != nullptr; ++row)
        if (std::strcmp(row->name, word) == 0)
            return row->code;
    fatal("\"init.tree[%d].method\": \"%s\" is not a known generation method.", tree, word);
}

// The tree files named by tree-replace[n], open for reading (null where none is named); their
// names stay in tree_file_names for the messages.
static FILE **open_tree_files() {
    FILE **files = track_new_array<FILE *>(tree_count);
    tree_file_names = track_new_array<const char *>(tree_count);
    for (int n = 0; n < tree_count; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), "tree-replace[%d]", n);
        tree_file_names[n] = get_parameter(name);
        files[n] = nullptr;
        if (tree_file_names[n] != nullptr) {
            files[n] = std::fopen(tree_file_names[n], "r");
            if (files[n] == nullptr)
                fatal("Unable to open file %s\n", tree_file_names[n]);
        }
    }
    return files;
}

static void close_tree_files(FILE **files) {
    for (int n = 0; n < tree_count; ++n)
        if (files[n] != nullptr)
            std::fclose(files[n]);
    track_free(files);
    track_free(tree_file_names);
    tree_file_names = nullptr;
}

// Tree n's depth range and generation method; a tree to load needs its file.
static void read_tree_init(int n, FILE *const *files, int *min_depth, int *max_depth,
                           int *code) {
    const char *depth = get_tree_parameter("init.tree[%d].depth", "init.depth", n);
    if (depth == nullptr)
        fatal("\"init.tree[%d].depth\" must be specified.", n);
    parse_depth_range(depth, n, min_depth, max_depth);

    const char *method = get_tree_parameter("init.tree[%d].method", "init.method", n);
    if (method == nullptr)
        fatal("\"init.tree[%d].method\" must be set.", n);
    *code = method_code(method, n);
    if (*code == METHOD_LOAD && files[n] == nullptr)
        fatal("tree %d is to be loaded, but \"tree-replace[%d]\" names no tree file.", n, n);
}

// The run's subpopulations, still empty; multiple.subpops must be a positive count.
static multi_population *allocate_multi_population() {
    multi_population *mpop = track_new_array<multi_population>(1);
    const char *subpops = get_parameter("multiple.subpops");
    if (subpops == nullptr)
        subpops = "";
    mpop->subpop_count = std::atoi(subpops);
    if (mpop->subpop_count < 1)
        fatal("\"%s\" is not a valid value for \"multiple.subpops\".", subpops);
    mpop->exchange_count = 0;
    mpop->exchanges = nullptr;
    mpop->breed_tables = nullptr;
    mpop->subpops = track_new_array<population *>(mpop->subpop_count);
    return mpop;
}

// Creates every subpopulation of a fresh run. Tree files are shared by all subpopulations, so
// their trees are consumed in order across them. The caller frees the result with
// free_multi_population.
multi_population *initial_multi_population() {
    oputs(STREAM_SYS, 10, "creating initial population(s):\n");

    multi_population *mpop = allocate_multi_population();
    FILE **files = open_tree_files();
    int *min_depths = track_new_array<int>(tree_count);
    int *max_depths = track_new_array<int>(tree_count);
    int *methods = track_new_array<int>(tree_count);
    for (int n = 0; n < tree_count; ++n)
        read_tree_init(n, files, &min_depths[n], &max_depths[n], &methods[n]);

    for (int k = 0; k < mpop->subpop_count; ++k) {
        loading_subpop = k + 1;
        mpop->subpops[k] = initial_population(min_depths, max_depths, methods, files);
    }
    loading_subpop = 0;

    close_tree_files(files);
    track_free(min_depths);
    track_free(max_depths);
    track_free(methods);

    oputs(STREAM_SYS, 10, "    initial population(s) complete.\n");
    return mpop;
}

// One subpopulation of pop_size individuals, filled with new trees; freed by free_population.
population *initial_population(const int *min_depths, const int *max_depths, const int *methods,
                               FILE **files) {
    const char *size = get_parameter("pop_size");
    if (size == nullptr)
        fatal("no value specified for \"pop_size\".");
    const int count = std::atoi(size);
    if (count < 1)
        fatal("\"pop_size\" must be at least 1 (it is \"%s\").", size);
    track_open_arena();
    population *pop = allocate_population(count);
    const random_hold hold(&globrand);
    generate_random_population(pop, min_depths, max_depths, methods, files);
    track_close_arena();
    return pop;
}

// A population of size individuals, each with its own array of tree_count trees, all marked
// released until an operator fills them. Freed by free_population.
population *allocate_population(int size) {
    population *pop = track_new_array<population>(1);
    pop->size = size;
    pop->filled = 0;
    pop->individuals = track_new_array<individual>(size);
    for (int i = 0; i < size; ++i) {
        individual *ind = &pop->individuals[i];
        ind->trees = track_new_array<stored_tree>(tree_count);
        for (int n = 0; n < tree_count; ++n)
            ind->trees[n] = stored_tree{nullptr, -1, -1};
        ind->raw_fitness = 0.0;
        ind->standardized_fitness = 0.0;
        ind->adjusted_fitness = 0.0;
        ind->hits = 0;
        ind->needs_eval = 1;
        ind->marks = 0;
    }
    return pop;
}

static int same_tree(const stored_tree *a, const stored_tree *b) {
    return a->cell_count == b->cell_count &&
           std::memcmp(a->cells, b->cells, sizeof(tree_node) * static_cast<size_t>(a->cell_count)) == 0;
}

static int same_trees(const stored_tree *a, const stored_tree *b) {
    int n = 0;
    while (n < tree_count && same_tree(&a[n], &b[n]))
        ++n;
    return n == tree_count;
}

// The duplicate test's index of the individuals accepted so far: a hash of their cells picks
// the candidates, the exact comparison of every tree confirms, so the test decides as a
// comparison with each earlier individual would, without being quadratic in the population
// size. Scratch of the creation only, kept outside counted memory so the run's memory figures
// are those of its data.
struct duplicate_index {
    std::vector<uint64_t> hashes;  // per accepted individual
    std::vector<int> slots;        // open addressing: individual number + 1, 0 for empty
    uint64_t mask;
};

// The duplicate hash: it starts from the 64-bit FNV offset basis, and each word is mixed in with
// the golden-ratio multiplier.
constexpr uint64_t HASH_START = 1469598103934665603ULL;
constexpr uint64_t HASH_MULTIPLIER = 0x9e3779b97f4a7c15ULL;

// One 64-bit word into the hash: multiply, then fold the high bits down.
static uint64_t hash_word(uint64_t h, uint64_t word) {
    h = (h ^ word) * HASH_MULTIPLIER;
    return h ^ (h >> 32);
}

// The cell counts and the cells of every tree, a whole cell at a time.
static uint64_t trees_hash(const stored_tree *trees) {
    uint64_t h = HASH_START;
    for (int n = 0; n < tree_count; ++n) {
        h = hash_word(h, static_cast<uint64_t>(trees[n].cell_count));
        for (int k = 0; k < trees[n].cell_count; ++k) {
            uint64_t word;
            std::memcpy(&word, &trees[n].cells[k], sizeof word);
            h = hash_word(h, word);
        }
    }
    return h;
}

static void init_duplicate_index(duplicate_index *index, int size) {
    size_t room = 16;
    while (room < 2 * static_cast<size_t>(size))
        room *= 2;
    index->hashes.assign(static_cast<size_t>(size), 0);
    index->slots.assign(room, 0);
    index->mask = room - 1;
}

// Whether the candidate's trees equal, tree for tree, those of an individual already accepted.
static int is_duplicate(const population *pop, const duplicate_index *index,
                        const stored_tree *candidate, uint64_t hash) {
    for (uint64_t k = hash & index->mask; index->slots[k] != 0; k = (k + 1) & index->mask) {
        const int i = index->slots[k] - 1;
        if (index->hashes[i] == hash && same_trees(candidate, pop->individuals[i].trees))
            return 1;
    }
    return 0;
}

static void add_to_duplicate_index(duplicate_index *index, int i, uint64_t hash) {
    index->hashes[i] = hash;
    uint64_t k = hash & index->mask;
    while (index->slots[k] != 0)
        k = (k + 1) & index->mask;
    index->slots[k] = i + 1;
}

static void free_candidate(stored_tree *candidate) {
    for (int n = 0; n < tree_count; ++n)
        if (candidate[n].cells != nullptr)
            free_tree(&candidate[n]);
}

// Builds tree n in space 0 by its method; 1 when the method could build no tree.
// Draws: half-and-half draws one random_double (full below 0.5); full and grow draw as the
// tree operations do.
static int build_tree(int n, int depth, int method, FILE *file, char *name_buffer) {
    const function_set *set = &fset[tree_map[n].function_set_index];
    const int type = tree_map[n].return_type;
    gensp_reset(0);
    switch (method) {
    case METHOD_FULL:
        return generate_random_full_tree(0, depth, set, type);
    case METHOD_GROW:
        return generate_random_grow_tree(0, depth, set, type);
    case METHOD_HALF_AND_HALF:
        if (random_double(&globrand) < 0.5)
            return generate_random_full_tree(0, depth, set, type);
        return generate_random_grow_tree(0, depth, set, type);
    default:
        if (file == nullptr)
            fatal("tree %d is to be loaded, but \"tree-replace[%d]\" names no tree file.", n, n);
        mod_read_tree_recurse(0, nullptr, file, n, name_buffer, 1);
        return 0;
    }
}

// The depth of the tree in space 0 when tree n has a depth limit to hold it to, else -1.
static int limited_tree_depth(int n) {
    return tree_map[n].depth_limit >= 0 ? tree_depth(gensp[0].cells) : -1;
}

// Filling one population: the settings, the budget of consecutive failures left, the trees made
// so far and the individual being built.
struct population_fill {
    const int *min_depths;
    const int *max_depths;
    const int *methods;
    FILE **files;
    int attempts;
    int remaining;
    int generated;
    stored_tree *candidate;  // tree_count trees
    char *name_buffer;
};

static int read_random_attempts() {
    const char *attempts_text = get_parameter("init.random_attempts");
    const int attempts = attempts_text == nullptr ? 0 : std::atoi(attempts_text);
    if (attempts < 1)
        fatal("\"init.random_attempts\" must be positive.");
    return attempts;
}

// Builds tree n in space 0 until one is good and within its limits; returns its node count and
// its depth when a depth limit asked for it (else -1).
static int generate_good_tree(population_fill *fill, int n, int *measured_depth) {
    for (;;) {
        if (fill->remaining <= 0)
            fatal("The last %d trees generated have been bad.  Giving up.", fill->attempts);
        --fill->remaining;
        ++fill->generated;
        const int depth = random_int(&globrand, fill->max_depths[n] - fill->min_depths[n] + 1) +
                          fill->min_depths[n];
        if (build_tree(n, depth, fill->methods[n], fill->files[n], fill->name_buffer) != 0)
            continue;
        const int nodes = tree_nodes(gensp[0].cells);
        *measured_depth = limited_tree_depth(n);
        if (fill->methods[n] != METHOD_LOAD && breaks_tree_limits(n, nodes, *measured_depth))
            continue;
        return nodes;
    }
}

// Every tree of the candidate individual, in tree order; returns its node count.
static int generate_candidate(population_fill *fill) {
    int total_nodes = 0;
    for (int n = 0; n < tree_count; ++n) {
        int measured_depth;
        const int nodes = generate_good_tree(fill, n, &measured_depth);
        total_nodes += nodes;
        gensp_dup_tree_nodes(0, &fill->candidate[n], nodes);
        if (measured_depth >= 0)
            remember_tree_depth(&fill->candidate[n], measured_depth);
    }
    return total_nodes;
}

// The candidate's trees become the individual's; the candidate is left empty.
static void adopt_candidate(individual *ind, stored_tree *candidate) {
    for (int n = 0; n < tree_count; ++n) {
        ind->trees[n] = candidate[n];
        candidate[n] = stored_tree{nullptr, -1, -1};
        reference_tree_constants(&ind->trees[n], 1);
    }
    ind->needs_eval = 1;
    ind->marks = 0;
}

// Fills every individual of the population with new trees, retrying bad trees, individuals over
// the node limit and duplicates; init.random_attempts consecutive failures are fatal.
// Draws, per tree attempt in tree order: random_int for the depth (every method), then the
// method's own draws.
void generate_random_population(population *pop, const int *min_depths, const int *max_depths,
                                const int *methods, FILE **files) {
    const int attempts = read_random_attempts();
    const int ignore_limits = get_parameter("init.ignore_limits") != nullptr;

    population_fill fill = {min_depths, max_depths, methods, files, attempts, attempts, 0,
                            track_new_array<stored_tree>(tree_count),
                            track_new_array<char>(TREE_NAME_MAX + 1)};
    for (int n = 0; n < tree_count; ++n)
        fill.candidate[n] = stored_tree{nullptr, -1, -1};
    duplicate_index index;
    init_duplicate_index(&index, ignore_limits ? 0 : pop->size);
    uint64_t hash = 0;

    int i = 0;
    while (i < pop->size) {
        loading_individual = i;
        const int total_nodes = generate_candidate(&fill);
        if (!ignore_limits) {
            if (breaks_individual_limit(total_nodes)) {
                free_candidate(fill.candidate);
                continue;
            }
            hash = trees_hash(fill.candidate);
            if (is_duplicate(pop, &index, fill.candidate, hash)) {
                --fill.remaining;
                free_candidate(fill.candidate);
                continue;
            }
        }
        adopt_candidate(&pop->individuals[i], fill.candidate);
        if (!ignore_limits)
            add_to_duplicate_index(&index, i, hash);
        fill.remaining = attempts;
        ++i;
    }

    track_free(fill.name_buffer);
    track_free(fill.candidate);
    oprintf(STREAM_SYS, 10, "    %d trees were generated to fill the population of %d (%d trees).\n",
            fill.generated, pop->size, pop->size * tree_count);
}

// Reads characters up to and including the next '(' that opens a tree, going back to the top of
// the file once when it runs out.
static void seek_tree_start(FILE *file) {
    int wrapped = 0;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == '(')
            return;
        if (c == EOF) {
            if (wrapped)
                fatal("Ran out of file space while reading in saved tree");
            wrapped = 1;
            std::rewind(file);
        }
    }
}

// Reads one name: a lone character before white space, else a white-space-delimited word (an
// opening parenthesis before it is dropped) and the white space after it.
static void read_tree_name(FILE *file, int tree, char *name) {
    int c;
    do
        c = std::fgetc(file);
    while (c != EOF && std::isspace(c));
    if (c == EOF)
        fatal("tree file \"%s\" ends inside a tree.", tree_file_label(tree));

    int length = 0;
    int d = std::fgetc(file);
    if (c != '(')
        name[length++] = static_cast<char>(c);
    if (d == EOF || std::isspace(d)) {
        if (c == '(')
            name[length++] = static_cast<char>(c);
        name[length] = '\0';
        return;
    }
    while (d != EOF && !std::isspace(d)) {
        if (length >= TREE_NAME_MAX)
            fatal("tree file \"%s\" holds a name of more than %d characters.",
                  tree_file_label(tree), TREE_NAME_MAX);
        name[length++] = static_cast<char>(d);
        d = std::fgetc(file);
    }
    name[length] = '\0';
    while (d != EOF && std::isspace(d))
        d = std::fgetc(file);
    if (d != EOF)
        std::ungetc(d, file);
}

// Where a loaded tree is being read, for a refusal: "individual I[ of subpopulation K], tree T".
static const char *loading_place(int tree) {
    static char place[96];
    if (loading_subpop > 0)
        std::snprintf(place, sizeof place, "individual %d of subpopulation %d, tree %d",
                      loading_individual, loading_subpop, tree);
    else
        std::snprintf(place, sizeof place, "individual %d, tree %d", loading_individual, tree);
    return place;
}

static int set_has_constants(const function_set *set) {
    for (int r = 0; r < set->row_count; ++r)
        if (set->rows[r].kind == KIND_CONSTANT)
            return 1;
    return 0;
}

// A name that names no row, read as a printed constant of an ERC row of the tree's set whose type
// is the expected one (-1: any): the row that takes it, with *constant made for it; null when
// none does. A set with constants and no reader is refused here, naming the missing call.
static function_entry *loaded_constant(int tree, const char *text, int expected,
                                       ephem_const **constant) {
    function_set *set = &fset[tree_map[tree].function_set_index];
    if (!set_has_constants(set))
        return nullptr;
    if (constant_reader == nullptr)
        fatal("tree file \"%s\": \"%s\" names no function of tree %d; constants can be read from a "
              "tree file only when the application calls allow_tree_file_constants.",
              tree_file_label(tree), text, tree);
    for (int r = 0; r < set->row_count; ++r) {
        function_entry *row = &set->rows[r];
        if (row->kind != KIND_CONSTANT || (expected >= 0 && row->return_type != expected))
            continue;
        value_type value = 0;
        if (constant_reader(row, text, &value) == 0) {
            *constant = new_ephemeral_const_valued(row, value);
            return row;
        }
    }
    return nullptr;
}

static int load_depth;  // nesting of the node being read

// The row the name just read stands for, and its constant when it names one; a name that is
// nothing in the tree's set or returns another type than expected is fatal.
static function_entry *loaded_entry(ephem_const **constant_table, int tree, char *name_buffer,
                                    int expected, ephem_const **constant) {
    std::fprintf(stderr, "Just before get_function_by_name: %s.\n", name_buffer);

    // Without a constant table an ERC name has no constant to receive: the lookup gets a
    // stand-in so it can say what it found, and such a name is refused below.
    ephem_const stand_in = {};
    ephem_const *stand_in_table[1] = {&stand_in};
    if (constant_table == nullptr && std::strchr(name_buffer, ':') != nullptr)
        fatal("tree file \"%s\": constant \"%s\" cannot be read without a constant table.",
              tree_file_label(tree), name_buffer);
    // The lookup cuts the name at a ')'; a printed constant is offered the same text.
    name_buffer[std::strcspn(name_buffer, ")")] = '\0';
    *constant = nullptr;
    function_entry *entry = get_function_by_name(
        tree, name_buffer, constant, constant_table != nullptr ? constant_table : stand_in_table);
    if (entry == nullptr)
        entry = loaded_constant(tree, name_buffer, expected, constant);
    else if (entry->kind == KIND_CONSTANT && constant_table == nullptr)
        fatal("tree file \"%s\": constant \"%s\" cannot be read without a constant table.",
              tree_file_label(tree), name_buffer);
    std::fprintf(stderr, "after get_function_by_name: %d.\n", entry == nullptr ? 0 : entry->index + 1);
    if (entry == nullptr)
        fatal("tree file \"%s\": \"%s\" names no function of tree %d.", tree_file_label(tree),
              name_buffer, tree);
    if (expected >= 0 && entry->return_type != expected)
        fatal("tree file \"%s\", %s: \"%s\" returns type %d where type %d is expected.",
              tree_file_label(tree), loading_place(tree), name_buffer, entry->return_type,
              expected);
    return entry;
}

// Reads one node of tree `tree` and, recursively, its arguments from a tree file into space
// `space`; names are looked up in the tree's function set, and a node must return the type its
// place expects (-1: any). Bad input is fatal.
static void read_loaded_node(int space, ephem_const **constant_table, FILE *file, int tree,
                             char *name_buffer, int expected) {
    if (load_depth > MAX_READ_DEPTH)
        fatal("tree file \"%s\" holds a tree nested more than %d levels deep.",
              tree_file_label(tree), MAX_READ_DEPTH);
    read_tree_name(file, tree, name_buffer);
    ephem_const *constant = nullptr;
    function_entry *entry = loaded_entry(constant_table, tree, name_buffer, expected, &constant);

    gensp_next(space)->entry = entry;
    ++load_depth;
    switch (entry->kind) {
    case KIND_FUNCTION:
    case KIND_EVAL:
        for (int j = 0; j < entry->arity; ++j)
            read_loaded_node(space, constant_table, file, tree, name_buffer,
                             entry->argument_types[j]);
        break;
    case KIND_FUNCTION_LAZY:
    case KIND_EVAL_LAZY:
        for (int j = 0; j < entry->arity; ++j) {
            const int skip = gensp_next_int(space);
            read_loaded_node(space, constant_table, file, tree, name_buffer,
                             entry->argument_types[j]);
            gensp[space].cells[skip].skip = gensp[space].next_free - skip - 1;
        }
        break;
    case KIND_CONSTANT:
        gensp_next(space)->constant = constant;
        break;
    default:
        break;
    }
    --load_depth;
}

// With seek set, reads the next whole tree, whose root must return the tree's type; without, one
// subtree of any type at the read position. Returns 0; bad input is fatal.
int mod_read_tree_recurse(int space, ephem_const **constant_table, FILE *file, int tree,
                          char *name_buffer, int seek) {
    if (seek) {
        seek_tree_start(file);
        load_depth = 0;
    }
    read_loaded_node(space, constant_table, file, tree, name_buffer,
                     seek ? tree_map[tree].return_type : -1);
    return 0;
}

// Releases every tree (after dropping its constant references), the tree arrays, the
// individuals and the record.
// How far ahead of the release an individual's tree records are fetched, and then the heads of
// its trees' arrays, which the release reads: each lies in a block of its own, out of cache by
// the end of a breeding.
constexpr int RELEASE_AHEAD_RECORDS = 64;
constexpr int RELEASE_AHEAD_TREES = 32;

// The arrays' measures and cells come too when the constant counts read them (constants).
static void prefetch_release(const population *pop, int i, int constants) {
    if (i + RELEASE_AHEAD_RECORDS < pop->size)
        track_prefetch_note(pop->individuals[i + RELEASE_AHEAD_RECORDS].trees);
    if (i + RELEASE_AHEAD_TREES < pop->size) {
        const stored_tree *trees = pop->individuals[i + RELEASE_AHEAD_TREES].trees;
        for (int t = 0; t < tree_count; ++t)
            if (constants)
                prefetch_tree_shape(&trees[t]);
            else
                prefetch_tree_depth(&trees[t]);
    }
}

void reference_population_constants(const population *pop, int delta) {
    if (!sets_hold_constants())
        return;
    for (int i = 0; i < pop->size; ++i) {
        prefetch_release(pop, i, 1);
        for (int t = 0; t < tree_count; ++t)
            count_tree_constants(&pop->individuals[i].trees[t], delta);
    }
}

static void release_population(population *pop, int constants) {
    for (int i = 0; i < pop->size; ++i) {
        prefetch_release(pop, i, constants);
        individual *ind = &pop->individuals[i];
        for (int n = 0; n < tree_count; ++n) {
            if (ind->trees[n].cells == nullptr)
                continue;
            if (constants)
                count_tree_constants(&ind->trees[n], -1);
            free_tree(&ind->trees[n]);
        }
        track_free(ind->trees);
    }
    track_free(pop->individuals);
    track_free(pop);
}

void free_population(population *pop) { release_population(pop, sets_hold_constants()); }

void free_population_uncounted(population *pop) { release_population(pop, 0); }

void recount_constants(const multi_population *mpop) {
    if (!sets_hold_constants())
        return;
    clear_constant_counts();
    for (int k = 0; k < mpop->subpop_count; ++k)
        reference_population_constants(mpop->subpops[k], +1);
    if (saved_head == nullptr)
        return;
    for (const saved_individual *node = saved_head->next_saved; node; node = node->next_saved)
        for (int t = 0; t < tree_count; ++t)
            count_tree_constants(&node->saved_copy->trees[t], +1);
}

// Frees the subpopulations, their array and the record; exchanges and breeding tables are
// released by their own modules first.
void free_multi_population(multi_population *mpop) {
    for (int k = 0; k < mpop->subpop_count; ++k)
        free_population(mpop->subpops[k]);
    track_free(mpop->subpops);
    track_free(mpop);
}
