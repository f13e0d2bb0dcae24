// Even-n-parity with automatically defined functions: the program must say, for every one of
// the 2^n combinations of its n input bits, whether an even number of them is set.
//
// Three trees of one type (a truth value). The main tree MAIN combines the inputs d0..d(n-1)
// with and, or, nand, nor and calls of two subroutine trees: adf0 calls ADF0 with two arguments,
// adf1 calls ADF1 with three. ADF0 sees only its arguments arg0 and arg1; ADF1 sees arg0..arg2
// and may call ADF0 in turn. Arguments are evaluated before the call. Evaluation is
// bit-parallel: a value carries 32 cases at once, one per bit, so a tree runs once per block of
// 32 cases. Case c gives input i the value of bit i of c. A run evaluates each node once for
// all the blocks (the block walk below); the interpreter, block by block, gives the same fitness
// and serves trees the walk does not know.
//
// Parameters read here, with their defaults:
//   app.bits   5   n, the number of inputs, 2 to 20
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "app.h"
#include "parity.h"

constexpr int32_t T_BIT = 0;  // the one value type: 32 truth values, one per case of a block
constexpr int MIN_BITS = 2;
constexpr int MAX_BITS = 20;
constexpr int DEFAULT_BITS = 5;

// The problem as app_initialize sets it up; read-only while the run evaluates.
static int input_bits = DEFAULT_BITS;
static int case_count = 32;
static int case_blocks = 1;
static uint32_t *block_inputs;   // case_blocks rows of input_bits patterns (counted memory)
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
static value_type f_nand(int, argument_slot *a) {
    return bits_value(~(value_bits(a[0].value) & value_bits(a[1].value)));
}
static value_type f_nor(int, argument_slot *a) {
    return bits_value(~(value_bits(a[0].value) | value_bits(a[1].value)));
}

// Input bit number BIT of every case of the current block.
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

static const char *const input_names[MAX_BITS] = {
    "d0",  "d1",  "d2",  "d3",  "d4",  "d5",  "d6",  "d7",  "d8",  "d9",
    "d10", "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19"};

// The trees: the main tree and the two subroutines it calls.
constexpr int TREE_MAIN = 0;
constexpr int TREE_ADF0 = 1;
constexpr int TREE_ADF1 = 2;

// clang-format off
// The four functions every tree draws from.
static const function_entry logic_rows[] = {
    {.code = f_and,  .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "and",  .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}},
    {.code = f_or,   .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "or",   .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}},
    {.code = f_nand, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "nand", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}},
    {.code = f_nor,  .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "nor",  .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}},
};
constexpr int LOGIC_ROWS = sizeof logic_rows / sizeof logic_rows[0];

// The calls of the subroutines and their argument terminals.
static const function_entry adf0_call = {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = -1, .name = "adf0", .kind = KIND_EVAL, .evaltree = TREE_ADF0, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, 0, 0}};
static const function_entry adf1_call = {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = -1, .name = "adf1", .kind = KIND_EVAL, .evaltree = TREE_ADF1, .index = 0, .return_type = T_BIT, .argument_types = {T_BIT, T_BIT, T_BIT, 0}};
static const function_entry argument_rows[] = {
    {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "arg0", .kind = KIND_ARGUMENT, .evaltree = 0, .index = 0, .return_type = T_BIT, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "arg1", .kind = KIND_ARGUMENT, .evaltree = 1, .index = 0, .return_type = T_BIT, .argument_types = {0, 0, 0, 0}},
    {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "arg2", .kind = KIND_ARGUMENT, .evaltree = 2, .index = 0, .return_type = T_BIT, .argument_types = {0, 0, 0, 0}},
};
// clang-format on

static function_entry input_row(int bit) {
    return {.code = input_codes[bit], .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0,
            .name = input_names[bit], .kind = KIND_TERMINAL, .evaltree = -1, .index = 0,
            .return_type = T_BIT, .argument_types = {0, 0, 0, 0}};
}

// ---------------------------------------------------------------------------------------------
// The problem's size and its cases
// ---------------------------------------------------------------------------------------------

// n from "app.bits" (absent: 5); 0 for a text that is not a whole number from 2 to 20.
static int bits_of(const char *text) {
    if (text == nullptr) return DEFAULT_BITS;
    char *end = nullptr;
    errno = 0;
    const long bits = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || bits < MIN_BITS || bits > MAX_BITS) return 0;
    return static_cast<int>(bits);
}

// The problem's size; the main tree's set depends on it, so it is read when the sets are built,
// before app_initialize, on a fresh run and on a restart alike.
static void read_problem_size() {
    input_bits = bits_of(get_parameter("app.bits"));
    if (input_bits == 0) fatal("\"app.bits\" must be a whole number from 2 to 20.");
    case_count = 1 << input_bits;
    case_blocks = case_count < 32 ? 1 : case_count / 32;
    last_block_lanes = case_count < 32 ? (uint32_t{1} << case_count) - 1 : ~uint32_t{0};
}

// Bit b of the 32 cases of one block: lane l of block k holds case 32k + l.
static uint32_t input_pattern(int block, int bit) {
    uint32_t pattern = 0;
    for (int lane = 0; lane < 32; ++lane) {
        const uint32_t c = static_cast<uint32_t>(block) * 32 + static_cast<uint32_t>(lane);
        pattern |= ((c >> bit) & 1u) << lane;
    }
    return pattern;
}

// 1 when case c has an even number of its n inputs set.
static uint32_t right_answer(uint32_t c) {
    const uint32_t inputs = c & ((uint32_t{1} << input_bits) - 1);
    return std::popcount(inputs) % 2 == 0 ? 1u : 0u;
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
// The subroutines as truth tables
//
// A subroutine is a function of its arguments lane by lane, so it is walked once per evaluation
// (below, in one word) with each argument's lanes counting through every combination (arg0
// 0101..., arg1 0011..., arg2 00001111...): the word it gives is its truth table, and each call
// applies the table to its arguments' words with a few bitwise steps instead of walking the
// subroutine again.
// ---------------------------------------------------------------------------------------------

namespace {
// The table of two arguments x, y as masks: entry x + 2y of the table in every lane.
struct table_of_two {
    uint64_t low, low_step;    // x + 2y = 0, and entries 0 and 1 differing
    uint64_t high, high_step;  // x + 2y = 2, and entries 2 and 3 differing
};

// The tables of both subroutines; ADF1's entries with arg2 clear, then set.
struct subroutine_tables {
    const table_of_two *adf0;
    const table_of_two *adf1[2];
};
}  // namespace

constexpr uint64_t ARGUMENT_LANES[3] = {0xAAAAAAAAAAAAAAAAu, 0xCCCCCCCCCCCCCCCCu,
                                        0xF0F0F0F0F0F0F0F0u};

static constexpr uint64_t lane_mask(uint64_t table, int entry) {
    return uint64_t{0} - ((table >> entry) & 1u);
}

// Every table of two arguments, by its four entries read as a number (entry e in bit e), so
// that a subroutine's table is looked up rather than worked out at each evaluation.
static constexpr std::array<table_of_two, 16> every_table_of_two() {
    std::array<table_of_two, 16> tables = {};
    for (uint64_t entries = 0; entries < 16; ++entries) {
        const uint64_t m0 = lane_mask(entries, 0), m1 = lane_mask(entries, 1);
        const uint64_t m2 = lane_mask(entries, 2), m3 = lane_mask(entries, 3);
        tables[entries] = {.low = m0, .low_step = m0 ^ m1, .high = m2, .high_step = m2 ^ m3};
    }
    return tables;
}
static constexpr std::array<table_of_two, 16> TABLES_OF_TWO = every_table_of_two();

// The table of entries first to first + 3 of a truth table.
static const table_of_two *table_from(uint64_t table, int first) {
    return &TABLES_OF_TWO[static_cast<size_t>((table >> first) & 15u)];
}

// and, or, nand and nor as tables.
constexpr table_of_two LOGIC_TABLES[4] = {
    {.low = 0, .low_step = 0, .high = 0, .high_step = ~uint64_t{0}},
    {.low = 0, .low_step = ~uint64_t{0}, .high = ~uint64_t{0}, .high_step = 0},
    {.low = ~uint64_t{0}, .low_step = 0, .high = ~uint64_t{0}, .high_step = ~uint64_t{0}},
    {.low = ~uint64_t{0}, .low_step = ~uint64_t{0}, .high = 0, .high_step = 0},
};

static uint64_t apply_two(const table_of_two &t, uint64_t x, uint64_t y) {
    const uint64_t low = t.low ^ (t.low_step & x);
    const uint64_t high = t.high ^ (t.high_step & x);
    return low ^ ((low ^ high) & y);
}

// ---------------------------------------------------------------------------------------------
// Every block at once
//
// The trees are functions of the inputs alone, so a run evaluates each node once for all the
// blocks, a word per block side by side, instead of once per block through the interpreter: the
// logic combines whole rows of words, an input is its row of the inputs laid out bit by bit, and
// a subroutine call applies the subroutine's truth table to the rows of its arguments. Trees
// holding a row the walk or the tables do not know (a stand-in in front of a primitive) are left
// to the interpreter. The rows lie outside counted memory.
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
    int pairs;                         // the row's words two by two
    uint32_t *top;                     // the next free row
    const subroutine_tables *tables;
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

// The arguments of a node, left to right; false when one holds a row not known here.
static bool walk_arguments(block_walk *w, const tree_node *&cursor, int count, const uint32_t **a) {
    for (int j = 0; j < count; ++j) {
        const block_step s = walk_blocks(w, cursor);
        cursor = s.next;
        if (s.words == nullptr) return false;
        a[j] = s.words;
    }
    return true;
}

// A logic function into the row where its first argument began; that row may be an argument's
// own (each word reads its own words first).
static block_step walk_logic(block_walk *w, const tree_node *cursor, const function_entry *row) {
    uint32_t *const r = w->top;
    const uint32_t *a[2] = {};
    if (!walk_arguments(w, cursor, 2, a)) return {nullptr, cursor};
    const int pairs = w->pairs;
    if (row->code == f_and)
        for (int k = 0; k < pairs; ++k) put_pair(r, k, pair(a[0], k) & pair(a[1], k));
    else if (row->code == f_or)
        for (int k = 0; k < pairs; ++k) put_pair(r, k, pair(a[0], k) | pair(a[1], k));
    else if (row->code == f_nand)
        for (int k = 0; k < pairs; ++k) put_pair(r, k, ~(pair(a[0], k) & pair(a[1], k)));
    else
        for (int k = 0; k < pairs; ++k) put_pair(r, k, ~(pair(a[0], k) | pair(a[1], k)));
    w->top = r + 2 * pairs;
    return {r, cursor};
}

// A call: its arguments, then the called subroutine's table applied to their rows, into the row
// where the first argument began.
static block_step walk_call(block_walk *w, const tree_node *cursor, const function_entry *row) {
    uint32_t *const r = w->top;
    const uint32_t *a[3] = {};
    if (!walk_arguments(w, cursor, row->arity, a)) return {nullptr, cursor};
    const int pairs = w->pairs;
    if (row->evaltree == TREE_ADF0) {
        const table_of_two &t = *w->tables->adf0;
        for (int k = 0; k < pairs; ++k)
            put_pair(r, k, apply_two(t, pair(a[0], k), pair(a[1], k)));
    } else {
        const table_of_two &t0 = *w->tables->adf1[0], &t1 = *w->tables->adf1[1];
        for (int k = 0; k < pairs; ++k) {
            const uint64_t x = pair(a[0], k), y = pair(a[1], k);
            const uint64_t clear = apply_two(t0, x, y), set = apply_two(t1, x, y);
            put_pair(r, k, clear ^ ((clear ^ set) & pair(a[2], k)));
        }
    }
    w->top = r + 2 * pairs;
    return {r, cursor};
}

static block_step walk_blocks(block_walk *w, const tree_node *cell) {
    const function_entry *row = cell->entry;
    switch (row->kind) {
    case KIND_TERMINAL:
        return {input_of(row), cell + 1};
    case KIND_FUNCTION: {
        const bool known = row->arity == 2 && (row->code == f_and || row->code == f_or ||
                                               row->code == f_nand || row->code == f_nor);
        return known ? walk_logic(w, cell + 1, row) : block_step{nullptr, cell};
    }
    case KIND_EVAL: {
        const bool known = (row->evaltree == TREE_ADF0 && row->arity == 2) ||
                           (row->evaltree == TREE_ADF1 && row->arity == 3);
        return known ? walk_call(w, cell + 1, row) : block_step{nullptr, cell};
    }
    default:
        return {nullptr, cell};
    }
}

static const subroutine_tables *subroutine_tables_of(const individual *ind);

const uint32_t *words_of_blocks(const individual *ind) {
    const subroutine_tables *tables = subroutine_tables_of(ind);
    if (tables == nullptr) return nullptr;
    // Every node of the main tree leaves at most one row in use.
    const int nodes = ind->trees[TREE_MAIN].node_count;
    const size_t words = (nodes > 0 ? static_cast<size_t>(nodes) + 1 : 1) *
                         static_cast<size_t>(row_words);
    if (block_words.size() < words) block_words.resize(words);
    block_walk w = {.pairs = row_words / 2, .top = block_words.data(), .tables = tables};
    return walk_blocks(&w, ind->trees[TREE_MAIN].cells).words;
}

// ---------------------------------------------------------------------------------------------
// Up to two blocks in one word
//
// Up to 6 bits the cases fill one or two blocks, which fit one 64-bit word side by side (block
// b in bits 32b to 32b + 31); the logic keeps the lanes apart, so the main tree is walked once
// with its values in registers and no rows in memory, a call applying the subroutine's table to
// its arguments' words. Each row of each set is classified once, when the problem is set up, by
// its position and by what its tree may hold; a node whose row holds other code than the row
// classified there (a stand-in) leaves the trees to the block walk.
// ---------------------------------------------------------------------------------------------

namespace {
enum word_op : uint8_t {
    OP_UNKNOWN, OP_AND, OP_OR, OP_NAND, OP_NOR, OP_LEAF, OP_CALL_ADF0, OP_CALL_ADF1
};

struct row_op {
    primitive_code code;
    uint64_t word;                // a leaf's word: an input's, or an argument's lanes
    const table_of_two *logic;  // a logic function's table
    word_op op;
};

constexpr uint32_t MAX_ROWS = LOGIC_ROWS + 2 + MAX_BITS;

// The classified rows of one tree's set; the slots past its rows hold no code, so that the walk
// checks an index against the table's size alone.
struct tree_ops {
    row_op ops[MAX_ROWS];
    uint32_t rows;  // 0 when the problem has more than two blocks
};
}  // namespace

static tree_ops ops_of_tree[3];
static bool in_one_word;  // the cases fill at most two blocks
static uint64_t input_words[MAX_BITS];
static uint64_t target_word;
static uint64_t lane_word;  // the lanes that hold a case
// The adjusted fitness of each count of wrong answers in one word, worked out as score_hits
// works it out, so that an evaluation in one word spends no division.
static double adjusted_of_wrong[64 + 1];

// A row of tree `tree`'s set: the inputs are the main tree's, the arguments a subroutine's (two
// or three); the main tree calls both subroutines, ADF1 calls ADF0.
static row_op op_of_row(const function_entry *row, int tree) {
    row_op r = {.code = row->code, .word = 0, .logic = nullptr, .op = OP_UNKNOWN};
    const int arguments = tree == TREE_ADF0 ? 2 : tree == TREE_ADF1 ? 3 : 0;
    if (row->kind == KIND_FUNCTION && row->arity == 2) {
        if (row->code == f_and) r.op = OP_AND;
        if (row->code == f_or) r.op = OP_OR;
        if (row->code == f_nand) r.op = OP_NAND;
        if (row->code == f_nor) r.op = OP_NOR;
        if (r.op != OP_UNKNOWN) r.logic = &LOGIC_TABLES[r.op - OP_AND];
    } else if (row->kind == KIND_TERMINAL && tree == TREE_MAIN) {
        for (int bit = 0; bit < input_bits; ++bit)
            if (row->code == input_codes[static_cast<size_t>(bit)]) {
                r.op = OP_LEAF;
                r.word = input_words[bit];
            }
    } else if (row->kind == KIND_ARGUMENT && row->evaltree >= 0 && row->evaltree < arguments) {
        r.op = OP_LEAF;
        r.word = ARGUMENT_LANES[row->evaltree];
    } else if (row->kind == KIND_EVAL) {
        if (row->evaltree == TREE_ADF0 && row->arity == 2 && tree != TREE_ADF0)
            r.op = OP_CALL_ADF0;
        if (row->evaltree == TREE_ADF1 && row->arity == 3 && tree == TREE_MAIN)
            r.op = OP_CALL_ADF1;
    }
    return r;
}

static void classify_rows(tree_ops *t, int tree) {
    const function_set *set = &fset[tree_map[tree].function_set_index];
    t->rows = 0;
    for (row_op &r : t->ops) r = {.code = nullptr, .word = 0, .logic = nullptr, .op = OP_UNKNOWN};
    if (set->row_count > static_cast<int>(MAX_ROWS)) return;
    for (int i = 0; i < set->row_count; ++i) {
        const function_entry *row = &set->rows[i];
        if (row->index < 0 || row->index >= set->row_count) return;
        t->ops[row->index] = op_of_row(row, tree);
    }
    t->rows = static_cast<uint32_t>(set->row_count);
}

// The inputs, the right answers and the lanes of the cases as words.
static void lay_input_words() {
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
    for (int wrong = 0; wrong <= case_count; ++wrong)
        adjusted_of_wrong[wrong] = 1.0 / (1.0 + static_cast<double>(wrong));
}

// The inputs' words (in one word only), then the rows of every set.
static void lay_words() {
    in_one_word = case_blocks <= 2;
    if (in_one_word) lay_input_words();
    for (int t = TREE_MAIN; t <= TREE_ADF1; ++t)
        classify_rows(&ops_of_tree[t], t);
}

namespace {
// A node's word and the cell after its subtree, returned together in registers so that the walk
// keeps its cursor out of memory; next null: a row not known here.
struct word_step {
    uint64_t word;
    const tree_node *next;
};
}  // namespace

// The tables of the evaluation under way, one set per evaluating thread: the walk reads them
// where a call is, without passing them down through every node.
static thread_local subroutine_tables call_tables;

template <int TREE>
static word_step walk_two(const tree_node *cell, const table_of_two *table);
static word_step walk_adf1_call(const tree_node *cell);

// The word of the node at `cell` of tree TREE: a leaf is answered here, without a frame of its
// own; a node of two arguments goes on to walk_two with its table (a logic function's, or
// ADF0's for a call of it), a call of ADF1 to walk_adf1_call. (A walk rather than a loop over
// the cells with a stack of words: the subtrees of a function are independent and their words
// come back in registers, where a loop passes every word through the stack; in a run, where
// every tree is new, the loop took a fifth longer, though it took less on one tree evaluated
// over and over.)
template <int TREE>
[[gnu::always_inline]] inline static word_step walk_word(const tree_node *cell) {
    const function_entry *row = cell->entry;
    const uint32_t index = static_cast<uint32_t>(row->index);
    const row_op *ops = ops_of_tree[TREE].ops;
    if (index >= MAX_ROWS || ops[index].code != row->code) return {0, nullptr};
    const row_op &op = ops[index];
    if (op.op == OP_LEAF) return {op.word, cell + 1};
    if (op.op == OP_UNKNOWN) return {0, nullptr};
    if constexpr (TREE == TREE_MAIN)
        if (op.op == OP_CALL_ADF1) return walk_adf1_call(cell);
    return walk_two<TREE>(cell, op.op == OP_CALL_ADF0 ? call_tables.adf0 : op.logic);
}

template <int TREE>
[[gnu::noinline]] static word_step walk_two(const tree_node *cell, const table_of_two *table) {
    const word_step x = walk_word<TREE>(cell + 1);
    if (x.next == nullptr) return x;
    const word_step y = walk_word<TREE>(x.next);
    if (y.next == nullptr) return y;
    return {apply_two(*table, x.word, y.word), y.next};
}

[[gnu::noinline]] static word_step walk_adf1_call(const tree_node *cell) {
    const word_step x = walk_word<TREE_MAIN>(cell + 1);
    if (x.next == nullptr) return x;
    const word_step y = walk_word<TREE_MAIN>(x.next);
    if (y.next == nullptr) return y;
    const word_step z = walk_word<TREE_MAIN>(y.next);
    const subroutine_tables &tables = call_tables;
    const uint64_t clear = apply_two(*tables.adf1[0], x.word, y.word);
    const uint64_t set = apply_two(*tables.adf1[1], x.word, y.word);
    return {clear ^ ((clear ^ set) & z.word), z.next};
}

// Both subroutines' tables, ADF0's first (ADF1 may call it), in the thread's call_tables; null
// for a row not known here.
static const subroutine_tables *subroutine_tables_of(const individual *ind) {
    if (ops_of_tree[TREE_ADF0].rows == 0 || ops_of_tree[TREE_ADF1].rows == 0) return nullptr;
    subroutine_tables &tables = call_tables;
    const word_step adf0 = walk_word<TREE_ADF0>(ind->trees[TREE_ADF0].cells);
    if (adf0.next == nullptr) return nullptr;
    tables.adf0 = table_from(adf0.word, 0);
    const word_step adf1 = walk_word<TREE_ADF1>(ind->trees[TREE_ADF1].cells);
    if (adf1.next == nullptr) return nullptr;
    tables.adf1[0] = table_from(adf1.word, 0);
    tables.adf1[1] = table_from(adf1.word, 4);
    return &tables;
}

// The main tree's word, next null when the trees are not read in one word; in the evaluation's
// own code, as word_of_blocks gives it to others.
[[gnu::always_inline]] inline static word_step main_word(const individual *ind) {
    if (!in_one_word || ops_of_tree[TREE_MAIN].rows == 0) return {0, nullptr};
    // In the order of the walks: the subroutines' tables first.
    prefetch_tree_cells(&ind->trees[TREE_ADF0]);
    prefetch_tree_cells(&ind->trees[TREE_ADF1]);
    prefetch_tree_cells(&ind->trees[TREE_MAIN]);
    if (subroutine_tables_of(ind) == nullptr) return {0, nullptr};
    return walk_word<TREE_MAIN>(ind->trees[TREE_MAIN].cells);
}

bool word_of_blocks(const individual *ind, uint64_t *word) {
    const word_step s = main_word(ind);
    *word = s.word;
    return s.next != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------------------------

int app_create_output_streams() { return 0; }

// Three sets, one per tree: MAIN the logic, both calls and the inputs; ADF0 the logic and two
// arguments; ADF1 the logic, the call of ADF0 and three arguments.
int app_build_function_sets() {
    read_problem_size();
    function_entry main_rows[LOGIC_ROWS + 2 + MAX_BITS];
    function_entry adf0_rows[LOGIC_ROWS + 2];
    function_entry adf1_rows[LOGIC_ROWS + 1 + 3];
    std::memcpy(main_rows, logic_rows, sizeof logic_rows);
    std::memcpy(adf0_rows, logic_rows, sizeof logic_rows);
    std::memcpy(adf1_rows, logic_rows, sizeof logic_rows);

    int main_count = LOGIC_ROWS;
    main_rows[main_count++] = adf0_call;
    main_rows[main_count++] = adf1_call;
    for (int bit = 0; bit < input_bits; ++bit) main_rows[main_count++] = input_row(bit);
    adf0_rows[LOGIC_ROWS] = argument_rows[0];
    adf0_rows[LOGIC_ROWS + 1] = argument_rows[1];
    adf1_rows[LOGIC_ROWS] = adf0_call;
    for (int a = 0; a < 3; ++a) adf1_rows[LOGIC_ROWS + 1 + a] = argument_rows[a];

    function_set sets[3] = {};
    sets[TREE_MAIN].rows = main_rows;
    sets[TREE_MAIN].row_count = main_count;
    sets[TREE_ADF0].rows = adf0_rows;
    sets[TREE_ADF0].row_count = LOGIC_ROWS + 2;
    sets[TREE_ADF1].rows = adf1_rows;
    sets[TREE_ADF1].row_count = LOGIC_ROWS + 1 + 3;
    const tree_definition trees[3] = {
        {.function_set_index = TREE_MAIN, .return_type = T_BIT, .name = "MAIN"},
        {.function_set_index = TREE_ADF0, .return_type = T_BIT, .name = "ADF0"},
        {.function_set_index = TREE_ADF1, .return_type = T_BIT, .name = "ADF1"},
    };
    return function_sets_init(sets, 3, trees, 3);
}

// The size a restarted run's checkpoint was written with (0 on a fresh run).
static int checkpoint_bits = 0;

// The cases; evaluation keeps its only state, the block, per thread (the arguments of the
// subroutine calls are the kernel's, per thread too). A restart continues the problem its
// checkpoint holds: "app.bits" set after -c would leave the trees of one size scored on another.
int app_initialize(int restarted) {
    const int function_set_bits = input_bits;
    read_problem_size();
    const int run_bits = restarted ? checkpoint_bits : function_set_bits;
    if (input_bits != run_bits || function_set_bits != run_bits)
        fatal("the checkpoint is of even-%d-parity; \"app.bits\" asks for %d.", run_bits,
              input_bits != run_bits ? input_bits : function_set_bits);
    make_cases();
    lay_inputs_by_bit();
    lay_words();
    const parallel_evaluation threads = {.thread_start = nullptr, .thread_end = nullptr};
    allow_parallel_evaluation(&threads);
    allow_fitness_reuse(1);
    oprintf(STREAM_SYS, 20, "    fitness cases: even-%d-parity, %d cases.\n", input_bits,
            case_count);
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

// The cases the main tree answers right, got(b) being its word on block b; counted in place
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
        return value_bits(evaluate_tree(ind->trees[TREE_MAIN].cells, TREE_MAIN));
    }));
}

// Runs the main tree on every block: in one word, all blocks at once, or through the
// interpreter block by block.
void app_eval_fitness(individual *ind) {
    const word_step s = main_word(ind);
    if (s.next != nullptr) {
        const int hits = count_ones_64(~(s.word ^ target_word) & lane_word);
        score(ind, hits, adjusted_of_wrong[case_count - hits]);
        return;
    }
    const uint32_t *words = words_of_blocks(ind);
    if (words == nullptr) {
        interpret_fitness(ind);
        return;
    }
    score_hits(ind, right_answers([words](int b) { return words[b]; }));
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
        checkpoint_corrupt(file, "the parity section has no \"bits:\" line");
}

void app_uninitialize() {
    for (tree_ops &t : ops_of_tree)
        t.rows = 0;
    in_one_word = false;
    inputs_by_bit.clear();
    inputs_by_bit.shrink_to_fit();
    track_free(block_inputs);
    track_free(block_targets);
    block_inputs = nullptr;
    block_targets = nullptr;
}
