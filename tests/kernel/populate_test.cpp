// Population creation: depth ranges and methods, the per-tree and individual limits, the
// duplicate test and the failure budget, tree files with their trace lines and refusals, and the
// records' release.
#include "app.h"
#include "trees_support.h"

#include <cstdlib>

#include <string>
#include <vector>

namespace trees_test {
namespace {

using strings = std::vector<std::string>;

// One action terminal only: every tree of depth 0 is the same tree.
const function_entry lone_terminal_rows[] = {
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "move", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
};

// Fixture that sets up small default parameters, so a test changes just the settings it is about
// and then calls create(). Function sets have to be built first with ant_sets(), lone_sets() or
// build_sets(), because SetUp builds none itself.
class PopulateTest : public TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        dir = make_scratch_dir("populate");
        set("pop_size", "4");
        set("init.depth", "2-6");
        set("init.method", "half_and_half");
        set("init.random_attempts", "100");
        set("multiple.subpops", "1");
        // The individual node limit is a global that outlives a test, so it is saved here and put
        // back in TearDown. The value -1 must act as no limit: the chain test stores a tree of
        // 10001 nodes under it.
        saved_nodelimit = ind_nodelimit;
        ind_nodelimit = -1;
    }

    void TearDown() override {
        // The fixture owns what create() returned and releases it before the base class tears
        // down. The pointer stays null in tests that create populations solely inside EXPECT_EXIT,
        // since that statement runs in a child process.
        if (mpop != nullptr) free_multi_population(mpop);
        ind_nodelimit = saved_nodelimit;
        TreesTest::TearDown();
    }

    void set(const char *name, const char *value) { add_parameter(name, value, PARAM_COPY_BOTH); }

    // Building sets may write to the system output, so that text is taken and dropped. Later calls
    // of take_sys_text() then see what creation wrote, which matters to the test that expects its
    // first line at position 0.
    void ant_sets() { build_ant_like_sets(); take_sys_text(); }
    void lone_sets() {
        build_sets(std::vector<function_entry>(lone_terminal_rows, lone_terminal_rows + 1));
        take_sys_text();
    }

    // The name is fixed, so a second call in one test reuses the same path. The expected messages
    // rely on it too, matching "trees\.txt".
    std::string tree_file(const std::string &text) {
        return write_scratch_file(dir, "trees.txt", text);
    }

    // Creates the populations, keeping what went to standard error.
    void create() {
        // Capturing has to start before creation and end right after it, or the loader's trace
        // lines would miss err.
        testing::internal::CaptureStderr();
        mpop = initial_multi_population();
        err = testing::internal::GetCapturedStderr();
    }

    // The names of the nodes of a tree in prefix order (skip cells left out).
    static strings node_names(const stored_tree *tree) {
        strings out;
        for (int c = 0; c < tree->cell_count; ++c) {
            const function_entry *row = tree->cells[c].entry;
            // Each step starts on a cell holding a function entry. The branches below move c past
            // cells that hold something else, because reading a constant or skip cell as an entry
            // would follow a bad pointer.
            out.emplace_back(row->name);
            if (row->kind == KIND_CONSTANT)
                ++c;  // its constant cell
            if (row->kind == KIND_FUNCTION_LAZY) {
                // Lazy arguments are each preceded by one skip cell; walk into them.
                strings inner;
                // Starts on the skip cell of the first argument. For cells "if, 1, food-ahead, 1,
                // move, 1, left" the cursor steps from offset 1 to 3, 5 and then 7, one past the
                // last argument.
                const tree_node *cursor = tree->cells + c + 1;
                for (int a = 0; a < row->arity; ++a) {
                    const int skip = cursor->skip;
                    // A borrowed view of one argument: it begins after the skip cell and is as
                    // many cells long as that cell says. The const_cast only satisfies the field's
                    // type, as nothing is written through it, and the node count of 0 is not read
                    // here.
                    stored_tree sub = {const_cast<tree_node *>(cursor + 1), skip, 0};
                    strings names = node_names(&sub);
                    inner.insert(inner.end(), names.begin(), names.end());
                    cursor += 1 + skip;
                }
                out.insert(out.end(), inner.begin(), inner.end());
                // The cursor is now one past the last argument. Stepping back by one makes the
                // loop's own increment land exactly there.
                c = static_cast<int>(cursor - tree->cells) - 1;
            }
        }
        return out;
    }

    std::string dir;
    std::string err;
    multi_population *mpop = nullptr;
    int saved_nodelimit = -1;
};

// Two subpopulations of 50 check that the size applies to each of them, not to their sum. The
// stored node_count is compared with a fresh count so that a stale cached value shows up.
TEST_F(PopulateTest, FillsEverySubpopulationAndReports) {
    ant_sets();
    set("multiple.subpops", "2");
    set("pop_size", "50");
    create();
    ASSERT_EQ(mpop->subpop_count, 2);
    for (int k = 0; k < 2; ++k) {
        const population *pop = mpop->subpops[k];
        ASSERT_EQ(pop->size, 50);
        // The size is 50 while filled stays 0, so creation does not advance this counter and it
        // cannot be used to tell how many individuals exist.
        EXPECT_EQ(pop->filled, 0);
        for (int i = 0; i < pop->size; ++i) {
            const individual *ind = &pop->individuals[i];
            EXPECT_EQ(ind->needs_eval, 1);
            EXPECT_EQ(ind->marks, 0);
            EXPECT_LE(tree_depth(ind->trees[0].cells), 6);  // grown trees may stop short of 2
            EXPECT_EQ(ind->trees[0].node_count, tree_nodes(ind->trees[0].cells));
        }
    }
    const std::string sys = take_sys_text();
    // A search with rfind limited to position 0 succeeds only when the text starts with this line.
    EXPECT_EQ(sys.rfind("creating initial population(s):\n", 0), 0u);
    // The pattern begins after the number of generated trees, because that number depends on how
    // many random trees were turned down on the way to 50.
    EXPECT_NE(sys.find(" trees were generated to fill the population of 50 (50 trees).\n"),
              std::string::npos);
    EXPECT_NE(sys.find("    initial population(s) complete.\n"), std::string::npos);
}

// Pins the order in which random numbers are consumed. The same seed is used twice, first for
// creation and then for a replay by hand, so swapping two draws in the creator would make the
// trees differ. The replay expects no rejected tree among the three, as a retry would consume
// extra draws.
TEST_F(PopulateTest, DrawsTheDepthThenTheCoinThenTheTree) {
    ant_sets();
    set("pop_size", "3");
    random_seed(&globrand, 7);
    create();
    random_seed(&globrand, 7);
    for (int i = 0; i < 3; ++i) {
        // The range 2-6 has five values: random_int gives 0 to 4, and adding the minimum gives 2
        // to 6.
        const int depth = random_int(&globrand, 5) + 2;
        // The generation space is emptied before each tree, so next_free below counts the cells of
        // this tree alone.
        gensp_reset(0);
        if (random_double(&globrand) < 0.5)
            ASSERT_EQ(generate_random_full_tree(0, depth, &fset[0], 0), 0);
        else
            ASSERT_EQ(generate_random_grow_tree(0, depth, &fset[0], 0), 0);
        const stored_tree *t = &mpop->subpops[0]->individuals[i].trees[0];
        // Equal lengths are asserted first, since the byte comparison that follows reads
        // t->cell_count cells from both sides.
        ASSERT_EQ(t->cell_count, gensp[0].next_free) << "individual " << i;
        EXPECT_EQ(std::memcmp(t->cells, gensp[0].cells, sizeof(tree_node) * t->cell_count), 0);
    }
}

// A single number serves as both ends of the range, so "4" leaves no choice of depth. The general
// method is deliberately unknown: creation would exit if it were consulted.
TEST_F(PopulateTest, OneDepthValueGivesThatDepthToEveryFullTree) {
    ant_sets();
    set("init.depth", "4");
    set("init.tree[0].method", "full");
    set("init.method", "no such method");  // the per-tree setting wins
    create();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tree_depth(mpop->subpops[0]->individuals[i].trees[0].cells), 4);
}

TEST_F(PopulateTest, TreeLimitsAreHonouredForRandomTrees) {
    ant_sets();
    set("init.depth", "2-6");
    // The limits belong to the tree map and are set after the function sets are built. The depth
    // range reaches 6, so a full tree of depth 4, 5 or 6 can be asked for but must not end up
    // stored under a limit of 3.
    tree_map[0].depth_limit = 3;
    tree_map[0].node_limit = 12;
    set("pop_size", "20");
    create();
    for (int i = 0; i < 20; ++i) {
        const stored_tree *t = &mpop->subpops[0]->individuals[i].trees[0];
        EXPECT_LE(tree_depth(t->cells), 3);
        EXPECT_LE(t->node_count, 12);
    }
}

// Four identical one-node trees can fill the population only if the duplicate test is off. The
// setting works by being present, so the value "0" does not turn it back on.
TEST_F(PopulateTest, IgnoreLimitsKeepsDuplicatesEvenWhenSetToZero) {
    lone_sets();
    set("init.depth", "0");
    set("init.ignore_limits", "0");
    create();
    // Exactly four generated for four stored shows that no tree was thrown away as a duplicate.
    EXPECT_NE(take_sys_text().find("    4 trees were generated to fill the population of 4 (4 trees).\n"),
              std::string::npos);
}

// With one possible tree and one individual in each of three subpopulations, a comparison across
// them would reject the second one until the attempts ran out and the process exited.
TEST_F(PopulateTest, SubpopulationsAreNotComparedWithEachOther) {
    lone_sets();
    set("init.depth", "0");
    set("pop_size", "1");
    set("multiple.subpops", "3");
    create();
    EXPECT_EQ(mpop->subpop_count, 3);
}

// A chain of one-argument functions: a full tree of depth d is d + 1 nodes deep, the deepest
// recursion the generator can be asked for without the tree growing wide.
const function_entry chain_rows[] = {
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 1, .name = "step", .kind = KIND_FUNCTION, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {0}},
    {.code = do_nothing, .ephem_gen = nullptr, .ephem_str = nullptr, .arity = 0, .name = "move", .kind = KIND_TERMINAL, .evaltree = -1, .index = 0, .return_type = 0, .argument_types = {}},
};

// One individual is enough, and more would fail: a chain of a given depth has just one shape, so a
// second would be a duplicate.
TEST_F(PopulateTest, TheDeepestAllowedDepthIsGeneratedAndOneMoreIsRefused) {
    build_sets(std::vector<function_entry>(chain_rows, chain_rows + 2));
    take_sys_text();
    set("init.depth", "10000");
    set("init.method", "full");
    set("pop_size", "1");
    create();
    EXPECT_EQ(tree_depth(mpop->subpops[0]->individuals[0].trees[0].cells), MAX_GENERATED_DEPTH);
    // The three ranges are one level too deep, too deep only at the upper end, and past the range
    // of a 32-bit int. The last must be reported as too deep, although 2147483648 cut to 32 bits
    // would be negative and make the range look reversed.
    for (const char *depth : {"10001", "0-1000000", "2147483647-2147483648"})
        EXPECT_EXIT(
            {
                console_to_stderr();
                set("init.depth", depth);
                initial_multi_population();
            },
            ::testing::ExitedWithCode(1),
            "\"init.tree\\[0\\]\\.depth\" asks for trees deeper than 10000 levels\\.")
            << depth;
    // The lower bound is one below the smallest 32-bit int. Cut to 32 bits it would become
    // 2147483647, so the expected message is about the form of the setting and not about depth.
    EXPECT_EXIT(
        {
            console_to_stderr();
            set("init.depth", "-2147483649-3");
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "is malformed");
}

// A duplicate costs two units, one for generating the tree and one for rejecting it, so a budget
// of 4 allows two tries. The budget is full again for individual 1, although individual 0 has
// already used an attempt.
TEST_F(PopulateTest, DuplicatesSpendTheBudgetUntilCreationGivesUp) {
    lone_sets();
    set("init.depth", "0");
    set("init.random_attempts", "4");
    set("pop_size", "2");
    // Individual 1: generate (4 -> 3), duplicate (-> 2), generate (-> 1), duplicate (-> 0).
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "The last 4 trees generated have been bad\\.  Giving up\\.");
}

TEST_F(PopulateTest, OneAttemptEndsAtTheFirstBadTree) {
    ant_sets();
    set("init.depth", "3");
    set("init.method", "full");
    // A full tree of depth 3 has at least four nodes, one on each level, so none can meet a limit
    // of 2 and the first attempt must be bad.
    tree_map[0].node_limit = 2;
    EXPECT_EXIT(
        {
            console_to_stderr();
            set("init.random_attempts", "1");
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "The last 1 trees generated have been bad\\.  Giving up\\.");
}

TEST_F(PopulateTest, IndividualNodeLimitRejectsWithoutItsOwnCost) {
    ant_sets();
    set("init.depth", "1-3");
    set("pop_size", "10");
    // This limit is on the size of the whole individual, not on one tree's map entry. Small trees
    // still fit, such as "if" with three terminals, which has 1 + 3 = 4 nodes, so ten different
    // individuals can be found.
    ind_nodelimit = 4;
    create();
    for (int i = 0; i < 10; ++i)
        EXPECT_LE(individual_size(&mpop->subpops[0]->individuals[i]), 4);
}

// Four individuals are read from a file of three trees, so the fourth gets the first tree again.
// That repeat is why init.ignore_limits is set: the duplicate test would otherwise reject it.
TEST_F(PopulateTest, LoadsTreesInOrderAndWrapsAroundTheFile) {
    ant_sets();
    // Words before an opening parenthesis, here "first", "second" and "third", are passed over. An
    // opening parenthesis touches the name after it, since one standing alone is refused as an
    // unknown name.
    const std::string path =
        tree_file("first (progn2 move (if food-ahead move left))\n"
                  "second (progn3 (if (not food-ahead) right move) right left)\n"
                  "third (move)\n");
    set("tree-replace[0]", path.c_str());
    set("init.method", "load");
    set("init.ignore_limits", "1");
    set("pop_size", "4");
    create();
    const population *pop = mpop->subpops[0];
    EXPECT_EQ(node_names(&pop->individuals[0].trees[0]),
              (strings{"progn2", "move", "if", "food-ahead", "move", "left"}));
    // The condition "(not food-ahead)" is a two-cell argument, so this row also exercises skips
    // longer than 1.
    EXPECT_EQ(node_names(&pop->individuals[1].trees[0]),
              (strings{"progn3", "if", "not", "food-ahead", "right", "move", "right", "left"}));
    EXPECT_EQ(node_names(&pop->individuals[2].trees[0]), (strings{"move"}));
    EXPECT_EQ(node_names(&pop->individuals[3].trees[0]),
              (strings{"progn2", "move", "if", "food-ahead", "move", "left"}));
    // The lazy "if": a skip cell before each argument, holding the argument's length.
    const stored_tree *t = &pop->individuals[0].trees[0];
    // Nine cells are six nodes plus three skips: progn2, move, if, 1, food-ahead, 1, move, 1,
    // left. The skips therefore sit at indexes 3, 5 and 7, and node_count leaves them out.
    ASSERT_EQ(t->cell_count, 9);
    EXPECT_EQ(t->node_count, 6);
    EXPECT_EQ(t->cells[3].skip, 1);
    EXPECT_EQ(t->cells[5].skip, 1);
    EXPECT_EQ(t->cells[7].skip, 1);
    // The trace shows the word as read, with closing parentheses still attached ("left))") but the
    // opening one already removed.
    EXPECT_NE(err.find("Just before get_function_by_name: progn2.\n"), std::string::npos);
    EXPECT_NE(err.find("Just before get_function_by_name: left)).\n"), std::string::npos);
    // Every name in the file is known, so no lookup may report 0. The next check makes sure the
    // trace line was written at all, as its absence alone would satisfy this one.
    EXPECT_EQ(err.find("after get_function_by_name: 0.\n"), std::string::npos);
    EXPECT_NE(err.find("after get_function_by_name: "), std::string::npos);
}

// The file holds a single tree, so wrapping around hands individual 1 the same tree at each try
// and the attempts run out.
TEST_F(PopulateTest, LoadedTreesRepeatIntoDuplicatesWithoutIgnoreLimits) {
    ant_sets();
    set("tree-replace[0]", tree_file("(progn2 move left)\n").c_str());
    set("init.method", "load");
    set("init.random_attempts", "3");
    set("pop_size", "2");
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "The last 3 trees generated have been bad");
}

// The loaded tree has 1 + 3 + 3 = 7 nodes and depth 2, above both limits set below, and must be
// stored whole.
TEST_F(PopulateTest, LoadedTreesAreNotHeldToTheTreeLimits) {
    ant_sets();
    set("tree-replace[0]", tree_file("(progn2 (progn2 move move) (progn2 left left))").c_str());
    set("init.method", "load");
    set("init.ignore_limits", "1");
    set("pop_size", "1");
    tree_map[0].depth_limit = 1;
    tree_map[0].node_limit = 2;
    create();
    EXPECT_EQ(mpop->subpops[0]->individuals[0].trees[0].node_count, 7);
}

TEST_F(PopulateTest, AllocatedPopulationStartsUnfilled) {
    ant_sets();
    // Allocated directly and not through create(), so the test owns it and has to free it;
    // TearDown releases only mpop.
    population *pop = allocate_population(3);
    EXPECT_EQ(pop->size, 3);
    EXPECT_EQ(pop->filled, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pop->individuals[i].needs_eval, 1);
        EXPECT_EQ(pop->individuals[i].marks, 0);
    }
    free_population(pop);
}

// ---- refusals --------------------------------------------------------------------------------

struct refusal {
    // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
    // digits and underscores.
    const char *name;
    // Name and value pairs, applied in order. The value "<absent>" deletes the parameter instead
    // of setting it.
    std::vector<std::pair<std::string, std::string>> settings;
    const char *tree_text;  // written to the tree file named by tree-replace[0], when given
    // A regular expression searched for in the child's standard error, which is why brackets, dots
    // and parentheses are escaped.
    const char *message;
};

class PopulateRefusal : public PopulateTest, public ::testing::WithParamInterface<refusal> {};

// Runs creation once for each row below and expects exit code 1 with the row's message. The
// settings are made in the parent and the child process inherits them.
TEST_P(PopulateRefusal, IsFatalWithItsMessage) {
    const refusal &r = GetParam();
    ant_sets();
    // A row without tree text keeps the fixture's random method. The missing_file row is one of
    // these, so a named tree file is opened even when no tree is to be loaded from it.
    if (r.tree_text != nullptr) {
        set("tree-replace[0]", tree_file(r.tree_text).c_str());
        set("init.method", "load");
    }
    // Applied after the tree file settings, so a row can override those as well as the fixture's
    // defaults.
    for (const auto &[name, value] : r.settings) {
        if (value == "<absent>")
            delete_parameter(name.c_str());
        else
            set(name.c_str(), value.c_str());
    }
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), r.message);
}

// One character over the limit of 2047 given in the error message; the next constant is exactly at
// it.
const std::string long_name(2048, 'm');
const std::string longest_name = std::string(2047, 'm');

INSTANTIATE_TEST_SUITE_P(
    Messages, PopulateRefusal,
    ::testing::Values(
        refusal{"subpops_zero", {{"multiple.subpops", "0"}}, nullptr,
                "\"0\" is not a valid value for \"multiple.subpops\"\\."},
        refusal{"subpops_text", {{"multiple.subpops", "many"}}, nullptr,
                "\"many\" is not a valid value for \"multiple.subpops\"\\."},
        refusal{"empty_pop_size", {{"pop_size", ""}}, nullptr, "\"pop_size\" must be at least 1"},
        refusal{"pop_size_zero", {{"pop_size", "0"}}, nullptr, "\"pop_size\" must be at least 1"},
        refusal{"depth_reversed", {{"init.depth", "4-2"}}, nullptr,
                "\"init.tree\\[0\\]\\.depth\" is malformed\\."},
        refusal{"depth_junk", {{"init.depth", "4x"}}, nullptr,
                "\"init.tree\\[0\\]\\.depth\" is malformed\\."},
        refusal{"depth_junk_after_max", {{"init.depth", "4-5x"}}, nullptr,
                "\"init.tree\\[0\\]\\.depth\" is malformed\\."},
        refusal{"depth_missing_max", {{"init.depth", "4-"}}, nullptr,
                "\"init.tree\\[0\\]\\.depth\" is malformed\\."},
        refusal{"unknown_method", {{"init.method", "sprout"}}, nullptr,
                "\"init.tree\\[0\\]\\.method\": \"sprout\" is not a known generation method\\."},
        refusal{"attempts_zero", {{"init.random_attempts", "0"}}, nullptr,
                "\"init.random_attempts\" must be positive\\."},
        refusal{"missing_file", {{"tree-replace[0]", "/nonexistent/trees.txt"}}, nullptr,
                "Unable to open file /nonexistent/trees\\.txt"},
        refusal{"load_without_file", {{"init.method", "load"}}, nullptr,
                "tree 0 is to be loaded, but \"tree-replace\\[0\\]\" names no tree file\\."},
        refusal{"unknown_name", {}, "(progn2 move jump)", "trees\\.txt\": \"jump\" names no function of tree 0\\."},
        refusal{"open_parenthesis_alone", {}, "(progn2 ( progn2 move move) move)",
                "\"\\(\" names no function of tree 0\\."},
        refusal{"ends_inside", {}, "(progn2 move", "trees\\.txt\" ends inside a tree\\."},
        refusal{"no_tree_at_all", {}, "move left", "Ran out of file space while reading in saved tree"},
        refusal{"constant_reference", {}, "(progn2 move:3 move)",
                "constant \"move:3\" cannot be read without a constant table\\."},
        // Every node must return the type its place expects, the root the tree's type.
        refusal{"root_of_the_other_type", {}, "(food-behind",
                "tree file \"[^\"]*trees\\.txt\", individual 0 of subpopulation 1, tree 0: "
                "\"food-behind\" returns type 1 where type 0 is expected\\."},
        refusal{"argument_of_the_other_type", {{"pop_size", "3"}, {"init.ignore_limits", "1"}},
                "(move) (left) (if (and food-ahead move) right left)",
                "individual 2 of subpopulation 1, tree 0: \"move\" returns type 0 where type 1 "
                "is expected\\."},
        refusal{"condition_of_the_other_type", {}, "(if left)) move right)",
                "\"left\" returns type 0 where type 1 is expected\\."},
        refusal{"no_pop_size", {{"pop_size", "<absent>"}}, nullptr,
                "no value specified for \"pop_size\"\\."}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- constants in the printed form --------------------------------------------------------

void no_draw(value_type *) { ADD_FAILURE() << "a loaded constant draws nothing"; }
const char *print_value(value_type) { return ""; }
// Shared by both constant rows. Loading must take its values from the file, so the generator hook
// fails the test if it is ever called.
const constant_hooks loaded_hooks = {no_draw, print_value};

// Integers read back, the boolean row's only as 0 or 1.
int read_integer(const function_entry *row, const char *text, value_type *value) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Refuses text with no leading number, such as "x", text with anything left over, such as
    // "3x", and for a row returning type 1 any number but 0 and 1. On refusal the result is 1 and
    // *value is left untouched.
    if (end == text || *end != '\0' || (row->return_type == 1 && v != 0 && v != 1))
        return 1;
    *value = static_cast<value_type>(v);
    return 0;
}

// Replaces the function sets with ones holding two constant rows, "bit" of type 1 and "int" of
// type 0, so a printed number has to be matched to a row by the type its place expects.
class PopulateConstantsTest : public PopulateTest {
  protected:
    void SetUp() override {
        PopulateTest::SetUp();
        // The first argument of "when" is of type 1 and the other two are of type 0, which gives a
        // tree places for both constant rows. Being lazy, it also mixes skip cells with constant
        // cells.
        build_sets({make_row("add", KIND_FUNCTION, 2, 0, {0, 0}),
                    make_row("when", KIND_FUNCTION_LAZY, 3, 0, {1, 0, 0}),
                    make_row("x", KIND_TERMINAL, 0, 0),
                    make_row("bit", KIND_CONSTANT, 0, 1, {}, &loaded_hooks),
                    make_row("int", KIND_CONSTANT, 0, 0, {}, &loaded_hooks)});
        take_sys_text();
        set("init.method", "load");
        set("pop_size", "1");
    }
    void TearDown() override {
        // The reader is registered globally, so it is removed here; a later test that expects
        // constants to be refused would otherwise find it still in place.
        allow_tree_file_constants(nullptr);
        PopulateTest::TearDown();
    }
};

// Each printed constant goes to the ERC row of the type its place expects.
TEST_F(PopulateConstantsTest, PrintedConstantsLoadThroughTheApplicationsReader) {
    allow_tree_file_constants(read_integer);
    set("tree-replace[0]", tree_file("(when 1 (add -7 x) 0))").c_str());
    // The count is taken before loading, so the check below measures only the constants this tree
    // adds: 1, -7 and 0.
    const int used = ercused;
    create();
    const stored_tree *t = &mpop->subpops[0]->individuals[0].trees[0];
    EXPECT_EQ(node_names(t), (strings{"when", "bit", "add", "int", "x", "int"}));
    EXPECT_EQ(ercused, used + 3);
    // when, skip, bit, constant, skip, add, int, constant, x, skip, int, constant
    ASSERT_EQ(t->cell_count, 12);
    // Indexes follow the layout above: "bit" is at 2 with its constant at 3, "int" at 6 with its
    // constant at 7, and the last "int" at 10 with its constant at 11.
    EXPECT_EQ(t->cells[3].constant->value, 1);
    // One tree holds the record, so it carries one reference.
    EXPECT_EQ(t->cells[3].constant->references, 1);
    EXPECT_EQ(t->cells[7].constant->value, -7);
    EXPECT_STREQ(t->cells[7].constant->entry->name, "int");
    // The boolean row would accept 0 too, but the third argument of "when" is of type 0, so the
    // value goes to "int".
    EXPECT_EQ(t->cells[11].constant->value, 0);
    EXPECT_STREQ(t->cells[11].constant->entry->name, "int");
}

// Covers a number with no reader registered, then a number that the registered reader refuses. The
// first message goes on after "tree 0;" to name the missing call, while the second pattern
// requires a full stop there, so the two cannot be confused.
TEST_F(PopulateConstantsTest, RefusalsNameWhatIsMissing) {
    set("tree-replace[0]", tree_file("(add 3 x)").c_str());
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1),
        "\"3\" names no function of tree 0; constants can be read from a tree file only when "
        "the application calls allow_tree_file_constants\\.");
    // From here on a refusal comes from the reader's answer and not from its absence.
    allow_tree_file_constants(read_integer);
    // The boolean row refuses 2, and the integer row does not stand where a boolean is expected.
    set("tree-replace[0]", tree_file("(when 2 x x)").c_str());
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "\"2\" names no function of tree 0\\.");
}

TEST_F(PopulateTest, NameOfTwoThousandFortyEightCharactersIsRefused) {
    ant_sets();
    set("tree-replace[0]", tree_file("(progn2 " + long_name + " move)").c_str());
    set("init.method", "load");
    // The name is refused for its length before any lookup, so the message differs from the one
    // for an unknown name.
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "holds a name of more than 2047 characters\\.");
    // The longest accepted name reaches the lookup (and is then unknown).
    set("tree-replace[0]", tree_file("(progn2 " + longest_name + " move)").c_str());
    // At 2047 characters the length check passes, and the failure moves on to the lookup. Together
    // the two cases fix the limit exactly.
    EXPECT_EXIT(
        {
            console_to_stderr();
            initial_multi_population();
        },
        ::testing::ExitedWithCode(1), "names no function of tree 0");
}

}  // namespace
}  // namespace trees_test
