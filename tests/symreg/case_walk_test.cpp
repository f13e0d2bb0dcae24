// Symbolic regression's evaluation of every case at once gives what the interpreter gives case
// by case: on random trees of every shape the kernel grows over the whole set (the protected
// division and logarithm, sin, cos and exp among them), on the built-in cases and on two files of
// cases (an odd number of them, x among them zero of both signs and inputs that put sin, exp and
// rlog of x to their edges, and an even number other than twenty), with constants that make
// zeros, overflows and values that are not numbers, every case's value, the hits and every
// fitness figure agree to the bit, with the walk taking two and four cases at a time (each
// width this processor runs). A row of a function of one argument met again (as crossover makes
// them) is the row the library's calls give, bit for bit, zeros' signs, infinities and values that
// are not numbers included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "app.h"
#include "kernel_fixture.h"
#include "symreg.h"

namespace {

class SymregCaseWalkTest : public KernelModulesTest {
  protected:
    void SetUp() override {
        KernelModulesTest::SetUp();
        for (const char *name : {"app.use_sin", "app.use_cos", "app.use_exp", "app.use_rlog"})
            add_parameter(name, "1", PARAM_COPY_BOTH);
        ASSERT_EQ(app_build_function_sets(), 0);
    }
    void TearDown() override {
        free_function_sets();
        KernelModulesTest::TearDown();
    }
};

// Some constants of the tree set to values that put the primitives' protections to work.
void sharpen_constants(stored_tree *tree) {
    const double values[] = {0.0, -0.0, 1e308, -1e308, 700.0, 1e-320,
                             std::numeric_limits<double>::infinity(), 0.5, -1.0};
    tree_measures m{};
    measure_tree(&m, tree);
    for (int n = 0; n < m.nodes; ++n) {
        tree_node *cell = &tree->cells[m.offset[n]];
        if (cell->entry->kind == KIND_CONSTANT && random_int(&globrand, 2) == 0)
            cell[1].constant->value = values[random_int(&globrand, 9)];
    }
    std::free(m.offset);
}

TEST_F(SymregCaseWalkTest, EveryCaseAtOnceGivesTheInterpretersFitness) {
    const std::string dir = make_scratch_dir("symreg-case-walk");
    const std::string odd =
        write_scratch_file(dir, "odd.csv",
                           "x,y\n0,1\n-2.5,3\n1e-300,0\n7,-1\n3.25,40\n-0,2\n800,1\n-800,0\n1e22,5\n");
    const std::string even =
        write_scratch_file(dir, "even.csv", "x,y\n0.5,0.75\n-1,0\n2,30\n0,0\n");
    // The built-in twenty cases (the walk made for their count), an odd count and an even one.
    const char *const files[] = {nullptr, odd.c_str(), even.c_str()};
    const int widest = case_walk_lanes();
    for (const int lanes : {2, 4}) {
        if (!use_case_walk(lanes)) {  // wider than this processor runs
            ASSERT_GT(lanes, widest);
            continue;
        }
        for (int pass = 0; pass < 3; ++pass) {
            const std::string where =
                std::to_string(lanes) + " lanes, pass " + std::to_string(pass) + ", round ";
            if (files[pass] != nullptr)
                add_parameter("app.cases", files[pass], PARAM_COPY_BOTH);
            else
                delete_parameter("app.cases");
            ASSERT_EQ(app_initialize(0), 0);
            ASSERT_EQ(case_walk_lanes(), lanes);
            random_seed(&globrand, 1 + pass);
            for (int round = 0; round < 600; ++round) {
                stored_tree tree;
                ASSERT_NO_FATAL_FAILURE(grow_random_tree(&tree, 0, round % 8));
                reference_ephem_constants(tree.cells, +1);
                if (round % 3 == 0)
                    sharpen_constants(&tree);
                two_evaluations e = evaluate_both_ways(&tree, interpret_fitness);
                ASSERT_TRUE(same_fitness(e.fast, e.slow)) << where << round;
                // Each case's value, of which the fitness is made (any value that is not a
                // number matches any other, as fitness counts them all alike).
                const double *values = values_of_cases(&e.fast);
                ASSERT_NE(values, nullptr) << where << round;
                set_current_individual(&e.slow);
                for (int i = 0; i < case_count; ++i) {
                    current_x = cases[i].x;
                    const double want = evaluate_tree(tree.cells, 0);
                    if (std::isnan(want))
                        ASSERT_TRUE(std::isnan(values[i])) << where << round;
                    else
                        ASSERT_EQ(std::memcmp(&values[i], &want, sizeof(double)), 0)
                            << where << round << " case " << i;
                }
                reference_ephem_constants(tree.cells, -1);
                free_tree(&tree);
            }
            app_uninitialize();
        }
    }
    ASSERT_TRUE(use_case_walk(widest));
}

const function_entry *set_row(const char *name) {
    for (int r = 0; r < fset[0].row_count; ++r)
        if (std::strcmp(fset[0].rows[r].name, name) == 0)
            return &fset[0].rows[r];
    return nullptr;
}

// A tree of the rows named in prefix order, each "c" a new constant of the value given.
void assemble(stored_tree *tree, std::initializer_list<const char *> names, double constant) {
    gensp_reset(0);
    for (const char *name : names) {
        const bool is_constant = std::strcmp(name, "c") == 0;
        function_entry *row = const_cast<function_entry *>(set_row(is_constant ? "const" : name));
        gensp_next(0)->entry = row;
        if (is_constant)
            gensp_next(0)->constant = new_ephemeral_const_valued(row, constant);
    }
    gensp_dup_tree(0, tree);
    reference_ephem_constants(tree->cells, +1);
}

// The tree f(t), sharing t's constants.
void wrap(stored_tree *tree, const char *f, const stored_tree *t) {
    gensp_reset(0);
    gensp_next(0)->entry = const_cast<function_entry *>(set_row(f));
    for (int c = 0; c < t->cell_count; ++c) *gensp_next(0) = t->cells[c];
    gensp_dup_tree(0, tree);
    reference_ephem_constants(tree->cells, +1);
}

void release(stored_tree *tree) {
    reference_ephem_constants(tree->cells, -1);
    free_tree(tree);
}

struct one_argument_function {
    const char *name;
    double (*of)(double);
};
const one_argument_function one_argument_functions[] = {
    {"sin", symreg_sin_of}, {"cos", symreg_cos_of}, {"exp", symreg_exp_of}, {"rlog", symreg_rlog_of}};

// f(t) evaluated twice (the second time, at least, from the rows met before) gives the library's
// f of t's row in every case, bit for bit, and the interpreter's fitness.
void expect_rows_of_calls(const stored_tree *t, const std::string &where) {
    individual of_t{};
    of_t.trees = const_cast<stored_tree *>(t);
    const double *t_values = values_of_cases(&of_t);
    ASSERT_NE(t_values, nullptr) << where;
    const std::vector<double> in(t_values, t_values + case_count);
    for (const one_argument_function &f : one_argument_functions) {
        std::vector<double> want(in.size());
        for (size_t i = 0; i < in.size(); ++i) want[i] = f.of(in[i]);
        stored_tree tree;
        wrap(&tree, f.name, t);
        for (int again = 0; again < 2; ++again) {
            individual ind{};
            ind.trees = &tree;
            const double *values = values_of_cases(&ind);
            ASSERT_NE(values, nullptr) << where;
            for (int i = 0; i < case_count; ++i)
                ASSERT_EQ(std::memcmp(&values[i], &want[i], sizeof(double)), 0)
                    << where << ' ' << f.name << " case " << i << " time " << again;
            two_evaluations e = evaluate_both_ways(&tree, interpret_fitness);
            ASSERT_TRUE(same_fitness(e.fast, e.slow)) << where << ' ' << f.name;
        }
        release(&tree);
    }
}

TEST_F(SymregCaseWalkTest, ARowMetAgainIsTheRowTheCallsGive) {
    const std::string dir = make_scratch_dir("symreg-rows-met-again");
    const std::string odd =
        write_scratch_file(dir, "odd.csv",
                           "x,y\n0,1\n-2.5,3\n1e-300,0\n7,-1\n3.25,40\n-0,2\n800,1\n-800,0\n1e22,5\n");
    const char *const files[] = {nullptr, odd.c_str()};
    const double inf = std::numeric_limits<double>::infinity();
    // Rows that == cannot tell apart (zeros of either sign) or that it finds unequal to
    // themselves (not a number), each met right after its twin.
    const double constants[] = {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                0.25};
    const int widest = case_walk_lanes();
    for (const int lanes : {2, 4}) {
        if (!use_case_walk(lanes))
            continue;
        for (int pass = 0; pass < 2; ++pass) {
            const std::string where = std::to_string(lanes) + " lanes, pass " +
                                      std::to_string(pass) + ", ";
            if (files[pass] != nullptr)
                add_parameter("app.cases", files[pass], PARAM_COPY_BOTH);
            else
                delete_parameter("app.cases");
            ASSERT_EQ(app_initialize(0), 0);
            const long found_before = one_argument_rows_found();
            for (int k = 0; k < 6; ++k) {
                const double c = constants[k];
                for (int form = 0; form < 3; ++form) {
                    stored_tree t;
                    if (form == 0)
                        assemble(&t, {"*", "x", "c"}, c);
                    else if (form == 1)
                        assemble(&t, {"-", "*", "x", "c", "*", "c", "x"}, c);
                    else
                        assemble(&t, {"%", "c", "x"}, c);
                    ASSERT_NO_FATAL_FAILURE(expect_rows_of_calls(
                        &t, where + "constant " + std::to_string(k) + ", form " +
                                std::to_string(form)));
                    release(&t);
                }
            }
            random_seed(&globrand, 7 + pass);
            for (int round = 0; round < 150; ++round) {
                stored_tree t;
                ASSERT_NO_FATAL_FAILURE(grow_random_tree(&t, 0, 1 + round % 5));
                reference_ephem_constants(t.cells, +1);
                if (round % 2 == 0)
                    sharpen_constants(&t);
                ASSERT_NO_FATAL_FAILURE(
                    expect_rows_of_calls(&t, where + "round " + std::to_string(round)));
                release(&t);
            }
            // Every f(t) of a t with x, other than x alone, was found the second time.
            ASSERT_GT(one_argument_rows_found() - found_before, 4 * 3 * 6) << where;
            app_uninitialize();
        }
    }
    ASSERT_TRUE(use_case_walk(widest));
}

}  // namespace
