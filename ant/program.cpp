// The ant's programs compiled: an individual's tree becomes, once per evaluation, a short array
// of operations that run_ant_compiled runs again and again with the ant's state in registers,
// the whole evaluation in one loop; the branch of an "if" not written in line is added to it the
// first time the program takes it. The turns before a move go in the move's operation.
//
// Why it gives what the interpreter gives: once the time is used up every primitive does
// nothing, so a run may stop at the action that uses up the time; until then every "if" and
// every sensor finds time left, and their own tests of it always pass. A condition is built of
// sensors and boolean functions only, which act on nothing and cost no time, so it is a function
// of the four cells around the ant: its truth table stands for it, and a condition that is
// always true or always false leaves only the branch it takes. What the last tests and moves tell
// of those cells decides some conditions before any look at the grid (see SEEN_ANY). The values
// of action subtrees are 0 and never read.
//
// Parameters read: none. The buffer of each thread lies outside counted memory, like a worker's
// path grid: the run's figures are those of the interpreter's run.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ant.h"

// What a row does in a compiled program; ROLE_NONE rows are left to the interpreter.
constexpr int ROLE_NONE = 0;
constexpr int ROLE_ACTION = 1;  // move, left, right
constexpr int ROLE_IF = 2;
constexpr int ROLE_PROGN = 3;
constexpr int ROLE_SENSOR = 4;
constexpr int ROLE_AND = 5;
constexpr int ROLE_OR = 6;
constexpr int ROLE_NOT = 7;

struct ant_role {
    primitive_code code;
    int32_t kind;
    int32_t arity;
    int role;
    int detail;  // an action's quarter turns left (a move makes none), a sensor's direction
};

// The ant's primitives as the compiler knows them, by their code and the kind and arity of the
// table's row.
static const ant_role ant_roles[] = {
    // code         kind                 arity role         detail
    {f_move,        KIND_TERMINAL,       0,    ROLE_ACTION, 0},
    {f_left,        KIND_TERMINAL,       0,    ROLE_ACTION, 1},
    {f_right,       KIND_TERMINAL,       0,    ROLE_ACTION, 3},
    {f_food_ahead,  KIND_TERMINAL,       0,    ROLE_SENSOR, 0},
    {f_food_left,   KIND_TERMINAL,       0,    ROLE_SENSOR, 1},
    {f_food_behind, KIND_TERMINAL,       0,    ROLE_SENSOR, 2},
    {f_food_right,  KIND_TERMINAL,       0,    ROLE_SENSOR, 3},
    {f_if,          KIND_FUNCTION_LAZY,  3,    ROLE_IF,     0},
    {f_progn2,      KIND_FUNCTION,       2,    ROLE_PROGN,  0},
    {f_progn3,      KIND_FUNCTION,       3,    ROLE_PROGN,  0},
    {f_progn4,      KIND_FUNCTION,       4,    ROLE_PROGN,  0},
    {f_and,         KIND_FUNCTION,       2,    ROLE_AND,    0},
    {f_or,          KIND_FUNCTION,       2,    ROLE_OR,     0},
    {f_not,         KIND_FUNCTION,       1,    ROLE_NOT,    0},
};

// The roles by their code, for a lookup per node: open addressing over a hash of the address,
// filled once at start-up from ant_roles.
constexpr int ROLE_SLOTS = 32;

struct role_table {
    const ant_role *slots[ROLE_SLOTS];
};

static int role_slot(primitive_code code) {
    const uint64_t address = reinterpret_cast<uintptr_t>(code);
    return static_cast<int>((address * 0x9E3779B97F4A7C15u) >> 59);
}

static role_table make_role_table() {
    role_table table = {};
    for (const ant_role &r : ant_roles) {
        int slot = role_slot(r.code);
        while (table.slots[slot] != nullptr)
            slot = (slot + 1) % ROLE_SLOTS;
        table.slots[slot] = &r;
    }
    return table;
}

static const role_table roles_by_code = make_role_table();

// The role of a row: that of its code, when the row has the kind and arity of the ant's own.
static const ant_role *role_of(const function_entry *row) {
    for (int slot = role_slot(row->code);; slot = (slot + 1) % ROLE_SLOTS) {
        const ant_role *r = roles_by_code.slots[slot];
        if (r == nullptr)
            return nullptr;
        if (r->code == row->code)
            return r->kind == row->kind && r->arity == row->arity && row->ephem_gen == nullptr
                       ? r
                       : nullptr;
    }
}

// Truth tables over the sensing index: bit k of the index is the food at facing + k.
constexpr uint16_t sensor_tables[ANT_SENSORS] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};

// What the compiler knows of the four cells around the ant at a point of the program: the set of
// sensing indices the ant may see there (bit i: index i possible). Nothing but a move changes a
// cell or the ant's place, and a turn only renames the directions, so a test whose condition is
// the same over every index possible needs no look at the grid, and its other branch is never
// taken. After a move the cell behind is the one just left, marked or the ant's own: no food.
constexpr uint16_t SEEN_ANY = 0xFFFF;
constexpr uint16_t SEEN_AFTER_MOVE = static_cast<uint16_t>(~0xF0F0);

// The pass keeps what the ant may see as a set and the turns made since: the set turned is
// looked up by its low and its high byte, only where an "if" asks for it. After t left turns
// the index's bit k is the bit k + t of before.
struct turn_table {
    uint16_t by_byte[ANT_SENSORS][2][256];
};

static constexpr turn_table make_turn_table() {
    turn_table t = {};
    for (int turns = 0; turns < ANT_SENSORS; ++turns)
        for (int half = 0; half < 2; ++half)
            for (int byte = 0; byte < 256; ++byte)
                for (int bit = 0; bit < 8; ++bit)
                    if ((byte >> bit) & 1) {
                        const int i = half * 8 + bit;
                        const int turned = (i >> turns | i << (4 - turns)) & 15;
                        t.by_byte[turns][half][byte] =
                            static_cast<uint16_t>(t.by_byte[turns][half][byte] | 1 << turned);
                    }
    return t;
}

static constexpr turn_table turned = make_turn_table();

static uint16_t seen_turned(uint16_t seen, int turns) {
    return static_cast<uint16_t>(turned.by_byte[turns][0][seen & 0xFF] |
                                 turned.by_byte[turns][1][seen >> 8]);
}

// How likely the ant is to see one of a set of sensing indices, for the choice of the branch
// written in line: food is scarce, so an index of fewer food cells outweighs all those of more
// (a weight of 16 to the power of the empty cells), looked up by the set's low and high byte.
struct likelihood_table {
    uint32_t by_byte[2][256];
};

static constexpr likelihood_table make_likelihood_table() {
    likelihood_table t = {};
    for (int half = 0; half < 2; ++half)
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                if ((byte >> bit) & 1)
                    t.by_byte[half][byte] += uint32_t{1}
                                             << 4 * (ANT_SENSORS - std::popcount(
                                                                      static_cast<unsigned>(
                                                                          half * 8 + bit)));
    return t;
}

static constexpr likelihood_table likelihood = make_likelihood_table();

static uint32_t likelihood_of(uint16_t seen) {
    return likelihood.by_byte[0][seen & 0xFF] + likelihood.by_byte[1][seen >> 8];
}

// The rows met, by their address, with what the pass does at each, kept from one evaluation to
// the next while the row still holds what its role was learnt from: a stand-in, wherever it
// lies, is a row of another address or code (the probe's stand-ins change a row's code in
// place). The slot is the address in words modulo 16; the rows of a set lie one row (9 words)
// apart, so that 16 rows in a row take 16 slots, and rows that meet in a slot take it in turns.
constexpr int KNOWN_SLOTS = 16;

// The turns waiting for the next move, as its operation's `direction` (their number, and their
// sum above ANT_TURN_SHIFT, whose carry into the two bits above it is cleared at once) and
// `table` (which turn left). Two short chains from one cell to the next, not one long one.
struct waiting_turns {
    uint32_t count_and_sum;
    uint32_t lefts;
};

constexpr uint8_t COUNT_AND_SUM_KEPT = ANT_TURNS_AT_ONCE | 3 << ANT_TURN_SHIFT;

// An action or a progn is a plain step of the pass. A turn adds to the turns waiting for the
// next move (`step`: one turn and its quarter turns; `turn` 1, and `left` 1 for a left turn); a
// move writes its operation with them (`emits`) and none wait after it (the masks `..._kept` 0).
// Any other row leaves the plain step.
struct known_row {
    const function_entry *row;  // null: empty slot
    uint8_t plain;
    uint8_t emits;
    uint8_t step;
    uint8_t turn;
    uint8_t left;
    uint8_t count_and_sum_kept;
    uint16_t lefts_kept;
    const ant_role *role;  // null: a row the compiler does not know
};

// What a known row's role was learnt from.
struct learnt_from {
    primitive_code code;
    ephem_generator ephem_gen;
    int32_t kind;
    int32_t arity;
};

static learnt_from learnt(const function_entry *row) {
    return {row->code, row->ephem_gen, row->kind, row->arity};
}

static bool still_holds(const learnt_from &l, const function_entry *row) {
    return row->code == l.code && row->ephem_gen == l.ephem_gen && row->kind == l.kind &&
           row->arity == l.arity;
}

static int known_slot(const function_entry *row) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(row) >> 3) & (KNOWN_SLOTS - 1);
}

// Where the cells of a branch written in line end, and the cell the program goes on at after
// its "if"; whether its other branch may be taken, after which the compiler knows nothing of
// the cells.
struct then_end {
    int32_t end;
    int32_t resume;
    bool else_taken;
};

// An "if" as the pass met it, for what the runs never reached: a test written (`test`, its
// operation) whose branch in line holds the cells from `from` up to `end` and whose other
// branch starts at cell `later`, or a condition decided (`test` -1) whose other branch holds
// the cells from `from` up to `end`.
struct if_met {
    int32_t test;
    int32_t from;
    int32_t end;
    int32_t later;
};

// A branch written when first taken, by its first cell: what the ant may see there, and the
// cell whose join the branch goes on at when it ends (the end of the program at cell_count).
struct later_branch {
    int32_t join;
    uint16_t seen;
};

// The compile of one thread's current evaluation. One branch of an "if" is written in line,
// followed by what comes after the "if": the one the ant is likelier to take (see likelihood;
// it is right nearly always), the then-branch when both are as likely. The other is written
// when it is first taken, at the end of the operations, and closes with a jump to where the
// branch in line went on. Every if writes at most two operations (its test and its other
// branch's jump) from at least five cells, and every other cell at most one (the turns waiting
// for a move write one between them), so the buffer sized once from the tree's cells never
// grows within the evaluation.
struct ant_compiler {
    const tree_node *cells;
    int32_t cell_count;
    ant_op *ops;
    int32_t next;
    std::vector<ant_op> buffer;
    std::vector<int32_t> joins;      // by the cell after an if: the operation the program goes on at
    std::vector<then_end> pending;   // the branches in line open at once, under a bottom entry
    std::vector<later_branch> later; // by a branch's first cell, for those written when taken
    // Every if the passes met, `if_count` of them: each is met once and spans five cells at
    // least, so that they fit in the size `pending` is given.
    std::vector<if_met> ifs;
    std::vector<uint64_t> reach_words;  // mark_ant_reach's bits, a word at a time
    int32_t if_count;
    known_row known[KNOWN_SLOTS];
    learnt_from known_from[KNOWN_SLOTS];
    // The function set the known rows lie in: one built anew (a later run in the same process)
    // may lie elsewhere, and the rows learnt from are gone with the old one.
    const function_entry *learnt_rows;
    int32_t learnt_row_count;
};

static thread_local ant_compiler compiler;

[[gnu::noinline]] static const known_row *learn_row(ant_compiler *c, const function_entry *row) {
    const ant_role *r = role_of(row);
    known_row k = {row, 0, 0, 0, 0, 0, COUNT_AND_SUM_KEPT, 0xFFFF, r};
    if (r != nullptr && r->role == ROLE_ACTION) {
        k.plain = 1;
        if (r->detail == 0) {
            k.emits = 1;
            k.count_and_sum_kept = 0;
            k.lefts_kept = 0;
        } else {
            k.step = static_cast<uint8_t>(1 | r->detail << ANT_TURN_SHIFT);
            k.turn = 1;
            k.left = r->detail == 1 ? 1 : 0;
        }
    } else if (r != nullptr && r->role == ROLE_PROGN) {
        k.plain = 1;
    }
    const int slot = known_slot(row);
    c->known[slot] = k;
    c->known_from[slot] = learnt(row);
    return &c->known[slot];
}

static const known_row *known_at(ant_compiler *c, int32_t cell) {
    const function_entry *const row = c->cells[cell].entry;
    const known_row *const k = &c->known[known_slot(row)];
    return k->row == row ? k : learn_row(c, row);
}

// The truth table of the condition at the cell, stepping past it; false when the condition
// holds a row that is not a sensor or a boolean function.
static bool compile_condition(ant_compiler *c, int32_t *cell, uint16_t *table) {
    const ant_role *r = known_at(c, *cell)->role;
    ++*cell;
    if (r == nullptr)
        return false;
    uint16_t a = 0;
    uint16_t b = 0;
    switch (r->role) {
    case ROLE_SENSOR:
        *table = sensor_tables[r->detail];
        return true;
    case ROLE_NOT:
        if (!compile_condition(c, cell, &a))
            return false;
        *table = static_cast<uint16_t>(~a);
        return true;
    case ROLE_AND:
    case ROLE_OR:
        if (!compile_condition(c, cell, &a) || !compile_condition(c, cell, &b))
            return false;
        *table = static_cast<uint16_t>(r->role == ROLE_AND ? a & b : a | b);
        return true;
    default:
        return false;
    }
}

// The test of an "if" whose branch in line is taken where the table gives true, its other
// branch, from `later_cell` on, not written yet: a plain look at one cell where, over the
// indices the ant may see, the table is that of one sensor or of its negation.
static ant_op test_for(uint16_t table, uint16_t seen, int32_t later_cell) {
    constexpr uint8_t FOOD = ANT_OP_UNLESS_FOOD_LATER + ANT_OP_UNTAKEN;
    constexpr uint8_t NO_FOOD = ANT_OP_UNLESS_NO_FOOD_LATER + ANT_OP_UNTAKEN;
    const uint16_t holds = table & seen;
    for (int k = 0; k < ANT_SENSORS; ++k) {
        if (holds == (sensor_tables[k] & seen))
            return {FOOD, static_cast<uint8_t>(k), table, later_cell};
        if (holds == (static_cast<uint16_t>(~sensor_tables[k]) & seen))
            return {NO_FOOD, static_cast<uint8_t>(k), table, later_cell};
    }
    return {ANT_OP_UNLESS_TABLE_LATER + ANT_OP_UNTAKEN, 0, table, later_cell};
}

static ant_op action_op(uint8_t code, const waiting_turns &w) {
    return {code, static_cast<uint8_t>(w.count_and_sum), static_cast<uint16_t>(w.lefts), -1};
}

// Writes the turns waiting, if any, as an operation of their own (written either way, kept
// only then: whether any wait is no branch to guess).
static int32_t write_turns(ant_op *ops, int32_t next, waiting_turns *w) {
    ops[next] = action_op(ANT_OP_TURNS, *w);
    next += w->count_and_sum != 0 ? 1 : 0;
    *w = {0, 0};
    return next;
}

// The end of what compile_from writes from its operation `first` on: the program's end, or a
// jump to where the program goes on at the cell `join` (the one after the "if" whose branch
// ends here, or one that goes on at the same operation), straight on past a jump there. The
// pass's last operation, an action, takes the end or the jump in as well, which saves a step
// through the loop; the end or jump written after it is for the joins that lead there.
static void close_at(ant_compiler *c, int32_t join, int32_t first) {
    ant_op close = {ANT_OP_END, 0, 0, -1};
    if (join != c->cell_count) {
        int32_t to = c->joins[join];
        if (c->ops[to].code == ANT_OP_JUMP)
            to = c->ops[to].target;
        if (c->ops[to].code != ANT_OP_END)
            close = {ANT_OP_JUMP, 0, 0, to};
    }
    const int32_t last = c->next - 1;
    c->ops[c->next++] = close;
    if (last >= first && c->ops[last].code <= ANT_OP_TURNS) {
        c->ops[last].code = static_cast<uint8_t>(
            c->ops[last].code + (close.code == ANT_OP_END ? ANT_OP_THEN_END : ANT_OP_THEN_JUMP));
        c->ops[last].target = close.target;
    }
}

// The operations of the action cells from `cell` up to `stop`, in one pass over them, going on
// at the join of cell `join` after them: a progn writes nothing (its children follow in order),
// an action its operation, an "if" its test and then its branch in line, after whose last cell
// the pass goes on past the "if". A condition that is always true or always false over what the
// ant may see there leaves only its branch; the other is stepped over unread. False when a row
// is not the ant's own or stands out of its type's place. An action and a progn take the same
// few steps and no branch of their own: a move's operation is written at every one, and kept at
// a move. The turns wait for the next move, and are written on their own before a test, a join
// or the pass's end.
static bool compile_from(ant_compiler *c, int32_t cell, int32_t stop, int32_t join,
                         uint16_t seen) {
    const tree_node *const cells = c->cells;
    ant_op *const ops = c->ops;
    int32_t next = c->next;
    const int32_t first = next;
    then_end *const bottom = c->pending.data();
    then_end *top = bottom;
    *top = {stop, stop, false};
    // What the ant may see, `seen`, holds at the facing where the turns waiting began, as long
    // as no move was written after operation `seen_next`; after a move it is SEEN_AFTER_MOVE
    // there (the turns waiting all come after the last move). So the plain step leaves it
    // alone, and only an "if" turns it to the ant's facing.
    waiting_turns waiting = {0, 0};
    int32_t seen_next = next;
    const auto seen_now = [&] {
        const uint16_t base = next != seen_next ? SEEN_AFTER_MOVE : seen;
        return seen_turned(base, static_cast<int>(waiting.count_and_sum >> ANT_TURN_SHIFT));
    };
    for (;;) {
        while (cell == top->end) {
            if (top == bottom) {
                c->next = write_turns(ops, next, &waiting);
                close_at(c, join, first);
                return true;
            }
            // An if ending where the pass stops goes on where the enclosing if goes on. Where
            // the branch not in line may be taken, it goes on at an operation of its own.
            cell = top->resume;
            if (top->else_taken) {
                next = write_turns(ops, next, &waiting);
                if (cell != stop)
                    c->joins[cell] = next;
                seen = SEEN_ANY;
                seen_next = next;
            }
            --top;
        }
        const known_row *const k = known_at(c, cell);
        if (k->plain) {
            ops[next] = action_op(waiting.count_and_sum != 0 ? ANT_OP_TURNED_MOVE : ANT_OP_MOVE,
                                  waiting);
            next += k->emits;
            waiting.count_and_sum = (waiting.count_and_sum + k->step) & k->count_and_sum_kept;
            waiting.lefts = (waiting.lefts << k->turn | k->left) & k->lefts_kept;
            if ((waiting.count_and_sum & ANT_TURNS_AT_ONCE) == ANT_TURNS_AT_ONCE) {
                seen = seen_now();
                next = write_turns(ops, next, &waiting);
                seen_next = next;
            }
            ++cell;
            continue;
        }
        if (k->role == nullptr || k->role->role != ROLE_IF)
            return false;
        int32_t then_skip = cell + 2;  // past the condition's skip cell
        uint16_t table = 0;
        const known_row *const sensor = known_at(c, then_skip);
        if (cells[cell + 1].skip == 1 && sensor->role != nullptr &&
            sensor->role->role == ROLE_SENSOR) {
            table = sensor_tables[sensor->role->detail];
            ++then_skip;
        } else if (!compile_condition(c, &then_skip, &table)) {
            return false;
        }
        const int32_t else_skip = then_skip + 1 + cells[then_skip].skip;
        const uint16_t now = seen_now();
        const uint16_t then_seen = now & table;
        const uint16_t else_seen = now & static_cast<uint16_t>(~table);
        const int32_t else_end = else_skip + 1 + cells[else_skip].skip;
        if (then_seen == 0) {
            c->ifs[c->if_count++] = {-1, then_skip + 1, else_skip, 0};
            cell = else_skip + 1;
            continue;
        }
        if (else_seen != 0) {
            next = write_turns(ops, next, &waiting);
            // the test of the branch in line is that of its own condition, the other's negated
            const bool else_in_line = likelihood_of(else_seen) > likelihood_of(then_seen);
            const int32_t from = else_in_line ? else_skip + 1 : then_skip + 1;
            const int32_t end = else_in_line ? else_end : else_skip;
            const int32_t other = else_in_line ? then_skip + 1 : else_skip + 1;
            c->ifs[c->if_count++] = {next, from, end, other};
            const uint16_t in_line = else_in_line ? static_cast<uint16_t>(~table) : table;
            ops[next++] = test_for(in_line, now, other);
            c->later[other] = {else_end == stop ? join : else_end,
                               else_in_line ? then_seen : else_seen};
            seen = else_in_line ? else_seen : then_seen;
            seen_next = next;
            *++top = {end, else_end, true};
            cell = from;
            continue;
        }
        c->ifs[c->if_count++] = {-1, else_skip + 1, else_end, 0};
        // turned back to the facing at which the turns waiting began
        const int sum = static_cast<int>(waiting.count_and_sum >> ANT_TURN_SHIFT);
        seen = seen_turned(then_seen, (ANT_SENSORS - sum) & 3);
        seen_next = next;
        *++top = {else_skip, else_end, false};
        cell = then_skip + 1;
    }
}

// Only rows of the live set are looked at again: the tree being compiled holds rows of it.
static void forget_rows_of_another_set(ant_compiler *c) {
    const function_entry *const rows = fset_count > 0 ? fset[0].rows : nullptr;
    const int32_t row_count = fset_count > 0 ? fset[0].row_count : 0;
    if (rows == c->learnt_rows && row_count == c->learnt_row_count)
        return;
    for (known_row &k : c->known)
        k.row = nullptr;
    c->learnt_rows = rows;
    c->learnt_row_count = row_count;
}

ant_op *compile_ant_program(const tree_node *cells, int cell_count) {
    ant_compiler *const c = &compiler;
    const size_t cells_wanted = static_cast<size_t>(cell_count) + 1;
    if (c->buffer.size() < cells_wanted) {
        c->buffer.resize(cells_wanted);
        c->joins.resize(cells_wanted);
        c->pending.resize(cells_wanted / 4 + 2);
        c->later.resize(cells_wanted);
        c->ifs.resize(cells_wanted / 4 + 2);
    }
    c->if_count = 0;
    // The tree was written a whole generation ago and lies outside the caches: all its lines
    // asked for at once, rather than one after another as the pass reaches them.
    const char *const bytes = reinterpret_cast<const char *>(cells);
    for (size_t at = 0; at < static_cast<size_t>(cell_count) * sizeof(tree_node); at += 64)
        __builtin_prefetch(bytes + at);
    c->cells = cells;
    c->cell_count = cell_count;
    c->ops = c->buffer.data();
    c->next = 0;
    forget_rows_of_another_set(c);
    for (int slot = 0; slot < KNOWN_SLOTS; ++slot)
        if (c->known[slot].row != nullptr && !still_holds(c->known_from[slot], c->known[slot].row))
            c->known[slot].row = nullptr;
    if (!compile_from(c, 0, cell_count, cell_count, SEEN_ANY))
        return nullptr;
    return c->ops;
}

static bool untaken(uint8_t code) { return code >= ANT_OP_UNLESS_FOOD + ANT_OP_UNTAKEN; }

static bool later(uint8_t code) {
    return (code >= ANT_OP_UNLESS_FOOD_LATER && code < ANT_OP_UNLESS_FOOD + ANT_OP_UNTAKEN) ||
           code >= ANT_OP_UNLESS_FOOD_LATER + ANT_OP_UNTAKEN;
}

// The bits of the cells from `from` up to `end` cleared, a word at a time.
static void clear_reach(uint64_t *words, int32_t from, int32_t end) {
    if (from >= end)
        return;
    const int32_t first = from >> 6;
    const int32_t last = (end - 1) >> 6;
    const uint64_t low = ~uint64_t{0} << (from & 63);
    const uint64_t high = ~uint64_t{0} >> (63 - ((end - 1) & 63));
    if (first == last) {
        words[first] &= ~(low & high);
        return;
    }
    words[first] &= ~low;
    for (int32_t w = first + 1; w < last; ++w)
        words[w] = 0;
    words[last] &= ~high;
}

void mark_ant_reach(uint8_t *reach) {
    ant_compiler *const c = &compiler;
    const size_t words = static_cast<size_t>(c->cell_count) / 64 + 1;
    if (c->reach_words.size() < words)
        c->reach_words.resize(words);
    uint64_t *const w = c->reach_words.data();
    for (size_t k = 0; k < words; ++k)
        w[k] = ~uint64_t{0};
    for (int32_t k = 0; k < c->if_count; ++k) {
        const if_met &f = c->ifs[static_cast<size_t>(k)];
        if (f.test < 0) {
            clear_reach(w, f.from, f.end);
            continue;
        }
        const uint8_t code = c->ops[f.test].code;
        if (untaken(code))
            clear_reach(w, f.from, f.end);
        if (later(code))
            clear_reach(w, f.later, f.later + c->cells[f.later - 1].skip);
    }
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(reach, w, (static_cast<size_t>(c->cell_count) + 7) / 8);
}

// Writes the branch not in line of a test taken that way for the first time and points the
// test at it; -1 when the branch holds a row the compiler does not know.
[[gnu::noinline]] static int32_t compile_later(ant_op *test) {
    ant_compiler *const c = &compiler;
    const int32_t first = c->next;
    const int32_t start = test->target;
    const later_branch &b = c->later[static_cast<size_t>(start)];
    if (!compile_from(c, start, start + c->cells[start - 1].skip, b.join, b.seen))
        return -1;
    test->code = static_cast<uint8_t>(test->code - ANT_OP_LATER);
    test->target = first;
    return first;
}

// How the run loop finds the cells around the ant, as offsets from row 0 of the path. On a grid
// of at most NEIGHBOUR_TABLE_CELLS cells a table holds the four cells next to each (east,
// north, west, south), so that a move or a look is one read, and the ant's place is its cell's
// offset; on a larger one the ant's row and column step and wrap as f_move has them.
constexpr int NEIGHBOUR_TABLE_CELLS = 1 << 16;

struct neighbour_table {
    int width;
    int height;
    std::vector<uint16_t> next;  // ANT_SENSORS to a cell
};

// Each thread's table, built again when its grid's size changes; outside counted memory, like
// the compile buffer.
static thread_local neighbour_table neighbours;

static const uint16_t *neighbours_of(int width, int height) {
    neighbour_table *const t = &neighbours;
    if (t->width != width || t->height != height) {
        t->next.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * ANT_SENSORS);
        size_t at = 0;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                for (int d = 0; d < ANT_SENSORS; ++d)
                    t->next[at++] =
                        static_cast<uint16_t>(ant_wrap(r + ant_row_step[d], height) * width +
                                              ant_wrap(c + ant_column_step[d], width));
        t->width = width;
        t->height = height;
    }
    return t->next.data();
}

struct steps_by_table {
    const uint16_t *next;
    int width;
    int place;
    int here() const { return place; }
    int look(int direction) const { return next[place * ANT_SENSORS + direction]; }
    void step(int direction) { place = look(direction); }
    int row() const { return place / width; }
    int column() const { return place % width; }
};

struct steps_by_wrap {
    int width;
    int height;
    int at_row;
    int at_column;
    int here() const { return at_row * width + at_column; }
    int look(int direction) const {
        return ant_wrap(at_row + ant_row_step[direction], height) * width +
               ant_wrap(at_column + ant_column_step[direction], width);
    }
    void step(int direction) {
        at_row = ant_wrap(at_row + ant_row_step[direction], height);
        at_column = ant_wrap(at_column + ant_column_step[direction], width);
    }
    int row() const { return at_row; }
    int column() const { return at_column; }
};

// Runs the program from its first operation with the ant's state in registers: once, or (`Whole`)
// for a whole evaluation, asking run_ant's questions before each run, as run_ant runs it. A test
// that takes a branch not written yet has it written and goes on there; false, with the
// time used up, when the branch holds a row the compiler does not know.
template <bool Whole, typename Steps>
[[gnu::always_inline]] static inline bool run_compiled(globaldata *g, ant_op *program, Steps at) {
    int time = g->time_taken;
    int facing = g->facing;
    int food = g->food_consumed;
    const int maxtime = g->maxtime;
    unsigned char *const cells = g->path[0];
    ant_loop_watch watch = ant_watch(g);
    bool known = true;
    ant_op *op = program;
    const auto runs_again = [&] {
        ant_at_run a = {time, at.here(), facing, food, maxtime, g->food_total};
        const bool again = ant_runs_again(&watch, &a, cells);
        time = a.time_taken;
        return again;
    };
    const auto food_at = [&](int turn) {
        return cells[at.look((facing + turn) & 3)] == CELL_FOOD ? 1 : 0;
    };
    // The four cells around the ant by compass direction (bit d: food in direction d), turned
    // to the ant's facing: bit k of the sensing index is bit facing + k of the compass's.
    const auto table_holds = [&](uint16_t table) {
        const int compass = (cells[at.look(FACING_EAST)] == CELL_FOOD ? 1 : 0) |
                            (cells[at.look(FACING_NORTH)] == CELL_FOOD ? 2 : 0) |
                            (cells[at.look(FACING_WEST)] == CELL_FOOD ? 4 : 0) |
                            (cells[at.look(FACING_SOUTH)] == CELL_FOOD ? 8 : 0);
        const int index = ((compass | compass << 4) >> facing) & 15;
        return (table >> index) & 1;
    };
    // As f_move: the mark first, then the new cell read, for one-cell-wide trails.
    const auto move = [&] {
        cells[at.here()] = CELL_VISITED;
        at.step(facing);
        unsigned char *const to = cells + at.here();
        food += *to == CELL_FOOD ? 1 : 0;
        *to = static_cast<unsigned char>(CELL_ANT + facing);
    };
    // The turns before an operation's move, taken at once unless the time runs out among them.
    const auto turned_in_time = [&] {
        const int turns = op->direction & ANT_TURNS_AT_ONCE;
        if (time + turns >= maxtime)
            return false;
        time += turns;
        facing = (facing + (op->direction >> ANT_TURN_SHIFT)) & 3;
        return true;
    };
    if (Whole ? !runs_again() : time >= maxtime)
        goto done;
    for (;;) {
    go_on:
        switch (op->code) {
        // A move, a move and the turns before it, or turns alone; the time runs out among the
        // turns only where the turns reach it, which the loop after the switch takes one by one.
        case ANT_OP_MOVE:
            move();
            ++op;
            if (++time == maxtime)
                goto done;
            continue;
        case ANT_OP_MOVE + ANT_OP_THEN_JUMP:
            move();
            op = program + op->target;
            if (++time == maxtime)
                goto done;
            continue;
        case ANT_OP_MOVE + ANT_OP_THEN_END:
            move();
            ++time;
            goto end_of_run;
        case ANT_OP_TURNED_MOVE:
            if (!turned_in_time())
                goto turns_use_up_the_time;
            move();
            ++op;
            if (++time == maxtime)
                goto done;
            continue;
        case ANT_OP_TURNS:
            if (!turned_in_time())
                goto turns_use_up_the_time;
            ++op;
            continue;
        case ANT_OP_TURNED_MOVE + ANT_OP_THEN_JUMP:
            if (!turned_in_time())
                goto turns_use_up_the_time;
            move();
            op = program + op->target;
            if (++time == maxtime)
                goto done;
            continue;
        case ANT_OP_TURNS + ANT_OP_THEN_JUMP:
            if (!turned_in_time())
                goto turns_use_up_the_time;
            op = program + op->target;
            continue;
        case ANT_OP_TURNED_MOVE + ANT_OP_THEN_END:
            if (!turned_in_time())
                goto turns_use_up_the_time;
            move();
            ++time;
            goto end_of_run;
        case ANT_OP_TURNS + ANT_OP_THEN_END:
            if (!turned_in_time())
                goto turns_use_up_the_time;
            goto end_of_run;
        case ANT_OP_UNLESS_FOOD:
            op = food_at(op->direction) ? op + 1 : program + op->target;
            continue;
        case ANT_OP_UNLESS_NO_FOOD:
            op = food_at(op->direction) ? program + op->target : op + 1;
            continue;
        case ANT_OP_UNLESS_TABLE:
            op = table_holds(op->table) ? op + 1 : program + op->target;
            continue;
        case ANT_OP_JUMP:
            op = program + op->target;
            continue;
        case ANT_OP_UNLESS_FOOD_LATER:
            if (food_at(op->direction)) {
                ++op;
                continue;
            }
            goto later;
        case ANT_OP_UNLESS_NO_FOOD_LATER:
            if (!food_at(op->direction)) {
                ++op;
                continue;
            }
            goto later;
        case ANT_OP_UNLESS_TABLE_LATER:
            if (table_holds(op->table)) {
                ++op;
                continue;
            }
            goto later;
        // The first pass into a then-branch takes the test's mark off.
        case ANT_OP_UNLESS_FOOD + ANT_OP_UNTAKEN:
            if (!food_at(op->direction)) {
                op = program + op->target;
                continue;
            }
            goto first_then;
        case ANT_OP_UNLESS_NO_FOOD + ANT_OP_UNTAKEN:
            if (food_at(op->direction)) {
                op = program + op->target;
                continue;
            }
            goto first_then;
        case ANT_OP_UNLESS_TABLE + ANT_OP_UNTAKEN:
            if (!table_holds(op->table)) {
                op = program + op->target;
                continue;
            }
            goto first_then;
        case ANT_OP_UNLESS_FOOD_LATER + ANT_OP_UNTAKEN:
            if (!food_at(op->direction))
                goto later;
            goto first_then;
        case ANT_OP_UNLESS_NO_FOOD_LATER + ANT_OP_UNTAKEN:
            if (food_at(op->direction))
                goto later;
            goto first_then;
        case ANT_OP_UNLESS_TABLE_LATER + ANT_OP_UNTAKEN:
            if (!table_holds(op->table))
                goto later;
            goto first_then;
        case ANT_OP_END:
            goto end_of_run;
        default:
            // the compiler writes no other code: no bounds check before the jump table
            __builtin_unreachable();
        }
    first_then:
        op->code = static_cast<uint8_t>(op->code - ANT_OP_UNTAKEN);
        ++op;
    }
turns_use_up_the_time:
    for (int j = (op->direction & ANT_TURNS_AT_ONCE) - 1; time < maxtime; --j) {
        facing = (facing + ((op->table >> j) & 1 ? 1 : 3)) & 3;
        ++time;
    }
    goto done;
later: {
    const int32_t first = compile_later(op);
    if (first < 0) {
        time = maxtime;
        known = false;
        goto done;
    }
    op = program + first;
    goto go_on;
}
end_of_run:
    if (Whole && runs_again()) {
        op = program;
        goto go_on;
    }
done:
    g->time_taken = time;
    g->row = at.row();
    g->column = at.column();
    g->facing = facing;
    g->food_consumed = food;
    return known;
}

template <bool Whole>
static bool run_on_grid(globaldata *g, ant_op *program) {
    if (static_cast<int64_t>(g->width) * g->height <= NEIGHBOUR_TABLE_CELLS)
        return run_compiled<Whole>(g, program,
                                   steps_by_table{neighbours_of(g->width, g->height), g->width,
                                                  g->row * g->width + g->column});
    return run_compiled<Whole>(g, program, steps_by_wrap{g->width, g->height, g->row, g->column});
}

bool run_ant_program(globaldata *g, ant_op *program) { return run_on_grid<false>(g, program); }

bool run_ant_compiled(globaldata *g, ant_op *program) { return run_on_grid<true>(g, program); }
