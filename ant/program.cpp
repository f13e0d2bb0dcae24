// The ant's programs compiled: an individual's tree becomes, once per evaluation, a short array
// of operations that run_ant_program runs again and again with the ant's state in registers.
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
#include <vector>

#include "ant.h"

// Each evaluating thread compiles into a buffer of its own, reused from one tree to the next.
static thread_local std::vector<ant_op> compiled;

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

// A compile's state: where it reads, where it writes (at most one operation per cell of the
// tree and the end, so the buffer is made that large first and written without checks), and
// the roles of the rows it has met, by the row's address, since a tree names few rows many
// times.
constexpr int MEMO_SLOTS = 64;

struct role_memo {
    const function_entry *row;  // null: empty
    const ant_role *role;
};

struct ant_compiler {
    const tree_node *cell;
    ant_op *first;
    ant_op *next;
    role_memo memo[MEMO_SLOTS];
};

static const ant_role *role_at(ant_compiler *c) {
    const function_entry *row = c->cell->entry;
    ++c->cell;
    role_memo &m = c->memo[(reinterpret_cast<uintptr_t>(row) >> 3) % MEMO_SLOTS];
    if (m.row != row)
        m = {row, role_of(row)};
    return m.role;
}

static int32_t next_index(const ant_compiler *c) { return static_cast<int32_t>(c->next - c->first); }

static void emit(ant_compiler *c, ant_op op) { *c->next++ = op; }

// The truth table of the condition at the cursor, stepping past it; false when the condition
// holds a row that is not a sensor or a boolean function.
static bool compile_condition(ant_compiler *c, uint16_t *table) {
    const ant_role *r = role_at(c);
    if (r == nullptr)
        return false;
    uint16_t a = 0;
    uint16_t b = 0;
    switch (r->role) {
    case ROLE_SENSOR:
        *table = sensor_tables[r->detail];
        return true;
    case ROLE_NOT:
        if (!compile_condition(c, &a))
            return false;
        *table = static_cast<uint16_t>(~a);
        return true;
    case ROLE_AND:
    case ROLE_OR:
        if (!compile_condition(c, &a) || !compile_condition(c, &b))
            return false;
        *table = static_cast<uint16_t>(r->role == ROLE_AND ? a & b : a | b);
        return true;
    default:
        return false;
    }
}

// The test of an "if" whose condition has the given table: a plain look at one cell where the
// table is that of one sensor or of its negation.
static ant_op test_for(uint16_t table) {
    for (int k = 0; k < ANT_SENSORS; ++k) {
        if (table == sensor_tables[k])
            return {ANT_OP_UNLESS_FOOD, static_cast<uint8_t>(k), table, -1};
        if (table == static_cast<uint16_t>(~sensor_tables[k]))
            return {ANT_OP_UNLESS_NO_FOOD, static_cast<uint8_t>(k), table, -1};
    }
    return {ANT_OP_UNLESS_TABLE, 0, table, -1};
}

static bool compile_action(ant_compiler *c);

// An "if" at the cursor (already past its function cell). A branch never taken is stepped over
// by its skip cell, unread.
static bool compile_if(ant_compiler *c) {
    uint16_t table = 0;
    ++c->cell;  // the condition's skip cell
    if (!compile_condition(c, &table))
        return false;
    if (table == TABLE_TRUE || table == 0) {
        const tree_node *then_skip = c->cell;
        const tree_node *else_skip = then_skip + 1 + then_skip->skip;
        const tree_node *after = else_skip + 1 + else_skip->skip;
        c->cell = (table == TABLE_TRUE ? then_skip : else_skip) + 1;
        if (!compile_action(c))
            return false;
        c->cell = after;
        return true;
    }
    const int32_t test = next_index(c);
    emit(c, test_for(table));
    ++c->cell;
    if (!compile_action(c))
        return false;
    const int32_t jump = next_index(c);
    emit(c, {ANT_OP_JUMP, 0, 0, -1});
    c->first[test].target = next_index(c);
    ++c->cell;
    if (!compile_action(c))
        return false;
    c->first[jump].target = next_index(c);
    return true;
}

// The operations of the action subtree at the cursor, stepping past it. A progn's actions are
// written here rather than each in a call of its own: they are most of a tree's nodes.
static bool compile_action(ant_compiler *c) {
    const function_entry *row = c->cell->entry;
    const ant_role *r = role_at(c);
    if (r == nullptr)
        return false;
    switch (r->role) {
    case ROLE_ACTION:
        emit(c, {static_cast<uint8_t>(r->detail), 0, 0, -1});
        return true;
    case ROLE_PROGN:
        for (int j = 0; j < row->arity; ++j) {
            const role_memo &m =
                c->memo[(reinterpret_cast<uintptr_t>(c->cell->entry) >> 3) % MEMO_SLOTS];
            if (m.row == c->cell->entry && m.role != nullptr && m.role->role == ROLE_ACTION) {
                emit(c, {static_cast<uint8_t>(m.role->detail), 0, 0, -1});
                ++c->cell;
            } else if (!compile_action(c)) {
                return false;
            }
        }
        return true;
    case ROLE_IF:
        return compile_if(c);
    default:
        return false;
    }
}

// A jump to a jump goes straight on to where the second leads, and a jump to the end is the
// end. Every target lies ahead, so one pass from the back finds each target already settled.
static void settle_jumps(ant_op *first, ant_op *end) {
    for (ant_op *op = end; op-- > first;) {
        if (op->code < ANT_OP_UNLESS_FOOD || op->code > ANT_OP_JUMP)
            continue;
        const ant_op &to = first[op->target];
        if (to.code == ANT_OP_JUMP)
            op->target = to.target;
        if (op->code == ANT_OP_JUMP && first[op->target].code == ANT_OP_END)
            *op = {ANT_OP_END, 0, 0, -1};
    }
}

const ant_op *compile_ant_program(const tree_node *cells, int cell_count) {
    std::vector<ant_op> &buffer = compiled;
    if (buffer.size() < static_cast<size_t>(cell_count) + 1)
        buffer.resize(static_cast<size_t>(cell_count) + 1);
    ant_compiler c;
    c.cell = cells;
    c.first = buffer.data();
    c.next = buffer.data();
    for (role_memo &m : c.memo)
        m = {nullptr, nullptr};
    if (!compile_action(&c))
        return nullptr;
    emit(&c, {ANT_OP_END, 0, 0, -1});
    settle_jumps(c.first, c.next);
    return c.first;
}

void run_ant_program(globaldata *g, const ant_op *program) {
    const int maxtime = g->maxtime;
    int time = g->time_taken;
    if (time >= maxtime)
        return;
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
    const ant_op *op = program;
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
            break;
        }
        case ANT_OP_LEFT:
            facing = (facing + 1) & 3;
            ++op;
            if (++time == maxtime)
                goto done;
            break;
        case ANT_OP_RIGHT:
            facing = (facing + 3) & 3;
            ++op;
            if (++time == maxtime)
                goto done;
            break;
        case ANT_OP_UNLESS_FOOD:
            op = food_at(op->direction) ? op + 1 : program + op->target;
            break;
        case ANT_OP_UNLESS_NO_FOOD:
            op = food_at(op->direction) ? program + op->target : op + 1;
            break;
        case ANT_OP_UNLESS_TABLE: {
            const int index = food_at(0) | food_at(1) << 1 | food_at(2) << 2 | food_at(3) << 3;
            op = (op->table >> index) & 1 ? op + 1 : program + op->target;
            break;
        }
        case ANT_OP_JUMP:
            op = program + op->target;
            break;
        default:
            goto done;
        }
    }
done:
    g->time_taken = time;
    g->row = row;
    g->column = column;
    g->facing = facing;
    g->food_consumed = food;
}
