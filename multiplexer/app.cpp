// The Boolean multiplexer: k address bits select one of 2^k data bits, and the program must give
// the selected bit for every one of the 2^n cases (n = k + 2^k: 6 or 11 bits, also 3 or 20).
//
// One tree of the one type (a truth value) from and, or, not and if over the terminals a0..a(k-1)
// and d0..d(2^k-1). Evaluation is bit-parallel: a value carries 32 cases at once, one per bit,
// so the functions are the bitwise operations and a tree runs once per block of 32 cases.
// Case c gives address bit i the value of bit i of c and data bit j that of bit k + j; the
// right answer is data bit number (address bits read as a binary number, a0 lowest). A run
// evaluates each node once for all the blocks (the block walk below); the interpreter, block by
// block, gives the same fitness and serves trees the walk does not know.
//
// Parameters read here, with their defaults:
//   app.bits   6   3, 6, 11 or 20: the address and data bits together
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "app.h"
#include "multiplexer.h"

constexpr int32_t T_BIT = 0;  // the one value type: 32 truth values, one per case of a block
constexpr int MAX_ADDRESS_BITS = 4;
constexpr int MAX_BITS = MAX_ADDRESS_BITS + (1 << MAX_ADDRESS_BITS);
constexpr int DEFAULT_BITS = 6;

// The problem as app_initialize sets it up; read-only while the run evaluates.
static int address_bits = 2;
static int input_bits = DEFAULT_BITS;
static int case_count = 64;
static int case_blocks = 2;
static uint32_t *block_inputs;  // case_blocks rows of input_bits patterns (counted memory)
static uint32_t *block_targets;  // the right answers of each block
static uint32_t last_block_lanes;  // the lanes of the last block that hold a case

// The inputs of the block being evaluated, one pointer per evaluating thread.
static thread_local const uint32_t *current_inputs;

static value_type bits_value(uint32_t bits) { return static_cast<value_type>(bits); }
static uint32_t value_bits(value_type value) { return static_cast<uint32_t>(value); }

// ---------------------------------------------------------------------------------------------
// The primitives
// ---------------------------------------------------------------------------------------------

static value_type f_and(int, argument_slot *a) {
    return bits_value(value_bits(a[0].value) & value_bits(a[1].value));
}
static value_type f_or(int, argument_slot *a) {
    return bits_value(value_bits(a[0].value) | value_bits(a[1].value));
}
static value_type f_not(int, argument_slot *a) { return bits_value(~value_bits(a[0].value)); }
// if c then x else y, case by case.
static value_type f_if(int, argument_slot *a) {
    const uint32_t c = value_bits(a[0].value);
    return bits_value((c & value_bits(a[1].value)) | (~c & value_bits(a[2].value)));
}

// Input bit number BIT of every case of the current block: address bits first, then data bits.
template <int BIT>
static value_type f_input(int, argument_slot *) {
    return bits_value(current_inputs[BIT]);
}

template <size_t... BIT>
static constexpr std::array<primitive_code, sizeof...(BIT)> input_codes_for(
    std::index_sequence<BIT...>) {
    return {f_input<BIT>...};
}
static constexpr std::array<primitive_code, MAX_BITS> input_codes =
    input_codes_for(std::make_index_sequence<MAX_BITS>{});

static const char *const address_names[MAX_ADDRESS_BITS] = {"a0", "a1", "a2", "a3"};
static const char *const data_names[1 << MAX_ADDRESS_BITS] = {
    "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
    "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};

// clang-format off
static const function_entry function_rows[] = {
    {.code = f_and, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "and", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}},
    {.code = f_or,  .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "or",  .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}},
    {.code = f_not, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 1, .name = "not", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, 0, 0, 0}},
    {.code = f_if,  .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 3, .name = "if",  .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, T_BIT, 0}},
};
// clang-format on
constexpr int FUNCTION_ROWS = sizeof function_rows / sizeof function_rows[0];

static function_entry input_row(int bit, const char *name) {
    return {.code = input_codes[bit], .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0,
            .name = name, .kind = KIND_TERMINAL, .evaltree = -1, .index = 0,
            .return_type = T_BIT, .argument_types = {0, 0, 0, 0}};
}

// ---------------------------------------------------------------------------------------------
// The problem's size and its cases
// ---------------------------------------------------------------------------------------------

// The address bits of an "app.bits" setting (k with k + 2^k bits), or 0 for any other text.
static int address_bits_of(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long bits = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0) return 0;
    for (int k = 1; k <= MAX_ADDRESS_BITS; ++k)
        if (bits == k + (1 << k)) return k;
    return 0;
}

// The problem's size from "app.bits"; the function set depends on it, so it is read when the
// set is built, before app_initialize, on a fresh run and on a restart alike.
static void read_problem_size() {
    const char *text = get_parameter("app.bits");
    address_bits = text ? address_bits_of(text) : 2;
    if (address_bits == 0) fatal("\"app.bits\" must be 3, 6, 11 or 20.");
    input_bits = address_bits + (1 << address_bits);
    case_count = 1 << input_bits;
    case_blocks = case_count < 32 ? 1 : case_count / 32;
    last_block_lanes = case_count < 32 ? (uint32_t{1} << case_count) - 1 : ~uint32_t{0};
}

// Bit b of case c, for the 32 cases of one block: lane l of block k holds case 32k + l.
static uint32_t input_pattern(int block, int bit) {
    uint32_t pattern = 0;
    for (int lane = 0; lane < 32; ++lane) {
        const uint32_t c = static_cast<uint32_t>(block) * 32 + static_cast<uint32_t>(lane);
        pattern |= ((c >> bit) & 1u) << lane;
    }
    return pattern;
}

static uint32_t right_answer(uint32_t c) {
    const uint32_t address = c & ((uint32_t{1} << address_bits) - 1);
    return (c >> (address_bits + static_cast<int>(address))) & 1u;
}

static void make_cases() {
    block_inputs = track_new_array<uint32_t>(case_blocks * input_bits);
    block_targets = track_new_array<uint32_t>(case_blocks);
    for (int b = 0; b < case_blocks; ++b) {
        uint32_t target = 0;
        for (int lane = 0; lane < 32; ++lane)
            target |= right_answer(static_cast<uint32_t>(b) * 32 + static_cast<uint32_t>(lane))
                      << lane;
        block_targets[b] = target;
        for (int bit = 0; bit < input_bits; ++bit)
            block_inputs[b * input_bits + bit] = input_pattern(b, bit);
    }
}

// ---------------------------------------------------------------------------------------------
// Every block at once
//
// A tree is a function of the inputs alone, so a run evaluates each node once for all the
// blocks, a word per block side by side, instead of once per block through the interpreter:
// the bitwise functions combine whole rows of words, and an input is its row of the inputs laid
// out bit by bit. A tree holding a row the walk does not know (a stand-in in front of a
// primitive) is left to the interpreter. The rows lie outside counted memory.
// ---------------------------------------------------------------------------------------------

// The words of a row: every block's, and one word more after an odd count, so that two blocks
// at a time go through the logic side by side in one 64-bit word (the logic keeps the lanes
// apart; the word after the last block is never scored).
static int row_words = 2;
// The inputs by bit: row b holds input bit b of every block; made with the cases.
static std::vector<uint32_t> inputs_by_bit;
// The words of each thread's walk.
static thread_local std::vector<uint32_t> block_words;

static void lay_inputs_by_bit() {
    row_words = case_blocks + (case_blocks & 1);
    inputs_by_bit.assign(static_cast<size_t>(input_bits) * static_cast<size_t>(row_words), 0);
    for (int b = 0; b < case_blocks; ++b)
        for (int bit = 0; bit < input_bits; ++bit)
            inputs_by_bit[static_cast<size_t>(bit) * static_cast<size_t>(row_words) +
                          static_cast<size_t>(b)] = block_inputs[b * input_bits + bit];
}

namespace {
struct block_walk {
    int pairs;      // the row's words two by two
    uint32_t *top;  // the next free row
};

// A node's row of words and the cell after its subtree, returned together in registers so that
// the walk keeps its cursor out of memory; words null: a row not known here.
struct block_step {
    const uint32_t *words;
    const tree_node *next;
};
}  // namespace

static block_step walk_blocks(block_walk *w, const tree_node *cell);

// The input row of a terminal, or null for a row not known here.
static const uint32_t *input_of(const function_entry *row) {
    for (int bit = 0; bit < input_bits; ++bit)
        if (row->code == input_codes[static_cast<size_t>(bit)])
            return inputs_by_bit.data() + static_cast<size_t>(bit) * static_cast<size_t>(row_words);
    return nullptr;
}

// Words 2k and 2k + 1 of a row as one.
static uint64_t pair(const uint32_t *row, int k) {
    uint64_t words;
    std::memcpy(&words, row + 2 * k, sizeof words);
    return words;
}
static void put_pair(uint32_t *row, int k, uint64_t words) {
    std::memcpy(row + 2 * k, &words, sizeof words);
}

// A function's arguments, left to right, then combined into the row where the first began;
// that row may be an argument's own (each word reads its own words first).
static block_step walk_function(block_walk *w, const tree_node *cursor, const function_entry *row) {
    uint32_t *const r = w->top;
    const uint32_t *a[3] = {};
    for (int j = 0; j < row->arity; ++j) {
        const block_step s = walk_blocks(w, cursor);
        if (s.words == nullptr) return s;
        a[j] = s.words;
        cursor = s.next;
    }
    const int pairs = w->pairs;
    if (row->code == f_and)
        for (int k = 0; k < pairs; ++k) put_pair(r, k, pair(a[0], k) & pair(a[1], k));
    else if (row->code == f_or)
        for (int k = 0; k < pairs; ++k) put_pair(r, k, pair(a[0], k) | pair(a[1], k));
    else if (row->code == f_not)
        for (int k = 0; k < pairs; ++k) put_pair(r, k, ~pair(a[0], k));
    else
        for (int k = 0; k < pairs; ++k) {
            const uint64_t c = pair(a[0], k);
            put_pair(r, k, (c & pair(a[1], k)) | (~c & pair(a[2], k)));
        }
    w->top = r + 2 * pairs;
    return {r, cursor};
}

static block_step walk_blocks(block_walk *w, const tree_node *cell) {
    const function_entry *row = cell->entry;
    if (row->kind == KIND_TERMINAL) return {input_of(row), cell + 1};
    const bool known = row->kind == KIND_FUNCTION &&
                       ((row->code == f_and && row->arity == 2) ||
                        (row->code == f_or && row->arity == 2) ||
                        (row->code == f_not && row->arity == 1) ||
                        (row->code == f_if && row->arity == 3));
    return known ? walk_function(w, cell + 1, row) : block_step{nullptr, cell};
}

const uint32_t *words_of_blocks(const individual *ind) {
    // Every node leaves at most one row in use.
    const size_t words = (static_cast<size_t>(ind->trees[0].node_count) + 1) *
                         static_cast<size_t>(row_words);
    if (block_words.size() < words) block_words.resize(words);
    block_walk w = {.pairs = row_words / 2, .top = block_words.data()};
    return walk_blocks(&w, ind->trees[0].cells).words;
}

// ---------------------------------------------------------------------------------------------
// Up to two blocks in one word
//
// The 3- and 6-bit problems have one or two blocks, which fit one 64-bit word side by side
// (block b in bits 32b to 32b + 31); the bitwise functions keep the lanes apart, so such a tree
// is walked once with its values in registers and no rows in memory. Each row of the set is
// classified once, when the problem is set up, by its position; a node whose row holds other
// code than the row classified there (a stand-in) leaves the tree to the block walk.
// ---------------------------------------------------------------------------------------------

namespace {
enum word_op : uint8_t { OP_UNKNOWN, OP_AND, OP_OR, OP_NOT, OP_IF, OP_INPUT };

struct row_op {
    primitive_code code;
    uint64_t word;  // an input's word; for and and or, the flip that makes or of and
    word_op op;
    uint8_t bit;    // an input's bit
};

}  // namespace

constexpr int MAX_ROWS = FUNCTION_ROWS + MAX_BITS;
static row_op ops_by_index[MAX_ROWS];
static uint32_t op_rows;  // rows classified; 0 when the problem has more than two blocks
static uint64_t input_words[MAX_BITS];
static uint64_t target_word;
static uint64_t lane_word;  // the lanes that hold a case
// The adjusted fitness of each count of wrong answers in one word, worked out as score_hits
// works it out, so that an evaluation in one word spends no division.
static double adjusted_of_wrong[64 + 1];

static row_op op_of_row(const function_entry *row) {
    row_op r = {.code = row->code, .word = 0, .op = OP_UNKNOWN, .bit = 0};
    if (row->kind == KIND_FUNCTION) {
        if (row->code == f_and && row->arity == 2) r.op = OP_AND;
        if (row->code == f_or && row->arity == 2) {
            r.op = OP_OR;
            r.word = ~uint64_t{0};
        }
        if (row->code == f_not && row->arity == 1) r.op = OP_NOT;
        if (row->code == f_if && row->arity == 3) r.op = OP_IF;
    } else if (row->kind == KIND_TERMINAL) {
        for (int bit = 0; bit < input_bits; ++bit)
            if (row->code == input_codes[static_cast<size_t>(bit)]) {
                r.op = OP_INPUT;
                r.bit = static_cast<uint8_t>(bit);
            }
    }
    return r;
}

static void lay_words() {
    op_rows = 0;
    const function_set *set = &fset[0];
    if (case_blocks > 2 || set->row_count > MAX_ROWS) return;
    // The slots past the set's rows hold no code, so that the walk checks an index against
    // the table's size alone.
    for (row_op &r : ops_by_index) r = {.code = nullptr, .word = 0, .op = OP_UNKNOWN, .bit = 0};
    for (int i = 0; i < set->row_count; ++i) {
        const function_entry *row = &set->rows[i];
        if (row->index < 0 || row->index >= set->row_count) return;
        ops_by_index[row->index] = op_of_row(row);
    }
    const auto word_of = [](const uint32_t *words) {
        return case_blocks == 1 ? uint64_t{words[0]}
                                : uint64_t{words[0]} | uint64_t{words[1]} << 32;
    };
    for (int bit = 0; bit < input_bits; ++bit)
        input_words[bit] = word_of(&inputs_by_bit[static_cast<size_t>(bit * row_words)]);
    target_word = word_of(block_targets);
    const uint32_t first_lanes = case_blocks == 1 ? last_block_lanes : ~uint32_t{0};
    const uint32_t lanes[2] = {first_lanes, last_block_lanes};
    lane_word = word_of(lanes);
    for (int i = 0; i < set->row_count; ++i)
        if (ops_by_index[i].op == OP_INPUT) ops_by_index[i].word = input_words[ops_by_index[i].bit];
    for (int wrong = 0; wrong <= case_count; ++wrong)
        adjusted_of_wrong[wrong] = 1.0 / (1.0 + static_cast<double>(wrong));
    op_rows = static_cast<uint32_t>(set->row_count);
}

namespace {
// A node's word and the cell after its subtree, returned together in registers so that the walk
// keeps its cursor out of memory; next null: a row not known here.
struct word_step {
    uint64_t word;
    const tree_node *next;
};
}  // namespace

static word_step walk_if(const tree_node *cell);
static word_step walk_not(const tree_node *cell);
static word_step walk_and_or(const tree_node *cell, uint64_t flip);

// An input is answered here, in the caller's own code (this is inlined into every caller, so
// that a leaf costs no call); a function goes on to the walk of its kind, and or or with the
// flip between them in hand, so that no walk keeps the node's kind across its arguments. (A
// walk rather than a loop over the cells with a stack of words: the subtrees of a function are
// independent, and their words come back in registers, where a loop passes every word through
// the stack; in a run, where every tree is new, the loop took a fifth longer, though it took
// less on one tree evaluated over and over.)
[[gnu::always_inline]] inline static word_step walk_word(const tree_node *cell) {
    const function_entry *row = cell->entry;
    const uint32_t index = static_cast<uint32_t>(row->index);
    if (index >= MAX_ROWS || ops_by_index[index].code != row->code) return {0, nullptr};
    const row_op &op = ops_by_index[index];
    if (op.op == OP_INPUT) return {op.word, cell + 1};
    if (op.op == OP_UNKNOWN) return {0, nullptr};
    if (op.op == OP_IF) return walk_if(cell);
    if (op.op == OP_NOT) return walk_not(cell);
    return walk_and_or(cell, op.word);
}

[[gnu::noinline]] static word_step walk_if(const tree_node *cell) {
    const word_step x = walk_word(cell + 1);
    if (x.next == nullptr) return x;
    const word_step y = walk_word(x.next);
    if (y.next == nullptr) return y;
    const word_step z = walk_word(y.next);
    return {(x.word & y.word) | (~x.word & z.word), z.next};
}

[[gnu::noinline]] static word_step walk_not(const tree_node *cell) {
    const word_step x = walk_word(cell + 1);
    return {~x.word, x.next};
}

// And, or with flip all ones: not of the and of the arguments' nots.
[[gnu::noinline]] static word_step walk_and_or(const tree_node *cell, uint64_t flip) {
    const word_step x = walk_word(cell + 1);
    if (x.next == nullptr) return x;
    const word_step y = walk_word(x.next);
    return {flip ^ ((x.word ^ flip) & (y.word ^ flip)), y.next};
}

bool word_of_blocks(const individual *ind, uint64_t *word) {
    if (op_rows == 0) return false;
    prefetch_tree_cells(&ind->trees[0]);
    const word_step s = walk_word(ind->trees[0].cells);
    *word = s.word;
    return s.next != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------------------------

int app_create_output_streams() { return 0; }

// One set: the four functions, then the k address and 2^k data terminals.
int app_build_function_sets() {
    read_problem_size();
    function_entry rows[FUNCTION_ROWS + MAX_BITS];
    std::memcpy(rows, function_rows, sizeof function_rows);
    int count = FUNCTION_ROWS;
    for (int i = 0; i < address_bits; ++i) rows[count++] = input_row(i, address_names[i]);
    for (int j = 0; j < (1 << address_bits); ++j)
        rows[count++] = input_row(address_bits + j, data_names[j]);

    function_set set = {};
    set.rows = rows;
    set.row_count = count;
    const tree_definition tree = {.function_set_index = 0, .return_type = T_BIT, .name = "TREE"};
    return function_sets_init(&set, 1, &tree, 1);
}

// The size a restarted run's checkpoint was written with (0 on a fresh run).
static int checkpoint_bits = 0;

// The cases; evaluation keeps its only state, the block, per thread. A restart continues the
// problem its checkpoint holds: "app.bits" set after -c would leave the trees of one size
// scored on another.
int app_initialize(int restarted) {
    const int function_set_bits = input_bits;
    read_problem_size();
    const int run_bits = restarted ? checkpoint_bits : function_set_bits;
    if (input_bits != run_bits || function_set_bits != run_bits)
        fatal("the checkpoint is of the %d-bit multiplexer; \"app.bits\" asks for %d.", run_bits,
              input_bits != run_bits ? input_bits : function_set_bits);
    make_cases();
    lay_inputs_by_bit();
    lay_words();
    const parallel_evaluation threads = {.thread_start = nullptr, .thread_end = nullptr};
    allow_parallel_evaluation(&threads);
    allow_fitness_reuse(1);
    oprintf(STREAM_SYS, 20,
            "    fitness cases: the %d-bit multiplexer, %d address bits, %d cases.\n", input_bits,
            address_bits, case_count);
    return 0;
}

// Hits: the cases answered right; standardized fitness: the cases answered wrong; `adjusted`
// is 1 / (1 + wrong), as score_hits works it out.
static void score(individual *ind, int hits, double adjusted) {
    ind->hits = hits;
    ind->raw_fitness = hits;
    ind->standardized_fitness = case_count - hits;
    ind->adjusted_fitness = adjusted;
    ind->needs_eval = 0;
}

static void score_hits(individual *ind, int hits) {
    const double wrong = case_count - hits;
    score(ind, hits, 1.0 / (1.0 + wrong));
}

// The cases the tree answers right, got(b) being its word on block b; counted in place
// rather than by a runtime call per block.
template <class Got>
static int right_answers(Got got) {
    int ones = 0;
    for (int b = 0; b < case_blocks; ++b) {
        const uint32_t lanes = b == case_blocks - 1 ? last_block_lanes : ~uint32_t{0};
        ones += count_ones(~(got(b) ^ block_targets[b]) & lanes);
    }
    return ones;
}

void interpret_fitness(individual *ind) {
    set_current_individual(ind);
    score_hits(ind, right_answers([ind](int b) {
        current_inputs = block_inputs + b * input_bits;
        return value_bits(evaluate_tree(ind->trees[0].cells, 0));
    }));
}

// Runs the tree on every block: in one word, all blocks at once, or through the interpreter
// block by block.
[[gnu::noinline]] static void walk_fitness(individual *ind) {
    const uint32_t *words = words_of_blocks(ind);
    if (words == nullptr) {
        interpret_fitness(ind);
        return;
    }
    score_hits(ind, right_answers([words](int b) { return words[b]; }));
}

void app_eval_fitness(individual *ind) {
    uint64_t word = 0;
    if (word_of_blocks(ind, &word)) {
        const int hits = count_ones_64(~(word ^ target_word) & lane_word);
        score(ind, hits, adjusted_of_wrong[case_count - hits]);
    } else
        walk_fitness(ind);
}

// Stops the run once the best of run answers every case.
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *run_stats) {
    oprintf(STREAM_BST, 50, "cases right: %d/%d\n", run_stats[0].hits_of_best, case_count);
    return run_stats[0].hits_of_best == case_count;
}

void app_end_of_breeding(int, multi_population *) {}

// The application's section: the problem's size, which a restart must keep.
void app_write_checkpoint(FILE *file) { std::fprintf(file, "bits: %d\n", input_bits); }

void app_read_checkpoint(FILE *file) {
    if (std::fscanf(file, " bits: %d", &checkpoint_bits) != 1 || checkpoint_bits < 1)
        checkpoint_corrupt(file, "the multiplexer's section has no \"bits:\" line");
}

void app_uninitialize() {
    op_rows = 0;
    inputs_by_bit.clear();
    inputs_by_bit.shrink_to_fit();
    track_free(block_inputs);
    track_free(block_targets);
    block_inputs = nullptr;
    block_targets = nullptr;
}
