// The lawnmower: a mower on a toroidal lawn (8 by 8 squares by default) must cut every square
// before it has spent its moves or its turns.
//
// The one value type is a vector <x,y> of two components 0..7, x in the low byte of the value
// and y in the next. The mower turns left, mows (one square ahead) and frogs (jumps by a
// vector: x squares to its right and y squares ahead, cutting the square it lands on); v8a adds
// two vectors component by component modulo 8, progn2 runs both arguments and gives the second,
// and v8 is a random vector constant. left and mow give <0,0>, frog gives its vector.
//
// Three trees, Koza's setup with subroutines: ADF0 takes no argument and draws from v8a,
// progn2, left, mow and v8; ADF1 takes one vector, arg0, and may call ADF0 and frog as well;
// the main tree MAIN calls both. A program runs once; every mow and frog spends a move, every
// left a turn, and once either budget is spent the mower stands still.
//
// Parameters read here, with their defaults:
//   app.width       8    columns of the lawn, 1 to 64
//   app.height      8    rows of the lawn, 1 to 64
//   app.max_moves   100  mows and frogs (default: 100 for every 64 squares, rounded up)
//   app.max_turns   100  left turns (the same default)
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app.h"
#include "lawnmower.h"

constexpr int32_t T_VECTOR = 0;
constexpr int MAX_BUDGET = 1000000;

// The lawn and the mower's budgets; read-only while the run evaluates.
struct lawn_settings {
    int width, height;
    int max_moves, max_turns;
};
static lawn_settings lawn = {8, 8, 100, 100};

static thread_local mower_state mower;

// Square steps ahead for each heading, as (column, row); row 0 is the top of the lawn.
constexpr int AHEAD_COLUMN[4] = {0, -1, 0, 1};
constexpr int AHEAD_ROW[4] = {-1, 0, 1, 0};
constexpr char HEADING_LETTER[4] = {'N', 'W', 'S', 'E'};

static int vector_x(value_type v) { return static_cast<int>(v) & 0xff; }
static int vector_y(value_type v) { return (static_cast<int>(v) >> 8) & 0xff; }
static value_type vector_of(int x, int y) { return static_cast<value_type>((x & 7) | (y & 7) << 8); }

static int wrap(int value, int size) { return ((value % size) + size) % size; }

// ---------------------------------------------------------------------------------------------
// The mower
// ---------------------------------------------------------------------------------------------

// The mower in the middle of an uncut lawn, facing north, with nothing spent.
static void start_mower() {
    mower.column = lawn.width / 2;
    mower.row = lawn.height / 2;
    mower.heading = 0;
    mower.moves = 0;
    mower.turns = 0;
    mower.mowed = 0;
    std::memset(mower.cut, 0, static_cast<size_t>(lawn.width) * lawn.height);
}

// A spent budget, moves or turns, stops the mower for the rest of the program.
static bool mower_spent() { return mower.moves >= lawn.max_moves || mower.turns >= lawn.max_turns; }

// Moves the mower x squares to its right and y ahead and cuts the square it reaches.
static void jump(int x, int y) {
    const int right = (mower.heading + 3) % 4;
    mower.column = wrap(mower.column + x * AHEAD_COLUMN[right] + y * AHEAD_COLUMN[mower.heading],
                        lawn.width);
    mower.row = wrap(mower.row + x * AHEAD_ROW[right] + y * AHEAD_ROW[mower.heading], lawn.height);
    ++mower.moves;
    unsigned char &square = mower.cut[mower.row * lawn.width + mower.column];
    if (!square) {
        square = 1;
        ++mower.mowed;
    }
}

// ---------------------------------------------------------------------------------------------
// The primitives
// ---------------------------------------------------------------------------------------------

static value_type f_left(int, argument_slot *) {
    if (!mower_spent()) {
        mower.heading = (mower.heading + 1) % 4;
        ++mower.turns;
    }
    return vector_of(0, 0);
}

static value_type f_mow(int, argument_slot *) {
    if (!mower_spent()) jump(0, 1);
    return vector_of(0, 0);
}

static value_type f_frog(int, argument_slot *a) {
    if (!mower_spent()) jump(vector_x(a[0].value), vector_y(a[0].value));
    return a[0].value;
}

static value_type f_v8a(int, argument_slot *a) {
    return vector_of(vector_x(a[0].value) + vector_x(a[1].value),
                     vector_y(a[0].value) + vector_y(a[1].value));
}

// Both arguments have run, left to right, before the call.
static value_type f_progn2(int, argument_slot *a) { return a[1].value; }

// One draw gives both components.
static void vector_gen(value_type *value) {
    const int drawn = random_int(&globrand, 64);
    *value = vector_of(drawn % 8, drawn / 8);
}

// The printed form of a vector, in a static buffer valid until the next call.
static const char *vector_str(value_type value) {
    static char text[16];
    std::snprintf(text, sizeof text, "<%d,%d>", vector_x(value), vector_y(value));
    return text;
}

// A vector read back from its printed form, for tree files: "<x,y>" with x and y from 0 to 7.
static int vector_read(const function_entry *, const char *text, value_type *value) {
    const auto component = [](char c) { return c >= '0' && c <= '7'; };
    if (std::strlen(text) != 5 || text[0] != '<' || !component(text[1]) || text[2] != ',' ||
        !component(text[3]) || text[4] != '>')
        return 1;
    *value = vector_of(text[1] - '0', text[3] - '0');
    return 0;
}

// The trees: the main tree and the two subroutines it calls.
constexpr int TREE_MAIN = 0;
constexpr int TREE_ADF0 = 1;
constexpr int TREE_ADF1 = 2;

// clang-format off
static const function_entry v8a_row    = {.code = f_v8a,    .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = 2,  .name = "v8a",    .kind = KIND_FUNCTION, .evaltree = -1,        .index = 0, .return_type = T_VECTOR, .argument_types = {T_VECTOR, T_VECTOR, 0, 0}};
static const function_entry progn2_row = {.code = f_progn2, .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = 2,  .name = "progn2", .kind = KIND_FUNCTION, .evaltree = -1,        .index = 0, .return_type = T_VECTOR, .argument_types = {T_VECTOR, T_VECTOR, 0, 0}};
static const function_entry frog_row   = {.code = f_frog,   .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = 1,  .name = "frog",   .kind = KIND_FUNCTION, .evaltree = -1,        .index = 0, .return_type = T_VECTOR, .argument_types = {T_VECTOR, 0, 0, 0}};
static const function_entry left_row   = {.code = f_left,   .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = 0,  .name = "left",   .kind = KIND_TERMINAL, .evaltree = -1,        .index = 0, .return_type = T_VECTOR, .argument_types = {0, 0, 0, 0}};
static const function_entry mow_row    = {.code = f_mow,    .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = 0,  .name = "mow",    .kind = KIND_TERMINAL, .evaltree = -1,        .index = 0, .return_type = T_VECTOR, .argument_types = {0, 0, 0, 0}};
static const function_entry v8_row     = {.code = nullptr,  .ephem_gen = vector_gen, .ephem_str = vector_str, .arity = 0,  .name = "v8",     .kind = KIND_CONSTANT, .evaltree = -1,        .index = 0, .return_type = T_VECTOR, .argument_types = {0, 0, 0, 0}};
// adf0 calls a tree without arguments, so the kernel makes it a terminal.
static const function_entry adf0_row   = {.code = nullptr,  .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = -1, .name = "adf0",   .kind = KIND_EVAL,     .evaltree = TREE_ADF0, .index = 0, .return_type = T_VECTOR, .argument_types = {0, 0, 0, 0}};
static const function_entry adf1_row   = {.code = nullptr,  .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = -1, .name = "adf1",   .kind = KIND_EVAL,     .evaltree = TREE_ADF1, .index = 0, .return_type = T_VECTOR, .argument_types = {T_VECTOR, 0, 0, 0}};
static const function_entry arg0_row   = {.code = nullptr,  .ephem_gen = nullptr,    .ephem_str = nullptr,    .arity = 0,  .name = "arg0",   .kind = KIND_ARGUMENT, .evaltree = 0,         .index = 0, .return_type = T_VECTOR, .argument_types = {0, 0, 0, 0}};
// clang-format on

// ---------------------------------------------------------------------------------------------
// The recorded program
//
// A program's values do not depend on the mower: left and mow give <0,0> and frog its vector
// even once a budget is spent, and v8a only adds. So a run records each tree once, as its value
// and as the turns and jumps it makes in their order, and then runs the records on the lawn
// with the mower in registers, stopping at the move or turn that spends a budget (nothing
// changes after it). Inside ADF1 a value is a count of arg0 plus a vector, modulo 8 in each
// component, so one record of ADF1 serves every argument. A tree is recorded at its first call,
// which the interpreter makes too, whole, whatever the budgets; a short record that neither
// calls nor jumps by its argument is copied into its callers' records instead of called. The
// run looks up the square ahead of each mow in a table per heading. Each row of each set is
// classified once, when the lawn is set up, by its position in its set; a node whose row holds
// other code than the row classified there (a stand-in in front of a primitive), or a constant
// outside the vectors, sends the program to the interpreter. The records lie outside counted
// memory.
// ---------------------------------------------------------------------------------------------

namespace {
enum mower_op : uint8_t {
    OP_UNKNOWN, OP_V8A, OP_PROGN2, OP_FROG, OP_LEFT, OP_MOW, OP_VECTOR, OP_CALL, OP_ARGUMENT
};

struct row_op {
    primitive_code code;
    mower_op op;
    uint8_t tree;   // a call's
    uint8_t arity;  // a call's: 1 for ADF1 with its vector, else 0
};

constexpr int MOST_ROWS = 16;

// The classified rows of one tree's set.
struct tree_ops {
    row_op ops[MOST_ROWS];
    uint32_t rows;  // 0: the walk does not know the set
};

// A value as the walk carries it: `args` times the running tree's argument plus a vector,
// modulo 8 in each component, laid out as a vector with the count in the byte above its two
// components (outside ADF1 the count is 0). The components of a sum of two stay below 16, and
// of a count below 8 times a component plus another below 64, so a value's byte never carries
// into the next before the mask clears what passed 7.
using walk_value = uint32_t;
constexpr walk_value WALK_BITS = 0x070707;
constexpr walk_value ONE_ARGUMENT = 0x010000;

// One recorded turn, mow, jump (by the recorded vector) or call (with it as the argument); a
// tree's record ends in its return.
constexpr uint8_t RECORD_MOW = 0;
constexpr uint8_t RECORD_JUMP = 1;
constexpr uint8_t RECORD_TURN = 2;
constexpr uint8_t RECORD_RETURN = 3;
constexpr uint8_t RECORD_CALL_ADF0 = 4;
constexpr uint8_t RECORD_CALL_ADF1 = 5;

struct record_op {
    uint8_t code;
    uint8_t args;
    uint16_t vector;
};

struct tree_record {
    record_op *first;
    record_op *end;  // its return
    walk_value value;
    bool made;
    bool fixed;  // whether it holds no call and no jump by its argument
};

struct recorder {
    const individual *ind;
    tree_record trees[3];
};

// A node's value and the cell after its subtree; next null: a row not known here.
struct record_step {
    walk_value value;
    const tree_node *next;
};
}  // namespace

// Both components of a vector; a value with other bits is no vector of the walk's.
constexpr value_type VECTOR_BITS = 0x0707;
static tree_ops ops_of_tree[3];
// Where each jump takes the mower, by heading and by vector (x + 8y): the columns it goes right
// and the squares of the rows it goes down, both wrapped onto the lawn, each beside itself less
// the lawn's width or area, which is the step to take when the plain one passes the lawn's end.
struct lawn_step {
    int16_t column, column_back;
    int16_t row_offset, row_offset_back;  // rows times the lawn's width
};
constexpr int VECTORS = 64;
constexpr int SQUARES = MAX_SIDE * MAX_SIDE;
// By heading: the jumps, and the square a mow reaches from each square (its place on the lawn,
// row by row), so that a mow is one look in the table.
struct heading_steps {
    lawn_step jumps[VECTORS];
    uint16_t ahead[SQUARES];
};
static heading_steps steps[4];
// The first square of each square's row.
static uint16_t row_start[SQUARES];
constexpr size_t CACHE_LINE = 64;
constexpr size_t PREFETCH_LINES = 64;
// Each thread records into buffers of its own, reused from one program to the next.
static thread_local std::vector<record_op> records;

static row_op op_of_row(const function_entry *row, const function_set *set, int tree) {
    row_op r = {.code = row->code, .op = OP_UNKNOWN, .tree = 0, .arity = 0};
    const bool plain = row->ephem_gen == nullptr;
    if (row->kind == KIND_FUNCTION && plain) {
        if (row->arity == 2 && row->code == f_v8a) r.op = OP_V8A;
        if (row->arity == 2 && row->code == f_progn2) r.op = OP_PROGN2;
        if (row->arity == 1 && row->code == f_frog) r.op = OP_FROG;
    } else if (row->kind == KIND_TERMINAL && plain) {
        if (row->code == f_left) r.op = OP_LEFT;
        if (row->code == f_mow) r.op = OP_MOW;
    } else if (row->kind == KIND_CONSTANT) {
        if (row->ephem_gen == vector_gen) r.op = OP_VECTOR;
    } else if (row->kind == KIND_EVAL_TERMINAL || row->kind == KIND_EVAL) {
        // MAIN calls both subroutines, ADF1 calls ADF0.
        const bool one_vector = row->kind == KIND_EVAL && row->arity == 1;
        const bool callee = (tree == TREE_MAIN && row->evaltree == TREE_ADF1) ||
                            (tree != TREE_ADF0 && row->evaltree == TREE_ADF0);
        const bool arguments_fit =
            row->kind == KIND_EVAL_TERMINAL || (one_vector && row->evaltree == TREE_ADF1);
        if (callee && arguments_fit) {
            r.op = OP_CALL;
            r.tree = static_cast<uint8_t>(row->evaltree);
            r.arity = one_vector ? 1 : 0;
        }
    } else if (row->kind == KIND_ARGUMENT) {
        if (tree == TREE_ADF1 && row->evaltree == 0 && set->argument_total == 1) r.op = OP_ARGUMENT;
    }
    return r;
}

static void classify_rows(tree_ops *t, const function_set *set, int tree) {
    t->rows = 0;
    if (set->row_count > MOST_ROWS) return;
    for (int i = 0; i < set->row_count; ++i) {
        const function_entry *row = &set->rows[i];
        if (row->index < 0 || row->index >= set->row_count) return;
        t->ops[row->index] = op_of_row(row, set, tree);
    }
    t->rows = static_cast<uint32_t>(set->row_count);
}

static void set_up_walk() {
    for (int heading = 0; heading < 4; ++heading) {
        const int right = (heading + 3) % 4;
        for (int v = 0; v < VECTORS; ++v) {
            const int x = v % 8;
            const int y = v / 8;
            const int column = x * AHEAD_COLUMN[right] + y * AHEAD_COLUMN[heading];
            const int row = x * AHEAD_ROW[right] + y * AHEAD_ROW[heading];
            const int across = wrap(column, lawn.width);
            const int down = wrap(row, lawn.height) * lawn.width;
            const int squares = lawn.width * lawn.height;
            steps[heading].jumps[v] = {static_cast<int16_t>(across),
                                 static_cast<int16_t>(across - lawn.width),
                                 static_cast<int16_t>(down), static_cast<int16_t>(down - squares)};
        }
    }
    for (int row = 0; row < lawn.height; ++row)
        for (int column = 0; column < lawn.width; ++column) {
            const int square = row * lawn.width + column;
            row_start[square] = static_cast<uint16_t>(row * lawn.width);
            for (int heading = 0; heading < 4; ++heading)
                steps[heading].ahead[square] = static_cast<uint16_t>(
                    wrap(row + AHEAD_ROW[heading], lawn.height) * lawn.width +
                    wrap(column + AHEAD_COLUMN[heading], lawn.width));
        }
    for (int t = TREE_MAIN; t <= TREE_ADF1; ++t)
        classify_rows(&ops_of_tree[t], &fset[tree_map[t].function_set_index], t);
}

static bool record_tree(recorder &r, int tree);

// One tree's recording under way: where its next operation goes, whether it still holds no
// call and no jump by its argument, its set's classified rows, and the program it lies in. The
// walk passes this one record down, so that a function's frame keeps few registers.
struct tree_walk {
    record_op *end;
    const row_op *ops;
    uint32_t rows;
    bool fixed;
    recorder *r;
};

static record_step unknown_row() { return {0, nullptr}; }

static record_step record_function(tree_walk &w, const tree_node *cell, mower_op op);
static record_step record_call(tree_walk &w, const tree_node *cell);

// Records the node at `cell` if it is a leaf, its value and the cell after it into `leaf`, and
// gives the node's operation; a function's (or a call's) is left to the caller to record. A
// row not known here, or a constant outside the vectors, gives OP_UNKNOWN with `leaf.next`
// null. The walk inlines this into every caller, so that a leaf takes no frame of its own.
[[gnu::always_inline]] inline static mower_op record_leaf(tree_walk &w, const tree_node *cell,
                                                          record_step &leaf) {
    leaf = unknown_row();
    const function_entry *row = cell->entry;
    const uint32_t index = static_cast<uint32_t>(row->index);
    if (index >= w.rows || w.ops[index].code != row->code) return OP_UNKNOWN;
    const mower_op op = w.ops[index].op;
    if (op == OP_MOW) {
        *w.end++ = {RECORD_MOW, 0, 0};
        leaf = {0, cell + 1};
    } else if (op == OP_LEFT) {
        *w.end++ = {RECORD_TURN, 0, 0};
        leaf = {0, cell + 1};
    } else if (op == OP_VECTOR) {
        const value_type v = cell[1].constant->value;
        if ((v & ~VECTOR_BITS) != 0) return OP_UNKNOWN;
        leaf = {static_cast<walk_value>(v), cell + 2};
    } else if (op == OP_ARGUMENT) {
        leaf = {ONE_ARGUMENT, cell + 1};
    }
    return op;
}

static bool records_itself(mower_op op) {
    return op == OP_V8A || op == OP_PROGN2 || op == OP_FROG || op == OP_CALL;
}

// Records the subtree at `cell`.
[[gnu::always_inline]] inline static record_step record_node(tree_walk &w,
                                                             const tree_node *cell) {
    record_step leaf;
    const mower_op op = record_leaf(w, cell, leaf);
    if (records_itself(op)) return record_function(w, cell, op);
    return leaf;
}

// A called tree's record of at most this many operations, none of them a call or a jump by its
// argument, is copied into the caller's record rather than called: the run then goes through no
// call and no return for it. Every node writes at most this many operations.
constexpr int INLINE_OPS = 16;

// The second argument of a progn2 or a v8a is recorded in the same frame as the function, so
// that a chain of them is one loop; `sum` holds the values of the first arguments of the v8a
// met on the way (sums modulo 8 in each byte, in any order).
[[gnu::noinline]] static record_step record_function(tree_walk &w, const tree_node *cell,
                                                     mower_op op) {
    walk_value sum = 0;
    for (;;) {
        if (op == OP_FROG) {
            const record_step a = record_node(w, cell + 1);
            if (a.next == nullptr) return a;
            *w.end++ = {RECORD_JUMP, static_cast<uint8_t>(a.value >> 16),
                        static_cast<uint16_t>(a.value & VECTOR_BITS)};
            w.fixed = w.fixed && a.value >> 16 == 0;
            return {(sum + a.value) & WALK_BITS, a.next};
        }
        if (op == OP_CALL) {
            const record_step c = record_call(w, cell);
            if (c.next == nullptr) return c;
            return {(sum + c.value) & WALK_BITS, c.next};
        }
        if (op != OP_V8A && op != OP_PROGN2) return unknown_row();
        const record_step a = record_node(w, cell + 1);
        if (a.next == nullptr) return a;
        if (op == OP_V8A) sum = (sum + a.value) & WALK_BITS;
        cell = a.next;
        record_step leaf;
        op = record_leaf(w, cell, leaf);
        if (!records_itself(op)) {
            if (leaf.next == nullptr) return leaf;
            return {(sum + leaf.value) & WALK_BITS, leaf.next};
        }
    }
}

// A call of a subroutine, apart from the functions so that their frames stay small.
[[gnu::noinline]] static record_step record_call(tree_walk &w, const tree_node *cell) {
    const row_op &call = w.ops[cell->entry->index];
    walk_value a = 0;
    const tree_node *next = cell + 1;
    if (call.arity == 1) {
        const record_step s = record_node(w, next);
        if (s.next == nullptr) return s;
        a = s.value;
        next = s.next;
    }
    const tree_record &called = w.r->trees[call.tree];
    if (!called.made && !record_tree(*w.r, call.tree)) return unknown_row();
    const ptrdiff_t ops = called.end - called.first;
    if (ops <= INLINE_OPS && called.fixed) {
        // The whole room at once: the caller has INLINE_OPS operations' room for every node,
        // and the called record as much after its start.
        std::memcpy(w.end, called.first, INLINE_OPS * sizeof(record_op));
        w.end += ops;
    } else {
        *w.end++ = {call.tree == TREE_ADF0 ? RECORD_CALL_ADF0 : RECORD_CALL_ADF1,
                    static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a & VECTOR_BITS)};
        w.fixed = false;
    }
    // The called tree's value, its count times the argument (count and vector alike) plus its
    // vector.
    const walk_value k = called.value >> 16;
    return {(k * a + (called.value & VECTOR_BITS)) & WALK_BITS, next};
}

static bool record_tree(recorder &r, int tree) {
    tree_record &into = r.trees[tree];
    const tree_ops &t = ops_of_tree[tree];
    tree_walk w = {.end = into.first, .ops = t.ops, .rows = t.rows, .fixed = true, .r = &r};
    const record_step s = record_node(w, r.ind->trees[tree].cells);
    if (s.next == nullptr) return false;
    *w.end = {RECORD_RETURN, 0, 0};
    into.end = w.end;
    into.fixed = w.fixed;
    into.value = s.value;
    into.made = true;
    return true;
}

// Records MAIN and every tree it calls; false when one holds a row not known here.
static bool record_program(const individual *ind, recorder &r) {
    // A node records at most INLINE_OPS operations, a tree its return.
    size_t cells = 0;
    for (int t = TREE_MAIN; t <= TREE_ADF1; ++t)
        cells += static_cast<size_t>(ind->trees[t].cell_count);
    if (records.size() < cells * INLINE_OPS + 3) records.resize(cells * INLINE_OPS + 3);
    r.ind = ind;
    record_op *room = records.data();
    for (int t = TREE_MAIN; t <= TREE_ADF1; ++t) {
        r.trees[t] = {.first = room, .end = room, .value = 0, .made = false, .fixed = true};
        room += static_cast<size_t>(ind->trees[t].cell_count) * INLINE_OPS + 1;
    }
    // A tree's cells are most often out of cache when it is evaluated: the lines of all three
    // are asked for at once (up to PREFETCH_LINES of each, after which the reading ahead of the
    // processor keeps up), rather than each in its turn as the walk reaches it.
    for (int t = TREE_MAIN; t <= TREE_ADF1; ++t) {
        const char *const first = reinterpret_cast<const char *>(ind->trees[t].cells);
        const size_t bytes = static_cast<size_t>(ind->trees[t].cell_count) * sizeof(tree_node);
        const char *const end = first + std::min(bytes, PREFETCH_LINES * CACHE_LINE);
        for (const char *line = first; line < end; line += CACHE_LINE)
            __builtin_prefetch(line);
    }
    return record_tree(r, TREE_MAIN);
}

// Runs MAIN's record, and the records of the calls in it, on the mower as start_mower leaves
// it: exactly the moves, turns and cuts of the interpreter's run, up to the one that spends a
// budget. The mower is kept as its square's place on the lawn, row by row. A mow looks up the
// square ahead; a jump adds the wrapped step of its heading and vector to the column and to the
// row's first square, or the step less the width or the area where the plain sum passes the
// lawn's end: a choice rather than a branch. The squares mowed are counted once at the end, so
// that a cut is a store alone.
static void run_records(const recorder &r, mower_state &m) {
    unsigned char *const cut = m.cut;
    int square = m.row * lawn.width + m.column;
    const heading_steps *facing = &steps[0];
    int moves_left = lawn.max_moves;
    int turns_left = lawn.max_turns;
    // MAIN calls ADF1, which calls ADF0: at most two calls under way.
    struct call_frame {
        const record_op *op;
        value_type argument;
    };
    call_frame calls[2];
    int depth = 0;
    const record_op *op = r.trees[TREE_MAIN].first;
    value_type argument = 0;
    for (;;) {
        const record_op o = *op++;
        if (o.code == RECORD_MOW) {
            square = facing->ahead[square];
            cut[square] = 1;
            if (--moves_left == 0) break;
        } else if (o.code == RECORD_JUMP) {
            const value_type v = (o.args * argument + o.vector) & VECTOR_BITS;
            const lawn_step s = facing->jumps[(v | v >> 5) & (VECTORS - 1)];
            int row_at = row_start[square];
            int column = square - row_at;
            const int c_back = column + s.column_back;
            column = c_back < 0 ? column + s.column : c_back;
            const int a_back = row_at + s.row_offset_back;
            row_at = a_back < 0 ? row_at + s.row_offset : a_back;
            square = row_at + column;
            cut[square] = 1;
            if (--moves_left == 0) break;
        } else if (o.code == RECORD_TURN) {
            facing = facing == &steps[3] ? &steps[0] : facing + 1;
            if (--turns_left == 0) break;
        } else if (o.code == RECORD_RETURN) {
            if (depth == 0) break;
            --depth;
            op = calls[depth].op;
            argument = calls[depth].argument;
        } else {
            calls[depth++] = {op, argument};
            op = r.trees[o.code == RECORD_CALL_ADF0 ? TREE_ADF0 : TREE_ADF1].first;
            argument = (o.args * argument + o.vector) & VECTOR_BITS;
        }
    }
    const int squares = lawn.width * lawn.height;
    int mowed = 0;
    for (int s = 0; s < squares; ++s)
        mowed += cut[s];
    m.column = square % lawn.width;
    m.row = square / lawn.width;
    m.heading = static_cast<int>(facing - &steps[0]);
    m.moves = lawn.max_moves - moves_left;
    m.turns = lawn.max_turns - turns_left;
    m.mowed = mowed;
}

// ---------------------------------------------------------------------------------------------
// The settings
// ---------------------------------------------------------------------------------------------

// A whole number from low to high in the parameter (absent: the fallback); anything else ends
// the run naming the parameter.
static int whole_parameter(const char *name, int fallback, int low, int high) {
    const char *text = get_parameter(name);
    if (text == nullptr) return fallback;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
        fatal("\"%s\" must be a whole number from %d to %d.", name, low, high);
    return static_cast<int>(value);
}

static lawn_settings read_settings() {
    lawn_settings s = {};
    s.width = whole_parameter("app.width", 8, 1, MAX_SIDE);
    s.height = whole_parameter("app.height", 8, 1, MAX_SIDE);
    // Koza's budgets of 100 on 64 squares, kept in proportion on other lawns.
    const int budget = (100 * s.width * s.height + 63) / 64;
    s.max_moves = whole_parameter("app.max_moves", budget, 1, MAX_BUDGET);
    s.max_turns = whole_parameter("app.max_turns", budget, 1, MAX_BUDGET);
    return s;
}

static bool same_settings(const lawn_settings &a, const lawn_settings &b) {
    return a.width == b.width && a.height == b.height && a.max_moves == b.max_moves &&
           a.max_turns == b.max_turns;
}

// ---------------------------------------------------------------------------------------------
// The hooks
// ---------------------------------------------------------------------------------------------

int app_create_output_streams() { return 0; }

// Three sets, one per tree. ADF0: v8a, progn2, left, mow, v8. ADF1: those, frog, adf0 and arg0.
// MAIN: those of ADF0, frog, adf0 and adf1.
int app_build_function_sets() {
    function_entry adf0_rows[] = {v8a_row, progn2_row, left_row, mow_row, v8_row};
    function_entry adf1_rows[] = {v8a_row, progn2_row, frog_row, left_row,
                                  mow_row, v8_row,     adf0_row, arg0_row};
    function_entry main_rows[] = {v8a_row, progn2_row, frog_row, adf1_row,
                                  left_row, mow_row,   v8_row,   adf0_row};

    function_set sets[3] = {};
    sets[TREE_MAIN].rows = main_rows;
    sets[TREE_MAIN].row_count = sizeof main_rows / sizeof main_rows[0];
    sets[TREE_ADF0].rows = adf0_rows;
    sets[TREE_ADF0].row_count = sizeof adf0_rows / sizeof adf0_rows[0];
    sets[TREE_ADF1].rows = adf1_rows;
    sets[TREE_ADF1].row_count = sizeof adf1_rows / sizeof adf1_rows[0];
    const tree_definition trees[3] = {
        {.function_set_index = TREE_MAIN, .return_type = T_VECTOR, .name = "MAIN"},
        {.function_set_index = TREE_ADF0, .return_type = T_VECTOR, .name = "ADF0"},
        {.function_set_index = TREE_ADF1, .return_type = T_VECTOR, .name = "ADF1"},
    };
    return function_sets_init(sets, 3, trees, 3);
}

// The lawn a restarted run's checkpoint was written for.
static lawn_settings checkpoint_lawn = {};

// The lawn and the budgets. Evaluation keeps its only state, the mower, per thread. A restart
// continues on the lawn its checkpoint holds: settings given after -c would score the saved
// programs on another problem.
int app_initialize(int restarted) {
    lawn = read_settings();
    if (restarted && !same_settings(lawn, checkpoint_lawn))
        fatal("the checkpoint is of the lawn %dx%d, %d moves, %d turns; the parameters ask for "
              "%dx%d, %d moves, %d turns.",
              checkpoint_lawn.width, checkpoint_lawn.height, checkpoint_lawn.max_moves,
              checkpoint_lawn.max_turns, lawn.width, lawn.height, lawn.max_moves, lawn.max_turns);
    set_up_walk();
    const parallel_evaluation threads = {.thread_start = nullptr, .thread_end = nullptr};
    allow_parallel_evaluation(&threads);
    allow_fitness_reuse(1);
    // A best program, vectors and all, can seed a run from tree files.
    allow_tree_file_constants(vector_read);
    oprintf(STREAM_SYS, 20,
            "    lawn: %dx%d squares, the mower at column %d, row %d facing north; %d moves, %d "
            "turns.\n",
            lawn.width, lawn.height, lawn.width / 2, lawn.height / 2, lawn.max_moves,
            lawn.max_turns);
    return 0;
}

// Hits: the squares mowed; standardized fitness: the squares left.
static void score_mower(individual *ind) {
    const double left = lawn.width * lawn.height - mower.mowed;
    ind->hits = mower.mowed;
    ind->raw_fitness = mower.mowed;
    ind->standardized_fitness = left;
    ind->adjusted_fitness = 1.0 / (1.0 + left);
    ind->needs_eval = 0;
}

void interpret_fitness(individual *ind) {
    set_current_individual(ind);
    start_mower();
    evaluate_tree(ind->trees[TREE_MAIN].cells, TREE_MAIN);
    score_mower(ind);
}

const mower_state &evaluated_mower() { return mower; }

bool program_recorded(const individual *ind) {
    recorder r;
    return record_program(ind, r);
}

// Runs the main tree once: recorded, or through the interpreter.
void app_eval_fitness(individual *ind) {
    recorder r;
    if (!record_program(ind, r)) {
        interpret_fitness(ind);
        return;
    }
    start_mower();
    run_records(r, mower);
    score_mower(ind);
}

// The lawn as the mower leaves it: '.' cut, '#' still grass, the mower as the letter of its
// heading.
static void print_lawn(int stream) {
    char line[MAX_SIDE + 1];
    for (int r = 0; r < lawn.height; ++r) {
        for (int c = 0; c < lawn.width; ++c)
            line[c] = mower.cut[r * lawn.width + c] ? '.' : '#';
        if (r == mower.row) line[mower.column] = HEADING_LETTER[mower.heading];
        line[lawn.width] = '\0';
        oprintf(stream, 50, "     %s\n", line);
    }
}

// Replays the best of run to show its lawn; stops the run once it mows every square.
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *run_stats) {
    individual replay = *run_stats[0].top_list[0]->saved_copy;
    app_eval_fitness(&replay);
    const int squares = lawn.width * lawn.height;
    oprintf(STREAM_BST, 50, "squares mowed: %d/%d\n", mower.mowed, squares);
    oprintf(STREAM_BST, 50, "moves: %d/%d\n", mower.moves, lawn.max_moves);
    oprintf(STREAM_BST, 50, "turns: %d/%d\n", mower.turns, lawn.max_turns);
    oprintf(STREAM_BST, 50, "lawn:\n");
    print_lawn(STREAM_BST);
    return run_stats[0].hits_of_best == squares;
}

void app_end_of_breeding(int, multi_population *) {}

// The application's section: the lawn and the budgets, which a restart must keep.
void app_write_checkpoint(FILE *file) {
    std::fprintf(file, "lawn: %d %d %d %d\n", lawn.width, lawn.height, lawn.max_moves,
                 lawn.max_turns);
}

void app_read_checkpoint(FILE *file) {
    lawn_settings &s = checkpoint_lawn;
    if (std::fscanf(file, " lawn: %d %d %d %d", &s.width, &s.height, &s.max_moves,
                    &s.max_turns) != 4)
        checkpoint_corrupt(file, "the lawnmower's section has no \"lawn:\" line");
    if (s.width < 1 || s.width > MAX_SIDE || s.height < 1 || s.height > MAX_SIDE ||
        s.max_moves < 1 || s.max_moves > MAX_BUDGET || s.max_turns < 1 || s.max_turns > MAX_BUDGET)
        checkpoint_corrupt(file, "the lawnmower's section holds a lawn or a budget out of range");
}

void app_uninitialize() {
    for (tree_ops &t : ops_of_tree)
        t.rows = 0;
}
