// The function-set build: switched-off rows, row checks, the per-type lists, the tree map and
// the lookup by printed name.
#include "trees_support.h"

#include <string>

namespace trees_test {
namespace {

// Checks how a table of function rows becomes the global function sets and tree map. A test copies
// a row table, changes a row or adds parameters, and hands it to a build helper; it then reads
// fset, tree_map or the text the build printed. Parameters have to be added before the build, and
// take_sys_text is called beforehand where earlier text would spoil a comparison. Faults end the
// process, so those builds run in a death test's child, with the console sent to stderr where the
// message can be matched. The last test turns printed names back into rows.
class FsetTest : public TreesTest {};

// Copies the names into strings so that a whole list, order included, can be checked in one
// comparison by content instead of by address. The count is not checked against the table, so it
// must not exceed the rows present; 0 gives an empty list.
std::vector<std::string> names(const function_entry *rows, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(rows[i].name);
    return out;
}

using strings = std::vector<std::string>;

TEST_F(FsetTest, AntRowsSplitByKindAndType) {
    // A parameter that is present and positive keeps its row, so all 14 rows survive and progn4
    // shows up in the lists below.
    add_parameter("app.use_progn4", "1", PARAM_COPY_BOTH);
    take_sys_text();
    build_ant_like_sets();
    const function_set *set = &fset[0];
    EXPECT_EQ(fset_count, 1);
    EXPECT_EQ(set->row_count, 14);
    EXPECT_EQ(set->function_total, 7);
    EXPECT_EQ(set->terminal_total, 7);
    // Functions come first and terminals after them, each group in the order of the table, so
    // rows[7], the first after the 7 functions, is the terminal "move".
    EXPECT_EQ(names(set->rows, 14),
              (strings{"if", "and", "or", "not", "progn2", "progn3", "progn4", "move", "right",
                       "left", "food-ahead", "food-left", "food-right", "food-behind"}));
    // The two types split the totals: 4 + 3 = 7 functions and 3 + 4 = 7 terminals over types 0 and
    // 1.
    EXPECT_EQ(set->type_function_count[0], 4);
    EXPECT_EQ(set->type_terminal_count[0], 3);
    // A per-type list is its own array of rows with the same order, functions before terminals.
    // Its first terminal therefore sits at the type's function count: entry 4 here is "move".
    EXPECT_EQ(names(set->type_rows[0], 7),
              (strings{"if", "progn2", "progn3", "progn4", "move", "right", "left"}));
    EXPECT_EQ(set->type_function_count[1], 3);
    EXPECT_EQ(set->type_terminal_count[1], 4);
    EXPECT_EQ(names(set->type_rows[1], 7),
              (strings{"and", "or", "not", "food-ahead", "food-left", "food-right",
                       "food-behind"}));
    // The index is the row's position in the whole set, not in its type's list: progn2 is row 4
    // here but entry 1 of the list for type 0.
    EXPECT_EQ(set->rows[4].index, 4);
    EXPECT_NE(set->rows[0].name, ant_like_rows[0].name);  // the set owns its names
    // Both sides are pointers, so this compares addresses: the copy in the per-type list shares
    // the string of the set's row and is no second owner of it.
    EXPECT_EQ(set->type_rows[0][0].name, set->rows[0].name);
    ASSERT_EQ(tree_count, 1);
    EXPECT_EQ(tree_map[0].function_set_index, 0);
    EXPECT_EQ(tree_map[0].node_limit, -1);
    EXPECT_EQ(tree_map[0].depth_limit, -1);
    EXPECT_STREQ(tree_map[0].name, "TREE");
    EXPECT_EQ(tree_map[0].return_type, 0);
    // The whole text is compared, so the order of the steps counts too: rows are dropped first,
    // then the set is built, then trees are tied to sets. With nothing dropped, no name stands
    // before "removed."
    EXPECT_EQ(take_sys_text(),
              "updating function set(s):\n"
              "    set 0: removed.\n"
              "building function set(s):\n"
              "    set 0: if and or not progn2 progn3 progn4 move right left food-ahead "
              "food-left food-right food-behind\n"
              "    tree 0 uses function set 0.\n"
              "    function set complete.\n");
}

TEST_F(FsetTest, SwitchedOffRowIsDroppedAndNamed) {
    add_parameter("app.use_not", "0", PARAM_COPY_BOTH);
    // A value above 1 keeps the row just as 1 does; the parameter is a switch and not a count.
    add_parameter("app.use_move", "2", PARAM_COPY_BOTH);
    add_parameter("app.use_left", "", PARAM_COPY_BOTH);  // present, and 0 by the leading digits
    take_sys_text();
    build_ant_like_sets();
    // 14 rows less "not" and "left" leave 12. The remaining rows close up and keep their order.
    EXPECT_EQ(fset[0].row_count, 12);
    EXPECT_EQ(names(fset[0].rows, 12),
              (strings{"if", "and", "or", "progn2", "progn3", "progn4", "move", "right",
                       "food-ahead", "food-left", "food-right", "food-behind"}));
    const std::string text = take_sys_text();
    EXPECT_NE(text.find("    set 0: not left removed.\n"), std::string::npos) << text;
}

// Calls fset_update directly on a caller's table. The rows are moved within the caller's own array
// and only row_count shrinks: the vector still has 14 elements afterwards, of which the first 13
// are valid.
TEST_F(FsetTest, UpdateTrimsTheApplicationTableInPlace) {
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    function_set app = {};
    app.rows = rows.data();
    app.row_count = ANT_LIKE_ROWS;
    // A negative value drops the row as 0 does. With "if" gone from the front, each later row
    // moves down one place, so "and" is row 0 and "food-behind" moves from 13 to 12.
    add_parameter("app.use_if", "-3", PARAM_COPY_BOTH);
    fset_update(&app);
    EXPECT_EQ(app.row_count, 13);
    EXPECT_STREQ(app.rows[0].name, "and");
    EXPECT_STREQ(app.rows[12].name, "food-behind");
}

TEST_F(FsetTest, LongNamesFormTheirParameterWhole) {
    // The strings must outlive the build, because the rows hold only pointers to them.
    const std::string long_name(300, 'x');
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    rows[7].name = long_name.c_str();
    // The parameter's name is 8 + 300 = 308 characters long. Were the build to cut the name it
    // looks up, it would not find this one and the row would stay.
    add_parameter(("app.use_" + long_name).c_str(), "0", PARAM_COPY_BOTH);
    build_sets(rows);
    EXPECT_EQ(fset[0].row_count, 13);
    // With the renamed "move" dropped, entry 4 of type 0, the first after its four functions, is
    // the next terminal, "right".
    EXPECT_STREQ(fset[0].type_rows[0][4].name, "right");
}

// Function names have characters that would break up a printed tree replaced by '_', while a
// terminal's name is left as given.
TEST_F(FsetTest, FunctionNamesLoseDelimitersTerminalNamesKeepThem) {
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    rows[4].name = "prog n2";
    // Three characters change here, '(' , ')' and ':', which makes "p_3__". The '3' between them
    // stays.
    rows[5].name = "p(3):";
    rows[7].name = "mo ve";
    take_sys_text();
    build_sets(rows);
    EXPECT_STREQ(fset[0].rows[4].name, "prog_n2");
    EXPECT_STREQ(fset[0].rows[5].name, "p_3__");
    EXPECT_STREQ(fset[0].rows[7].name, "mo ve");
    const std::string text = take_sys_text();
    const std::string warning = "WARNING: illegal character(s) in function name changed to '_'.\n";
    int warnings = 0;
    // Counts each occurrence of the warning; going on from at + 1 is enough because the text
    // cannot overlap itself.
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1))
        ++warnings;
    // One warning is printed per replaced character: 1 for "prog n2" and 3 for "p(3):". The space
    // in the terminal "mo ve" adds none.
    EXPECT_EQ(warnings, 4);
    // The warnings for a name come out before the name itself, in the middle of the list of names.
    // The last one ends its line, so the list goes on at the start of a new line with " p_3__".
    EXPECT_NE(text.find("\n p_3__ progn4 mo ve right left"), std::string::npos) << text;
}

// A bad row and the message it must draw, before the summary.
struct bad_row {
    // Shown by SCOPED_TRACE, so that a failure inside the loop tells which row it was.
    const char *label;
    function_entry row;
    // A regular expression, so the parentheses and full stops of the printed text have to be
    // escaped.
    const char *message;
};

value_type code(int, argument_slot *) { return 0; }
void gen(value_type *v) { *v = 1; }
const char *str(value_type) { return "1"; }

// Each row is meant to break one rule and to satisfy the others, so the message can be tied to
// that rule. The lazy function row shows that both function kinds go through the same check for
// code. Types 2 and 3 are out of range because the sets know only types 0 and 1. A new row needs
// its unused fields filled in with harmless values, such as evaltree -1 for ordinary rows, or
// another message may be drawn as well.
const bad_row bad_rows[] = {
    {"function with ERC fields", {.code = code, .ephem_gen = gen, .ephem_str = nullptr, .arity = 2, .name = "f", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0}}, "ERROR: function has non-NULL ephem_gen and/or ephem_str field\\(s\\)\\."},
    {"function without code", {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 2, .name = "f", .kind = KIND_FUNCTION_LAZY, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0}}, "ERROR: ordinary function has NULL code field\\."},
    {"function of arity 0", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "f", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: ordinary function has arity of 0\\."},
    {"function of arity 5", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 5, .name = "f", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0, 0, 0, 0}}, "ERROR: ordinary function has arity of 5\\."},
    {"function of a third type", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 1, .name = "f", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {2}}, "ERROR: function has invalid argument type 2\\."},
    {"eval with code", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = -1, .name = "e", .kind = KIND_EVAL, .evaltree = 0, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: eval function function has non-NULL code field\\."},
    {"terminal with arity", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 1, .name = "t", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: terminal has nonzero arity\\."},
    {"terminal without code", {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "t", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: normal terminal has NULL code field\\."},
    {"terminal with ERC fields", {.code = code, .ephem_gen = nullptr, .ephem_str = str, .arity = 0, .name = "t", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: normal terminal has non-NULL ephem_gen and/or ephem_str field\\(s\\)\\."},
    {"ERC with code", {.code = code, .ephem_gen = gen, .ephem_str = str, .arity = 0, .name = "c", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: ERC terminal has non-NULL code field\\."},
    {"ERC without printer", {.code = nullptr, .ephem_gen = gen, .ephem_str = nullptr, .arity = 0, .name = "c", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: ERC terminal has NULL ephem_hen and/or ephem_str field\\(s\\)\\."},
    {"argument with code", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "a", .kind = KIND_ARGUMENT, .evaltree = 0, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: argument terminal has non-NULL code field\\."},
    {"argument with ERC fields", {.code = nullptr, .ephem_gen = gen, .ephem_str = nullptr, .arity = 0, .name = "a", .kind = KIND_ARGUMENT, .evaltree = 0, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: argument terminal has non-NULL ephem_hen and/or ephem_str field\\(s\\)\\."},
    {"argument with negative index", {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "a", .kind = KIND_ARGUMENT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: argument terminal should have nonnegative evaltree field\\."},
    {"unknown kind", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "u", .kind = 9, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}}, "ERROR: unknown function type 9\\."},
    {"third return type", {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "t", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 3, .argument_types = {}}, "ERROR: function has invalid return type 3\\."},
};

TEST_F(FsetTest, BadRowsAreReportedThenOneFatalSummary) {
    for (const bad_row &bad : bad_rows) {
        SCOPED_TRACE(bad.label);
        // A fresh copy for each case, so that the bad rows do not pile up and each build meets one
        // of them after 14 good ones.
        std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
        rows.push_back(bad.row);
        // The pattern asks for the row's own message and, after any text, the summary: a bad row
        // is reported and counted, and the build stops only at the end. "(.|\n)*" spans the lines
        // between the two. Should the build accept the row, exit(0) gives the wrong exit code and
        // the case fails.
        EXPECT_EXIT(
            {
                console_to_stderr();
                build_sets(rows);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            std::string(bad.message) +
                "(.|\n)*FATAL ERROR: error\\(s\\) occurred while processing function set\\(s\\)\\.");
    }
}

TEST_F(FsetTest, WarningsLeaveTheRowInTheSet) {
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    // Ordinary functions and terminals have no use for evaltree, so a value in it draws a warning
    // and nothing else; the set still ends up with all 14 rows.
    rows[4].evaltree = 3;
    rows[7].evaltree = 5;
    take_sys_text();
    build_sets(rows);
    const std::string text = take_sys_text();
    EXPECT_NE(text.find("WARNING: ordinary function has evaltree field of 3; this will be "
                        "ignored.\n"),
              std::string::npos);
    EXPECT_NE(text.find("WARNING: normal terminal has evaltree field of 5; this will be "
                        "ignored.\n"),
              std::string::npos);
    EXPECT_EQ(fset[0].row_count, 14);
}

void build_with_return_type_2() {
    // The rows use types 0 and 1 only, so 2 is the first return type that a tree cannot have.
    build_sets(std::vector<function_entry>(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS), 2);
}

void build_with_missing_set() {
    // One set is given, so index 0 is the only valid one and the tree's index of 1 is just past
    // the end.
    build_function_sets({std::vector<function_entry>(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS)},
                        {{.function_set_index = 1, .return_type = 0, .name = "T"}});
}

void build_with_eval_to_missing_tree() {
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    // build_sets makes a single tree, tree 0, so a call aimed at tree 1 has no target.
    rows.push_back({.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = -1,
                    .name = "e", .kind = KIND_EVAL, .evaltree = 1, .index = 0,
                    .return_type = 0, .argument_types = {}});
    build_sets(rows);
}

TEST_F(FsetTest, TreeProblemsAreFatalAtOnce) {
    // These faults stop the build where they are found, without the counted summary that bad rows
    // lead to. The extra parentheses keep the comma expression a single macro argument. If a build
    // returned, the death test would fail because its child did not exit.
    EXPECT_EXIT((console_to_stderr(), build_with_return_type_2()), ::testing::ExitedWithCode(1),
                "FATAL ERROR: tree 0 uses an invalid return type: 2\\.");
    EXPECT_EXIT((console_to_stderr(), build_with_missing_set()), ::testing::ExitedWithCode(1),
                "FATAL ERROR: tree 0 uses a nonexistent function set\\.");
    EXPECT_EXIT((console_to_stderr(), build_with_eval_to_missing_tree()),
                ::testing::ExitedWithCode(1),
                "FATAL ERROR: eval function refers to nonexistent tree \\(1\\)\\.");
}

value_type arg_code(int, argument_slot *) { return 0; }

// Three trees: tree 0 (set 0) holds eval rows aimed at tree 1 and tree 2, which share set 1
// and return a number and a boolean.
void build_eval_sets(int arguments_in_set_1) {
    // "call" leaves its arity at -1, and "lazy call" claims 3, which must be overruled by the
    // target. Both declare types {1, 0, 0, 0}, matching the argument terminals below for any count
    // up to 4, so the type check passes.
    std::vector<function_entry> rows0 = {
        {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = -1, .name = "call", .kind = KIND_EVAL, .evaltree = 1, .index = 0, .return_type = 0, .argument_types = {1, 0, 0, 0}},
        {.code = arg_code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "t0", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
        {.code = arg_code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "t1", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 1, .argument_types = {}},
        {.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 3, .name = "lazy call", .kind = KIND_EVAL_LAZY, .evaltree = 2, .index = 0, .return_type = 1, .argument_types = {1, 0, 0, 0}},
    };
    // The plain terminal keeps the set from being empty when no arguments are asked for.
    std::vector<function_entry> rows1 = {
        {.code = arg_code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "one", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
    };
    // evaltree carries the argument's number k. Argument 0 has type 1 and the others type 0, so a
    // mix-up of their order shows in the types. The names are distinct only up to arg4, which
    // limits the count to 5.
    for (int k = 0; k < arguments_in_set_1; ++k)
        rows1.push_back({.code = nullptr, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = k == 0 ? "arg0" : k == 1 ? "arg1" : k == 2 ? "arg2" : k == 3 ? "arg3" : "arg4", .kind = KIND_ARGUMENT, .evaltree = k, .index = 0, .return_type = k == 0 ? 1 : 0, .argument_types = {}});
    build_function_sets({rows0, rows1},
                        {
                            {.function_set_index = 0, .return_type = 0, .name = "MAIN"},
                            {.function_set_index = 1, .return_type = 0, .name = "SUB"},
                            {.function_set_index = 1, .return_type = 1, .name = "TEST"},
                        });
}

// The arity of a calling row is the number of argument terminals in its target's set, whatever the
// row says: with two of them, -1 and 3 both become 2.
TEST_F(FsetTest, EvalRowsTakeTheirTargetsArgumentCountAndTypes) {
    build_eval_sets(2);
    const function_set *set = &fset[0];
    EXPECT_EQ(fset[1].argument_total, 2);
    EXPECT_EQ(set->function_total, 2);
    // Calls with arguments count as functions, so "lazy call" moves ahead of the terminals that
    // preceded it, and its space becomes '_'.
    EXPECT_EQ(names(set->rows, 4), (strings{"call", "lazy_call", "t0", "t1"}));
    const function_entry *call = &set->rows[0];
    EXPECT_EQ(call->arity, 2);
    EXPECT_EQ(call->kind, KIND_EVAL);
    EXPECT_EQ(call->argument_types[0], 1);
    EXPECT_EQ(call->argument_types[1], 0);
    EXPECT_EQ(set->rows[1].arity, 2);
    EXPECT_EQ(set->rows[1].argument_types[0], 1);
    EXPECT_EQ(set->type_function_count[0], 1);
    EXPECT_EQ(set->type_function_count[1], 1);
}

// With no argument terminals in the target there is nothing to pass, so a call, lazy or not,
// becomes a leaf of kind KIND_EVAL_TERMINAL and counts among the terminals.
TEST_F(FsetTest, EvalRowWithoutTargetArgumentsBecomesATerminal) {
    take_sys_text();
    build_eval_sets(0);
    const std::string text = take_sys_text();
    EXPECT_NE(text.find("WARNING: eval function has arity field of 3; this will be ignored.\n"),
              std::string::npos);
    const function_set *set = &fset[0];
    EXPECT_EQ(set->function_total, 0);
    EXPECT_EQ(set->terminal_total, 4);
    EXPECT_EQ(set->type_function_count[0], 0);
    EXPECT_EQ(set->type_terminal_count[0], 2);
    EXPECT_EQ(names(set->type_rows[0], 2), (strings{"call", "t0"}));
    EXPECT_EQ(set->type_rows[0][0].kind, KIND_EVAL_TERMINAL);
    EXPECT_EQ(set->type_rows[0][0].arity, 0);
    // As terminals the calls keep their place in the table, so the lazy one follows t1. Its name
    // still has the '_', since the row came in as a function kind.
    EXPECT_EQ(names(set->type_rows[1], 2), (strings{"t1", "lazy_call"}));
    EXPECT_EQ(set->type_rows[1][1].kind, KIND_EVAL_TERMINAL);
}

// A row has room for four argument types, so a target with five arguments is refused at once. The
// word "call" in the message is the row's name.
TEST_F(FsetTest, EvalRowBeyondTheRowsArgumentTypesIsRefused) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            build_eval_sets(5);
        },
        ::testing::ExitedWithCode(1),
        "FATAL ERROR: eval function call would take 5 arguments; at most 4 are supported\\.");
}

// ---- calls between trees ---------------------------------------------------------------------

function_entry call_row(const char *name, int target, std::initializer_list<int32_t> types = {}) {
    // The arity of -1 is a placeholder which the build replaces by the target's argument count.
    function_entry e = make_row(name, KIND_EVAL, -1, 0, types);
    // An eval row must have no code, or the row check refuses it.
    e.code = nullptr;
    e.evaltree = target;
    return e;
}

// An argument terminal uses evaltree for its position in the call, counted from 0, and its return
// type for the type the caller has to supply.
function_entry argument_row(const char *name, int index, int type) {
    function_entry e = make_row(name, KIND_ARGUMENT, 0, type);
    e.code = nullptr;
    e.evaltree = index;
    return e;
}

// One set per tree: the trees' names, and per tree the trees its calls aim at (no arguments).
void build_calling_trees(const std::vector<std::vector<int>> &calls) {
    // Both tables are indexed by tree number, so a case may have at most four trees and may aim
    // only at trees 0 to 3.
    static const char *const tree_names[] = {"MAIN", "ADF0", "ADF1", "ADF2"};
    static const char *const call_names[] = {"main", "adf0", "adf1", "adf2"};
    std::vector<std::vector<function_entry>> rows;
    std::vector<tree_definition> trees;
    for (size_t t = 0; t < calls.size(); ++t) {
        // Each set has a terminal and a function of its own, so a tree that calls nothing can
        // still be built.
        rows.push_back({make_row("one", KIND_TERMINAL, 0, 0), make_row("add", KIND_FUNCTION, 2, 0, {0, 0})});
        for (int target : calls[t])
            rows.back().push_back(call_row(call_names[target], target));
        // Tree t uses set t. For {{1}, {0}}, MAIN gets a row "adf0" aimed at tree 1, and ADF0 gets
        // a row "main" aimed at tree 0.
        trees.push_back({.function_set_index = static_cast<int>(t), .return_type = 0,
                         .name = tree_names[t]});
    }
    build_function_sets(rows, trees);
}

struct call_cycle {
    const char *label;
    // Entry t lists the trees that tree t calls, so the outer length is also the number of trees.
    std::vector<std::vector<int>> calls;
    const char *message;
};

// The reported path holds the cycle alone. In the third case MAIN leads into the loop of trees 1,
// 2 and 3 but is not part of it, so the path starts and ends at ADF0. In the last one ADF1 also
// calls ADF0, which calls nothing, and that dead end is left out.
const call_cycle call_cycles[] = {
    {"itself", {{0}}, "MAIN \\(tree 0\\) -> MAIN \\(tree 0\\)\\."},
    {"through a subroutine", {{1}, {0}}, "MAIN \\(tree 0\\) -> ADF0 \\(tree 1\\) -> MAIN \\(tree 0\\)\\."},
    {"among subroutines", {{1}, {2}, {3}, {1}},
     "ADF0 \\(tree 1\\) -> ADF1 \\(tree 2\\) -> ADF2 \\(tree 3\\) -> ADF0 \\(tree 1\\)\\."},
    {"a subroutine calling itself", {{2}, {}, {1, 2}}, "ADF1 \\(tree 2\\) -> ADF1 \\(tree 2\\)\\."},
};

TEST_F(FsetTest, TreesCallingThemselvesAreRefusedNamingTheCycle) {
    for (const call_cycle &c : call_cycles) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT((console_to_stderr(), build_calling_trees(c.calls)),
                    ::testing::ExitedWithCode(1),
                    std::string("FATAL ERROR: trees call one another without end: ") + c.message);
    }
}

// The main tree calls both subroutines, one subroutine the other, and two trees share a target.
TEST_F(FsetTest, CallsWithoutACycleBuild) {
    // MAIN reaches tree 2 both directly and through ADF0. A search that took a second visit for a
    // cycle, without asking whether the tree is still on the current path, would refuse this.
    build_calling_trees({{1, 2}, {2}, {}, {2}});
    EXPECT_EQ(tree_count, 4);
    // The calls pass no arguments, so the row in set 1 has become a terminal.
    EXPECT_EQ(row_named("adf1", 1)->kind, KIND_EVAL_TERMINAL);
}

// A call of a subroutine whose second argument is a boolean, declared (number, number), and a
// third argument declared where the subroutine has none.
TEST_F(FsetTest, CallArgumentTypesMustBeThoseOfTheCalledTree) {
    // The row "sub" declares types (0, 0) against the target's (0, 1), so argument 1 is the one
    // that differs. "fine" declares (0, 1) and must stay unmentioned.
    const auto build = [] {
        console_to_stderr();
        build_function_sets(
            {{make_row("one", KIND_TERMINAL, 0, 0), call_row("sub", 1, {0, 0}),
              call_row("fine", 1, {0, 1})},
             {make_row("one", KIND_TERMINAL, 0, 0), argument_row("n", 0, 0),
              argument_row("b", 1, 1)}},
            {{.function_set_index = 0, .return_type = 0, .name = "MAIN"},
             {.function_set_index = 1, .return_type = 0, .name = "ADF"}});
        std::exit(0);
    };
    // The summary has to follow directly on the one ERROR line, which shows that neither argument
    // 0 nor the row "fine" drew a message after it.
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(1),
                "ERROR: eval function sub \\(set 0\\): argument 1 has type 0, but argument "
                "terminal b of tree 1 \\(ADF\\) has type 1\\.\n"
                "FATAL ERROR: error\\(s\\) occurred while processing function set\\(s\\)\\.");
}

// A call declared to return another type than the tree it runs: a counted ERROR before the
// one FATAL summary. (A tree with argument terminals that no call runs is built: switching the
// call off with app.use_NAME leaves such trees.)
TEST_F(FsetTest, CallsMustReturnTheTypeOfTheirTree) {
    // One build serves both outcomes: true makes the call return type 1 from a tree of type 0, and
    // false makes the two agree.
    const auto build = [](bool boolean) {
        console_to_stderr();
        function_entry call = call_row("test", 1);
        call.return_type = boolean ? 1 : 0;
        build_function_sets(
            {{make_row("one", KIND_TERMINAL, 0, 0), make_row("yes", KIND_TERMINAL, 0, 1), call,
              call_row("fine", 1)},
             {make_row("one", KIND_TERMINAL, 0, 0)},
             {make_row("one", KIND_TERMINAL, 0, 0), argument_row("n", 0, 0)}},
            {{.function_set_index = 0, .return_type = 0, .name = "MAIN"},
             {.function_set_index = 1, .return_type = 0, .name = "ADF"},
             {.function_set_index = 2, .return_type = 0, .name = "LONE"}});
        std::exit(0);
    };
    EXPECT_EXIT(build(true), ::testing::ExitedWithCode(1),
                "ERROR: eval function test \\(set 0\\) returns type 1, but tree 1 \\(ADF\\) "
                "returns type 0\\.\n"
                "FATAL ERROR: error\\(s\\) occurred while processing function set\\(s\\)\\.");
    // Reaching exit(0) shows that the build went through, including the tree LONE, whose argument
    // terminal has no caller.
    EXPECT_EXIT(build(false), ::testing::ExitedWithCode(0), "");
}

TEST_F(FsetTest, LookupByPrintedName) {
    function_entry erc = {.code = nullptr, .ephem_gen = gen, .ephem_str = str, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}};
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    // Added last and a terminal, so it stays last in the built set, as row 14.
    rows.push_back(erc);
    build_sets(rows);
    // Thirteen constants make 0 to 12 the valid numbers; the bounds are tried on both sides below.
    ephem_const constants[13] = {};
    ephem_const *table[13];
    for (int i = 0; i < 13; ++i)
        table[i] = &constants[i];

    // The token has to be a writable array, because the lookup ends it in place at the first
    // delimiter. "erc:12" is cut to "erc", and the 12 after the colon picks table[12].
    char token[] = "erc:12";
    ephem_const *constant = nullptr;
    function_entry *row = get_function_by_name(0, token, &constant, table);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row, &fset[0].rows[14]);
    EXPECT_STREQ(token, "erc");
    EXPECT_EQ(constant, &constants[12]);
    // The constant started out zeroed, so it is the lookup that ties it to the row it was found
    // under.
    EXPECT_EQ(constants[12].entry, row);

    // Closing parentheses stuck to a name, as in a printed tree, are cut off before the
    // comparison.
    char closing[] = "move))";
    EXPECT_EQ(get_function_by_name(0, closing, &constant, table), row_named("move"));
    EXPECT_STREQ(closing, "move");

    // Names are matched with regard to case, and a name that is not found gives null instead of an
    // error.
    char unknown[] = "Move";
    EXPECT_EQ(get_function_by_name(0, unknown, &constant, table), nullptr);

    // With the table's size passed in, 13 is one past the last constant and -1 is below the first;
    // both give null, although the name itself is known.
    char beyond[] = "erc:13";
    EXPECT_EQ(get_function_by_name(0, beyond, &constant, table, 13), nullptr);
    char negative[] = "erc:-1";
    EXPECT_EQ(get_function_by_name(0, negative, &constant, table, 13), nullptr);
    // A parenthesis after the number does not disturb it, and 12, the last valid number, is
    // accepted.
    char last[] = "erc:12)";
    EXPECT_EQ(get_function_by_name(0, last, &constant, table, 13), &fset[0].rows[14]);
}

}  // namespace
}  // namespace trees_test
