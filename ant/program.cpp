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

static const ant_role *role_of(const function_entry *row) {
    for (const ant_role &r : ant_roles)
        if (r.code == row->code)
            return r.kind == row->kind && r.arity == row->arity && row->ephem_gen == nullptr
                       ? &r
                       : nullptr;
    return nullptr;
}

// Truth tables over the sensing index: bit k of the index is the food at facing + k.
constexpr uint16_t TABLE_TRUE = 0xFFFF;
constexpr uint16_t sensor_tables[ANT_SENSORS] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};

// The truth table of the condition at *cell, stepping *cell past it; false when the condition
// holds a row that is not a sensor or a boolean function.
static bool compile_condition(const tree_node **cell, uint16_t *table) {
    const ant_role *r = role_of((*cell)->entry);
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
        if (!compile_condition(cell, &a))
            return false;
        *table = static_cast<uint16_t>(~a);
        return true;
    case ROLE_AND:
    case ROLE_OR:
        if (!compile_condition(cell, &a) || !compile_condition(cell, &b))
            return false;
        *table = static_cast<uint16_t>(r->role == ROLE_AND ? a & b : a | b);
        return true;
    default:
        return false;
    }
}

static int32_t next_index(const std::vector<ant_op> &ops) {
    return static_cast<int32_t>(ops.size());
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

static bool compile_action(const tree_node **cell, std::vector<ant_op> *ops);

// An "if" at *cell (already stepped past its function cell). A branch never taken is stepped
// over by its skip cell, unread.
static bool compile_if(const tree_node **cell, std::vector<ant_op> *ops) {
    uint16_t table = 0;
    ++*cell;  // the condition's skip cell
    if (!compile_condition(cell, &table))
        return false;
    if (table == TABLE_TRUE || table == 0) {
        const tree_node *then_skip = *cell;
        const tree_node *else_skip = then_skip + 1 + then_skip->skip;
        const tree_node *after = else_skip + 1 + else_skip->skip;
        *cell = (table == TABLE_TRUE ? then_skip : else_skip) + 1;
        if (!compile_action(cell, ops))
            return false;
        *cell = after;
        return true;
    }
    const int32_t test = next_index(*ops);
    ops->push_back(test_for(table));
    ++*cell;
    if (!compile_action(cell, ops))
        return false;
    const int32_t jump = next_index(*ops);
    ops->push_back({ANT_OP_JUMP, 0, 0, -1});
    (*ops)[static_cast<size_t>(test)].target = next_index(*ops);
    ++*cell;
    if (!compile_action(cell, ops))
        return false;
    (*ops)[static_cast<size_t>(jump)].target = next_index(*ops);
    return true;
}

// The operations of the action subtree at *cell, stepping *cell past it.
static bool compile_action(const tree_node **cell, std::vector<ant_op> *ops) {
    const function_entry *row = (*cell)->entry;
    const ant_role *r = role_of(row);
    ++*cell;
    if (r == nullptr)
        return false;
    switch (r->role) {
    case ROLE_ACTION:
        ops->push_back({static_cast<uint8_t>(r->detail), 0, 0, -1});
        return true;
    case ROLE_PROGN:
        for (int j = 0; j < row->arity; ++j)
            if (!compile_action(cell, ops))
                return false;
        return true;
    case ROLE_IF:
        return compile_if(cell, ops);
    default:
        return false;
    }
}

// A jump to a jump goes straight on to where the second leads, and a jump to the end is the
// end. Every target lies ahead, so one pass from the back finds each target already settled.
static void settle_jumps(std::vector<ant_op> *ops) {
    for (size_t i = ops->size(); i-- > 0;) {
        ant_op &op = (*ops)[i];
        if (op.code < ANT_OP_UNLESS_FOOD || op.code > ANT_OP_JUMP)
            continue;
        const ant_op &to = (*ops)[static_cast<size_t>(op.target)];
        if (to.code == ANT_OP_JUMP)
            op.target = to.target;
        if (op.code == ANT_OP_JUMP && (*ops)[static_cast<size_t>(op.target)].code == ANT_OP_END)
            op = {ANT_OP_END, 0, 0, -1};
    }
}

const ant_op *compile_ant_program(const tree_node *cells) {
    std::vector<ant_op> &ops = compiled;
    ops.clear();
    const tree_node *cell = cells;
    if (!compile_action(&cell, &ops))
        return nullptr;
    ops.push_back({ANT_OP_END, 0, 0, -1});
    settle_jumps(&ops);
    return ops.data();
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
