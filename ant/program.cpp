// The ant's programs compiled: an individual's tree becomes, once per evaluation, a short array
// of operations that run_ant_compiled runs again and again with the ant's state in registers;
// an else-branch is added to it the first time the program takes it.
//
// Why it gives what the interpreter gives: once the time is used up every primitive does
// nothing, so a run may stop at the action that uses up the time; until then every "if" and
// every sensor finds time left, and their own tests of it always pass. A condition is built of
// sensors and boolean functions only, which act on nothing and cost no time, so it is a function
// of the four cells around the ant: its truth table stands for it, and a condition that is
// always true or always false leaves only the branch it takes. The values of action subtrees are
// 0 and never read.
//
// Parameters read: none. The buffer of each thread lies outside counted memory, like a worker's
// path grid: the run's figures are those of the interpreter's run.
#include <cstddef>
#include <cstdint>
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
    int detail;  // an action's operation, a sensor's quarter turns
};

// The ant's primitives as the compiler knows them, by their code and the kind and arity of the
// table's row.
static const ant_role ant_roles[] = {
    // code         kind                 arity role         detail
    {f_move,        KIND_TERMINAL,       0,    ROLE_ACTION, ANT_OP_MOVE},
    {f_left,        KIND_TERMINAL,       0,    ROLE_ACTION, ANT_OP_LEFT},
    {f_right,       KIND_TERMINAL,       0,    ROLE_ACTION, ANT_OP_RIGHT},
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
constexpr uint16_t TABLE_TRUE = 0xFFFF;
constexpr uint16_t sensor_tables[ANT_SENSORS] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};

// The roles of the rows met in one evaluation, by the row's position in its set and checked
// against its address: a stand-in, wherever it lies, is a row of another address or code.
constexpr int KNOWN_ROWS = 16;

struct known_row {
    const function_entry *row;  // null: not met yet
    const ant_role *role;
};

// Where the cells of a then-branch end, and the cell the program goes on at after its "if".
struct then_end {
    int32_t end;
    int32_t resume;
};

// The compile of one thread's current evaluation. A then-branch is written in line, followed
// by what comes after its "if"; an else-branch is written when it is first taken, at the end
// of the operations, and closes with a jump to where the then-branch went on. Every if writes
// at most two operations (its test and its else-branch's jump) from at least five cells, and
// every other cell at most one, so the buffer sized once from the tree's cells never grows
// within the evaluation.
struct ant_compiler {
    const tree_node *cells;
    int32_t cell_count;
    ant_op *ops;
    int32_t next;
    std::vector<ant_op> buffer;
    std::vector<int32_t> joins;      // by the cell after an if: the operation the program goes on at
    std::vector<then_end> pending;   // the then-branches open at once, under a bottom entry
    known_row known[KNOWN_ROWS];
};

static thread_local ant_compiler compiler;

[[gnu::noinline]] static const ant_role *learn_role(ant_compiler *c, const function_entry *row) {
    const ant_role *r = role_of(row);
    const uint32_t k = static_cast<uint32_t>(row->index);
    if (k < KNOWN_ROWS)
        c->known[k] = {row, r};
    return r;
}

static const ant_role *role_at(ant_compiler *c, int32_t cell) {
    const function_entry *row = c->cells[cell].entry;
    const uint32_t k = static_cast<uint32_t>(row->index);
    if (k < KNOWN_ROWS && c->known[k].row == row)
        return c->known[k].role;
    return learn_role(c, row);
}

static void emit(ant_compiler *c, ant_op op) { c->ops[c->next++] = op; }

// The truth table of the condition at the cell, stepping past it; false when the condition
// holds a row that is not a sensor or a boolean function.
static bool compile_condition(ant_compiler *c, int32_t *cell, uint16_t *table) {
    const ant_role *r = role_at(c, *cell);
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

// The test of an "if" whose condition has the given table, its else-branch not written yet: a
// plain look at one cell where the table is that of one sensor or of its negation.
static ant_op test_for(uint16_t table, int32_t else_cell) {
    for (int k = 0; k < ANT_SENSORS; ++k) {
        if (table == sensor_tables[k])
            return {ANT_OP_UNLESS_FOOD_LATER, static_cast<uint8_t>(k), table, else_cell};
        if (table == static_cast<uint16_t>(~sensor_tables[k]))
            return {ANT_OP_UNLESS_NO_FOOD_LATER, static_cast<uint8_t>(k), table, else_cell};
    }
    return {ANT_OP_UNLESS_TABLE_LATER, 0, table, else_cell};
}

// The end of what compile_from writes: the program's end, or a jump to where the program goes
// on at the cell after an else-branch, straight on past a jump there.
static void close_at(ant_compiler *c, int32_t stop) {
    if (stop == c->cell_count) {
        emit(c, {ANT_OP_END, 0, 0, -1});
        return;
    }
    int32_t to = c->joins[stop];
    if (c->ops[to].code == ANT_OP_JUMP)
        to = c->ops[to].target;
    if (c->ops[to].code == ANT_OP_END)
        emit(c, {ANT_OP_END, 0, 0, -1});
    else
        emit(c, {ANT_OP_JUMP, 0, 0, to});
}

// The operations of the action cells from `cell` up to `stop`, in one pass over them: a progn
// writes nothing (its children follow in order), an action its operation, an "if" its test and
// then its then-branch, after whose last cell the pass goes on past the else-branch. A
// condition that is always true or always false leaves only its branch; the other is stepped
// over unread. False when a row is not the ant's own or stands out of its type's place.
static bool compile_from(ant_compiler *c, int32_t cell, int32_t stop) {
    const tree_node *const cells = c->cells;
    then_end *const bottom = c->pending.data();
    then_end *top = bottom;
    *top = {stop, stop};
    for (;;) {
        while (cell == top->end) {
            if (top == bottom) {
                close_at(c, stop);
                return true;
            }
            // An if ending where the pass stops goes on where the enclosing if goes on.
            cell = top->resume;
            if (cell != stop)
                c->joins[cell] = c->next;
            --top;
        }
        const ant_role *r = role_at(c, cell);
        if (r == nullptr)
            return false;
        switch (r->role) {
        case ROLE_ACTION:
            emit(c, {static_cast<uint8_t>(r->detail), 0, 0, -1});
            ++cell;
            break;
        case ROLE_PROGN:
            ++cell;
            break;
        case ROLE_IF: {
            int32_t then_skip = cell + 2;  // past the condition's skip cell
            uint16_t table = 0;
            if (!compile_condition(c, &then_skip, &table))
                return false;
            const int32_t else_skip = then_skip + 1 + cells[then_skip].skip;
            if (table == 0) {
                cell = else_skip + 1;
                break;
            }
            if (table != TABLE_TRUE)
                emit(c, test_for(table, else_skip + 1));
            *++top = {else_skip, else_skip + 1 + cells[else_skip].skip};
            cell = then_skip + 1;
            break;
        }
        default:
            return false;
        }
    }
}

ant_op *compile_ant_program(const tree_node *cells, int cell_count) {
    ant_compiler *const c = &compiler;
    const size_t cells_wanted = static_cast<size_t>(cell_count) + 1;
    if (c->buffer.size() < cells_wanted) {
        c->buffer.resize(cells_wanted);
        c->joins.resize(cells_wanted);
        c->pending.resize(cells_wanted / 4 + 2);
    }
    // The tree was written a whole generation ago and lies outside the caches: all its lines
    // asked for at once, rather than one after another as the pass reaches them.
    const char *const bytes = reinterpret_cast<const char *>(cells);
    for (size_t at = 0; at < static_cast<size_t>(cell_count) * sizeof(tree_node); at += 64)
        __builtin_prefetch(bytes + at);
    c->cells = cells;
    c->cell_count = cell_count;
    c->ops = c->buffer.data();
    c->next = 0;
    for (known_row &k : c->known)
        k = {nullptr, nullptr};
    if (!compile_from(c, 0, cell_count))
        return nullptr;
    return c->ops;
}

// Writes the else-branch of a test taken that way for the first time and points the test at
// it; -1 when the branch holds a row the compiler does not know.
[[gnu::noinline]] static int32_t compile_else(ant_op *test) {
    ant_compiler *const c = &compiler;
    const int32_t first = c->next;
    const int32_t start = test->target;
    if (!compile_from(c, start, start + c->cells[start - 1].skip))
        return -1;
    test->code = static_cast<uint8_t>(test->code - ANT_OP_LATER);
    test->target = first;
    return first;
}

// Runs the operations from op until the time is used up or the program ends (null), or until
// a test takes an else-branch not written yet (that test), the ant's state written back either
// way. A loop without calls, so that the ant's state stays in registers.
[[gnu::always_inline]] static inline ant_op *run_until_later(globaldata *g, ant_op *program,
                                                            ant_op *op) {
    const int maxtime = g->maxtime;
    int time = g->time_taken;
    const int width = g->width;
    const int height = g->height;
    unsigned char *const cells = g->path[0];
    int row = g->row;
    int column = g->column;
    int facing = g->facing;
    int food = g->food_consumed;
    const auto food_at = [&](int turn) {
        const int direction = (facing + turn) & 3;
        const int r = ant_wrap(row + ant_row_step[direction], height);
        const int c = ant_wrap(column + ant_column_step[direction], width);
        return cells[static_cast<ptrdiff_t>(r) * width + c] == CELL_FOOD ? 1 : 0;
    };
    // The four cells around the ant by compass direction (bit d: food in direction d), turned
    // to the ant's facing: bit k of the sensing index is bit facing + k of the compass's.
    const auto table_holds = [&](uint16_t table) {
        const ptrdiff_t here = static_cast<ptrdiff_t>(row) * width;
        const ptrdiff_t above = static_cast<ptrdiff_t>(ant_wrap(row - 1, height)) * width;
        const ptrdiff_t below = static_cast<ptrdiff_t>(ant_wrap(row + 1, height)) * width;
        const int compass = (cells[here + ant_wrap(column + 1, width)] == CELL_FOOD ? 1 : 0) |
                            (cells[above + column] == CELL_FOOD ? 2 : 0) |
                            (cells[here + ant_wrap(column - 1, width)] == CELL_FOOD ? 4 : 0) |
                            (cells[below + column] == CELL_FOOD ? 8 : 0);
        const int index = ((compass | compass << 4) >> facing) & 15;
        return (table >> index) & 1;
    };
    for (;;) {
        switch (op->code) {
        case ANT_OP_MOVE: {
            // As f_move: the mark first, then the new cell read, for one-cell-wide trails.
            cells[static_cast<ptrdiff_t>(row) * width + column] = CELL_VISITED;
            row = ant_wrap(row + ant_row_step[facing], height);
            column = ant_wrap(column + ant_column_step[facing], width);
            unsigned char *const to = cells + static_cast<ptrdiff_t>(row) * width + column;
            food += *to == CELL_FOOD ? 1 : 0;
            *to = static_cast<unsigned char>(CELL_ANT + facing);
            ++op;
            if (++time == maxtime)
                goto done;
            continue;
        }
        case ANT_OP_LEFT:
            facing = (facing + 1) & 3;
            ++op;
            if (++time == maxtime)
                goto done;
            continue;
        case ANT_OP_RIGHT:
            facing = (facing + 3) & 3;
            ++op;
            if (++time == maxtime)
                goto done;
            continue;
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
        default:
            goto done;
        }
    }
done:
    op = nullptr;
later:
    g->time_taken = time;
    g->row = row;
    g->column = column;
    g->facing = facing;
    g->food_consumed = food;
    return op;
}

// One run of the program on the ant at g; false, with the time used up, when an else-branch
// taken for the first time holds a row the compiler does not know.
[[gnu::always_inline]] static inline bool run_once(globaldata *g, ant_op *program) {
    if (g->time_taken >= g->maxtime)
        return true;
    ant_op *op = program;
    while ((op = run_until_later(g, program, op)) != nullptr) {
        const int32_t first = compile_else(op);
        if (first < 0) {
            g->time_taken = g->maxtime;
            return false;
        }
        op = program + first;
    }
    return true;
}

bool run_ant_program(globaldata *g, ant_op *program) { return run_once(g, program); }

bool run_ant_compiled(globaldata *g, ant_op *program) {
    // A copy of the ant, whose address goes nowhere else, stays in registers from one run to
    // the next, the loop's marks included.
    globaldata ant = *g;
    bool known = true;
    run_ant(&ant, [&ant, program, &known] {
        if (!run_once(&ant, program))
            known = false;
    });
    g->time_taken = ant.time_taken;
    g->row = ant.row;
    g->column = ant.column;
    g->facing = ant.facing;
    g->food_consumed = ant.food_consumed;
    return known;
}
