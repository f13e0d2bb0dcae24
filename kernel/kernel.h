// ravex kernel: the shared records, globals and operations of every kernel module.
//
// Grouped by module, in module order. Everything not declared here is file-local to its module.
//
// Which file holds which area:
//   memory       counted memory: every block of run data, the arenas, the SYSTEM STATISTICS figures
//   event        wall-clock timing of the run, its evaluations and its breeding
//   output       the six output files, the detail rule, error, count_error and fatal
//   params       the parameter database, parameter files and their directives
//   runfiles     the run's claim on its basename before it writes
//   genspace     the two scratch spaces in which trees are assembled
//   fsetupdate   function sets and the tree map, from the application's tables
//   ephem        the store of ephemeral random constants
//   tree         counting, searching, generating, copying and releasing trees
//   measure      tree measures, the kept measures, splices and known depths
//   individ      whole individuals: size, depth, copies and the size limits
//   pretty       printed trees for the reports
//   random       the run's generator and its saved state
//   eval         the tree interpreter
//   workers      evaluation, copying and measuring on several threads
//   populate     population records and population creation (generation 0, tree files)
//   gp           the generation loop, statistics, reports and the saved best individuals
//   change       breeding: the breeding tables, operator option parsing, one generation's phases
//   crossovr     crossover, and the option, point and offspring helpers it shares with mutation
//   mutate       mutation
//   reproduc     reproduction
//   select       the table of selection methods and the option tokenizer
//   tournmnt, fitness, sigma, boltzman, bstworst   the selection methods
//   exch         subpopulation exchange
//   ckpoint      checkpoint files and restarting a run
//   main         start-up and shut-down, the command line, the closing SYSTEM STATISTICS
//   entry        the program's entry point
//   app.h        the hooks an application provides; platform_lock.h the generator's lock
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "platform_lock.h"

// ---------------------------------------------------------------------------------------------
// Shared value and tree types
// ---------------------------------------------------------------------------------------------

// Every primitive returns, and every evaluated argument carries, one of these. The kernel is
// built in two flavours from the same sources: ravex_kernel carries 32-bit integers, and
// ravex_kernel_real, compiled with RAVEX_REAL_VALUES, doubles. A program links one of them.
#ifdef RAVEX_REAL_VALUES
constexpr bool REAL_VALUES = true;
#else
constexpr bool REAL_VALUES = false;
#endif
using value_type = std::conditional_t<REAL_VALUES, double, int32_t>;

struct function_entry;
struct ephem_const;
struct individual;
struct population;
struct multi_population;
struct pop_stats;

// One cell of a flat prefix-order tree; which member is live follows from its position.
union tree_node {
    function_entry *entry;  // function cell: one per node
    int32_t skip;           // skip cell: cells of the following argument subtree (lazy kinds)
    ephem_const *constant;  // constant cell: follows an ERC terminal's function cell
};
static_assert(std::is_trivially_copyable_v<tree_node>);

// One slot of an argument frame: a value (kinds 1 and 6) or a subtree address (kinds 2 and 7).
union argument_slot {
    value_type value;
    tree_node *subtree;
};

// Largest frame an evaluation may need: 4 arguments of an ordinary function, or the argument
// terminals of an eval function's target set (limited to this many).
constexpr int MAX_ARGUMENTS = 16;

// ---------------------------------------------------------------------------------------------
// memory (counted allocator)
// ---------------------------------------------------------------------------------------------

void *track_malloc(int size);
void *track_realloc(void *block, int size);
void track_free(void *block);
// Breeding opens an arena for the blocks of the generation it makes and closes it at the end;
// blocks that may outlive that generation come from track_malloc_lasting instead.
void track_open_arena();
void track_close_arena();
void *track_malloc_lasting(int size);
// Counted, never made: the counters of the track_malloc (UNMADE_MADE) or the track_free
// (UNMADE_RELEASED) of a block of size bytes that the run as designed makes and gives back
// unread, which the kernel skips. The figures move, no memory does (memory.cpp lists the uses).
enum unmade_step { UNMADE_MADE, UNMADE_RELEASED };
void track_count_unmade(unmade_step step, int size);
// room bytes counted as size bytes (size <= room), released with track_free, never resized.
void *track_malloc_counted_as(int room, int size);
// For a buffer whose figures grow in small steps while its memory grows geometrically: the
// block moved to room bytes (at least its size) with its size and every counter unchanged,
// and the counters and size of a block moved as track_realloc to size (within its room)
// would move them, without touching memory.
void *track_reserve_room(void *block, int64_t room);
void track_count_resize(void *block, int size);
// A 32-bit note the owner of a counted block keeps in its header: -1 in a new block, kept by
// track_realloc.
int32_t track_get_note(const void *block);
void track_set_note(void *block, int32_t note);
// Asks for the block's note to be brought into cache ahead of a read.
void track_prefetch_note(const void *block);
// Brings a line into this thread's cache owned for writing, ahead of a store, so that the store
// does not wait for the caches of other threads (which last read or wrote it) to let it go.
inline void prefetch_for_write(const void *at) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(at)));
#else
    __builtin_prefetch(at, 1);
#endif
}
// Every line that holds some of the `bytes` bytes from `from` on asked for at once, for reading
// or for writing.
constexpr uintptr_t PREFETCH_LINE = 64;
template <class Ask>
inline void ask_for_lines(const void *from, size_t bytes, Ask ask) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(from);
    if (bytes == 0)
        return;
    for (uintptr_t line = start & ~(PREFETCH_LINE - 1); line < start + bytes; line += PREFETCH_LINE)
        ask(reinterpret_cast<const void *>(line));
}
inline void prefetch_lines(const void *from, size_t bytes) {
    ask_for_lines(from, bytes, [](const void *line) { __builtin_prefetch(line); });
}
inline void prefetch_lines_for_write(const void *to, size_t bytes) {
    ask_for_lines(to, bytes, prefetch_for_write);
}
void get_memory_stats(int *allocated, int *freed, int *max_allocated, int *malloc_blocks,
                      int *realloc_blocks, int *free_blocks);

// The bytes of count records of record_size bytes: a size no counted block can hold, or a
// negative count, ends the run with the fatal memory error naming the size.
int track_array_bytes(int64_t count, size_t record_size);

template <class T>
T *track_new_array(int64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    return static_cast<T *>(track_malloc(track_array_bytes(count, sizeof(T))));
}

template <class T>
T *track_new_lasting_array(int64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    return static_cast<T *>(track_malloc_lasting(track_array_bytes(count, sizeof(T))));
}

template <class T>
T *track_resize_array(T *block, int64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    return static_cast<T *>(track_realloc(block, track_array_bytes(count, sizeof(T))));
}

// Counted copy of a string; release with track_free.
char *track_strdup(const char *text);

// ---------------------------------------------------------------------------------------------
// event (wall-clock timing)
// ---------------------------------------------------------------------------------------------

struct event {
    int seconds;  // a time stamp or a duration
};

void event_init();
void event_mark(event *e);
void event_zero(event *e);
void event_diff(event *result, const event *start, const event *end);
void event_accum(event *total, const event *e);
const char *event_string(const event *e);  // shared static text, valid until the next call

// ---------------------------------------------------------------------------------------------
// output (streams and error reporting)
// ---------------------------------------------------------------------------------------------

constexpr int STREAM_SYS = 0;
constexpr int STREAM_GEN = 1;
constexpr int STREAM_PRG = 2;
constexpr int STREAM_STT = 3;
constexpr int STREAM_BST = 4;
constexpr int STREAM_HIS = 5;

constexpr int LEVEL_WARNING = 0;
constexpr int LEVEL_ERROR = 1;
constexpr int LEVEL_FATAL = 2;

constexpr int MAX_OUTPUT_STREAMS = 25;

struct output_stream {
    int stream_id;
    const char *extension;  // appended to the basename
    int reopenable;
    const char *open_mode;
    int flush_each_write;
    FILE *file_handle;  // valid while is_open
    int is_open;
    char *pending_text;  // text sent while the file was not open (counted memory), or null
    int pending_length;
    int pending_alloc;
};

extern output_stream streams[MAX_OUTPUT_STREAMS];
extern int output_stream_count;
extern int detail_level;
extern char *global_basename;

void initialize_output_streams();
void open_output_streams();
void close_output_streams();
void flush_output_streams();
void oputs(int stream, int detail, const char *text);
void oprintf(int stream, int detail, const char *format, ...) __attribute__((format(printf, 3, 4)));
void error(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// An error to count: reports it at LEVEL_ERROR and returns 1, for `errors += count_error(...)`.
int count_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_detail_level(int level);
int test_detail_level(int level);
FILE *output_filehandle(int stream);
void output_stream_open(int stream);
void output_stream_close(int stream);

// runfiles (the basename's lock and the reports a restart keeps)
extern int keep_earlier_reports;  // 1 on a restart: open_output_streams keeps existing reports
int claim_system_file(const char *name, const char *basename);
void keep_reports_before_open(const char *basename, int sys_index, int sys_fd);

// interrupt (SIGINT and SIGTERM: the first stops the run after its generation, a second at once)
void install_interrupt_handlers();
void restore_interrupt_handlers();
int interrupt_signal();  // the first signal caught, or 0
const char *interrupt_signal_name(int signal_number);
void note_interrupted_run(int generation, const char *checkpoint);  // checkpoint may be null
// Prints how to resume an interrupted run on the standard error stream; returns the exit
// status (128 + the signal), or 0 when the run was not interrupted.
int finish_interrupted_run(const char *program);

// progress (output.progress: a line per generation and one at the end, on the error stream)
void start_progress_clock();
void read_progress_setting();
void report_generation_progress(int generation, const multi_population *mpop);
void note_progress_checkpoint(const char *name);
void compose_run_end_progress(int generation, int stopped, int terminated);  // before the records go
void finish_run_progress();  // after the files are closed

// ---------------------------------------------------------------------------------------------
// params (parameter database and parameter files)
// ---------------------------------------------------------------------------------------------

constexpr int PARAM_COPY_NAME = 1;
constexpr int PARAM_COPY_VALUE = 2;
constexpr int PARAM_COPY_BOTH = 3;

struct parameter {
    char *name;   // owned when copy & PARAM_COPY_NAME
    char *value;  // owned when copy & PARAM_COPY_VALUE
    int copy;
};

extern parameter *param;
extern int param_size;
extern int param_alloc;

void initialize_parameters();
void free_parameters();
void add_parameter(const char *name, const char *value, int copy);
int delete_parameter(const char *name);
const char *get_parameter(const char *name);
// While on, every name asked for is noted; when turned off, the values the names then have. Used
// around the building of the function sets on a restart.
void watch_parameter_reads(int on);
// An ERROR for each noted parameter whose value has changed since; returns their number.
int changed_watched_parameters();
int parse_one_parameter(const char *text);
int trim_string(char *text);
void read_parameter_file(const char *filename);
int check_continuation(char *line);
int delete_comment(char *line);
void define_directive(const char *symbol);
void undefine_directive(const char *symbol);
int test_directive(const char *symbol);
void binary_parameter(const char *name, int default_value);
int translate_binary(const char *text);
void write_parameter_database(FILE *file);
void read_parameter_database(FILE *file);

// Integer value of a parameter by the leading-integer rule ("" and absent give fallback).
int get_parameter_int(const char *name, int fallback);

// ---------------------------------------------------------------------------------------------
// genspace (generation spaces)
// ---------------------------------------------------------------------------------------------

struct stored_tree {
    tree_node *cells;    // exactly cell_count cells, owned
    int32_t cell_count;  // -1 when released
    int32_t node_count;  // -1 when released
};
static_assert(std::is_trivially_copyable_v<stored_tree>);

struct generation_space {
    tree_node *cells;
    int32_t capacity;   // grows by 100 cells
    int32_t next_free;  // cells in use
};

constexpr int GENSP_GROWTH = 100;
// The most cells a space may hold: the largest whole growth step whose bytes still fit one
// counted block. A tree that would need more ends the run with a fatal error naming the space.
constexpr int GENSP_MAX_CELLS =
    static_cast<int>(INT32_MAX / sizeof(tree_node)) / GENSP_GROWTH * GENSP_GROWTH;
extern generation_space gensp[2];

void initialize_genspace();
void free_genspace();
void gensp_reset(int space);
tree_node *gensp_next(int space);
int gensp_next_int(int space);
// count cells at once, grown as count single reservations would grow it; index of the first.
int gensp_reserve(int space, int count);
void gensp_dup_tree(int space, stored_tree *tree);
// As gensp_dup_tree with the node count known to the caller (not walked again).
void gensp_dup_tree_nodes(int space, stored_tree *tree, int node_count);
// An empty space grown as assembling count cells in it would grow it (the tree is assembled
// in its own array).
void gensp_make_room(int space, int count);

// ---------------------------------------------------------------------------------------------
// fsetupdate (function sets and the tree map)
// ---------------------------------------------------------------------------------------------

constexpr int32_t KIND_FUNCTION = 1;
constexpr int32_t KIND_FUNCTION_LAZY = 2;
constexpr int32_t KIND_TERMINAL = 3;
constexpr int32_t KIND_CONSTANT = 4;
constexpr int32_t KIND_ARGUMENT = 5;
constexpr int32_t KIND_EVAL = 6;
constexpr int32_t KIND_EVAL_LAZY = 7;
constexpr int32_t KIND_EVAL_TERMINAL = 8;

// A primitive's code: the tree being evaluated and its argument frame (null for terminals).
using primitive_code = value_type (*)(int tree, argument_slot *frame);
using ephem_generator = void (*)(value_type *value);
using ephem_printer = const char *(*)(value_type value);

struct function_entry {
    primitive_code code;
    ephem_generator ephem_gen;  // ERC terminals only
    ephem_printer ephem_str;    // ERC terminals only
    int32_t arity;              // -1 in an application row of an eval function
    const char *name;           // owned by the set's rows once built
    int32_t kind;
    int32_t evaltree;  // eval: target tree; argument terminal: argument index; else -1
    int32_t index;     // position among the accepted rows of its set
    int32_t return_type;
    int32_t argument_types[4];
};
static_assert(std::is_trivially_copyable_v<function_entry>);

// A lazy row's arguments are each preceded by a skip cell.
inline bool is_lazy_row(const function_entry *row) {
    return row->kind == KIND_FUNCTION_LAZY || row->kind == KIND_EVAL_LAZY;
}

struct function_set {
    function_entry *rows;  // functions first, then terminals
    int32_t function_total;
    int32_t terminal_total;
    int32_t argument_total;
    int32_t row_count;
    function_entry *type_rows[2];  // per return type: functions first, then terminals
    int32_t type_function_count[2];
    int32_t type_terminal_count[2];
};

struct tree_definition {
    int function_set_index;
    int return_type;
    const char *name;
};

struct tree_map_entry {
    int32_t function_set_index;
    int32_t node_limit;   // -1: none
    int32_t depth_limit;  // -1: none
    // Not read by evaluation, which keeps each tree's argument context per thread
    // (argument_context below); left in place so that the tree map, a counted block, and with it
    // every run's memory figures keep their size.
    argument_slot *arguments;
    int32_t argument_mode;
    int32_t argument_tree;
    char *name;  // owned
    int32_t return_type;
};

extern function_set *fset;
extern int fset_count;
extern tree_map_entry *tree_map;
extern int tree_count;

int function_sets_init(function_set *app_sets, int set_count, const tree_definition *trees,
                       int tree_definitions);
void fset_update(function_set *app_set);
int function_compare(const function_entry *a, const function_entry *b);
void free_function_sets();
// With constant_count (the constant map's size), a constant number outside it finds no row.
function_entry *get_function_by_name(int tree, char *name, ephem_const **constant,
                                     ephem_const **constant_table, int constant_count = -1);

// ---------------------------------------------------------------------------------------------
// ephem (ephemeral random constants)
// ---------------------------------------------------------------------------------------------

struct ephem_const {
    int32_t references;
    ephem_const *next;  // active or free list
    value_type value;
    function_entry *entry;  // the ERC row that made it
};
static_assert(std::is_trivially_copyable_v<ephem_const>);

struct numbering_entry {
    int number;
    ephem_const *address;
};

// The store: two sentinels whose next starts the active and free lists, the blocks of records,
// and counters since the start of the run (the closing statistics read the last four).
extern ephem_const *active_head;
extern ephem_const *free_head;
extern int active_count;
extern int free_count;
extern ephem_const **block_list;
extern int block_count;
extern int block_list_size;
extern int ercused;
extern int ercfree;
extern int ercalloc;

void initialize_ephem_const();
void free_ephem_const();
ephem_const *new_ephemeral_const(function_entry *row);
// A new constant of the row with a value known already (read back from its printed form):
// nothing is drawn.
ephem_const *new_ephemeral_const_valued(function_entry *row, value_type value);
void ephem_const_gc();
// Every record's count set to 0.
void clear_constant_counts();
void enlarge_ephem_space();
int lookup_ephem(const numbering_entry *table, const ephem_const *address);
int ephem_index_comp(const numbering_entry *a, const numbering_entry *b);
void get_ephem_stats(int *used, int *freed, int *blocks, int *allocated);
numbering_entry *write_ephem_list(FILE *file);  // caller frees the table with track_free
// Returns the constant map (track_free it), null when there are none; *count gets its size.
ephem_const **read_ephem_list(FILE *file, int *count);

// ---------------------------------------------------------------------------------------------
// tree (tree operations)
// ---------------------------------------------------------------------------------------------

int tree_nodes(const tree_node *cells);
int tree_nodes_internal(const tree_node *cells);
int tree_nodes_external(const tree_node *cells);
int tree_depth(const tree_node *cells);
int tree_depth_to_subtree(const tree_node *cells, const tree_node *subtree);
tree_node *get_subtree(tree_node *cells, int n);
tree_node *get_subtree_internal(tree_node *cells, int n);
tree_node *get_subtree_external(tree_node *cells, int n);
// Deepest tree the random generators may be asked for (they recurse once per level); the
// settings that ask for depths are refused above it, as trees read from files are.
constexpr int MAX_GENERATED_DEPTH = 10000;
int generate_random_full_tree(int space, int depth, const function_set *set, int return_type);
int generate_random_grow_tree(int space, int depth, const function_set *set, int return_type);
void copy_tree(stored_tree *destination, const stored_tree *source);
void free_tree(stored_tree *tree);
void copy_tree_replace_many(int space, const tree_node *cells, tree_node *const *old_positions,
                            tree_node *const *new_subtrees, int count, int *replaced);
void skip_over_subtree(const tree_node **cursor);
void reference_ephem_constants(const tree_node *cells, int delta);
// As reference_ephem_constants for a stored tree (none when it has no cells); a tree that
// carries its measures has its constant cells found from them. A run makes every count anew
// after each breeding from the subpopulations and the saved copies (recount_constants): a tree
// held anywhere else keeps no reference across a breeding.
void reference_tree_constants(const stored_tree *tree, int delta);
// As reference_tree_constants where the caller knows that some function set has a constant row.
void count_tree_constants(const stored_tree *tree, int delta);
// 1 when some function set has a constant row, so that trees may hold constant cells.
int sets_hold_constants();

// ---------------------------------------------------------------------------------------------
// measure (tree measures, the measures trees carry, splices and known depths)
// ---------------------------------------------------------------------------------------------

// A tree's measures: figures per node in prefix order, for the breeding operators that would
// otherwise walk the same parent again for each count, search and depth. Two forms: wide, one
// walk's int32 arrays in scratch of the record (valid until it measures another tree); or
// compact, a view of the measures a stored tree carries behind its cells from the moment it is
// made (its shape: a byte per node with its depth and the cells around it), lasting as long as
// the tree.
struct tree_measures {
    const tree_node *cells;
    int32_t nodes;
    int32_t cell_count;
    int32_t internal_count;
    int32_t external_count;
    int32_t height;         // levels below the root
    int32_t deepest_count;  // nodes that many levels below it
    int32_t capacity;       // nodes the wide arrays hold
    int32_t kept;           // 1: compact, lasting the tree; 0: wide scratch
    int32_t *offset;        // wide: the node's function cell
    int32_t *depth;         // wide: levels above it
    int32_t *order;         // wide: the internal nodes in prefix order, then the terminals in reverse
    const uint8_t *shape;   // compact: a byte per node (measure.cpp)
};

// The arrays of a record in one block of TREE_MEASURES_ARRAYS * capacity values.
constexpr int TREE_MEASURES_ARRAYS = 3;
void place_tree_measures(tree_measures *a, int32_t *block, int capacity);
// Fills the wide form from a walk over the cells. Grows a record whose block is its own
// (realloc'ed; start from a zeroed record) unless it holds the tree's node count already.
void measure_tree(tree_measures *a, const stored_tree *tree);
// The function cell and the depth of node n, in either form; the compact form counts the cell
// from the nodes before it.
int compact_measures_offset(const tree_measures *a, int n);
// The depth bits of a node's byte in the compact form, and its flags: a skip cell in front of
// the node's function cell, a constant cell after it.
constexpr uint8_t SHAPE_LEVEL = 0x3f;
constexpr uint8_t SHAPE_SKIP_BEFORE = 0x40;
constexpr uint8_t SHAPE_CONSTANT_AFTER = 0x80;
// The flags set among eight node bytes read as one word (each byte's two top bits), added up
// bytewise by one multiplication: the build may target processors without a population count.
inline int shape_flags_in_word(uint64_t word) {
    constexpr uint64_t LOW_BITS = 0x0101010101010101u;
    const uint64_t per_byte = ((word >> 6) & LOW_BITS) + ((word >> 7) & LOW_BITS);
    return static_cast<int>((per_byte * LOW_BITS) >> 56);
}
inline int measures_offset(const tree_measures *a, int n) {
    return a->offset != nullptr ? a->offset[n] : compact_measures_offset(a, n);
}
inline int measures_depth(const tree_measures *a, int n) {
    return a->depth != nullptr ? a->depth[n] : a->shape[n] & SHAPE_LEVEL;
}
// The k-th internal node and the k-th terminal, in prefix order.
int measures_internal(const tree_measures *a, int k);
int measures_external(const tree_measures *a, int k);
// The k-th internal node (internal 1) or terminal (internal 0), and its function cell in *cell.
int measures_nth_of_kind(const tree_measures *a, int k, int internal, int *cell);

// The subtree of one node of a measured tree, taken from the measures when a point is chosen.
struct subtree_measure {
    int32_t node;
    int32_t nodes;          // in the subtree
    int32_t cells;          // of the subtree, skip cells inside it included
    int32_t height;         // levels below its root
    int32_t depth;          // levels above its root
    int32_t deepest_nodes;  // its nodes on the whole tree's deepest level
    int32_t cell;           // its root's function cell; -1 when not counted yet
};
subtree_measure measure_subtree(const tree_measures *a, int node);

// 1 when the stored tree carries its measures (trees made by the kernel's copies, splices and
// generation space, unless too large for the compact form).
int tree_has_shape(const stored_tree *tree);
// The node bytes of a tree that carries its measures (node_count of them), else null.
const uint8_t *shape_nodes_of_tree(const stored_tree *tree);
// What an evaluation reached of a tree that carries its measures: a bit per cell (bit c of
// byte c / 8 for cell c), null for a tree without them. An application may write them after an
// evaluation and then call set_tree_reach_known(tree, 1) when its fitness follows from the
// cells that evaluation reached alone and every cell reached is marked; a splice at a point not
// reached then keeps its parent's fitness without an evaluation, as an unchanged one does. A
// new tree's reach is not known; a copy's is its source's. An application that marks a tree
// marks it again, or sets it not known, after every evaluation of an individual that holds it:
// an offspring's unchanged trees are copies of its parent's, and its own evaluation may reach
// them elsewhere.
uint8_t *tree_reach_bits(const stored_tree *tree);
void set_tree_reach_known(const stored_tree *tree, int known);
// The tree's measures: its own, seen through view, when it carries them, else measured into
// scratch (and its depth remembered).
const tree_measures *measures_of_tree(const stored_tree *tree, tree_measures *view,
                                      tree_measures *scratch);
// As measures_of_tree with the module's own records for one of a breeding call's two parents
// (side 0 or 1): what crossover and mutation measure their parents with.
const tree_measures *measure_parent_tree(const stored_tree *tree, int side);
// Gives back the calling thread's scratch for measuring; for threads that end.
void release_measure_scratch();
// A new array of tree->cell_count cells for the tree (release with free_tree), with room for
// its measures behind them when a tree of that size and height (-1: not known yet) may have
// the compact form; the counters see the cells only. The caller writes the cells, then the
// measures with finish_tree_shape (or copies both, as copy_tree does). Returns 1 when the
// array has that room (tree_has_shape, known without reading the note back).
int new_tree_cells(stored_tree *tree, int height);
// A copy's array (release with free_tree): the cells, the measures when the source carries
// them, and its known depth.
void copy_tree_cells(stored_tree *destination, const stored_tree *source);
// copy_tree_cells in two steps: plan_tree_copy allocates the array and gives it the source's
// note, fill_tree_copy copies the cells and measures into it. Until the fill the array is
// unwritten and the source must stay as it is.
void plan_tree_copy(stored_tree *destination, const stored_tree *source);
void fill_tree_copy(stored_tree *destination, const stored_tree *source);
// Asks for the lines a fill_tree_copy reads, and those it writes for writing.
void prefetch_tree_copy(const stored_tree *destination, const stored_tree *source);
// Writes the measures of a tree made by new_tree_cells whose cells are written, by a walk.
void finish_tree_shape(const stored_tree *tree);

// A new array for the tree (release with free_tree): the measured tree with the point's
// subtree replaced by subtree_cells cells at subtree; nodes is the result's node count. The
// donor, when not null, holds the subtree as its node donor_node, and its measures then give the
// result's without a walk.
void splice_tree(stored_tree *tree, const tree_measures *a, const subtree_measure *point,
                 const tree_node *subtree, int subtree_cells, int nodes,
                 const tree_measures *donor = nullptr, int donor_node = 0);
// splice_tree in two steps: plan_splice allocates the array and sizes the tree, fill_splice
// copies the cells and writes the measures. Until the fill the array is unwritten, and the
// measured trees (and for the wide form their scratch) and the subtree must stay as they are.
struct pending_splice {
    tree_node *to;  // the new array; null: nothing to fill
    tree_measures parent;
    tree_measures donor;  // nodes 0: the subtree lies in no measured tree
    const tree_node *subtree;
    int32_t point_node;
    int32_t point_cell;   // its function cell
    int32_t point_cells;
    int32_t point_nodes;
    int32_t point_deepest;  // its nodes on the parent's deepest level
    int32_t subtree_cells;
    int32_t donor_node;
    int32_t nodes;     // of the result
    int32_t height;    // of the result
    int32_t shaped;    // 1: the result carries its measures
    int32_t keeps_fitness;  // 1: a result that runs as its parent ran keeps its fitness
};
pending_splice plan_splice(stored_tree *tree, const tree_measures *a, const subtree_measure *point,
                          const tree_node *subtree, int subtree_cells, int nodes, int height,
                          const tree_measures *donor, int donor_node);
void fill_splice(const pending_splice &s);
// fill_splice for the offspring that receives the result; an offspring whose splice may keep
// its parent's fitness and puts back the very cells it takes out, or lies at a point its
// parent's evaluation did not reach, needs no evaluation (and takes the parent's reach).
void fill_offspring_cells(individual *offspring, const pending_splice &s);
// Asks for the lines a fill_offspring_cells of s reads, and those it writes for writing.
void prefetch_splice(const pending_splice &s);
// The depth of a splice's result from the measures: the point's subtree replaced by one of
// subtree_height levels.
int spliced_tree_depth(const tree_measures *a, const subtree_measure *point, int subtree_height);

// Depths known per stored tree array, from its allocation until free_tree (in the note of its
// counted block): stored_tree_depth measures a tree once; remember_tree_depth records a depth
// derived without a walk.
int stored_tree_depth(const stored_tree *tree);
// Brings a stored tree's known depth into cache ahead of stored_tree_depth.
void prefetch_tree_depth(const stored_tree *tree);
// Brings the head of a stored tree's array and its measures into cache ahead of a point choice.
void prefetch_tree_shape(const stored_tree *tree);
// Only the note and the head of the measures.
void prefetch_tree_head(const stored_tree *tree);
void remember_tree_depth(const stored_tree *tree, int depth);

// ---------------------------------------------------------------------------------------------
// individ and pretty (individuals and tree printing)
// ---------------------------------------------------------------------------------------------

struct individual {
    stored_tree *trees;  // tree_count trees, owned
    double raw_fitness;
    double standardized_fitness;
    double adjusted_fitness;  // higher is better
    int32_t hits;
    int32_t needs_eval;
    int32_t marks;  // bit 0: just overwritten by the exchange
};
static_assert(std::is_trivially_copyable_v<individual>);

int individual_size(const individual *ind);
int individual_depth(const individual *ind);
void duplicate_individual(individual *destination, const individual *source);
void duplicate_individual_but(individual *destination, const individual *source, int replaced);
// duplicate_individual in two steps: plan_duplicate makes the arrays, the fitness record and
// the marks, fill_duplicate copies the trees' cells (fill_tree_copy).
void plan_duplicate(individual *destination, const individual *source);
void fill_duplicate(individual *destination, const individual *source);
// Asks for the lines a fill_duplicate of source reads, and those it writes for writing.
void prefetch_duplicate(const individual *destination, const individual *source);
// The same for every tree but `replaced` (-1: none), as duplicate_individual_but leaves it.
void plan_duplicate_but(individual *destination, const individual *source, int replaced);
void fill_duplicate_but(individual *destination, const individual *source, int replaced);
void prefetch_duplicate_but(const individual *destination, const individual *source, int replaced);
// The size limits every new tree is held to (creation, crossover, mutation): a tree's node and
// depth limits (and, whatever they are, MAX_READ_DEPTH levels), then the individual node limit
// over all its trees.
int breaks_tree_limits(int tree, int nodes, int depth);
int breaks_individual_limit(int nodes);
void pretty_print_individual(const individual *ind, FILE *file);
void pretty_print_tree(const tree_node *cells, FILE *file);
// A value as the reports print it: an integer in decimal, a real with report_digits()
// decimals. The text is the calling thread's, valid until its next call.
const char *value_text(value_type value);

// ---------------------------------------------------------------------------------------------
// random (subtractive generator)
// ---------------------------------------------------------------------------------------------

constexpr int RANDOM_STATE_SIZE = 472;  // bytes of a saved state
constexpr int RANDOM_TABLE_SIZE = 55;

struct random_state {
    double modulus;
    double seed_constant;
    double lower_bound;
    double lag_table[RANDOM_TABLE_SIZE];
    int32_t next_index;
    int32_t partner_index;
    mutex_handle lock;  // not part of the numeric state
};

extern random_state globrand;

void random_seed(random_state *state, int seed);

// The table index after i, as (i + 1) % RANDOM_TABLE_SIZE gives it, without the division in
// the usual case.
inline int random_index_after(int i) {
    const int next = i + 1;
    return next >= 0 && next < RANDOM_TABLE_SIZE ? next : next % RANDOM_TABLE_SIZE;
}

// One draw in [0, 1): advances both indices and replaces one table entry. The lock brackets the
// update; its outcome is not examined. Inline: breeding draws millions of times a run.
inline double random_double(random_state *state) {
    mutex_wait(state->lock, 0);
    state->next_index = random_index_after(state->next_index);
    state->partner_index = random_index_after(state->partner_index);
    double x = state->lag_table[state->next_index] - state->lag_table[state->partner_index];
    if (x < state->lower_bound) x += state->modulus;
    state->lag_table[state->next_index] = x;
    const double modulus = state->modulus;
    mutex_release(state->lock);
    return x / modulus;
}

// An integer in [0, n) for n >= 1 from exactly one draw.
inline int random_int(random_state *state, int n) {
    return static_cast<int>(n * random_double(state));
}
unsigned char *random_get_state(random_state *state, int *size);  // caller track_frees it
void random_set_state(random_state *state, const unsigned char *block);
// Why a saved state could not have come from the generator, or null when it could.
const char *random_state_problem(const unsigned char *block);
void random_destroy(random_state *state);

// Holds a generator's lock from construction to destruction, for a stretch of code that draws
// many times (breeding, population creation). The lock is recursive, so each draw's own wait
// and release then find it held by their thread and cost no atomic exchange; the draws are
// the same. Nothing is held when another thread has the lock or the generator has none.
class random_hold {
  public:
    explicit random_hold(random_state *state)
        : lock_(state->lock), held_(mutex_wait(state->lock, 0) == 0) {}
    ~random_hold() {
        if (held_)
            mutex_release(lock_);
    }
    random_hold(const random_hold &) = delete;
    random_hold &operator=(const random_hold &) = delete;

  private:
    mutex_handle lock_;
    bool held_;
};

// ---------------------------------------------------------------------------------------------
// eval (tree evaluation)
// ---------------------------------------------------------------------------------------------

void set_current_individual(individual *ind);  // of the calling thread
value_type evaluate_tree(tree_node *cells, int tree);

// What an argument terminal of a tree reads while an eval node runs that tree; each evaluating
// thread has its own, saved and restored around every eval call.
struct argument_context {
    argument_slot *arguments;  // frame of the eval node running the tree
    int32_t argument_mode;     // 6 values, 7 subtrees, 8 none; 0 when no call runs it
    int32_t argument_tree;     // tree holding that eval node; -1 when no call runs it
};

// The calling thread's context of the tree.
argument_context *tree_argument_context(int tree);
// Forgets the calling thread's contexts (a new tree map numbers the trees afresh).
void reset_argument_contexts();

// ---------------------------------------------------------------------------------------------
// workers (evaluation on several threads)
// ---------------------------------------------------------------------------------------------

// What an application does on each extra evaluating thread: set up and release the state its
// app_eval_fitness keeps per thread. Either may be null.
struct parallel_evaluation {
    void (*thread_start)();
    void (*thread_end)();
};

// Called by an application (from app_initialize) whose app_eval_fitness may run for different
// individuals at once on different threads: it draws no random numbers, uses no counted memory
// or output stream, and writes nothing but the individual's fitness fields, its trees' reach
// and its own per-thread state. Without this call, "eval.threads" is ignored.
void allow_parallel_evaluation(const parallel_evaluation *hooks);
// Called by an application (from app_initialize) whose fitness is a function of an individual's
// trees alone, the same in every generation, and whose app_eval_fitness changes nothing but the
// individual's fitness fields and its trees' reach (and draws nothing): an offspring that
// crossover or mutation leaves equal to its parent, cell for cell, or changes only where the
// parent's reach says its evaluation never went, then keeps its parent's fitness, as a
// reproduced one does, instead of being evaluated again. Without this call every such offspring
// is evaluated (a 0 takes the permission back).
void allow_fitness_reuse(int allowed);
// Starts the threads "eval.threads" asks for; sizes the queue for the run's populations.
void start_eval_workers(const multi_population *mpop);
void stop_eval_workers();
int eval_workers_running();
// Evaluates the individual now, or hands it to the workers when they run.
void queue_evaluation(individual *ind);
// Returns once every individual handed over has been evaluated.
void finish_evaluations();

// Breeding as one phase: the run's thread opens it on the population about to be bred (an arena
// for the generation's blocks), makes every draw and plans each offspring, and hands the offspring of each
// operator call over; closing it is the barrier: every offspring evaluated and copied.
void open_breeding_phase(const population *old_pop);
// Leaves the copy of an offspring's planned cells, and the writing of its measures, to the
// worker that will evaluate it, or does both now when no workers run. slot is the offspring's place in the new population.
void plan_offspring_cells(individual *offspring, int slot, const pending_splice &plan);
// The offspring at slot becomes a copy of source (duplicate_individual); with workers its cells
// are copied by the worker that takes it over, and source must last the phase.
void duplicate_offspring(individual *offspring, int slot, const individual *source);
// The same but for tree `replaced`, which is only counted (duplicate_individual_but): the
// caller puts the offspring's own tree there.
void duplicate_offspring_but(individual *offspring, int slot, const individual *source,
                             int replaced);
// Hands the offspring new_pop->individuals[first..filled) that need it to the workers.
void hand_over_offspring(population *new_pop, int first);
void close_breeding_phase();

// ---------------------------------------------------------------------------------------------
// populate (population records and creation)
// ---------------------------------------------------------------------------------------------

struct exchange;
struct breed_table;

struct population {
    individual *individuals;  // size records, owned
    int size;
    int filled;  // slots filled while breeding
};

struct multi_population {
    int subpop_count;
    int exchange_count;  // -1 with one subpopulation
    population **subpops;
    exchange *exchanges;
    breed_table **breed_tables;
};

multi_population *initial_multi_population();
population *initial_population(const int *min_depths, const int *max_depths, const int *methods,
                               FILE **files);
population *allocate_population(int size);
void generate_random_population(population *pop, const int *min_depths, const int *max_depths,
                                const int *methods, FILE **files);
int mod_read_tree_recurse(int space, ephem_const **constant_table, FILE *file, int tree,
                          char *name_buffer, int seek);
// Adds delta to the constant counts of every tree of the population.
void reference_population_constants(const population *pop, int delta);
void free_population(population *pop);
// As free_population, the constants' counts left as they are (recount_constants follows).
void free_population_uncounted(population *pop);
// Every constant's count made anew from the trees that hold it: the live trees of every
// subpopulation and the saved copies (when the saved list is set up).
void recount_constants(const multi_population *mpop);
void free_multi_population(multi_population *mpop);

// ---------------------------------------------------------------------------------------------
// gp (generation loop, statistics and reports)
// ---------------------------------------------------------------------------------------------

struct saved_individual {
    individual *saved_copy;  // own trees; null in the head node
    int reference_count;     // top_list entries referring here (head: nodes in the list)
    saved_individual *next_saved;
};

// The count and the sums grow over a whole run and are kept in 64 bits.
struct pop_stats {
    int64_t individual_count;  // -1: empty record
    int nodes_max, nodes_min, nodes_of_best, nodes_of_worst;
    int depth_max, depth_min, depth_of_best, depth_of_worst;
    int hits_max, hits_min, hits_of_best, hits_of_worst;
    int64_t nodes_sum, depth_sum, hits_sum;
    double fitness_of_best;
    double fitness_of_worst;
    double fitness_sum;
    int generation_of_best, generation_of_worst;
    int subpop_of_best, subpop_of_worst;
    int top_count;
    saved_individual **top_list;  // top_count entries, best first
};

extern pop_stats *run_stats;
extern saved_individual *saved_head;
extern saved_individual *saved_tail;

void run_gp(multi_population *mpop, int start_generation, event *eval_time, event *breed_time,
            int restarted);
void evaluate_pop(population *pop);
int generation_information(int generation, multi_population *mpop, int stt_interval,
                           int top_count);
// Decimals of the reports' figures (output.digits), read at the first call of the process.
int report_digits();
void calculate_pop_stats(pop_stats *record, population *pop, int generation, int subpop);
int accumulate_pop_stats(pop_stats *accumulator, const pop_stats *record);
void saved_individual_gc();
saved_individual **write_saved_individuals(const numbering_entry *table, FILE *file);
saved_individual **read_saved_individuals(ephem_const **constant_map, int constant_count,
                                          FILE *file);
void write_stats_checkpoint(multi_population *mpop, const numbering_entry *table, FILE *file);
void read_stats_checkpoint(multi_population *mpop, ephem_const **constant_map, int constant_count,
                           FILE *file);

// ---------------------------------------------------------------------------------------------
// change (breeding phases and the operator table)
// ---------------------------------------------------------------------------------------------

struct breed_phase {
    double rate;
    void *operator_data;  // owned by the operator
    void (*free_method)(void *data);
    void (*start_method)(population *old_pop, void *data);
    void (*end_method)(void *data);
    void (*operate_method)(population *old_pop, population *new_pop, void *data);
};

struct breed_table {
    int phase_count;
    breed_phase *phases;
};

struct operator_row {
    const char *name;
    int (*init_method)(const char *options, breed_phase *phase);
};

extern const operator_row operator_table[];

void initialize_breeding(multi_population *mpop);
breed_table *initialize_one_breeding(const char *prefix);
const char *get_breed_parameter(const char *prefix, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
population *change_population(population *old_pop, breed_table *table);
// As change_population without a constant's count moved: the old trees' references stay, the new
// trees' are not taken, until recount_constants makes every count anew.
population *change_population_uncounted(population *old_pop, breed_table *table);
void free_breeding(multi_population *mpop);
void free_one_breeding(breed_table *table);

// What an operator's init puts in its phase besides its state.
struct breed_methods {
    void (*free_method)(void *data);
    void (*start_method)(population *old_pop, void *data);
    void (*end_method)(void *data);
    void (*operate_method)(population *old_pop, population *new_pop, void *data);
};
void set_breed_methods(breed_phase *phase, void *data, const breed_methods *methods);

// One option of an operator's own: its name, and the reader of its value into the operator's
// state, which reports what is wrong and returns the problems counted.
struct operator_option {
    const char *name;
    int (*read)(void *data, const char *name, const char *value);
};
struct variation_options;
// How one operator's option string is read: the name its messages start with, its own
// options (ending in a null name), and for crossover and mutation their common options.
struct operator_syntax {
    const char *who;
    const operator_option *own;
    variation_options *variation;  // null: none
    double *tree_weights;          // with variation: tree_count weights
};
// The one skeleton of operator option parsing: each name and its value go to the common
// options, then to the operator's own; a missing value ends the string, an unknown name is
// skipped. Returns the problems reported, or -1 when the string is malformed (reported).
int read_operator_options(const char *options, const operator_syntax *syntax, void *data);
// "select": checks that the method exists, then the value replaces *string (track_strdup).
int read_select_option(const char *who, const char *value, char **string);
// The problem of a selection string naming no known method, counted.
int check_select_method(const char *who, const char *value);

// crossovr, mutate, reproduc
int operator_crossover_init(const char *options, breed_phase *phase);
int operator_mutate_init(const char *options, breed_phase *phase);
int operator_reproduce_init(const char *options, breed_phase *phase);

// Largest number of attempts a "keep_trying" operator makes when its allowance is unbounded.
constexpr int KEEP_TRYING_BOUND = 1000;

// What crossover and mutation share (defined in crossovr): their common options, the retry
// rule, the weighted tree draws and the choice of a point.
struct variation_options {
    int keep_trying;    // 0 or 1
    int num_times;      // attempt allowance, 0 or 1; 0 means up to KEEP_TRYING_BOUND
    double internal;    // weight of internal points
    double external;    // weight of terminal points
    int internal_set;   // "internal" was given
    int external_set;   // "external" was given
};
static_assert(std::is_trivially_copyable_v<variation_options>);

void init_variation_options(variation_options *options);
// Reads the option named by tokens[*i] when it is "keep_trying", "num_times", "internal",
// "external", "tree" or "tree<n>": reports problems as "<who>: ...", moves *i past what it
// consumed and returns the problems counted; returns -1, *i unchanged, for any other name.
int read_variation_option(const char *who, int count, char **tokens, int *i,
                          variation_options *options, double *tree_weights);
// After the options: a weight given alone zeroes the other one.
void finish_variation_options(variation_options *options);
// The sum of the tree_count tree weights; when none was set, every weight becomes 1.0.
double total_tree_weight(double *tree_weights);
// 1 when an attempt with a bad result may be followed by another.
int variation_try_again(const variation_options *options, int attempts);
// Index of the first running bound above r; when rounding leaves r at the last bound, the last
// entry whose bound rose above the one before it (a non-zero weight).
int weighted_pick(const double *bounds, int count, double r);
// A point of the measured tree by the operator's weights, or any node when any_node is set:
// its node number, and its function cell in *cell. Draws: random_int (any node), else
// random_double then random_int.
int choose_variation_node(const tree_measures *measures, int any_node,
                          const variation_options *options, int *cell);

// What crossover and mutation make: the parent with tree `tree`'s point (its subtree `at` on
// the parent's measures) replaced by subtree_cells cells at subtree.
struct variation_offspring {
    const individual *parent;
    int tree;
    const tree_measures *measures;  // of the parent's tree
    subtree_measure at;
    const tree_measures *donor;     // of the tree holding the subtree, or null
    int donor_node;
    const tree_node *subtree;
    int subtree_cells;
    int subtree_height;       // levels below the new subtree's root
    int nodes;                // of the new tree
    int subtree_lasts;        // 1: the subtree's cells stay until the generation is bred
    int copy_released_first;  // 1: the unread copy goes before the assembly space grows
};
// The offspring tail shared by crossover and mutation: writes v into new_pop's next slot, or,
// when the attempt left it bad, an exact copy of the parent.
void make_variation_offspring(population *new_pop, const variation_offspring *v, int bad);

// ---------------------------------------------------------------------------------------------
// select (selection methods and option strings)
// ---------------------------------------------------------------------------------------------

constexpr int CONTEXT_CREATE = 1;
constexpr int CONTEXT_FREE = 3;

struct select_context;
using context_factory = select_context *(*)(int operation, select_context *context,
                                            population *pop, const char *string);

struct select_context {
    struct population *population;  // not owned
    int (*draw_method)(select_context *context);
    context_factory factory;
    void *private_data;  // owned
};

struct select_method_row {
    const char *name;
    context_factory factory;
};

extern const select_method_row select_method_table[];

struct interval_entry {
    double cumulative;
    int index;
};

struct interval_data {
    double total;
    interval_entry *intervals;  // count + 1 entries; entry 0 is {0.0, -1}
    int count;
};

// The word at the start of a method or operator string, up to the first ',', line feed or end,
// with white space dropped (a counted copy the caller track_frees); *rest points after the
// delimiter, or at the end.
char *cut_leading_word(const char *text, const char **rest);
context_factory get_select_context(const char *string);
int names_select_method(const char *string, const char *name);  // the method word is name
// A selection context on pop by the method its string names (breeding, exchange); released by
// close_select_context.
select_context *open_select_context(const char *string, population *pop);
void close_select_context(select_context *context);
// The breeding view of the old population, opened by each operator's generation start and
// closed by its end: its adjusted fitness values side by side for the tournaments, and its
// trees' records, so that a chosen parent's tree is fetched as soon as it is chosen.
void open_breeding_view(const population *pop);
void close_breeding_view();
// The view's fitness values when a view of pop is open, else null.
const double *breeding_fitness(const population *pop);
// The record of tree `tree` of individual index: the view's copy, or the individual's own.
const stored_tree *breeding_parent_tree(const population *pop, int index, int tree);
// Starts fetching a chosen parent's record and tree ahead of its use.
void prefetch_breeding_parent(const population *pop, int index, int tree);
// The same for a tournament's leader so far: its trees' notes and measures' heads only, since
// most leaders lose.
void prefetch_breeding_leader(const population *pop, int index);
int exists_select_method(const char *string);
int parse_o_rama(const char *string, char ***tokens);  // -1: malformed parentheses
void free_o_rama(int count, char ***tokens);
int rev_ind_compare(const void *a, const void *b);
int select_interval(select_context *context);
// Shared by the weighting methods: a context on pop drawing through select_interval, with an
// interval table of pop->size + 1 entries (entry 0 set, total 0.0); released by the next call.
select_context *new_interval_context(population *pop, context_factory factory);
void free_interval_context(select_context *context);

// fitness, tournmnt, bstworst, boltzman, sigma
select_context *select_afit_context(int operation, select_context *context, population *pop,
                                    const char *string);
select_context *select_afit_overselect_context(int operation, select_context *context,
                                               population *pop, const char *string);
select_context *select_inverse_afit_context(int operation, select_context *context,
                                            population *pop, const char *string);
select_context *select_tournament_context(int operation, select_context *context,
                                          population *pop, const char *string);
select_context *select_best_context(int operation, select_context *context, population *pop,
                                    const char *string);
select_context *select_worst_context(int operation, select_context *context, population *pop,
                                     const char *string);
select_context *select_random_context(int operation, select_context *context, population *pop,
                                      const char *string);
select_context *select_boltzman_context(int operation, select_context *context,
                                        population *pop, const char *string);
select_context *select_sigma_context(int operation, select_context *context, population *pop,
                                     const char *string);
// Lowers the Boltzmann temperature by one step; called once per generation after breeding.
void boltzman_lower_temperature();
// A selection string a breeding operator keeps; a Boltzmann one starts the temperature schedule
// at the first breeding, since every breeding makes its operators' contexts.
void note_breeding_selection(const char *select_string);
// On a restart from generation g: the temperature the uninterrupted run had reached there.
void boltzman_resume(const multi_population *mpop, int generation, int exchange_interval);
// Run-wide Boltzmann schedule, set up by the first Boltzmann context.
extern int boltzman_initialized;
extern int boltzman_in_breeding;  // some breeding phase selects by "boltzman"
extern double boltzman_hi;
extern double boltzman_low;
extern double boltzman_step;
extern double boltzman_t;

// ---------------------------------------------------------------------------------------------
// exch (subpopulation exchange)
// ---------------------------------------------------------------------------------------------

struct exchange {
    int from;                 // whole individuals: source subpop; -1 when given per tree
    int *from_tree;           // tree_count entries or null
    int *as_tree;             // tree_count entries or null
    const char **fromselect;  // 1 entry (whole) or tree_count entries; database texts
    int to;
    const char *toselect;
    int count;
};

void initialize_topology(multi_population *mpop);
void exchange_subpopulations(multi_population *mpop);
void free_topology(multi_population *mpop);

// ---------------------------------------------------------------------------------------------
// ckpoint (checkpoint file and restart)
// ---------------------------------------------------------------------------------------------

int write_checkpoint(int generation, multi_population *mpop, const char *filename);  // 1: written
void prune_checkpoints(const char *pattern, int interval, int start_generation, int generation,
                       int keep);
const char *checkpoint_temporary_name();  // the temporary being written, or null
void read_checkpoint(const char *filename, int *start_generation, multi_population **mpop);
// After the settings that follow -c: reports (ERROR) each size the restored run was made with
// (pop_size, multiple.subpops, output.bestn) that the parameters now contradict; returns how
// many.
int check_fixed_settings(const multi_population *mpop);
void write_hex_block(const void *data, int size, FILE *file);
void read_hex_block(void *data, int size, FILE *file);
void write_population(const population *pop, const numbering_entry *table, FILE *file);
population *read_population(ephem_const **constant_map, int constant_count, FILE *file);
void write_individual(const individual *ind, const numbering_entry *table, FILE *file);
// `where` names the individual in a refusal ("individual 3 of subpopulation 1").
void read_individual(individual *ind, ephem_const **constant_map, int constant_count,
                     FILE *file, const char *where = "individual");
void write_tree_recurse(const tree_node **cursor, const numbering_entry *table, FILE *file);
// Ends the run on a malformed checkpoint: names the file being read, the line reached and what
// was wrong. Every checkpoint section reader reports through it.
[[noreturn]] void checkpoint_corrupt(FILE *file, const char *what);
// Refuses (fatal, naming the parameter) a "checkpoint.filename" that is not exactly one integer
// conversion; "%%" stands for a percent sign.
void check_checkpoint_filename(const char *pattern);
// The pattern expanded with the generation number; the caller track_frees it.
char *expand_checkpoint_filename(const char *pattern, int generation);
// Deepest nesting of a tree read from a file (checkpoint or tree file): deeper trees would
// overrun the stack of the kernel's recursive tree walkers.
constexpr int MAX_READ_DEPTH = 10000;
// Gives checkpoint_corrupt the name to report for an open input file (the text must outlive
// the registration); a null name forgets the file.
void note_input_file(FILE *file, const char *name);
// Refuses (through checkpoint_corrupt, with what) a count read from a file that is negative or
// larger than the rest of the file could hold at min_bytes bytes per item.
void checkpoint_check_count(FILE *file, int count, int min_bytes, const char *what);

// ---------------------------------------------------------------------------------------------
// for applications that evaluate 32 cases a word
// ---------------------------------------------------------------------------------------------

// The ones of x, counted by halves, pairs and nibbles in place: std::popcount without the
// processor's own count (not in the base instruction set) is a call into the compiler's runtime.
inline int count_ones(uint32_t x) {
    x -= (x >> 1) & 0x55555555u;
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    x += x >> 8;
    return static_cast<int>((x + (x >> 16)) & 0x3Fu);
}

// The same for 64 bits.
inline int count_ones_64(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// A tree to be evaluated was written while its generation was bred and lies outside the caches:
// all its lines asked for at once, rather than one after another as a walk reaches them.
inline void prefetch_tree_cells(const stored_tree *tree) {
    prefetch_lines(tree->cells,
                   static_cast<size_t>(tree->cell_count > 0 ? tree->cell_count : 0) *
                       sizeof(tree_node));
}

// ---------------------------------------------------------------------------------------------
// main (start-up and shut-down)
// ---------------------------------------------------------------------------------------------

extern int quietmode;
extern int ind_nodelimit;

int run_main(int argc, char **argv);
int process_commandline(int argc, char **argv, int *start_generation, multi_population **mpop);
void pre_parameter_defaults();
void post_parameter_defaults();
void read_tree_limits();
void initialize_random();
void initial_message();
void output_system_stats(const event *overall, const event *evaluation, const event *breeding);
