// ravex kernel: checkpoint files and the restart of a run.
//
// A checkpoint holds the whole state of a run after the evaluation and reports of one
// generation: the random state, the parameters, the constants, every subpopulation, the
// application's section and the run statistics with the saved best individuals. Exact values
// travel as hex blocks of their little-endian bytes. Every reader of outside input ends the run
// through checkpoint_corrupt when the text is malformed.
//
// Parameters read:
//   checkpoint.compress   absent   any value: report that compression is unavailable
// (checkpoint.keep is read by the generation loop, which calls prune_checkpoints.)

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app.h"
#include "kernel.h"

static_assert(std::endian::native == std::endian::little,
              "hex blocks are written in the host's byte order, which must be little-endian");

// ---------------------------------------------------------------------------------------------
// Names of the files being read, for the corruption report
// ---------------------------------------------------------------------------------------------

constexpr int INPUT_NAME_SLOTS = 16;

struct input_name {
    FILE *file;
    const char *name;  // not owned; lives while the file is open
};

static input_name input_names[INPUT_NAME_SLOTS];

void note_input_file(FILE *file, const char *name) {
    for (input_name &slot : input_names) {
        if (slot.file == file) {
            slot.file = name ? file : nullptr;
            slot.name = name;
            return;
        }
    }
    if (!name) return;
    for (input_name &slot : input_names) {
        if (!slot.file) {
            slot.file = file;
            slot.name = name;
            return;
        }
    }
}

static const char *input_file_name(FILE *file) {
    for (const input_name &slot : input_names)
        if (slot.file && slot.file == file) return slot.name;
    return "input file";
}

// The 1-based line holding the file's read position: one more than the line feeds before it.
// 0 when the file cannot be repositioned (a pipe). Only used on the way to a fatal error.
static long line_reached(FILE *file) {
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 0;
    long line = 1;
    for (long i = 0; i < position; ++i) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    return line;
}

// Ends the run: an error line names the file and the line reached, then the fatal line says what
// was wrong, so the system's own messages ("checkpoint file corrupted in population section.")
// stand as they are.
void checkpoint_corrupt(FILE *file, const char *what) {
    const char *name = input_file_name(file);
    const long line = line_reached(file);
    const size_t length = std::strlen(what);
    const char *stop = (length > 0 && what[length - 1] == '.') ? "" : ".";
    if (line > 0)
        error(LEVEL_ERROR, "error reading \"%s\" at line %ld.", name, line);
    else
        error(LEVEL_ERROR, "error reading \"%s\".", name);
    fatal("%s%s", what, stop);
}

// Bytes left between the read position and the end of the file; -1 when unknown.
static long bytes_left(FILE *file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end < here ? 0 : end - here;
}

// Largest item count accepted from a stream whose length is unknown.
constexpr long UNSEEKABLE_COUNT_LIMIT = 1L << 24;

void checkpoint_check_count(FILE *file, int count, int min_bytes, const char *what) {
    if (count < 0) checkpoint_corrupt(file, what);
    const long left = bytes_left(file);
    const long limit = left < 0 ? UNSEEKABLE_COUNT_LIMIT : left / (min_bytes > 0 ? min_bytes : 1);
    if (count > limit) checkpoint_corrupt(file, what);
}

// ---------------------------------------------------------------------------------------------
// Hex blocks
// ---------------------------------------------------------------------------------------------

// Writes size bytes as 2 * size lowercase hex digits, no separators.
void write_hex_block(const void *data, int size, FILE *file) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (int i = 0; i < size; ++i) {
        std::fputc(digits[bytes[i] >> 4], file);
        std::fputc(digits[bytes[i] & 15], file);
    }
}

static int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads 2 * size hex digits into size bytes; anything but 0-9 and a-f is refused.
void read_hex_block(void *data, int size, FILE *file) {
    unsigned char *bytes = static_cast<unsigned char *>(data);
    for (int i = 0; i < size; ++i) {
        const int high = std::fgetc(file);
        if (high == EOF) checkpoint_corrupt(file, "file ends inside a hex block");
        const int low = std::fgetc(file);
        if (low == EOF) checkpoint_corrupt(file, "file ends inside a hex block");
        const int h = hex_digit_value(high);
        const int l = hex_digit_value(low);
        if (h < 0 || l < 0) checkpoint_corrupt(file, "bad digit in a hex block");
        bytes[i] = static_cast<unsigned char>(h * 16 + l);
    }
}

// ---------------------------------------------------------------------------------------------
// The checkpoint file name pattern
// ---------------------------------------------------------------------------------------------

constexpr int FILENAME_FLAGS = 4;         // flag characters among "-", "+", " " and "0"
constexpr int FILENAME_WIDTH_DIGITS = 2;  // widths up to 99

// Length of the integer conversion that starts at pattern[0] == '%' ("%", flags, width, "d"),
// 0 when it is not one.
static int integer_conversion_length(const char *pattern) {
    int i = 1;
    while (pattern[i] && std::strchr("-+ 0", pattern[i])) {
        ++i;
        if (i - 1 > FILENAME_FLAGS) return 0;
    }
    int digits = 0;
    while (pattern[i] >= '0' && pattern[i] <= '9') {
        ++i;
        if (++digits > FILENAME_WIDTH_DIGITS) return 0;
    }
    return pattern[i] == 'd' ? i + 1 : 0;
}

// Number of integer conversions in the pattern, or -1 when it holds anything else after a '%'.
static int count_integer_conversions(const char *pattern) {
    int conversions = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const int length = integer_conversion_length(p);
        if (length == 0) return -1;
        ++conversions;
        p += length - 1;
    }
    return conversions;
}

void check_checkpoint_filename(const char *pattern) {
    if (!pattern || count_integer_conversions(pattern) != 1)
        fatal("\"checkpoint.filename\" must hold exactly one integer conversion (such as "
              "\"gp%%06d.ckp\"), not \"%s\".",
              pattern ? pattern : "");
}

// The pattern with "%%" as '%' and its one conversion replaced by the generation, formatted
// from the checked flags and width alone. The caller track_frees the result.
char *expand_checkpoint_filename(const char *pattern, int generation) {
    check_checkpoint_filename(pattern);
    char number[128];
    const char *conversion = nullptr;
    int conversion_length = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        conversion = p;
        conversion_length = integer_conversion_length(p);
        break;
    }
    // The conversion is at most "%", four flags, two digits and "d", and was checked above.
    char format[16];
    std::memcpy(format, conversion, conversion_length);
    format[conversion_length] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(number, sizeof number, format, generation);
#pragma GCC diagnostic pop
    const int total = static_cast<int>(std::strlen(pattern) + std::strlen(number)) + 1;
    char *name = static_cast<char *>(track_malloc(total));
    char *out = name;
    for (const char *p = pattern; *p; ++p) {
        if (p == conversion) {
            for (const char *n = number; *n; ++n) *out++ = *n;
            p += conversion_length - 1;
        } else if (*p == '%') {
            *out++ = '%';
            ++p;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return name;
}


// ---------------------------------------------------------------------------------------------
// Reading helpers: whole words, whole lines, checked numbers
// ---------------------------------------------------------------------------------------------

static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

static void skip_space(FILE *file) {
    int c;
    while ((c = std::fgetc(file)) != EOF && is_space(c)) {}
    if (c != EOF) std::ungetc(c, file);
}

// Skips one white-space-delimited word (and the white space before it).
static void skip_word(FILE *file, const char *what) {
    skip_space(file);
    int c = std::fgetc(file);
    if (c == EOF) checkpoint_corrupt(file, what);
    while (c != EOF && !is_space(c)) c = std::fgetc(file);
    if (c != EOF) std::ungetc(c, file);
}

// Skips the rest of the current line with its line feed; the file must not end first.
static void skip_line(FILE *file, const char *what) {
    int c;
    while ((c = std::fgetc(file)) != '\n')
        if (c == EOF) checkpoint_corrupt(file, what);
}

// A decimal integer after optional white space and sign; refuses text that is not one and
// values outside the int range.
static int read_number(FILE *file, const char *what) {
    skip_space(file);
    int c = std::fgetc(file);
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = std::fgetc(file);
    if (c < '0' || c > '9') checkpoint_corrupt(file, what);
    long long value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) checkpoint_corrupt(file, what);
        c = std::fgetc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    if (negative) value = -value;
    if (value > INT_MAX) checkpoint_corrupt(file, what);
    return static_cast<int>(value);
}

// A number introduced by a word ("size:", "next:", ...); the word is not checked.
static int read_counted(FILE *file, const char *what) {
    skip_word(file, what);
    return read_number(file, what);
}

// A growable text in counted memory: the reader's token and line buffer.
struct text_buffer {
    char *text;
    int length;
    int alloc;
};

constexpr int TEXT_BUFFER_START = 255;

static text_buffer token;
static int token_users;

static void acquire_token() {
    if (token_users++ == 0) {
        token.text = static_cast<char *>(track_malloc(TEXT_BUFFER_START));
        token.alloc = TEXT_BUFFER_START;
    }
    token.length = 0;
    token.text[0] = '\0';
}

static void release_token() {
    if (--token_users == 0) {
        track_free(token.text);
        token = text_buffer{};
    }
}

static void token_put(FILE *file, int c) {
    if (token.length + 1 >= token.alloc) {
        if (token.alloc > INT_MAX / 2) checkpoint_corrupt(file, "word too long");
        token.alloc *= 2;
        token.text = static_cast<char *>(track_realloc(token.text, token.alloc));
    }
    token.text[token.length++] = static_cast<char>(c);
    token.text[token.length] = '\0';
}

// Reads one white-space-delimited word, whatever its length, into the token buffer.
static void read_token(FILE *file, const char *what) {
    token.length = 0;
    token.text[0] = '\0';
    skip_space(file);
    int c = std::fgetc(file);
    if (c == EOF) checkpoint_corrupt(file, what);
    while (c != EOF && !is_space(c)) {
        token_put(file, c);
        c = std::fgetc(file);
    }
    if (c != EOF) std::ungetc(c, file);
}

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

static const char POPULATION_CORRUPT[] = "checkpoint file corrupted in population section";

// Writes one node and its arguments from *cursor, leaving *cursor after them: a blank, then the
// name ("(" before it when the node has arguments, ")" after the last), a constant as
// "name:number" with its number from the numbering table. Skip cells are passed over.
void write_tree_recurse(const tree_node **cursor, const numbering_entry *table, FILE *file) {
    const function_entry *row = (*cursor)->entry;
    std::fputc(' ', file);
    if (row->arity > 0) std::fputc('(', file);
    ++*cursor;
    if (row->kind == KIND_CONSTANT) {
        std::fprintf(file, "%s:%d", row->name, lookup_ephem(table, (*cursor)->constant));
        ++*cursor;
    } else {
        std::fputs(row->name, file);
    }
    switch (row->kind) {
    case KIND_FUNCTION:
    case KIND_EVAL:
        for (int i = 0; i < row->arity; ++i) write_tree_recurse(cursor, table, file);
        break;
    case KIND_FUNCTION_LAZY:
    case KIND_EVAL_LAZY:
        for (int i = 0; i < row->arity; ++i) {
            ++*cursor;
            write_tree_recurse(cursor, table, file);
        }
        break;
    default:
        break;
    }
    if (row->arity > 0) std::fputc(')', file);
}

// One open function node while a tree is read: its arguments still to read, and the skip
// cell of the argument being read (-1 when it has none).
struct open_node {
    const function_entry *row;
    int remaining;
    int lazy;
    int skip_index;
};

static open_node open_nodes[MAX_READ_DEPTH];

// Reads one token and appends its node (and constant cell) to generation space 0. Returns the
// row; refuses a token that names no row of the tree's set (naming the individual, `where`, the
// tree and the name), or a constant without a valid number.
static bool set_has_row_named(int tree, const char *name) {
    const function_set *set = &fset[tree_map[tree].function_set_index];
    for (int r = 0; r < set->row_count; ++r)
        if (std::strcmp(set->rows[r].name, name) == 0) return true;
    return false;
}

// Names the switch that took a primitive out of the restored set: the checkpoint's own, or one
// given before -c that the checkpoint does not set, which stays in force.
static void note_switched_off(const char *name) {
    const std::string key = std::string("app.use_") + name;
    const char *value = get_parameter(key.c_str());
    if (value != nullptr && get_parameter_int(key.c_str(), 1) <= 0)
        error(LEVEL_ERROR,
              "\"%s\" is \"%s\", which takes the primitive out of the set (a setting before "
              "-c stays when the checkpoint does not set it).",
              key.c_str(), value);
}

static const function_entry *read_tree_node(int tree, ephem_const **constant_map,
                                            int constant_count, const char *where, FILE *file) {
    read_token(file, "file ends inside a tree");
    char *name = token.text;
    if (name[0] == '(' && name[1] != '\0') ++name;
    // The constant section named each constant's row; a tree must use it under that name.
    const char *colon = std::strchr(name, ':');
    const int number = colon ? std::atoi(colon + 1) : -1;
    const function_entry *named =
        number >= 0 && number < constant_count ? constant_map[number]->entry : nullptr;
    ephem_const *constant = nullptr;
    function_entry *row =
        get_function_by_name(tree, name, &constant, constant_map, constant_count);
    if (!row) {
        // The name (cut at its ':') says which: no primitive of the set, or a bad constant.
        if (!set_has_row_named(tree, name)) {
            error(LEVEL_ERROR, "%s, tree %d: \"%s\" is no primitive of the tree's set.", where,
                  tree, name);
            note_switched_off(name);
        }
        checkpoint_corrupt(file, POPULATION_CORRUPT);
    }
    if (row->kind == KIND_CONSTANT && named && std::strcmp(named->name, row->name) != 0) {
        const std::string what = "constant " + std::to_string(number) + " is one of \"" +
                                 named->name + "\", not of \"" + row->name + "\"";
        checkpoint_corrupt(file, what.c_str());
    }
    gensp_next(0)->entry = row;
    if (row->arity == 0 && row->ephem_gen) {
        if (!constant) checkpoint_corrupt(file, POPULATION_CORRUPT);
        gensp_next(0)->constant = constant;
    }
    return row;
}

// Refuses a node that does not return the type its place expects, naming the individual
// (`where`), the tree and the node.
static void check_node_type(FILE *file, const char *where, int tree, const function_entry *row,
                            int expected) {
    if (row->return_type == expected) return;
    const std::string what = std::string(where) + ", tree " + std::to_string(tree) + ": \"" +
                             row->name + "\" returns type " + std::to_string(row->return_type) +
                             " where type " + std::to_string(expected) + " is expected";
    checkpoint_corrupt(file, what.c_str());
}

// Reads tree T's text into generation space 0 (reset by the caller), one token per node; the
// rows' kinds and arities give the shape, the parentheses are not used. Open nodes are kept on
// an explicit stack so that no file can exhaust the call stack; at most max_nodes nodes and
// MAX_READ_DEPTH levels are accepted.
static void read_tree_text(int tree, ephem_const **constant_map, int constant_count,
                           int max_nodes, const char *where, FILE *file) {
    int depth = 0;
    int nodes = 0;
    int expected = tree_map[tree].return_type;  // of the node read next
    for (;;) {
        if (++nodes > max_nodes) checkpoint_corrupt(file, POPULATION_CORRUPT);
        const function_entry *row =
            read_tree_node(tree, constant_map, constant_count, where, file);
        check_node_type(file, where, tree, row, expected);
        // Decided as every tree walker decides: arguments by arity, skip cells by lazy kind.
        if (row->arity > 0) {
            if (depth == MAX_READ_DEPTH) checkpoint_corrupt(file, "tree nested too deeply");
            open_nodes[depth++] = open_node{
                .row = row,
                .remaining = row->arity,
                .lazy = is_lazy_row(row),
                .skip_index = -1};
        }
        // Close finished nodes, then open the next argument to read.
        for (;;) {
            if (depth == 0) return;
            open_node &top = open_nodes[depth - 1];
            if (top.skip_index >= 0) {
                gensp[0].cells[top.skip_index].skip = gensp[0].next_free - top.skip_index - 1;
                top.skip_index = -1;
            }
            if (top.remaining == 0) {
                --depth;
                continue;
            }
            --top.remaining;
            expected = top.row->argument_types[top.row->arity - top.remaining - 1];
            if (top.lazy) top.skip_index = gensp_next_int(0);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Individuals and populations
// ---------------------------------------------------------------------------------------------

// Writes one individual record: flags, the fitness when it is valid (decimal for people, then
// hex blocks), then one line per tree.
void write_individual(const individual *ind, const numbering_entry *table, FILE *file) {
    std::fprintf(file, "%d %d ", ind->needs_eval, ind->marks);
    if (ind->needs_eval == 0) {
        std::fprintf(file, "%lf %lf %lf %d ", ind->raw_fitness, ind->standardized_fitness,
                     ind->adjusted_fitness, ind->hits);
        write_hex_block(&ind->raw_fitness, 8, file);
        std::fputc(' ', file);
        write_hex_block(&ind->standardized_fitness, 8, file);
        std::fputc(' ', file);
        write_hex_block(&ind->adjusted_fitness, 8, file);
    }
    std::fputc('\n', file);
    for (int t = 0; t < tree_count; ++t) {
        const stored_tree *tree = &ind->trees[t];
        std::fprintf(file, "%d %d %d ", t, tree->cell_count, tree->node_count);
        const tree_node *cursor = tree->cells;
        write_tree_recurse(&cursor, table, file);
        std::fputc('\n', file);
    }
}

// Reads a double's hex block and the one character after it; NaN and infinities are refused.
static double read_fitness_value(FILE *file) {
    double value;
    read_hex_block(&value, 8, file);
    if (std::fgetc(file) == EOF) checkpoint_corrupt(file, "file ends inside an individual");
    if (!std::isfinite(value)) checkpoint_corrupt(file, "fitness value is not a finite number");
    return value;
}

// Smallest text of one tree line ("0 1 1  x\n") and of one node (" x").
constexpr int MIN_TREE_LINE_BYTES = 9;
constexpr int MIN_NODE_BYTES = 2;

// Reads one individual record into *ind, allocating its trees (the individual owns them). The
// constant cells point into the constant map; no reference count changes here.
void read_individual(individual *ind, ephem_const **constant_map, int constant_count,
                     FILE *file, const char *where) {
    acquire_token();
    ind->needs_eval = read_number(file, "bad individual flags");
    ind->marks = read_number(file, "bad individual flags");
    ind->raw_fitness = ind->standardized_fitness = ind->adjusted_fitness = 0.0;
    ind->hits = 0;
    if (ind->needs_eval == 0) {
        for (int i = 0; i < 3; ++i) skip_word(file, "file ends inside an individual");
        ind->hits = read_number(file, "bad hits of an individual");
        skip_space(file);
        ind->raw_fitness = read_fitness_value(file);
        ind->standardized_fitness = read_fitness_value(file);
        ind->adjusted_fitness = read_fitness_value(file);
    }
    checkpoint_check_count(file, tree_count, MIN_TREE_LINE_BYTES, "file ends inside an individual");
    ind->trees = track_new_array<stored_tree>(tree_count);
    for (int t = 0; t < tree_count; ++t) ind->trees[t] = stored_tree{nullptr, -1, -1};
    for (int t = 0; t < tree_count; ++t) {
        const int number = read_number(file, POPULATION_CORRUPT);
        const int cells = read_number(file, POPULATION_CORRUPT);
        const int nodes = read_number(file, POPULATION_CORRUPT);
        // Each node adds at most a constant cell and, below a lazy node, a skip cell.
        if (number != t || nodes < 1 || cells < nodes || cells > 3 * nodes)
            checkpoint_corrupt(file, POPULATION_CORRUPT);
        checkpoint_check_count(file, nodes, MIN_NODE_BYTES, POPULATION_CORRUPT);
        gensp_reset(0);
        read_tree_text(t, constant_map, constant_count, nodes, where, file);
        gensp_dup_tree(0, &ind->trees[t]);
        if (ind->trees[t].cell_count != cells || ind->trees[t].node_count != nodes)
            checkpoint_corrupt(file, POPULATION_CORRUPT);
    }
    release_token();
}

// Writes one subpopulation: its "size:" and "next:" lines, then every individual in order.
void write_population(const population *pop, const numbering_entry *table, FILE *file) {
    std::fprintf(file, "size: %d\nnext: %d\n", pop->size, pop->filled);
    for (int i = 0; i < pop->size; ++i) write_individual(&pop->individuals[i], table, file);
}

// The subpopulation being read (from 1), for the messages about its individuals.
static int reading_subpop = 1;

// Smallest text of an individual record: "1 0 \n" and its tree lines.
static int min_individual_bytes() { return 5 + MIN_TREE_LINE_BYTES * tree_count; }

// Reads one subpopulation into a new population (freed with free_population). Refuses a size
// below 1 or beyond what the rest of the file can hold, and a "next" outside 0..size.
population *read_population(ephem_const **constant_map, int constant_count, FILE *file) {
    const int size = read_counted(file, "bad population size");
    const int filled = read_counted(file, "bad population \"next\" count");
    if (size < 1) checkpoint_corrupt(file, "population size below 1");
    if (filled < 0 || filled > size) checkpoint_corrupt(file, "population \"next\" count outside 0..size");
    checkpoint_check_count(file, size, min_individual_bytes(),
                           "population larger than the rest of the file");
    population *pop = track_new_array<population>(1);
    pop->size = size;
    pop->filled = filled;
    pop->individuals = track_new_array<individual>(size);
    for (int i = 0; i < size; ++i) pop->individuals[i].trees = nullptr;
    acquire_token();
    for (int i = 0; i < size; ++i) {
        char where[64];
        std::snprintf(where, sizeof where, "individual %d of subpopulation %d", i, reading_subpop);
        read_individual(&pop->individuals[i], constant_map, constant_count, file, where);
    }
    release_token();
    return pop;
}

// ---------------------------------------------------------------------------------------------
// Writing a checkpoint
// ---------------------------------------------------------------------------------------------

// The first line names the format and, in the real flavour only, the values the file's
// constants carry: the integer flavour's files stay as they always were, and each flavour
// knows the other's line and refuses it by name.
static const char INTEGER_HEADER[] = "ravex1.0\n";
static const char REAL_HEADER[] = "ravex1.0 real\n";
static const char *const HEADER_LINE = REAL_VALUES ? REAL_HEADER : INTEGER_HEADER;
static const char *const OTHER_HEADER = REAL_VALUES ? INTEGER_HEADER : REAL_HEADER;
static const char *const OWN_VALUES = REAL_VALUES ? "real" : "integer";
static const char *const OTHER_FLAVOUR = REAL_VALUES ? "integer" : "real-valued";

// The temporary name a checkpoint is written under: the file name, this process's number and
// ".tmp", so runs sharing a folder never write into each other's file. A signal handler on any
// thread finds it only while it is whole: the flag is raised after the name is written and
// lowered before it changes, so a half-written name (a prefix that may be the previous
// checkpoint's own name) is never removed.
static char checkpoint_temporary[4096];
static std::atomic<int> temporary_named;

const char *checkpoint_temporary_name() {
    return temporary_named ? checkpoint_temporary : nullptr;
}

static void forget_temporary() {
    temporary_named = 0;
    checkpoint_temporary[0] = '\0';
}

// Makes a renamed file's new name last: syncs the folder that holds it.
static int sync_folder_of(const char *filename) {
    const char *slash = std::strrchr(filename, '/');
    std::string folder = slash ? std::string(filename, static_cast<size_t>(slash - filename) + 1) : ".";
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int synced = fsync(fd);
    close(fd);
    return synced;
}

// The header and every section of the run state, in their order.
static void write_checkpoint_sections(int generation, multi_population *mpop, FILE *file) {
    std::fputs(HEADER_LINE, file);
    std::fputs("id: ravex v1.0 checkpoint file\n", file);
    const std::time_t now = std::time(nullptr);
    const char *stamp = std::ctime(&now);
    std::fprintf(file, "checkpoint-written: %s", stamp ? stamp : "unknown\n");

    std::fputs("section: global\n", file);
    std::fprintf(file, "generation: %d\n", generation);
    int size = 0;
    unsigned char *block = random_get_state(&globrand, &size);
    std::fprintf(file, "random-state: %d ", size);
    write_hex_block(block, size, file);
    std::fputc('\n', file);
    track_free(block);

    std::fputs("section: parameter\n", file);
    write_parameter_database(file);

    std::fputs("section: erc\n", file);
    numbering_entry *table = write_ephem_list(file);

    std::fputs("section: population\n", file);
    std::fprintf(file, "subpop-count: %d\n", mpop->subpop_count);
    for (int i = 0; i < mpop->subpop_count; ++i) {
        std::fprintf(file, "subpop: %d\n", i);
        write_population(mpop->subpops[i], table, file);
    }

    std::fputs("section: application\n", file);
    app_write_checkpoint(file);

    std::fputs("section: statistics\n", file);
    write_stats_checkpoint(mpop, table, file);
    track_free(table);
}

// Ends the temporary file's writing and forces it to the device, then renames it to filename;
// returns false when any of it failed.
static bool put_checkpoint_in_place(FILE *file, const char *filename) {
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    if (!failed && fsync(fileno(file)) != 0) failed = true;
    if (std::fclose(file) != 0) failed = true;
    if (!failed && std::rename(checkpoint_temporary, filename) != 0) failed = true;
    return !failed;
}

// Writes the whole run state to a temporary file beside filename, forces it to the device and
// renames it into place only after a clean write and close, then syncs the folder: no failure
// or power loss leaves a truncated checkpoint or replaces a good one. A failure is reported and
// skipped; the run goes on. Returns 1 when the checkpoint was written. Draws nothing.
int write_checkpoint(int generation, multi_population *mpop, const char *filename) {
    // The closing statistics count a block for the temporary name, of the name's length and
    // ".tmp", held while the checkpoint is written: a run's figures do not depend on its
    // process number.
    void *counted_name = track_malloc(static_cast<int>(std::strlen(filename)) + 5);
    const int length = std::snprintf(checkpoint_temporary, sizeof checkpoint_temporary,
                                     "%s.%ld.tmp", filename, static_cast<long>(getpid()));
    const bool fits = length > 0 && length < static_cast<int>(sizeof checkpoint_temporary);
    temporary_named = fits;
    FILE *file = fits ? std::fopen(checkpoint_temporary, "w") : nullptr;
    if (!file) {
        forget_temporary();
        error(LEVEL_ERROR, "couldn't write checkpoint \"%s\"; skipping.", filename);
        track_free(counted_name);
        return 0;
    }

    write_checkpoint_sections(generation, mpop, file);

    if (!put_checkpoint_in_place(file, filename)) {
        std::remove(checkpoint_temporary);
        forget_temporary();
        error(LEVEL_ERROR, "couldn't write checkpoint \"%s\"; skipping.", filename);
        track_free(counted_name);
        return 0;
    }
    forget_temporary();
    track_free(counted_name);
    sync_folder_of(filename);

    oprintf(STREAM_SYS, 20, "    population checkpointed: \"%s\".\n", filename);
    if (get_parameter("checkpoint.compress"))
        oprintf(STREAM_SYS, 20, "    checkpoint compression unavailable.\n");
    return 1;
}

// With "checkpoint.keep" = keep, removes the run's older checkpoint files once the checkpoint
// of this generation is safely in place, leaving the newest keep of them. The run's files are
// those its name pattern gives for the generations its schedule writes (multiples of the
// interval) and for the generation it was restarted from; no other file is touched.
// Removes the checkpoint of generation h when `newer` checkpoints newer than it are kept.
static void prune_one(const char *pattern, int h, int keep, int *newer) {
    char *name = expand_checkpoint_filename(pattern, h);
    struct stat info;
    if (stat(name, &info) == 0 && S_ISREG(info.st_mode)) {
        if (*newer >= keep)
            std::remove(name);
        else
            ++*newer;
    }
    track_free(name);
}

void prune_checkpoints(const char *pattern, int interval, int start_generation, int generation,
                       int keep) {
    int newer = 1;  // the one just written
    bool start_seen = start_generation >= generation;
    for (int h = interval > 0 ? (generation - 1) / interval * interval : 0; h > 0; h -= interval) {
        if (!start_seen && start_generation >= h) {
            start_seen = true;
            if (start_generation > h) prune_one(pattern, start_generation, keep, &newer);
        }
        prune_one(pattern, h, keep, &newer);
    }
    if (!start_seen) prune_one(pattern, start_generation, keep, &newer);
}

// ---------------------------------------------------------------------------------------------
// Reading a checkpoint
// ---------------------------------------------------------------------------------------------

// The global section: its line, the generation (handed back) and the random state, which is
// checked and then given to the generator.
static void read_global_section(FILE *file, int *start_generation) {
    skip_line(file, "file ends in the global section");
    *start_generation = read_counted(file, "bad generation number");
    if (*start_generation < 0) checkpoint_corrupt(file, "negative generation number");
    const int size = read_counted(file, "bad random-state size");
    if (size != RANDOM_STATE_SIZE) checkpoint_corrupt(file, "random-state size is not 472");
    skip_space(file);
    unsigned char *block = track_new_array<unsigned char>(size + 1);
    read_hex_block(block, size, file);
    if (std::fgetc(file) != '\n') checkpoint_corrupt(file, "random-state line does not end after its block");
    if (const char *problem = random_state_problem(block)) checkpoint_corrupt(file, problem);
    random_set_state(&globrand, block);
    track_free(block);
}

// Every tree of every individual of the population and of the saved list.
template <class F>
static void for_each_restored_tree(const multi_population *mpop, F visit) {
    for (int k = 0; k < mpop->subpop_count; ++k) {
        const population *pop = mpop->subpops[k];
        for (int i = 0; i < pop->size; ++i)
            for (int t = 0; t < tree_count; ++t) visit(pop->individuals[i].trees[t].cells);
    }
    for (saved_individual *node = saved_head->next_saved; node; node = node->next_saved)
        for (int t = 0; t < tree_count; ++t) visit(node->saved_copy->trees[t].cells);
}

// The reference counts read back must be the counts the run keeps: a constant counts the
// constant cells of live and saved trees, a saved node the top-list entries that refer to it.
// Anything else would free shared records that are still in use.
static void check_reference_counts(FILE *file, const multi_population *mpop,
                                   ephem_const **constant_map, int constant_count) {
    if (constant_count > 0) {
        int32_t *stored = track_new_array<int32_t>(constant_count);
        for (int k = 0; k < constant_count; ++k) {
            stored[k] = constant_map[k]->references;
            constant_map[k]->references = 0;
        }
        for_each_restored_tree(mpop, [](const tree_node *cells) {
            reference_ephem_constants(cells, 1);
        });
        for (int k = 0; k < constant_count; ++k)
            if (constant_map[k]->references != stored[k])
                checkpoint_corrupt(file, "constant reference counts do not match the trees");
        track_free(stored);
    }

    int nodes = 0;
    for (saved_individual *node = saved_head->next_saved; node; node = node->next_saved) {
        ++nodes;
        int uses = 0;
        for (int s = 0; s <= mpop->subpop_count; ++s)
            for (int j = 0; j < run_stats[s].top_count; ++j)
                if (run_stats[s].top_list && run_stats[s].top_list[j] == node) ++uses;
        if (uses != node->reference_count)
            checkpoint_corrupt(file, "saved individual reference counts do not match the statistics");
    }
    if (nodes != saved_head->reference_count)
        checkpoint_corrupt(file, "saved individual count does not match the saved list");
}

// Reads the first line, at most as long as the longer header, and refuses anything but this
// flavour's header; the other flavour's header is named as such.
static void check_header_line(FILE *file, const char *filename) {
    char line[sizeof REAL_HEADER];
    int length = 0;
    while (length + 1 < static_cast<int>(sizeof line)) {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        line[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    if (std::strcmp(line, HEADER_LINE) == 0)
        return;
    if (std::strcmp(line, OTHER_HEADER) == 0)
        fatal("\"%s\" is a checkpoint of the %s flavour of ravex; this program is built for %s "
              "values.",
              filename, OTHER_FLAVOUR, OWN_VALUES);
    fatal("\"%s\" is not a ravex v1.0 checkpoint file.", filename);
}

// The time stamp: the rest of line 3 after its first word, shown as it was written.
static void read_timestamp(FILE *file) {
    skip_word(file, "file ends in the header");
    int c;
    while ((c = std::fgetc(file)) == ' ' || c == '\t') {}
    token.length = 0;
    token.text[0] = '\0';
    while (c != '\n') {
        if (c == EOF) checkpoint_corrupt(file, "file ends in the header");
        token_put(file, c);
        c = std::fgetc(file);
    }
    oprintf(STREAM_SYS, 30, "    checkpoint timestamp: [%s].\n", token.text);
}

// The population section after its title: the subpopulation count, then each subpopulation,
// read into an arena of its own.
static multi_population *read_population_section(ephem_const **constant_map,
                                                 int constant_count, FILE *file) {
    multi_population *restored = track_new_array<multi_population>(1);
    restored->exchange_count = 0;
    restored->exchanges = nullptr;
    restored->breed_tables = nullptr;
    restored->subpops = nullptr;
    restored->subpop_count = read_counted(file, "bad subpop-count");
    if (restored->subpop_count < 1) checkpoint_corrupt(file, "subpop-count below 1");
    checkpoint_check_count(file, restored->subpop_count, 20 + min_individual_bytes(),
                           "subpop-count larger than the rest of the file");
    restored->subpops = track_new_array<population *>(restored->subpop_count);
    for (int k = 0; k < restored->subpop_count; ++k) {
        skip_space(file);
        skip_line(file, "file ends in the population section");
        track_open_arena();
        reading_subpop = k + 1;
        restored->subpops[k] = read_population(constant_map, constant_count, file);
        track_close_arena();
    }
    return restored;
}

// ---------------------------------------------------------------------------------------------
// Settings a checkpoint fixes
// ---------------------------------------------------------------------------------------------

// The restored populations and run records were made with these sizes; a restart cannot honour
// another value, and its next checkpoint would say one size above populations of another.
// A value reads as the run reads it; not set, it asks for nothing.
static int refuse_fixed_setting(const char *name, int held) {
    const char *given = get_parameter(name);
    if (given == nullptr || given[0] == '\0') return 0;
    int asked = get_parameter_int(name, 0);
    if (std::strcmp(name, "output.bestn") == 0 && asked < 1) asked = 1;  // the run's fallback
    if (asked == held) return 0;
    error(LEVEL_ERROR, "\"%s\" is fixed by the checkpoint at %d; a restart cannot set it to \"%s\".",
          name, held, given);
    return 1;
}

int check_fixed_settings(const multi_population *mpop) {
    int errors = 0;
    // every subpopulation holds pop_size individuals; the first that does not is named
    for (int k = 0; k < mpop->subpop_count && errors == 0; ++k)
        errors += refuse_fixed_setting("pop_size", mpop->subpops[k]->size);
    errors += refuse_fixed_setting("multiple.subpops", mpop->subpop_count);
    errors += refuse_fixed_setting("output.bestn", run_stats[0].top_count);
    return errors;
}

// Restores a run from a checkpoint: the random state, the parameters, the function sets (built
// from those parameters), the constants, the subpopulations, the application's section, the run
// statistics and the saved list. Delivers the stored generation and a new multi_population
// (exchanges and breeding tables are built afterwards). Any malformed input ends the run.
void read_checkpoint(const char *filename, int *start_generation, multi_population **mpop) {
    FILE *file = std::fopen(filename, "r");
    if (!file) fatal("couldn't read checkpoint \"%s\".", filename);
    note_input_file(file, filename);
    acquire_token();
    oprintf(STREAM_SYS, 30, "reading from checkpoint \"%s\".\n", filename);

    check_header_line(file, filename);
    skip_line(file, "file ends in the header");
    read_timestamp(file);

    read_global_section(file, start_generation);

    skip_line(file, "file ends before the parameter section");
    read_parameter_database(file);
    watch_parameter_reads(1);
    if (app_build_function_sets()) fatal("app_build_function_sets() failure.");
    watch_parameter_reads(0);

    skip_line(file, "file ends before the constant section");
    int constant_count = 0;
    ephem_const **constant_map = read_ephem_list(file, &constant_count);

    skip_line(file, "file ends before the population section");
    multi_population *restored = read_population_section(constant_map, constant_count, file);

    skip_space(file);
    skip_line(file, "file ends before the application section");
    app_read_checkpoint(file);

    skip_space(file);
    skip_line(file, "file ends before the statistics section");
    read_stats_checkpoint(restored, constant_map, constant_count, file);

    check_reference_counts(file, restored, constant_map, constant_count);
    // The statistics section is the last: anything after it is another file's tail.
    skip_space(file);
    if (std::fgetc(file) != EOF) checkpoint_corrupt(file, "data after the statistics section");

    track_free(constant_map);
    release_token();
    note_input_file(file, nullptr);
    std::fclose(file);
    oprintf(STREAM_SYS, 30, "population read from checkpoint \"%s\".\n", filename);
    *mpop = restored;
}
