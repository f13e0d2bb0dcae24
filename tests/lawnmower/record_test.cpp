// The lawnmower's recorded program gives what the interpreter gives: on random MAIN, ADF0 and
// ADF1 trees of every shape the kernel grows (full and grow, calls of both subroutines, ADF1
// calling ADF0, arg0, and ADF1 called without it), on lawns from one square wide to 64, with
// budgets that run out early, mid-program or never, the hits, every fitness figure, the mower's
// square, heading, moves and turns and every square of the lawn agree, whether a subroutine's
// record is called or copied into its caller's (short, without calls or jumps by arg0, or not).
// A constant outside the vectors sends the program to the interpreter. Fixed programs add long
// chains of sums and sequences, leaning either way, and sums of more than seven arg0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel_fixture.h"
#include "lawnmower.h"

namespace {

using LawnmowerRecordTest = KernelModulesTest;

struct lawn_case {
    const char *width, *height, *max_moves, *max_turns;
    bool budgets_run_out;  // in some evaluations, else in none
    const char *use_arg0;  // "0": ADF1 takes no argument, and its calls are terminals
};

void set_up_lawn(const lawn_case &c) {
    add_parameter("app.use_arg0", c.use_arg0, PARAM_COPY_BOTH);
    add_parameter("app.width", c.width, PARAM_COPY_BOTH);
    add_parameter("app.height", c.height, PARAM_COPY_BOTH);
    add_parameter("app.max_moves", c.max_moves, PARAM_COPY_BOTH);
    add_parameter("app.max_turns", c.max_turns, PARAM_COPY_BOTH);
    ASSERT_EQ(app_build_function_sets(), 0);
    ASSERT_EQ(app_initialize(0), 0);
    // MAIN's call of ADF1 takes its vector unless arg0 is off.
    const function_set &main_set = fset[tree_map[0].function_set_index];
    int calls_with_vector = 0;
    for (int i = 0; i < main_set.row_count; ++i)
        calls_with_vector += main_set.rows[i].kind == KIND_EVAL ? 1 : 0;
    ASSERT_EQ(calls_with_vector, std::strcmp(c.use_arg0, "0") == 0 ? 0 : 1);
}

::testing::AssertionResult same_mower(const mower_state &a, const mower_state &b, int squares) {
    if (a.column != b.column || a.row != b.row || a.heading != b.heading)
        return ::testing::AssertionFailure()
               << "mower at " << a.column << "," << a.row << " heading " << a.heading
               << " against " << b.column << "," << b.row << " heading " << b.heading;
    if (a.moves != b.moves || a.turns != b.turns || a.mowed != b.mowed)
        return ::testing::AssertionFailure()
               << a.moves << " moves, " << a.turns << " turns, " << a.mowed << " mowed against "
               << b.moves << ", " << b.turns << ", " << b.mowed;
    for (int s = 0; s < squares; ++s)
        if (a.cut[s] != b.cut[s])
            return ::testing::AssertionFailure() << "square " << s << " differs";
    return ::testing::AssertionSuccess();
}

// Gives MAIN's first constant, if it has one, the vector <10,11>, which no draw makes.
bool put_constant_out_of_range(stored_tree *main_tree) {
    for (int i = 0; i < main_tree->cell_count; ++i)
        if (main_tree->cells[i].entry->kind == KIND_CONSTANT) {
            main_tree->cells[i + 1].constant->value = 10 | 11 << 8;
            return true;
        }
    return false;
}

TEST_F(LawnmowerRecordTest, RecordedProgramsLeaveTheInterpretersLawn) {
    const lawn_case cases[] = {
        {"8", "8", "30", "20", true, "1"},
        {"1", "8", "13", "13", true, "1"},
        {"8", "1", "13", "13", true, "1"},
        {"1", "1", "5", "5", true, "1"},
        {"5", "3", "7", "3", true, "1"},
        {"12", "12", "40", "1000000", true, "1"},
        {"64", "2", "1000000", "1000000", false, "1"},
        {"3", "64", "2", "9", true, "1"},
        {"6", "7", "25", "25", true, "0"},
        {"64", "64", "1000000", "1000000", false, "1"},
        {"7", "5", "1000000", "1000000", false, "0"},
    };
    int seed = 1;
    for (const lawn_case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(set_up_lawn(c));
        const int squares = std::atoi(c.width) * std::atoi(c.height);
        const int max_moves = std::atoi(c.max_moves);
        const int max_turns = std::atoi(c.max_turns);
        random_seed(&globrand, seed++);
        int spent = 0;
        for (int round = 0; round < 400; ++round) {
            stored_tree trees[3];
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[0], 0, 1 + round % 7));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[1], 1, round % 5));
            ASSERT_NO_FATAL_FAILURE(grow_random_tree(&trees[2], 2, round % 6));
            const bool out_of_range = round % 8 == 0 && put_constant_out_of_range(&trees[0]);
            individual fast = {};
            fast.trees = trees;
            individual slow = fast;
            ASSERT_EQ(program_recorded(&fast), !out_of_range) << c.width << "x" << c.height
                                                              << " round " << round;
            app_eval_fitness(&fast);
            const mower_state recorded = evaluated_mower();
            interpret_fitness(&slow);
            ASSERT_TRUE(same_fitness(fast, slow))
                << c.width << "x" << c.height << " round " << round;
            ASSERT_TRUE(same_mower(recorded, evaluated_mower(), squares))
                << c.width << "x" << c.height << " round " << round;
            spent += recorded.moves == max_moves || recorded.turns == max_turns ? 1 : 0;
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        if (c.budgets_run_out)
            EXPECT_GT(spent, 0) << c.width << "x" << c.height;
        else
            EXPECT_EQ(spent, 0) << c.width << "x" << c.height;
        app_uninitialize();
        free_function_sets();
    }
}

// Writes the program text (names of the tree's rows, vectors as <x,y>) into generation space 0
// as a tree of `tree`, pointing at the rows generation draws from; gives the text after it.
const char *encode(const char *text, int tree) {
    while (*text == ' ' || *text == '(')
        ++text;
    char name[16] = {};
    size_t n = 0;
    while (*text != '\0' && *text != ' ' && *text != ')' && *text != '(' && n < sizeof name - 1)
        name[n++] = *text++;
    const function_set &set = fset[tree_map[tree].function_set_index];
    const bool vector = name[0] == '<';
    function_entry *row = nullptr;
    for (int i = 0; i < set.type_function_count[0] + set.type_terminal_count[0]; ++i) {
        function_entry *r = &set.type_rows[0][i];
        if (vector ? r->kind == KIND_CONSTANT : std::strcmp(r->name, name) == 0)
            row = r;
    }
    EXPECT_NE(row, nullptr) << name;
    if (row == nullptr)
        return text;
    gensp_next(0)->entry = row;
    if (vector)
        gensp_next(0)->constant =
            new_ephemeral_const_valued(row, (name[1] - '0') | (name[3] - '0') << 8);
    for (int j = 0; j < std::max(row->arity, 0); ++j)
        text = encode(text, tree);
    while (*text == ')' || *text == ' ')
        ++text;
    return text;
}

// Chains of v8a and progn2 whose later arguments hold further v8a, progn2, frog and calls, and
// sums of more than seven arg0 (the count goes round modulo 8), leaning either way.
TEST_F(LawnmowerRecordTest, ChainsOfSumsAndSequencesLeaveTheInterpretersLawn) {
    const char *const programs[][3] = {
        {"(progn2 (adf1 <3,5>) (adf1 (v8a <7,7> (v8a adf0 <6,1>))))",
         "(progn2 mow (progn2 left mow))",
         "(frog (v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 "
         "(v8a arg0 <7,7>))))))))))"},
        {"(v8a (adf1 (v8a <1,2> (progn2 mow (frog <2,3>)))) (progn2 left (adf1 adf0)))",
         "(v8a <1,0> (progn2 left (v8a mow <0,3>)))",
         "(v8a (v8a (v8a (v8a (v8a arg0 arg0) arg0) (progn2 mow arg0)) (frog (v8a arg0 "
         "arg0))) (v8a <7,7> (progn2 left (frog (v8a adf0 (v8a arg0 (progn2 adf0 arg0)))))))"},
        {"(progn2 mow (progn2 left (v8a <1,2> (progn2 mow (frog (v8a adf0 (adf1 <5,5>)))))))",
         "(progn2 (v8a mow mow) (v8a left (progn2 mow (v8a <4,4> (v8a <4,4> <4,4>)))))",
         "(v8a (frog (progn2 adf0 (v8a arg0 <1,1>))) (v8a arg0 (v8a arg0 (progn2 (frog arg0) "
         "(v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 (v8a arg0 (frog (v8a arg0 arg0)))))))))))"},
    };
    const lawn_case lawns[] = {{"8", "8", "100", "100", false, "1"},
                               {"5", "3", "9", "4", true, "1"}};
    for (const lawn_case &c : lawns) {
        ASSERT_NO_FATAL_FAILURE(set_up_lawn(c));
        const int squares = std::atoi(c.width) * std::atoi(c.height);
        for (const auto &program : programs) {
            stored_tree trees[3];
            for (int t = 0; t < 3; ++t) {
                gensp_reset(0);
                EXPECT_STREQ(encode(program[t], t), "") << program[t];
                gensp_dup_tree(0, &trees[t]);
            }
            individual fast = {};
            fast.trees = trees;
            individual slow = fast;
            ASSERT_TRUE(program_recorded(&fast)) << program[0];
            app_eval_fitness(&fast);
            const mower_state recorded = evaluated_mower();
            interpret_fitness(&slow);
            EXPECT_TRUE(same_fitness(fast, slow)) << c.width << " " << program[0];
            EXPECT_TRUE(same_mower(recorded, evaluated_mower(), squares))
                << c.width << " " << program[0];
            for (stored_tree &t : trees)
                free_tree(&t);
        }
        app_uninitialize();
        free_function_sets();
    }
}

}  // namespace
