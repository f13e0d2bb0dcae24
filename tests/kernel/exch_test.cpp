// Subpopulation exchange: the topology report, every check and message, and the exchange step
// (who replaces whom, the order of the draws, constant references, marks).
//
// Populations are built by hand: tree t of individual k of subpop p is one constant terminal
// whose constant is consts[p][k][t], so every tree tells where it came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

// Drives subpopulation exchange through initialize_topology, exchange_subpopulations and
// free_topology. A test builds a small population by hand and writes exch[...] settings into the
// parameter database; only then can the topology be read from them and, for the exchange tests,
// steps be run. Constants encode where they started, so reading a tree afterwards shows who
// replaced whom. Random choices are checked by reseeding globrand and repeating the draws in the
// expected order. The fixture shares tree_count and globrand with the kernel, so it restores or
// releases them after a test.
constexpr int MAX_SUBPOPS = 4;
constexpr int MAX_SIZE = 8;
constexpr int MAX_TREES = 3;

// build writes every constant's value itself, so the generator slot of the rows gets a function
// that leaves its argument alone.
void no_gen(value_type *) {}
const char *no_str(value_type) { return "c"; }

// One row per tree position, shared by the individuals of all subpopulations; build sets the index
// of row t to t and points the first cell of every tree t at it.
function_entry erc_rows[MAX_TREES];
// Static storage, so a constant's count can still be read after the last tree holding it was
// overwritten. build resets the slots it uses to one reference, which gives each case fresh
// counts; its arguments must stay within the three bounds above.
ephem_const consts[MAX_SUBPOPS][MAX_SIZE][MAX_TREES];

// The place where build first put a tree. Both numbers count from 0, while the exch[...] settings
// and the report count subpopulations from 1: a source setting of "2" shows up here as subpop 1.
struct origin {
    int subpop;
    int index;
    bool operator==(const origin &other) const {
        return subpop == other.subpop && index == other.index;
    }
};

// GoogleTest finds this operator by argument-dependent lookup, so it stays in the namespace of
// origin; a failed comparison then prints as (1,4) instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const origin &o) {
    return out << "(" << o.subpop << "," << o.index << ")";
}

// Holds one population at a time in mpop. A test calls build and set in either order, then
// topology_report, then step. Tests that loop over cases must call free_islands before the next
// build, because build overwrites the pointer without releasing the old population.
class ExchangeTest : public counted_memory_test {
  protected:
    void SetUp() override {
        saved_tree_count = tree_count;
        // The baseline is taken before the parameter database is set up, since TearDown releases
        // that database before it compares.
        remember_memory();
        testing::internal::CaptureStdout();
        initialize_parameters();
        testing::internal::GetCapturedStdout();
        random_seed(&globrand, 1);
    }

    void TearDown() override {
        // The order matters: free_islands loops up to tree_count, so the saved count is put back
        // only afterwards, and the memory check comes last, once islands, parameters and generator
        // are released. mpop is null when a looping test has already freed its islands.
        if (mpop != nullptr) free_islands();
        free_parameters();
        initialize_output_streams();  // drops the text collected for the unopened files
        random_destroy(&globrand);
        tree_count = saved_tree_count;
        expect_memory_returned();
    }

    void set(const char *name, const char *value) {
        // Both texts have to be copied: the temporary vector a test hands to the other overload is
        // gone before the topology is read from the settings.
        add_parameter(name, value, PARAM_COPY_BOTH);
    }

    void set(const std::vector<std::pair<std::string, std::string>> &settings) {
        for (const auto &[name, value] : settings) set(name.c_str(), value.c_str());
    }

    // subpops subpopulations of size individuals of trees trees; individual k of subpop p has
    // adjusted fitness fitness(p, k) and one reference on each of its constants.
    void build(int subpops, int size, int trees, double (*fitness)(int p, int k) = nullptr) {
        // free_islands and expect_references_consistent read this global to learn how many trees
        // an individual has, so it must match the arrays allocated below.
        tree_count = trees;
        for (int t = 0; t < trees; ++t)
            erc_rows[t] = {.code = nullptr, .ephem_gen = no_gen, .ephem_str = no_str, .arity = 0,
                           .name = "c", .kind = KIND_CONSTANT, .evaltree = -1, .index = t,
                           .return_type = 0, .argument_types = {0, 0, 0, 0}};
        mpop = track_new_array<multi_population>(1);
        mpop->subpop_count = subpops;
        // -1 says that no topology has been built. free_islands tests for it before calling
        // free_topology, and it stays -1 when there is only one subpopulation.
        mpop->exchange_count = -1;
        mpop->exchanges = nullptr;
        mpop->breed_tables = nullptr;
        mpop->subpops = track_new_array<population *>(subpops);
        for (int p = 0; p < subpops; ++p) {
            population *pop = track_new_array<population>(1);
            pop->size = size;
            pop->filled = 0;
            pop->individuals = track_new_array<individual>(size);
            for (int k = 0; k < size; ++k) {
                individual *ind = &pop->individuals[k];
                ind->trees = track_new_array<stored_tree>(trees);
                for (int t = 0; t < trees; ++t) {
                    // Hundreds hold the subpopulation, tens the individual and ones the tree: p =
                    // 1, k = 4, t = 2 gives 142. This needs sizes and tree counts of at most 10,
                    // which the bounds of 8 and 3 respect.
                    consts[p][k][t] = {.references = 1, .next = nullptr,
                                       .value = p * 100 + k * 10 + t, .entry = &erc_rows[t]};
                    stored_tree *tree = &ind->trees[t];
                    // A constant terminal takes two cells, its table row and then the pointer to
                    // its constant, yet counts as a single node; hence cell_count 2 and node_count
                    // 1.
                    tree->cells = track_new_array<tree_node>(2);
                    tree->cells[0].entry = &erc_rows[t];
                    tree->cells[1].constant = &consts[p][k][t];
                    tree->cell_count = 2;
                    tree->node_count = 1;
                }
                // Raw fitness and hits also identify the individual, independently of the adjusted
                // fitness used for ranking. They show whether the whole record travelled with the
                // trees: hits of 1 in subpop 1 can only come from individual 1 of subpop 0.
                ind->raw_fitness = p * 100 + k;
                ind->standardized_fitness = 0.0;
                // Without a fitness function all individuals tie at 0.5, which is enough for tests
                // that build a topology and run no step.
                ind->adjusted_fitness = fitness ? fitness(p, k) : 0.5;
                ind->hits = p * 100 + k;
                ind->needs_eval = 0;
                ind->marks = 0;
            }
            mpop->subpops[p] = pop;
        }
    }

    // Releases from the inside out: topology, constant references, trees, individuals, then the
    // population. Clearing mpop at the end keeps TearDown from freeing it a second time.
    void free_islands() {
        if (mpop->exchange_count >= 0) free_topology(mpop);
        for (int p = 0; p < mpop->subpop_count; ++p) {
            population *pop = mpop->subpops[p];
            for (int k = 0; k < pop->size; ++k) {
                for (int t = 0; t < tree_count; ++t) {
                    // The reference on the constant has to be dropped while the cells still exist,
                    // because the constant is found through them.
                    reference_ephem_constants(pop->individuals[k].trees[t].cells, -1);
                    free_tree(&pop->individuals[k].trees[t]);
                }
                track_free(pop->individuals[k].trees);
            }
            track_free(pop->individuals);
            track_free(pop);
        }
        track_free(mpop->subpops);
        track_free(mpop);
        mpop = nullptr;
    }

    // Builds the topology from the settings present at this moment and returns the printed text.
    // Bad settings end the process, so they go through the death tests instead.
    std::string topology_report() {
        testing::internal::CaptureStdout();
        initialize_topology(mpop);
        return testing::internal::GetCapturedStdout();
    }

    // Runs one exchange step on the current topology, so topology_report must come first. The
    // printed text is dropped because the tests look at the population only.
    void step() {
        testing::internal::CaptureStdout();
        exchange_subpopulations(mpop);
        testing::internal::GetCapturedStdout();
    }

    const individual &ind(int p, int k) const { return mpop->subpops[p]->individuals[k]; }

    // Reverses the encoding made by build: 142 / 100 = 1 and 142 / 10 % 10 = 4 give subpop 1,
    // individual 4. The tree digit is ignored, as the caller already names the tree position.
    origin from(int p, int k, int t) const {
        const ephem_const *c = ind(p, k).trees[t].cells[1].constant;
        return {c->value / 100, c->value / 10 % 10};
    }

    // Every constant carries exactly one reference per tree cell that holds it.
    void expect_references_consistent() const {
        for (int p = 0; p < mpop->subpop_count; ++p)
            for (int k = 0; k < mpop->subpops[p]->size; ++k)
                for (int t = 0; t < tree_count; ++t) {
                    // Only position t is searched, since an exchange puts a tree in the same
                    // position of the victim. A constant whose trees were all overwritten has no
                    // holders and must be down to 0 references; one copied twice and still in its
                    // old place must have 3.
                    int holders = 0;
                    for (int q = 0; q < mpop->subpop_count; ++q)
                        for (int j = 0; j < mpop->subpops[q]->size; ++j)
                            if (ind(q, j).trees[t].cells[1].constant == &consts[p][k][t])
                                ++holders;
                    EXPECT_EQ(consts[p][k][t].references, holders)
                        << "constant of subpop " << p << " individual " << k << " tree " << t;
                }
    }

    // Looks at bit 0 alone, the one the exchange uses to remember victims. Other bits may stay
    // set, as TreesWithoutASourceKeepTheirOwn does with a value of 4.
    void expect_no_marks() const {
        for (int p = 0; p < mpop->subpop_count; ++p)
            for (int k = 0; k < mpop->subpops[p]->size; ++k)
                EXPECT_EQ(ind(p, k).marks & 1, 0) << "subpop " << p << " individual " << k;
    }

    // Null whenever no population is built; TearDown relies on that.
    multi_population *mpop = nullptr;
    int saved_tree_count = 0;
};

// For p = 0 the values run 0.01, 0.02, 0.03 and so on, so "best" hands out the highest index first
// and "worst" starts at index 0. There are no ties to make the order unclear.
double rising(int p, int k) { return 0.01 * (p * 10 + k + 1); }          // later is fitter
// With five individuals subpop 0 runs from 1.0 down to 0.96 and subpop 1 from 0.1 down to 0.06.
// Index 0 is thus the best and index 4 the worst in each, and any immigrant from subpop 0 outranks
// every native of subpop 1.
double falling_first(int p, int k) { return (p == 0 ? 1.0 : 0.1) - 0.01 * k; }  // subpop 1 fitter

// ---------------------------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------------------------

struct report_case {
    const char *label;
    int subpops;
    int trees;
    std::vector<std::pair<std::string, std::string>> settings;
    // Compared in full, so spacing and line ends count.
    const char *expected;
    // The count left in the population: -1 if the topology was never set up, 0 if it was set up
    // with no exchanges.
    int exchange_count;
};

// Each case runs on subpopulations of five. In the chain case tree 0 names tree 1, tree 1 names
// tree 2, and tree 2 has a source, so the report shows 2 for both followers and not the number
// written in the setting. If the chain ends in a tree without a source, its followers stay as
// well. In the last case the counts 3 + 2 equal the size of 5, the largest sum accepted.
const std::vector<report_case> report_cases = {
    {"one subpopulation prints nothing", 1, 1, {{"multiple.exchanges", "1"}}, "", -1},
    {"no exchanges set: heading only", 2, 1, {}, "building subpopulation exchange topology:\n", 0},
    {"zero exchanges", 2, 1, {{"multiple.exchanges", "0"}},
     "building subpopulation exchange topology:\n"
     "    0 exchange(s) total.\n",
     0},
    {"a whole-individual ring",
     3,
     1,
     {{"multiple.exchanges", "3"},
      {"exch[1].from", "1"}, {"exch[1].fromselect", "best"}, {"exch[1].to", "2"},
      {"exch[1].toselect", "worst"}, {"exch[1].count", "2"},
      {"exch[2].from", "2"}, {"exch[2].fromselect", "tournament, size=3"}, {"exch[2].to", "3"},
      {"exch[2].toselect", "random"}, {"exch[2].count", "1"},
      {"exch[3].from", "3"}, {"exch[3].fromselect", "fitness"}, {"exch[3].to", "1"},
      {"exch[3].toselect", "inverse_fitness"}, {"exch[3].count", "0"}},
     "building subpopulation exchange topology:\n"
     "    3 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 2 individual(s) in subpop 2 (selected by worst)\n"
     "        with individual(s) from subpop 1 (selected by best)\n"
     "    exchange 2:\n"
     "        replace 1 individual(s) in subpop 3 (selected by random)\n"
     "        with individual(s) from subpop 2 (selected by tournament, size=3)\n"
     "    exchange 3:\n"
     "        replace 0 individual(s) in subpop 1 (selected by inverse_fitness)\n"
     "        with individual(s) from subpop 3 (selected by fitness)\n",
     3},
    {"a subpopulation may feed itself", 2, 1,
     {{"multiple.exchanges", "1"}, {"exch[1].from", "2"}, {"exch[1].fromselect", "best"},
      {"exch[1].to", "2"}, {"exch[1].toselect", "worst"}, {"exch[1].count", "1"}},
     "building subpopulation exchange topology:\n"
     "    1 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 1 individual(s) in subpop 2 (selected by worst)\n"
     "        with individual(s) from subpop 2 (selected by best)\n",
     1},
    {"tree 1 follows tree 0, which takes the default selection", 2, 2,
     {{"multiple.exchanges", "1"}, {"exch[1].to", "1"}, {"exch[1].toselect", "worst"},
      {"exch[1].count", "1"}, {"exch[1].fromselect", "best"}, {"exch[1].from.tree[0]", "2"},
      {"exch[1].fromselect.tree[1]", "as_0"}},
     "building subpopulation exchange topology:\n"
     "    1 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 1 individual(s) in subpop 1 (selected by worst)\n"
     "        tree 0: from subpop 2 (selected by best)\n"
     "        tree 1: from same individual as tree 0\n",
     1},
    {"following a tree that stays makes a tree that stays", 2, 2,
     {{"multiple.exchanges", "1"}, {"exch[1].to", "1"}, {"exch[1].toselect", "worst"},
      {"exch[1].count", "1"}, {"exch[1].fromselect", "best"},
      {"exch[1].fromselect.tree[1]", "as_0"}},
     "building subpopulation exchange topology:\n"
     "    1 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 1 individual(s) in subpop 1 (selected by worst)\n"
     "        tree 0: leaving original tree\n"
     "        tree 1: leaving original tree\n",
     1},
    {"a tree's own selection beats the default; as_ without a number is tree 0", 2, 3,
     {{"multiple.exchanges", "1"}, {"exch[1].to", "2"}, {"exch[1].toselect", "random"},
      {"exch[1].count", "3"}, {"exch[1].fromselect", "best"}, {"exch[1].from.tree[0]", "1"},
      {"exch[1].fromselect.tree[0]", "tournament,size=2"}, {"exch[1].from.tree[1]", "2"},
      {"exch[1].fromselect.tree[2]", "as_x"}},
     "building subpopulation exchange topology:\n"
     "    1 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 3 individual(s) in subpop 2 (selected by random)\n"
     "        tree 0: from subpop 1 (selected by tournament,size=2)\n"
     "        tree 1: from subpop 2 (selected by best)\n"
     "        tree 2: from same individual as tree 0\n",
     1},
    {"chains resolve to their last tree", 2, 3,
     {{"multiple.exchanges", "1"}, {"exch[1].to", "1"}, {"exch[1].toselect", "worst"},
      {"exch[1].count", "1"}, {"exch[1].from.tree[2]", "2"},
      {"exch[1].fromselect.tree[2]", "random"}, {"exch[1].fromselect.tree[0]", "as_1"},
      {"exch[1].fromselect.tree[1]", "as_2"}},
     "building subpopulation exchange topology:\n"
     "    1 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 1 individual(s) in subpop 1 (selected by worst)\n"
     "        tree 0: from same individual as tree 2\n"
     "        tree 1: from same individual as tree 2\n"
     "        tree 2: from subpop 2 (selected by random)\n",
     1},
    {"counts may fill a subpopulation exactly", 2, 1,
     {{"multiple.exchanges", "2"},
      {"exch[1].from", "2"}, {"exch[1].fromselect", "best"}, {"exch[1].to", "1"},
      {"exch[1].toselect", "worst"}, {"exch[1].count", "3"},
      {"exch[2].from", "2"}, {"exch[2].fromselect", "best"}, {"exch[2].to", "1"},
      {"exch[2].toselect", "random"}, {"exch[2].count", "2"}},
     "building subpopulation exchange topology:\n"
     "    2 exchange(s) total.\n"
     "    exchange 1:\n"
     "        replace 3 individual(s) in subpop 1 (selected by worst)\n"
     "        with individual(s) from subpop 2 (selected by best)\n"
     "    exchange 2:\n"
     "        replace 2 individual(s) in subpop 1 (selected by random)\n"
     "        with individual(s) from subpop 2 (selected by best)\n",
     2},
};

TEST_F(ExchangeTest, ReportsTheTopology) {
    for (const report_case &c : report_cases) {
        SCOPED_TRACE(c.label);
        build(c.subpops, 5, c.trees);
        set(c.settings);
        EXPECT_EQ(topology_report(), c.expected);
        EXPECT_EQ(mpop->exchange_count, c.exchange_count);
        // With nothing to exchange no array may be allocated, whether the count is -1 or 0.
        if (c.exchange_count <= 0) {
            EXPECT_EQ(mpop->exchanges, nullptr);
        }
        // The islands go first because the topology holds pointers to texts in the parameter
        // database. Restarting the database then keeps one case's settings out of the next.
        free_islands();
        free_parameters();
        testing::internal::CaptureStdout();
        initialize_parameters();
        testing::internal::GetCapturedStdout();
    }
}

// Tree 0 follows tree 2, tree 2 follows tree 1, and only tree 1 has a source. The stored exchange
// must hold the end of the chain, so the exchange step needs no further lookups.
TEST_F(ExchangeTest, StoresResolvedSources) {
    build(2, 5, 3);
    set({{"multiple.exchanges", "1"}, {"exch[1].to", "1"}, {"exch[1].toselect", "worst"},
         {"exch[1].count", "1"}, {"exch[1].fromselect", "best"}, {"exch[1].from.tree[1]", "2"},
         {"exch[1].fromselect.tree[0]", "as_2"}, {"exch[1].fromselect.tree[2]", "as_1"}});
    topology_report();
    const exchange &ex = mpop->exchanges[0];
    // -1 marks an exchange that works tree by tree; the sources are then in from_tree, where -1
    // means the tree has none of its own.
    EXPECT_EQ(ex.from, -1);
    EXPECT_EQ(ex.to, 0);
    EXPECT_EQ(ex.count, 1);
    EXPECT_STREQ(ex.toselect, "worst");
    EXPECT_EQ(ex.from_tree[0], -1);
    EXPECT_EQ(ex.from_tree[1], 1);
    EXPECT_EQ(ex.from_tree[2], -1);
    // The setting was "as_2", but tree 2 itself follows tree 1, so 1 is stored.
    EXPECT_EQ(ex.as_tree[0], 1);
    EXPECT_EQ(ex.as_tree[1], -1);
    EXPECT_EQ(ex.as_tree[2], 1);
    // A follower reuses the individual picked for another tree, so it has no selection method.
    EXPECT_EQ(ex.fromselect[0], nullptr);
    EXPECT_STREQ(ex.fromselect[1], "best");
    EXPECT_EQ(ex.fromselect[2], nullptr);
    // The strings are the database's own texts, not copies.
    EXPECT_EQ(ex.toselect, get_parameter("exch[1].toselect"));
    // Tree 1 has no selection setting of its own, so its pointer leads to the text of the
    // exchange's default. The database must therefore outlive the topology.
    EXPECT_EQ(ex.fromselect[1], get_parameter("exch[1].fromselect"));
}

// ---------------------------------------------------------------------------------------------
// Checks and messages
// ---------------------------------------------------------------------------------------------

std::string literal_regex(const std::string &text) {
    // EXPECT_EXIT reads its pattern as a regular expression, in which exch[1] would mean "exch"
    // followed by the character 1. With a backslash before each special character the message
    // matches letter for letter.
    std::string out;
    for (char c : text) {
        if (std::string(".[]{}()*+?^$|\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The counted errors in order, then the one fatal summary.
std::string refusal(const std::vector<std::string> &errors) {
    // The errors are joined without gaps, so the pattern also fails on an extra, missing or
    // reordered message between them. Text ahead of the first error, such as the heading, is
    // allowed because the pattern may match anywhere in the output.
    std::string text;
    for (const std::string &e : errors) text += "ERROR: " + e + "\n";
    // The summary appears once, after all errors, which shows that checking goes on past the first
    // one.
    text += "FATAL ERROR: Errors occurred while building topology.  Aborting.\n"
            "exiting due to fatal error.\n";
    return literal_regex(text);
}

// The console echo is sent to the error stream, where the death test reads it.
void build_topology_on_stderr(multi_population *mpop) {
    // A death test runs this in a child process, so the redirection does not reach the tests that
    // follow.
    console_to_stderr();
    initialize_topology(mpop);
}

struct refusal_case {
    const char *label;
    int trees;
    std::vector<std::pair<std::string, std::string>> settings;
    // Message bodies only; refusal adds the "ERROR: " prefix and a line feed. A body that ends in
    // its own line feed therefore yields an empty line in the output.
    std::vector<std::string> errors;
};

// A valid destination, so that a case built on it reports errors about its source alone. It must
// be defined above refusal_cases, whose initializer reads it through with_destination.
const std::vector<std::pair<std::string, std::string>> good_destination = {
    {"exch[1].to", "2"}, {"exch[1].toselect", "worst"}, {"exch[1].count", "1"}};

std::vector<std::pair<std::string, std::string>> with_destination(
    std::vector<std::pair<std::string, std::string>> settings) {
    // Both insertions go to the front, so the result reads: exchange count, destination, then the
    // case's own settings.
    settings.insert(settings.begin(), good_destination.begin(), good_destination.end());
    settings.insert(settings.begin(), {"multiple.exchanges", "1"});
    return settings;
}

// Each case runs on two subpopulations of five. A circular chain is reported for the tree where
// the walk began and only once, even if other trees belong to the loop. In the last case exchanges
// 1 and 2 bring 4 + 2 = 6 into subpop 1, which is over 5, though exchange 2 also has an error of
// its own; exchange 3 brings exactly 5 into subpop 2 and passes. The size check comes after the
// errors of the single exchanges.
const std::vector<refusal_case> refusal_cases = {
    {"nothing set", 1, {{"multiple.exchanges", "1"}},
     {"\"exch[1].to\" must be set.", "\"exch[1].toselect\" must be set.",
      "\"exch[1].count\" must be set."}},
    {"destination 0 is out of range, its message ends with a line feed", 1,
     {{"multiple.exchanges", "1"}, {"exch[1].to", "0"}, {"exch[1].toselect", "Worst"},
      {"exch[1].count", "-1"}, {"exch[1].from", "1"}, {"exch[1].fromselect", "best"}},
     {"\"exch[1].to\" is out of range.\n", "\"exch[1].toselect\": \"Worst\" is not a selection method.",
      "\"exch[1].count\" must be nonnegative."}},
    {"destination one past the last subpop", 1,
     {{"multiple.exchanges", "1"}, {"exch[1].to", "3"}, {"exch[1].toselect", "worst"},
      {"exch[1].count", "1"}, {"exch[1].from", "1"}, {"exch[1].fromselect", "best"}},
     {"\"exch[1].to\" is out of range.\n"}},
    {"whole source out of range, no source selection", 1,
     with_destination({{"exch[1].from", "3"}}),
     {"\"exch[1].from\" is out of range.", "\"exch[1].fromselect\" must be set."}},
    {"whole source with an unknown method", 1,
     with_destination({{"exch[1].from", "0"}, {"exch[1].fromselect", "bestest"}}),
     {"\"exch[1].from\" is out of range.",
      "\"exch[1].fromselect\": \"bestest\" is not a selection method."}},
    {"tree source out of range; no selection at all", 2,
     with_destination({{"exch[1].from.tree[0]", "5"}, {"exch[1].from.tree[1]", "1"}}),
     {"\"exch[1].from.tree[0]\" is out of range.", "\"exch[1].fromselect.tree[0]\" must be set.",
      "\"exch[1].fromselect.tree[1]\" must be set."}},
    {"a bad default is reported under the tree's source", 2,
     with_destination({{"exch[1].fromselect", "roulette"}, {"exch[1].from.tree[1]", "1"}}),
     {"\"exch[1].from.tree[1]\": \"roulette\" is not a selection method."}},
    {"a bad tree selection is reported under itself", 2,
     with_destination({{"exch[1].fromselect", "best"}, {"exch[1].from.tree[0]", "1"},
                       {"exch[1].fromselect.tree[0]", "as_1"}}),
     {"\"exch[1].fromselect.tree[0]\": \"as_1\" is not a selection method."}},
    {"as_ past the last tree or below 0", 3,
     with_destination({{"exch[1].from.tree[0]", "1"}, {"exch[1].fromselect.tree[0]", "best"},
                       {"exch[1].fromselect.tree[1]", "as_3"},
                       {"exch[1].fromselect.tree[2]", "as_-1"}}),
     {"\"exch[1].fromselect.tree[1]\" is out of range.",
      "\"exch[1].fromselect.tree[2]\" is out of range."}},
    {"a selection without a source must be as_", 2,
     with_destination({{"exch[1].fromselect.tree[1]", "best"}}),
     {"\"exch[1].fromselect.tree[1]\" must be \"as_#\"."}},
    {"a tree following itself", 2, with_destination({{"exch[1].fromselect.tree[0]", "as_0"}}),
     {"Circular reference resolving \"exch[1].fromselect.tree[0]\"."}},
    {"two trees following each other: reported once", 2,
     with_destination({{"exch[1].fromselect.tree[0]", "as_1"},
                       {"exch[1].fromselect.tree[1]", "as_0"}}),
     {"Circular reference resolving \"exch[1].fromselect.tree[0]\"."}},
    {"a loop further down the chain", 3,
     with_destination({{"exch[1].fromselect.tree[0]", "as_1"},
                       {"exch[1].fromselect.tree[1]", "as_2"},
                       {"exch[1].fromselect.tree[2]", "as_1"}}),
     {"Circular reference resolving \"exch[1].fromselect.tree[0]\"."}},
    {"a later tree's loop after an earlier tree resolved", 3,
     with_destination({{"exch[1].from.tree[0]", "2"}, {"exch[1].fromselect.tree[0]", "best"},
                       {"exch[1].fromselect.tree[1]", "as_2"},
                       {"exch[1].fromselect.tree[2]", "as_1"}}),
     {"Circular reference resolving \"exch[1].fromselect.tree[1]\"."}},
    {"errors of several exchanges in order, then the sizes", 1,
     {{"multiple.exchanges", "3"},
      {"exch[1].to", "1"}, {"exch[1].toselect", "worst"}, {"exch[1].count", "4"},
      {"exch[1].from", "2"}, {"exch[1].fromselect", "best"},
      {"exch[2].to", "1"}, {"exch[2].toselect", "random"}, {"exch[2].count", "2"},
      {"exch[2].from", "2"},
      {"exch[3].to", "2"}, {"exch[3].toselect", "random"}, {"exch[3].count", "5"},
      {"exch[3].from", "1"}, {"exch[3].fromselect", "best"}},
     {"\"exch[2].fromselect\" must be set.",
      "exchanges into subpop 1 replace 6 individual(s) per step, more than its size of 5."}},
};

using ExchangeDeathTest = ExchangeTest;

TEST_F(ExchangeDeathTest, RefusesBadTopologies) {
    for (const refusal_case &c : refusal_cases) {
        SCOPED_TRACE(c.label);
        build(2, 5, c.trees);
        set(c.settings);
        // The topology is built in the child process only. Here exchange_count is still -1, so
        // free_islands below does not try to free a topology.
        EXPECT_EXIT(build_topology_on_stderr(mpop), ::testing::ExitedWithCode(1),
                    refusal(c.errors));
        free_islands();
        free_parameters();
        testing::internal::CaptureStdout();
        initialize_parameters();
        testing::internal::GetCapturedStdout();
    }
}

// The destination 9 would be out of range with two subpopulations, but the expected text goes
// straight from the heading to the fatal error: a negative count stops the work before any
// exchange is read.
TEST_F(ExchangeDeathTest, NegativeExchangeCountIsFatalAtOnce) {
    build(2, 5, 1);
    set({{"multiple.exchanges", "-1"}, {"exch[1].to", "9"}});
    EXPECT_EXIT(build_topology_on_stderr(mpop), ::testing::ExitedWithCode(1),
                literal_regex("building subpopulation exchange topology:\n"
                              "FATAL ERROR: \"exchanges\" must be nonnegative.\n"
                              "exiting due to fatal error.\n"));
}

// ---------------------------------------------------------------------------------------------
// The exchange step
// ---------------------------------------------------------------------------------------------

TEST_F(ExchangeTest, WholeIndividualsGoAroundAndSourcesSeeEarlierImmigrants) {
    build(2, 5, 1, falling_first);
    set({{"multiple.exchanges", "2"},
         {"exch[1].from", "1"}, {"exch[1].fromselect", "best"}, {"exch[1].to", "2"},
         {"exch[1].toselect", "worst"}, {"exch[1].count", "2"},
         {"exch[2].from", "2"}, {"exch[2].fromselect", "best"}, {"exch[2].to", "1"},
         {"exch[2].toselect", "worst"}, {"exch[2].count", "1"}});
    topology_report();
    // Set after build so that only this source carries the flag; seeing it on the copy proves that
    // a whole-individual exchange neither evaluates the newcomer nor clears the flag.
    mpop->subpops[0]->individuals[0].needs_eval = 1;  // copies keep the flag as it is
    step();

    // Subpop 2's two worst (indices 4, 3) now hold subpop 1's two best (0, 1), fitness and all.
    EXPECT_EQ(from(1, 4, 0), (origin{0, 0}));
    // Victims and sources advance together: the second worst, index 3, receives the second best,
    // index 1.
    EXPECT_EQ(from(1, 3, 0), (origin{0, 1}));
    EXPECT_EQ(from(1, 2, 0), (origin{1, 2}));
    EXPECT_DOUBLE_EQ(ind(1, 4).adjusted_fitness, 1.0);
    EXPECT_EQ(ind(1, 4).hits, 0);
    EXPECT_EQ(ind(1, 4).needs_eval, 1);
    EXPECT_EQ(ind(1, 3).hits, 1);
    // The second exchange's source context is made after the first exchange: subpop 2's best is
    // now the copy of subpop 1's best, and it goes back over subpop 1's worst.
    EXPECT_EQ(from(0, 4, 0), (origin{0, 0}));
    EXPECT_EQ(from(0, 3, 0), (origin{0, 3}));
    // Its holders are the original at (0,0), the copy at (1,4) and the copy sent back to (0,4).
    EXPECT_EQ(consts[0][0][0].references, 3);
    // The tree at (1,4) was the only holder and has been overwritten.
    EXPECT_EQ(consts[1][4][0].references, 0);
    expect_references_consistent();
    expect_no_marks();
}

// Three exchanges into one subpopulation whose counts fill it: with random victims every member
// must be replaced exactly once, so none of the originals survives.
TEST_F(ExchangeTest, NoIndividualIsReplacedTwiceInOneStep) {
    // The counts 2 + 3 + 1 equal the size of 6. Replacing one member twice would leave another
    // untouched, and its origin would still be subpop 1.
    build(2, 6, 1, rising);
    set({{"multiple.exchanges", "3"},
         {"exch[1].from", "1"}, {"exch[1].fromselect", "random"}, {"exch[1].to", "2"},
         {"exch[1].toselect", "random"}, {"exch[1].count", "2"},
         {"exch[2].from", "1"}, {"exch[2].fromselect", "best"}, {"exch[2].to", "2"},
         {"exch[2].toselect", "tournament,size=3"}, {"exch[2].count", "3"},
         {"exch[3].from", "1"}, {"exch[3].fromselect", "worst"}, {"exch[3].to", "2"},
         {"exch[3].toselect", "worst"}, {"exch[3].count", "1"}});
    topology_report();
    // Repeated steps vary the random draws and show that marks do not last: with all six places
    // needed each time, a mark carried into the next step would leave too few victims.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        step();
        for (int j = 0; j < 6; ++j) EXPECT_EQ(from(1, j, 0).subpop, 0);
        expect_no_marks();
        expect_references_consistent();
    }
}

TEST_F(ExchangeTest, ImmigrantsMayBeDrawnAsSourcesLaterInTheSameExchange) {
    // A subpopulation feeding itself: the best context is a snapshot, so the victims, once
    // overwritten, are still handed out as sources by their old rank.
    build(2, 4, 1, rising);
    set({{"multiple.exchanges", "1"}, {"exch[1].from", "1"}, {"exch[1].fromselect", "worst"},
         {"exch[1].to", "1"}, {"exch[1].toselect", "best"}, {"exch[1].count", "4"}});
    topology_report();
    step();
    // Victims 3, 2, 1, 0 in turn receive sources 0, 1, 2, 3 as they are at that moment.
    EXPECT_EQ(from(0, 3, 0), (origin{0, 0}));
    EXPECT_EQ(from(0, 2, 0), (origin{0, 1}));
    // Place 2 was overwritten by individual 1 one replacement earlier, so as a source it hands
    // individual 1's tree back to place 1. In the same way place 3 already holds individual 0 when
    // it becomes the source for place 0.
    EXPECT_EQ(from(0, 1, 0), (origin{0, 1}));
    EXPECT_EQ(from(0, 0, 0), (origin{0, 0}));
    expect_references_consistent();
    expect_no_marks();
}

// Exchange 1 pairs places 4, 3 and 2 with themselves as whole individuals; exchange 2 does the
// same with 0 and 1, tree by tree. Releasing the victim's trees before copying the source would
// destroy the very tree to be copied, so both paths have to cope with source and victim being the
// same.
TEST_F(ExchangeTest, AnIndividualDrawnAsItsOwnImmigrantIsKept) {
    build(2, 5, 2, rising);
    set({{"multiple.exchanges", "2"},
         {"exch[1].from", "2"}, {"exch[1].fromselect", "best"}, {"exch[1].to", "2"},
         {"exch[1].toselect", "best"}, {"exch[1].count", "3"},
         {"exch[2].to", "2"}, {"exch[2].toselect", "worst"}, {"exch[2].count", "2"},
         {"exch[2].fromselect", "worst"}, {"exch[2].from.tree[0]", "2"},
         {"exch[2].fromselect.tree[1]", "as_0"}});
    topology_report();
    step();
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(from(1, k, 0), (origin{1, k}));
        EXPECT_EQ(from(1, k, 1), (origin{1, k}));
        EXPECT_EQ(ind(1, k).trees[0].cell_count, 2);
    }
    expect_references_consistent();
    expect_no_marks();
}

TEST_F(ExchangeTest, DrawsVictimsThenSourcesForEachReplacement) {
    build(2, 5, 1, rising);
    set({{"multiple.exchanges", "1"}, {"exch[1].from", "1"}, {"exch[1].fromselect", "random"},
         {"exch[1].to", "2"}, {"exch[1].toselect", "random"}, {"exch[1].count", "4"}});
    topology_report();
    // Seeded after the topology is built, so the draws below begin exactly where those of the step
    // began.
    random_seed(&globrand, 11);
    step();
    // One more draw reveals the generator's position. If the replay ends on the same value, the
    // step drew as many numbers as the replay.
    const double after_step = random_double(&globrand);

    random_seed(&globrand, 11);
    bool marked[5] = {false, false, false, false, false};
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < 4; ++i) {
        // A marked victim is drawn again before any source is drawn. With four of the five places
        // taken in turn, repeats are likely, and each costs one extra draw that the replay must
        // make too.
        int d = random_int(&globrand, 5);
        while (marked[d]) d = random_int(&globrand, 5);
        const int s = random_int(&globrand, 5);
        marked[d] = true;
        expected.emplace_back(d, s);
    }
    EXPECT_EQ(random_double(&globrand), after_step);  // nothing else was drawn
    // Sources come from the other subpopulation, which receives nothing here, so index s still
    // holds its original tree whatever the order of replacements.
    for (const auto &[d, s] : expected) EXPECT_EQ(from(1, d, 0), (origin{0, s})) << d;
    for (int k = 0; k < 5; ++k)
        if (!marked[k]) {
            EXPECT_EQ(from(1, k, 0), (origin{1, k}));
        }
    expect_references_consistent();
}

// Tree 0 takes its source from subpop 1, tree 1 from subpop 2 with the default selection, and tree
// 2 follows tree 1. All three end up in subpop 3, which is index 2 in the checks.
TEST_F(ExchangeTest, TreeByTreeDrawsInTreeOrderAndEvaluatesTheNewcomer) {
    build(3, 5, 3, rising);
    set({{"multiple.exchanges", "1"}, {"exch[1].to", "3"}, {"exch[1].toselect", "random"},
         {"exch[1].count", "3"}, {"exch[1].from.tree[0]", "1"},
         {"exch[1].fromselect.tree[0]", "random"}, {"exch[1].from.tree[1]", "2"},
         {"exch[1].fromselect", "random"}, {"exch[1].fromselect.tree[2]", "as_1"}});
    topology_report();
    random_seed(&globrand, 5);
    step();
    const double after_step = random_double(&globrand);

    random_seed(&globrand, 5);
    bool marked[5] = {false, false, false, false, false};
    struct draw {
        int d, s0, s1;
    };
    std::vector<draw> expected;
    for (int i = 0; i < 3; ++i) {
        int d = random_int(&globrand, 5);
        while (marked[d]) d = random_int(&globrand, 5);
        const int s0 = random_int(&globrand, 5);
        // The last draw of a replacement: tree 2 reuses the individual picked for tree 1 and draws
        // nothing.
        const int s1 = random_int(&globrand, 5);
        marked[d] = true;
        expected.push_back({d, s0, s1});
    }
    EXPECT_EQ(random_double(&globrand), after_step);
    for (const draw &e : expected) {
        SCOPED_TRACE(e.d);
        EXPECT_EQ(from(2, e.d, 0), (origin{0, e.s0}));
        EXPECT_EQ(from(2, e.d, 1), (origin{1, e.s1}));
        // Same index as tree 1, since a follower takes its tree from the same individual.
        EXPECT_EQ(from(2, e.d, 2), (origin{1, e.s1}));
        // Assembled individuals are evaluated at once (the tests' application gives 1.0).
        EXPECT_DOUBLE_EQ(ind(2, e.d).adjusted_fitness, 1.0);
        EXPECT_EQ(ind(2, e.d).needs_eval, 0);
    }
    for (int k = 0; k < 5; ++k)
        if (!marked[k]) {
            // The two places that were not chosen must not be evaluated. Their fitness lies
            // between 0.21 and 0.25, so it cannot be mistaken for the 1.0 of an evaluated
            // newcomer.
            EXPECT_DOUBLE_EQ(ind(2, k).adjusted_fitness, rising(2, k));
        }
    expect_references_consistent();
    expect_no_marks();
}

TEST_F(ExchangeTest, TreesWithoutASourceKeepTheirOwn) {
    build(2, 4, 2, rising);
    set({{"multiple.exchanges", "1"}, {"exch[1].to", "1"}, {"exch[1].toselect", "worst"},
         {"exch[1].count", "2"}, {"exch[1].from.tree[1]", "2"},
         {"exch[1].fromselect.tree[1]", "best"}});
    topology_report();
    mpop->subpops[0]->individuals[3].marks = 4;  // other bits are not the exchange's
    step();
    // Victims 0 and 1 (the worst) keep tree 0 and get tree 1 of subpop 2's best two.
    EXPECT_EQ(from(0, 0, 0), (origin{0, 0}));
    // Fitness rises with the index, so subpop 2's best are 3 and then 2, and they go to victims 0
    // and 1 in that order.
    EXPECT_EQ(from(0, 0, 1), (origin{1, 3}));
    EXPECT_EQ(from(0, 1, 0), (origin{0, 1}));
    EXPECT_EQ(from(0, 1, 1), (origin{1, 2}));
    EXPECT_EQ(from(0, 2, 1), (origin{0, 2}));
    // Individual 3 is the fittest and so no victim; its foreign bit has to survive when the step
    // clears its own marks.
    EXPECT_EQ(ind(0, 3).marks, 4);
    expect_references_consistent();
    expect_no_marks();
}

TEST_F(ExchangeTest, NoExchangesLeavesEverythingAlone) {
    build(2, 3, 1, rising);
    topology_report();
    // A mark left over from earlier must be gone after the step, even though there is no exchange
    // to carry out.
    mpop->subpops[1]->individuals[2].marks = 1;
    step();
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(from(p, k, 0), (origin{p, k}));
    expect_no_marks();
    expect_references_consistent();
}

}  // namespace
