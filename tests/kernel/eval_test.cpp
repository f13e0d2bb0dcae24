// The evaluator over all eight kinds, with a small application of its own: tree 0 calls
// tree 1 with values (kind 6) and with unevaluated subtrees (kind 7), and tree 2, whose set has
// no argument terminals, through a kind 8 terminal.
#include <thread>

#include "trees_support.h"

namespace trees_test {
namespace {

// The primitives are plain function pointers and can report only through globals like these. They
// have no locking, so the threaded test at the end builds its trees without tick, seq or probe.
int ticks = 0;
std::vector<int> tick_trees;  // tree number each tick received
int null_frames = 0;
std::vector<tree_node *> seq_subtrees;
int probe_mode = -1;
argument_slot *probe_arguments = nullptr;
int probe_tree = -99;

value_type add(int, argument_slot *f) { return f[0].value + f[1].value; }
value_type sub(int, argument_slot *f) { return f[0].value - f[1].value; }
// Returns 1, 2, 3 and so on, so a result shows the order in which the ticks ran. The frame is null
// when the evaluator passes none, which is counted.
value_type tick(int tree, argument_slot *f) {
    if (!f)
        ++null_frames;
    tick_trees.push_back(tree);
    return ++ticks;
}
value_type one(int, argument_slot *) { return 1; }
// Lazy: runs both subtrees in order and returns the second's value.
value_type seq(int tree, argument_slot *f) {
    seq_subtrees.push_back(f[0].subtree);
    seq_subtrees.push_back(f[1].subtree);
    // The tree number is passed on so that the subtrees run as part of the tree that seq itself
    // stands in.
    evaluate_tree(f[0].subtree, tree);
    return evaluate_tree(f[1].subtree, tree);
}
// Records the context of tree 2 while that tree is running, since the evaluator resets it
// afterwards. The fixed 40 makes the sum in the test predictable.
value_type probe(int, argument_slot *) {
    const argument_context *c = tree_argument_context(2);
    probe_mode = c->argument_mode;
    probe_arguments = c->arguments;
    probe_tree = c->argument_tree;
    return 40;
}
void erc_gen(value_type *v) { *v = 10; }
const char *erc_str(value_type) { return "10"; }

// The meaning of evaltree depends on the kind: for the eval kinds it is the tree to call, for
// KIND_ARGUMENT the index of the argument to read. An arity of -1 is a placeholder that building
// the sets replaces.
function_entry row(const char *name, int kind, int arity, primitive_code code, int evaltree = -1) {
    return {.code = code, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = arity, .name = name, .kind = kind, .evaltree = evaltree, .index = 0, .return_type = 0, .argument_types = {0, 0}};
}

class EvalTest : public TreesTest {
  protected:
    individual ind = {};

    void SetUp() override {
        TreesTest::SetUp();
        // The recorders are globals that outlive a fixture object, so they are cleared before each
        // test.
        ticks = 0;
        null_frames = 0;
        tick_trees.clear();
        seq_subtrees.clear();
        probe_mode = -1;
        std::vector<function_entry> rows0 = {
            row("add", KIND_FUNCTION, 2, add),
            row("sub", KIND_FUNCTION, 2, sub),
            row("seq", KIND_FUNCTION_LAZY, 2, seq),
            row("tick", KIND_TERMINAL, 0, tick),
            row("call", KIND_EVAL, -1, nullptr, 1),
            row("lazycall", KIND_EVAL_LAZY, -1, nullptr, 1),
            row("leaf", KIND_EVAL, -1, nullptr, 2),
        };
        rows0.push_back({.code = nullptr, .ephem_gen = erc_gen, .ephem_str = erc_str, .arity = 0, .name = "erc", .kind = KIND_CONSTANT, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}});
        std::vector<function_entry> rows1 = {
            row("add", KIND_FUNCTION, 2, add),
            row("sub", KIND_FUNCTION, 2, sub),
            row("arg0", KIND_ARGUMENT, 0, nullptr, 0),
            row("arg1", KIND_ARGUMENT, 0, nullptr, 1),
            row("leaf", KIND_EVAL, -1, nullptr, 2),
        };
        std::vector<function_entry> rows2 = {
            row("add", KIND_FUNCTION, 2, add),
            row("one", KIND_TERMINAL, 0, one),
            row("probe", KIND_TERMINAL, 0, probe),
        };
        // Building completes the eval rows from the sets of the trees they call. Tree 1 has arg0
        // and arg1, so "call" gets arity 2; tree 2 has no argument terminals, so "leaf" becomes
        // KIND_EVAL_TERMINAL.
        build_function_sets({rows0, rows1, rows2},
                            {
                                {.function_set_index = 0, .return_type = 0, .name = "MAIN"},
                                {.function_set_index = 1, .return_type = 0, .name = "SUB"},
                                {.function_set_index = 2, .return_type = 0, .name = "LEAF"},
                            });
        // Null cells mark a tree that hasn't been made yet, which lets TearDown free only those a
        // test filled in.
        ind.trees = track_new_array<stored_tree>(3);
        for (int t = 0; t < 3; ++t)
            ind.trees[t] = {.cells = nullptr, .cell_count = -1, .node_count = -1};
        // Calls between trees go through the current individual, so it must be set before anything
        // is evaluated.
        set_current_individual(&ind);
    }

    void TearDown() override {
        for (int t = 0; t < 3; ++t)
            if (ind.trees[t].cells)
                free_tree(&ind.trees[t]);
        track_free(ind.trees);
        TreesTest::TearDown();
    }

    // Returns the row inside the built set rather than the one passed to row(), because only the
    // built one has its kind and arity filled in. An unknown name fails the test and gives null.
    static function_entry *in(int set, const char *name) {
        for (int r = 0; r < fset[set].row_count; ++r)
            if (std::strcmp(fset[set].rows[r].name, name) == 0)
                return &fset[set].rows[r];
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }

    // Takes the tree out of space 0 as tree t of the individual.
    void keep_as(int t) { gensp_dup_tree(0, &ind.trees[t]); }

    // Tree t must have been stored with keep_as first, as the cells are null until then.
    value_type run(int t) { return evaluate_tree(ind.trees[t].cells, t); }
};

TEST_F(EvalTest, BuildGaveTheEvalRowsTheirKinds) {
    EXPECT_EQ(in(0, "call")->arity, 2);
    EXPECT_EQ(in(0, "lazycall")->arity, 2);
    EXPECT_EQ(in(0, "leaf")->kind, KIND_EVAL_TERMINAL);
    EXPECT_EQ(in(1, "leaf")->kind, KIND_EVAL_TERMINAL);
}

TEST_F(EvalTest, LoneTerminalCallsItsCodeOnceWithoutFrame) {
    gensp_reset(0);
    put_row(in(0, "tick"));
    keep_as(0);
    EXPECT_EQ(run(0), 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(null_frames, 1);
    EXPECT_EQ(tick_trees, std::vector<int>{0});
}

TEST_F(EvalTest, ArgumentsAreEvaluatedLeftToRight) {
    gensp_reset(0);
    put_row(in(0, "sub"));
    put_row(in(0, "tick"));
    put_row(in(0, "tick"));
    keep_as(0);
    // The left tick gives 1 and the right one 2, so the result is 1 - 2 = -1; the reverse order
    // would give 1.
    EXPECT_EQ(run(0), -1);
}

TEST_F(EvalTest, ErcTerminalReturnsItsConstant) {
    function_entry *erc = in(0, "erc");
    gensp_reset(0);
    put_row(in(0, "add"));
    put_row(erc);
    ephem_const *c = new_ephemeral_const(erc);
    // Replaces the 10 from erc_gen, so the sum 31 + 1 = 32 shows that the value is read from the
    // constant at evaluation time.
    c->value = 31;
    put_constant(c);
    put_row(in(0, "tick"));
    keep_as(0);
    EXPECT_EQ(run(0), 32);
    EXPECT_EQ(ticks, 1);
}

TEST_F(EvalTest, LazyFunctionGetsSubtreeAddresses) {
    gensp_reset(0);
    put_row(in(0, "seq"));
    // A skip cell precedes each lazy argument and holds the number of cells in it: 3 for add(tick,
    // tick), then 1 for the lone tick. The cells are seq, 3, add, tick, tick, 1, tick, which puts
    // the subtrees at 2 and 6.
    put_skip(3);
    put_row(in(0, "add"));
    put_row(in(0, "tick"));
    put_row(in(0, "tick"));
    put_skip(1);
    put_row(in(0, "tick"));
    keep_as(0);
    // The first subtree uses up ticks 1 and 2 and its sum is dropped; the second returns tick 3.
    EXPECT_EQ(run(0), 3);
    ASSERT_EQ(seq_subtrees.size(), 2u);
    EXPECT_EQ(seq_subtrees[0], ind.trees[0].cells + 2);
    EXPECT_EQ(seq_subtrees[1], ind.trees[0].cells + 6);
}

// The ant's worked example: `if` receives cells 2, 4 and 6 and nothing else runs.
int if_calls = 0;
int terminal_calls = 0;
std::vector<tree_node *> if_subtrees;
// Stores the three subtree addresses and evaluates none of them, so a terminal that runs in this
// test must have been started by the evaluator itself.
value_type recording_if(int, argument_slot *f) {
    ++if_calls;
    for (int j = 0; j < 3; ++j)
        if_subtrees.push_back(f[j].subtree);
    return 0;
}
value_type counting_terminal(int, argument_slot *) { return ++terminal_calls; }

class AntEvalTest : public TreesTest {};

TEST_F(AntEvalTest, IfReceivesItsThreeSubtrees) {
    // Works on a copy, so the shared table keeps its own code pointers.
    std::vector<function_entry> rows(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS);
    rows[0].code = recording_if;
    for (int r = 7; r < ANT_LIKE_ROWS; ++r)
        rows[r].code = counting_terminal;
    build_sets(rows);
    assemble_worked_example();
    stored_tree tree;
    gensp_dup_tree(0, &tree);
    evaluate_tree(tree.cells, 0);
    EXPECT_EQ(if_calls, 1);
    EXPECT_EQ(terminal_calls, 0);
    EXPECT_EQ(if_subtrees, (std::vector<tree_node *>{tree.cells + 2, tree.cells + 4,
                                                     tree.cells + 6}));
    free_tree(&tree);
}

TEST_F(EvalTest, EvalCallPassesValuesAndRestoresTheContext) {
    // tree 1: sub(arg0, arg1); tree 0: call(erc 10, tick)
    gensp_reset(0);
    put_row(in(1, "sub"));
    put_row(in(1, "arg0"));
    put_row(in(1, "arg1"));
    keep_as(1);
    function_entry *erc = in(0, "erc");
    gensp_reset(0);
    put_row(in(0, "call"));
    put_row(erc);
    // The generator gives 10, so the call computes sub(10, 1) = 9.
    put_constant(new_ephemeral_const(erc));
    put_row(in(0, "tick"));
    keep_as(0);

    // Fills the context of tree 1 with recognisable values, as if a call were already under way.
    // The evaluator must put back all three fields, not just reset them to idle.
    argument_slot outer[1];
    argument_context *c = tree_argument_context(1);
    *c = argument_context{.arguments = outer, .argument_mode = 42, .argument_tree = 17};
    EXPECT_EQ(run(0), 9);
    c = tree_argument_context(1);
    EXPECT_EQ(c->arguments, outer);
    EXPECT_EQ(c->argument_mode, 42);
    EXPECT_EQ(c->argument_tree, 17);
}

TEST_F(EvalTest, LazyArgumentIsEvaluatedAfreshEachRead) {
    // tree 1: add(add(arg0, arg1), arg0)
    gensp_reset(0);
    for (const char *name : {"add", "add", "arg0", "arg1", "arg0"})
        put_row(in(1, name));
    keep_as(1);
    // tree 0: lazycall(tick, call(tick, tick)); the second argument re-enters tree 1 while
    // it is running, so the outer activation must get its own arguments back afterwards.
    gensp_reset(0);
    put_row(in(0, "lazycall"));
    // The skips count the cells of the argument that follows: 1 for tick, 3 for call with its two
    // ticks.
    put_skip(1);
    put_row(in(0, "tick"));
    put_skip(3);
    put_row(in(0, "call"));
    put_row(in(0, "tick"));
    put_row(in(0, "tick"));
    keep_as(0);
    EXPECT_EQ(run(0), 12);  // arg0 = 1, arg1 = call(2, 3) = (2 + 3) + 2, arg0 again = 4
    // The outer arg0 runs its tick at each of its two reads, giving ticks 1 and 4. The inner call
    // takes values, so its two ticks run once each although its arg0 is also read twice.
    EXPECT_EQ(ticks, 4);
    // The caller's subtrees run in the caller's tree.
    EXPECT_EQ(tick_trees, (std::vector<int>{0, 0, 0, 0}));
    // Mode 0 with null arguments is the idle state, which must return once the outermost call
    // ends.
    EXPECT_EQ(tree_argument_context(1)->argument_mode, 0);
    EXPECT_EQ(tree_argument_context(1)->arguments, nullptr);
}

// A subroutine tree run from outside any call (as a fitness function might) has no arguments
// to read: the run ends naming the argument terminal and its tree.
TEST_F(EvalTest, AnArgumentReadOutsideAnyCallIsFatal) {
    gensp_reset(0);
    for (const char *name : {"add", "arg0", "arg1"})
        put_row(in(1, name));
    keep_as(1);
    // The comma expression redirects the console in the child process before the run, so that the
    // message reaches the stream being matched. The parentheses and the final full stop are
    // escaped because the text is a regular expression.
    EXPECT_EXIT((console_to_stderr(), run(1)), ::testing::ExitedWithCode(1),
                "FATAL ERROR: argument terminal arg0 of tree 1 \\(SUB\\) was read outside any "
                "call of its tree; only trees without argument terminals may be evaluated from "
                "the fitness function\\.");
}

TEST_F(EvalTest, EvalTerminalRunsItsTreeWithoutArguments) {
    // tree 2: add(probe, one); tree 0: add(leaf, leaf)
    gensp_reset(0);
    put_row(in(2, "add"));
    put_row(in(2, "probe"));
    put_row(in(2, "one"));
    keep_as(2);
    gensp_reset(0);
    put_row(in(0, "add"));
    put_row(in(0, "leaf"));
    put_row(in(0, "leaf"));
    keep_as(0);
    // Each leaf gives 40 + 1 = 41, and the two together 82.
    EXPECT_EQ(run(0), 82);
    EXPECT_EQ(probe_mode, KIND_EVAL_TERMINAL);
    EXPECT_EQ(probe_arguments, nullptr);
    // While tree 2 runs, its context names the calling tree, 0, even though there are no arguments
    // to evaluate there. Afterwards the field is back at -1.
    EXPECT_EQ(probe_tree, 0);
    EXPECT_EQ(tree_argument_context(2)->argument_tree, -1);
}

TEST_F(EvalTest, GeneratedTreesOfEverySetEvaluateAndLeaveNoContext) {
    // Random trees of all three sets, tree 2 and 1 first so that tree 0's calls find them.
    for (int seed = 1; seed <= 20; ++seed) {
        // A fixed seed for each round makes a failing tree reproducible.
        random_seed(&globrand, seed);
        for (int t = 2; t >= 0; --t) {
            // From the second seed on, the slot still owns the previous tree, and storing a new
            // one over it would lose that memory.
            if (ind.trees[t].cells)
                free_tree(&ind.trees[t]);
            gensp_reset(0);
            ASSERT_EQ(generate_random_grow_tree(0, 4, &fset[t], 0), 0);
            keep_as(t);
        }
        // The value of a random tree can't be predicted, so only the clean return to idle contexts
        // is checked.
        run(0);
        EXPECT_EQ(tree_argument_context(1)->argument_mode, 0);
        EXPECT_EQ(tree_argument_context(2)->argument_mode, 0);
    }
}

// Individuals whose trees call another tree, each evaluated again and again on a thread of its
// own at the same time: every evaluation sees its own arguments.
TEST_F(EvalTest, CallsOnSeveralThreadsAtOnceSeeTheirOwnArguments) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 20000;
    function_entry *erc = in(0, "erc");
    // All trees and constants are built on this thread before any other starts, because the
    // generation space and the constant store are shared.
    individual inds[THREADS] = {};
    for (int k = 0; k < THREADS; ++k) {
        inds[k].trees = track_new_array<stored_tree>(3);
        // tree 1: sub(arg0, add(arg1, arg1)); tree 0: add(call(c, d), lazycall(c, d))
        gensp_reset(0);
        for (const char *name : {"sub", "arg0", "add", "arg1", "arg1"})
            put_row(in(1, name));
        gensp_dup_tree(0, &inds[k].trees[1]);
        gensp_reset(0);
        put_row(in(0, "add"));
        put_row(in(0, "call"));
        for (int j = 0; j < 2; ++j) {
            put_row(erc);
            ephem_const *c = new_ephemeral_const(erc);
            // Each individual gets its own pair: 1 and 2 for k = 0, 101 and 102 for k = 1.
            // Arguments leaking between threads would therefore change a result.
            c->value = 100 * k + j + 1;
            put_constant(c);
        }
        put_row(in(0, "lazycall"));
        for (int j = 0; j < 2; ++j) {
            // The skip is 2 because a constant takes two cells, its row and the constant itself.
            put_skip(2);
            put_row(erc);
            ephem_const *c = new_ephemeral_const(erc);
            c->value = 100 * k + j + 1;
            put_constant(c);
        }
        gensp_dup_tree(0, &inds[k].trees[0]);
        // Neither of the other trees calls tree 2; it is filled so that the individual is complete
        // and all three trees can be freed alike.
        gensp_reset(0);
        put_row(in(2, "one"));
        gensp_dup_tree(0, &inds[k].trees[2]);
    }
    int wrong[THREADS] = {};
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k)
        threads.emplace_back([&inds, &wrong, k] {
            // Each thread has to choose its own individual, as the calls to tree 1 are looked up
            // through the current one.
            set_current_individual(&inds[k]);
            // Tree 1 computes c - (d + d), and tree 0 adds it up twice, once by value and once
            // lazily. For k = 1 that is 2 * (101 - 204) = -206.
            const value_type c = 100 * k + 1, d = 100 * k + 2;
            for (int round = 0; round < ROUNDS; ++round)
                if (evaluate_tree(inds[k].trees[0].cells, 0) != 2 * (c - 2 * d))
                    ++wrong[k];
        });
    // Joining comes first: the trees are in use until the threads end, and the wrong counters,
    // each written by one thread without a lock, may be read only then.
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < THREADS; ++k) {
        EXPECT_EQ(wrong[k], 0) << "thread " << k;
        for (int t = 0; t < 3; ++t)
            free_tree(&inds[k].trees[t]);
        track_free(inds[k].trees);
    }
}

}  // namespace
}  // namespace trees_test
