// Breeding phases: reading the tables (prefixes, missing values, zero rates, bad operators),
// choosing phases by position and at random, reference counts across a generation, release.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "breed_helpers.h"

namespace {

using breed::BreedTest;
using breed::literal;
using breed::make_parents;
using breed::text;

// Registers breeding parameters, turns them into a table of phases, breeds a small population
// through that table and compares the result with values worked out by hand. Control runs from set
// through initialize_one_breeding to change_population, and the finished population and the table
// are then released separately. The parameters are global, so what a test registers decides what
// the next table holds. Where breeding draws random numbers, the test makes the same draws from
// replay in the same order before expect_in_step. The death tests reuse this setup but let the
// table reader end a child process.
class ChangeTest : public BreedTest {
protected:
    void SetUp() override {
        BreedTest::SetUp();
        breed::build_world({{0, 0}});
    }
    // Registering a name again has to replace its value: the zero-rate test gives breed[2].rate
    // first as 1 and then as 0.0, and expects the second table to see 0.0.
    void set(const char *name, const char *value) { add_parameter(name, value, PARAM_COPY_BOTH); }
    void drop_table(breed_table *table) {
        // free_one_breeding leaves the phases array and the table itself to its caller. It runs
        // first because it still needs the phases, and table->phases has to be read before the
        // table is freed.
        free_one_breeding(table);
        track_free(table->phases);
        track_free(table);
    }
    // A population of `size` lone-terminal individuals with fitness 1..size (hits 1..size).
    population *ranked(int size) {
        std::vector<breed::parent_spec> specs;
        // The fitness values are distinct, so best and worst selection have one right answer. The
        // hits travel with a copy and show which parent a slot came from: in ranked(5), hits 5
        // means the individual at index 4.
        for (int i = 0; i < size; ++i)
            specs.push_back({{i % 2 ? "a" : "b"}, static_cast<double>(i + 1)});
        return make_parents(specs);
    }
};

TEST_F(ChangeTest, BreedParametersPreferThePrefixedName) {
    set("subpop[2].breed[1].rate", "0.25");
    set("breed[1].rate", "0.5");
    set("breed[2].rate", "0.75");
    // The number replaces %d and the prefix goes in front, so this finds subpop[2].breed[1].rate.
    // Nothing is registered under subpop[1]., so the next lookup falls back to the bare
    // breed[1].rate and gets 0.5.
    EXPECT_STREQ(get_breed_parameter("subpop[2].", "breed[%d].rate", 1), "0.25");
    EXPECT_STREQ(get_breed_parameter("subpop[1].", "breed[%d].rate", 1), "0.5");
    EXPECT_STREQ(get_breed_parameter("subpop[2].", "breed[%d].rate", 2), "0.75");
    // A name found neither with nor without its prefix gives null, which callers can tell apart
    // from an empty value. A format without %d, as in the next lookup, takes no number.
    EXPECT_EQ(get_breed_parameter("subpop[2].", "breed[%d].rate", 3), nullptr);
    EXPECT_EQ(get_breed_parameter("subpop[2].", "breed_phases"), nullptr);
}

TEST_F(ChangeTest, OperatorTableNamesTheThreeOperators) {
    EXPECT_STREQ(operator_table[0].name, "crossover");
    EXPECT_EQ(operator_table[0].init_method, operator_crossover_init);
    EXPECT_STREQ(operator_table[1].name, "reproduction");
    EXPECT_EQ(operator_table[1].init_method, operator_reproduce_init);
    EXPECT_STREQ(operator_table[2].name, "mutation");
    EXPECT_EQ(operator_table[2].init_method, operator_mutate_init);
    // An entry with a null name closes the table, so a search by name can stop there without
    // knowing the count.
    EXPECT_EQ(operator_table[3].name, nullptr);
}

// Subpopulation 2's prefixed rate overrides the shared one for it alone; a blank inside the
// operator name is dropped.
TEST_F(ChangeTest, PrefixOverridesForOneSubpopulationOnly) {
    set("breed_phases", "2");
    set("breed[1].operator", "cross over, select=best");
    set("breed[1].rate", "0.9");
    set("breed[2].operator", "reproduction,select=best");
    set("breed[2].rate", "0.1");
    set("subpop[2].breed[2].rate", "0.3");
    set("subpop[2].breed[2].operator", "mutation\nselect=worst");
    // Apart from subpop_count everything is zero, so breed_tables starts out null and the check
    // after the call shows that the tables were really created.
    multi_population mpop{};
    mpop.subpop_count = 2;
    initialize_breeding(&mpop);
    ASSERT_NE(mpop.breed_tables, nullptr);

    // These phases are set up directly by each operator's own init method, to learn which
    // operate_method belongs to which operator. The tables can then be compared by pointer; the
    // options given here play no part in that.
    breed_phase crossover{};
    breed_phase mutation{};
    breed_phase reproduction{};
    EXPECT_EQ(operator_crossover_init("select=best", &crossover), 0);
    EXPECT_EQ(operator_mutate_init("select=best", &mutation), 0);
    EXPECT_EQ(operator_reproduce_init("select=best", &reproduction), 0);

    // Parameter names count from 1 and the arrays from 0: breed_tables[1] holds what was read for
    // subpop[2], and phases[1] what was read for breed[2].
    const breed_table *one = mpop.breed_tables[0];
    const breed_table *two = mpop.breed_tables[1];
    ASSERT_EQ(one->phase_count, 2);
    ASSERT_EQ(two->phase_count, 2);
    EXPECT_EQ(one->phases[0].rate, 0.9);
    // The rates are stored as given, not added up: a running total would make this one 1.0 instead
    // of 0.1.
    EXPECT_EQ(one->phases[1].rate, 0.1);
    EXPECT_EQ(two->phases[0].rate, 0.9);
    EXPECT_EQ(two->phases[1].rate, 0.3);
    EXPECT_EQ(one->phases[0].operate_method, crossover.operate_method);
    EXPECT_EQ(two->phases[0].operate_method, crossover.operate_method);
    EXPECT_EQ(one->phases[1].operate_method, reproduction.operate_method);
    // The operator text for this phase has a line feed where the others have a comma, so this also
    // checks that the name ends there and the rest is read as options.
    EXPECT_EQ(two->phases[1].operate_method, mutation.operate_method);

    // These three phases belong to no table, so free_breeding cannot reach their data. Each goes
    // back through the free_method its own operator installed.
    crossover.free_method(crossover.operator_data);
    mutation.free_method(mutation.operator_data);
    reproduction.free_method(reproduction.operator_data);
    free_breeding(&mpop);
    EXPECT_EQ(mpop.breed_tables, nullptr);
}

struct PositionCase {
    int size;
    int first_of_phase_two;  // slots from here on come from phase 2
};

// Both phases copy by best selection, each from its own context: a slot of phase 2 starts
// again at the best individual. A position on a boundary goes to the earlier phase.
TEST_F(ChangeTest, PositionalBreedingFillsThePhasesInOrder) {
    // The boundary lies at 0.9 of the slots. With size 20 it falls on slot 18, which still goes to
    // phase 1, so phase 2 starts at 19; with size 100 it starts at 91. With size 10, slot 9 is the
    // boundary itself and phase 2 gets nothing.
    const PositionCase cases[] = {{20, 19}, {100, 91}, {10, 10}};
    set("probabilistic_operators", "0");
    set("breed_phases", "2");
    set("breed[1].operator", "reproduction,select=best");
    set("breed[1].rate", "0.9");
    set("breed[2].operator", "reproduction,select=best");
    set("breed[2].rate", "0.1");
    for (const PositionCase &c : cases) {
        breed_table *table = initialize_one_breeding("subpop[1].");
        // The old population is handed over to change_population: the test keeps no pointer to it
        // and frees just the new one.
        population *pop = change_population(ranked(c.size), table);
        ASSERT_EQ(pop->size, c.size);
        ASSERT_EQ(pop->filled, c.size);
        for (int i = 0; i < c.size; ++i) {
            // With size 20, slot 18 gets the nineteenth best, hits 2, and slot 19 starts over in
            // phase 2 with hits 20.
            const int expected = i < c.first_of_phase_two ? c.size - i
                                                          : c.size - (i - c.first_of_phase_two);
            EXPECT_EQ(pop->individuals[i].hits, expected) << c.size << " slot " << i;
        }
        // replay has not been advanced here, so this shows that choosing phases by position and
        // selecting the best use up no random numbers.
        expect_in_step();
        free_population(pop);
        drop_table(table);
    }
}

// A zero rate warns and stays: with position, slot 0 (r = 0) still goes to phase 1; with all
// rates zero every slot does.
TEST_F(ChangeTest, ZeroRatesWarnAndKeepTheirPhase) {
    set("probabilistic_operators", "0");
    set("breed_phases", "2");
    set("breed[1].operator", "reproduction,select=worst");
    set("breed[1].rate", "0");
    set("breed[2].operator", "reproduction,select=best");
    // One zero is written 0 and the other 0.0. Both must warn, so the check has to be on the
    // number and not on its text.
    for (const char *second : {"1", "0.0"}) {
        set("breed[2].rate", second);
        breed_table *table = nullptr;
        const std::string out =
            breed::console_of([&] { table = initialize_one_breeding("subpop[3]."); });
        const bool all_zero = std::string(second) == "0.0";
        std::string expected =
            "WARNING: \"subpop[3].breed[1].rate\" is zero; is this correct?\n";
        if (all_zero)
            expected += "WARNING: \"subpop[3].breed[2].rate\" is zero; is this correct?\n";
        EXPECT_EQ(out, expected);
        population *pop = change_population(ranked(5), table);
        EXPECT_EQ(pop->individuals[0].hits, 1);
        // With a second rate of 1, slots 1 to 4 take the best first and get hits 5, 4, 3, 2. With
        // both rates zero, phase 1 goes on from the worst and they get 2, 3, 4, 5.
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(pop->individuals[i].hits, all_zero ? i + 1 : 5 - (i - 1)) << i;
        free_population(pop);
        drop_table(table);
    }
}

// Each operator call costs one draw, before the operator's own, scaled by the total rate.
TEST_F(ChangeTest, ProbabilisticBreedingDrawsOncePerCall) {
    set("breed_phases", "2");
    set("breed[1].operator", "reproduction,select=worst");
    set("breed[1].rate", "1");
    set("breed[2].operator", "reproduction,select=(tournament,size=2)");
    set("breed[2].rate", "3");
    breed_table *table = initialize_one_breeding("subpop[1].");
    population *old_pop = ranked(8);
    population *pop = change_population(old_pop, table);
    int worst = 0;
    int tournaments = 0;
    for (int i = 0; i < 8; ++i) {
        // The rates 1 and 3 add up to 4. A draw of 0.2 becomes 0.8 and picks phase 1, while 0.5
        // becomes 2.0 and picks phase 2. This draw must come before the tournament's two, or the
        // replay falls out of step.
        const double r = random_double(&replay) * 4.0;
        if (r <= 1.0) {
            // Phase 1 keeps its place in the ranking while tournaments come in between, so its
            // slots get hits 1, 2, 3 and so on in the order they occur.
            EXPECT_EQ(pop->individuals[i].hits, 1 + worst++) << i;
        } else {
            const int x = random_int(&replay, 8);
            const int y = random_int(&replay, 8);
            // Index and fitness rise together in ranked, so the larger index wins: drawing 3 and 6
            // gives hits 7. Drawing the same index twice changes nothing.
            EXPECT_EQ(pop->individuals[i].hits, (x > y ? x : y) + 1) << i;
            ++tournaments;
        }
    }
    expect_in_step();
    // Without these two checks the loop could pass although one of its branches was never reached.
    EXPECT_GT(worst, 0);
    EXPECT_GT(tournaments, 0);
    free_population(pop);
    drop_table(table);
}

// Every constant of the new generation holds exactly one reference per cell that names it, and
// nothing is left once the last generation is freed: counted as each generation is bred, or
// counted anew once it is bred (as a run does), where the old trees' references are dropped too.
TEST_F(ChangeTest, ConstantsKeepOneReferencePerCell) {
    for (const bool anew : {false, true}) {
        set("breed_phases", "3");
        set("breed[1].operator", "crossover,select=random");
        set("breed[1].rate", "0.5");
        set("breed[2].operator", "mutation,select=random,depth=0-2");
        set("breed[2].rate", "0.3");
        set("breed[3].operator", "reproduction,select=random");
        set("breed[3].rate", "0.2");
        breed_table *table = initialize_one_breeding("subpop[1].");
        population *pop = make_parents({{{"(p2 k (u k))"}, 1.0},
                                        {{"(if s k (p2 a k))"}, 2.0},
                                        {{"k"}, 3.0},
                                        {{"(p2 (u b) (if (and s s) k a))"}, 4.0},
                                        {{"(u (u k))"}, 5.0}});
        for (int generation = 0; generation < 6; ++generation) {
            if (anew) {
                pop = change_population_uncounted(pop, table);
                // recount_constants takes a whole set of populations, so the single one is wrapped
                // here. The wrapper just points at the local pop and owns nothing.
                multi_population one{.subpop_count = 1, .exchange_count = -1, .subpops = &pop,
                                     .exchanges = nullptr, .breed_tables = nullptr};
                recount_constants(&one);
            } else {
                pop = change_population(pop, table);
            }
            ASSERT_EQ(pop->filled, 5);
            std::map<const ephem_const *, int> cells;
            for (int i = 0; i < pop->size; ++i) {
                const stored_tree *tree = &pop->individuals[i].trees[0];
                EXPECT_TRUE(breed::well_typed(tree->cells, 0)) << text(tree->cells);
                const tree_node *cursor = tree->cells;
                breed::count_constants(&cursor, &cells);
                // count_constants moves the cursor past the tree it walks, so the distance covered
                // must match the stored cell count exactly.
                EXPECT_EQ(cursor - tree->cells, tree->cell_count);
            }
            // The references are compared before the collection below, which could otherwise
            // release a constant whose count had wrongly dropped to zero while a cell still names
            // it.
            for (const auto &[constant, count] : cells)
                EXPECT_EQ(constant->references, count) << generation;
            ephem_const_gc();
            // Only the constants the trees name are left in use.
            EXPECT_EQ(active_count, static_cast<int>(cells.size())) << generation << ' ' << anew;
            // Nothing in this loop evaluates the offspring, so the flag is cleared by hand before
            // they become the parents of the next generation.
            for (int i = 0; i < pop->size; ++i)
                pop->individuals[i].needs_eval = 0;
        }
        free_population(pop);
        drop_table(table);
    }
}

// ---- fatal paths ----------------------------------------------------------------------------

class ChangeDeathTest : public ChangeTest {};

struct FatalCase {
    std::vector<std::pair<const char *, const char *>> parameters;
    std::vector<std::string> messages;  // in order, then the fatal summary
};

// A problem reported as FATAL ERROR ends the reading at once, so it stands alone in its case.
// Those reported as ERROR are gathered while reading goes on, and the aborting line follows them.
// The case with three phases shows this: the missing operator of phase 2 does not hide the missing
// rate of phase 3.
TEST_F(ChangeDeathTest, ProblemsEndTheRunWithTheirMessages) {
    const std::string aborting = "FATAL ERROR: Errors have occurred, aborting.";
    // The messages name the prefixed parameter even where just the bare one was registered. A rate
    // of nan falls under the nonnegative check and inf under one of its own. In flavour=2 both
    // halves are reported as unknown options.
    const FatalCase cases[] = {
        {{}, {"FATAL ERROR: no value specified for \"subpop[1].breed_phases\"."}},
        {{{"breed_phases", "0"}},
         {"FATAL ERROR: \"subpop[1].breed_phases\" must be greater than zero."}},
        {{{"breed_phases", "3"},
          {"breed[1].operator", "reproduction,select=best"},
          {"breed[1].rate", "1"},
          {"breed[3].operator", "reproduction,select=best"},
          {"breed[2].rate", "1"}},
         {"ERROR: no value specifed for \"subpop[1].breed[2].operator\".",
          "ERROR: no value specified for \"subpop[1].breed[3].rate\".", aborting}},
        {{{"breed_phases", "1"}, {"breed[1].operator", "xover,select=best"}},
         {"FATAL ERROR: subpop[1].breed[1].operator: \"xover,select=best\" is not a known "
          "operator."}},
        {{{"breed_phases", "1"},
          {"subpop[1].breed[1].operator", "reproduction,select=best"},
          {"breed[1].rate", "-0.5"}},
         {"FATAL ERROR: \"subpop[1].breed[1].rate\" must be nonnegative."}},
        {{{"breed_phases", "1"}, {"breed[1].operator", "reproduction,select=best"},
          {"breed[1].rate", "nan"}},
         {"FATAL ERROR: \"subpop[1].breed[1].rate\" must be nonnegative."}},
        {{{"breed_phases", "1"}, {"breed[1].operator", "reproduction,select=best"},
          {"breed[1].rate", "inf"}},
         {"FATAL ERROR: \"subpop[1].breed[1].rate\" must be finite."}},
        {{{"breed_phases", "1"}, {"breed[1].operator", "reproduction"}, {"breed[1].rate", "1"}},
         {"ERROR: reproduction: no selection method specified.", aborting}},
        {{{"breed_phases", "1"},
          {"breed[1].operator", "crossover,select=best,flavour=2"},
          {"breed[1].rate", "1"}},
         {"ERROR: crossover: unknown option \"flavour\".",
          "ERROR: crossover: unknown option \"2\".", aborting}},
        {{{"breed_phases", "2"},
          {"breed[1].operator", "mutation,select=(best"},
          {"breed[1].rate", "1"},
          {"breed[2].operator", "reproduction,select"}},
         {"ERROR: mutation: malformed option string \"select=(best\".",
          "ERROR: reproduction: option \"select\" has no value.",
          "ERROR: no value specified for \"subpop[1].breed[2].rate\".", aborting}},
    };
    for (const FatalCase &c : cases) {
        for (const auto &[name, value] : c.parameters)
            set(name, value);
        std::string pattern;
        // literal keeps the brackets and dots of a message from acting as pattern characters. The
        // messages must appear in the listed order, with other text allowed between them.
        for (const std::string &message : c.messages)
            pattern += literal(message + "\n") + ".*";
        pattern += literal("exiting due to fatal error.");
        // The statement runs in a child process, whose standard error is matched against the
        // pattern, so console output has to be sent there first.
        EXPECT_EXIT(
            {
                breed::console_to_stderr();
                initialize_one_breeding("subpop[1].");
            },
            ::testing::ExitedWithCode(1), pattern)
            << pattern;
        // The parameters were registered in the parent process and outlive the child. Left in
        // place, the breed[2].rate of the three-phase case would hide the missing rate that the
        // last case expects.
        free_parameters();
        initialize_parameters();
    }
}

}  // namespace
