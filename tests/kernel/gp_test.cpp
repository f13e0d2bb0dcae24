// Statistics and reports: the records of a subpopulation and their merging with the tie rules,
// the reference-counted saved list, the report files byte for byte for a tiny population, the
// statistics section of a checkpoint with its refusals, and the loop's parameter checks.
#include "trees_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace trees_test {
namespace {

// Checks how the figures of each generation are gathered, merged into the run's records, printed
// and saved. Small populations are built by hand from these members, with known sizes and fitness,
// so each expected number can be worked out on paper. The records in run_stats point into one
// global list of saved copies, starting at saved_head, in which each entry counts the top lists
// that refer to it. The report tests open the output files, run generation_information and close
// the files before reading them. The last tests feed damaged checkpoint text and bad settings to
// code that must exit with a message.
struct member {
    int shape;  // 0: move (1 node, depth 0); 1: progn2 of two moves (3, 1); 2: one more level (5, 2)
    int hits;
    double adjusted;
};

// Owns the population and, where a test starts one, the run's records. The records and the saved
// list are globals, so a test must leave them released for the next one.
class GpTest : public TreesTest {
  protected:
    void SetUp() override {
        TreesTest::SetUp();
        build_ant_like_sets();
        // Discards the text of the build, so that a later take_sys_text returns only what the test
        // itself caused.
        take_sys_text();
        dir = make_scratch_dir("gp");
    }

    void TearDown() override {
        // Comes before the population is freed, because end_run reads the number of subpopulations
        // from mpop. A null run_stats means that no run was started or that the test has ended it.
        if (run_stats != nullptr) end_run();
        if (mpop != nullptr) {
            for (int k = 0; k < mpop->subpop_count; ++k) free_population(mpop->subpops[k]);
            track_free(mpop->subpops);
            track_free(mpop);
        }
        TreesTest::TearDown();
    }

    void set(const char *name, const char *value) { add_parameter(name, value, PARAM_COPY_BOTH); }

    // Writes the run's statistics section to path; the file's text.
    std::string write_stats_file(const std::string &path) {
        FILE *out = std::fopen(path.c_str(), "w");
        write_stats_checkpoint(mpop, nullptr, out);
        // Closing flushes the buffered text, without which the read below could come up short.
        std::fclose(out);
        return read_file(path);
    }

    // Writes the tree in prefix order into generation space 0. Shape 2 becomes progn2 progn2 move
    // move move, that is (progn2 (progn2 move move) move). The reset makes each tree start at cell
    // 0.
    static void build_shape(int shape) {
        gensp_reset(0);
        if (shape == 2) put_row(row_named("progn2"));
        if (shape >= 1) put_row(row_named("progn2"));
        put_row(row_named("move"));
        if (shape >= 1) put_row(row_named("move"));
        if (shape == 2) put_row(row_named("move"));
    }

    static population *make_population(const std::vector<member> &members) {
        population *pop = allocate_population(static_cast<int>(members.size()));
        for (size_t i = 0; i < members.size(); ++i) {
            individual *ind = &pop->individuals[i];
            build_shape(members[i].shape);
            // The next build_shape overwrites the space, so each individual needs its own copy of
            // the tree.
            gensp_dup_tree(0, &ind->trees[0]);
            ind->hits = members[i].hits;
            ind->raw_fitness = members[i].hits;
            // Falls as hits rise: 3 hits give a standardized fitness of 1. The adjusted fitness is
            // not derived from it but set freely by the member, which lets tests make ties between
            // individuals with different hits.
            ind->standardized_fitness = 4 - members[i].hits;
            ind->adjusted_fitness = members[i].adjusted;
            ind->needs_eval = 0;
        }
        return pop;
    }

    // Builds the population first and the records last, since start_stats takes their number from
    // mpop. There are no exchanges or breeding tables, as only statistics are tested.
    void make_run(const std::vector<std::vector<member>> &subpops, int bestn) {
        mpop = track_new_array<multi_population>(1);
        mpop->subpop_count = static_cast<int>(subpops.size());
        mpop->exchange_count = -1;
        mpop->exchanges = nullptr;
        mpop->breed_tables = nullptr;
        mpop->subpops = track_new_array<population *>(mpop->subpop_count);
        for (int k = 0; k < mpop->subpop_count; ++k) mpop->subpops[k] = make_population(subpops[k]);
        start_stats(bestn);
    }

    // The run's records and saved list as a fresh run creates them.
    void start_stats(int bestn) {
        // One record more than there are subpopulations: record 0 is for the whole population and
        // record k for subpopulation k, counted from 1.
        run_stats = track_new_array<pop_stats>(mpop->subpop_count + 1);
        for (int k = 0; k <= mpop->subpop_count; ++k) {
            run_stats[k] = pop_stats{};
            // A count of -1 marks a record as still empty, so the first accumulation fills it
            // instead of comparing with its zeros.
            run_stats[k].individual_count = -1;
            run_stats[k].top_count = bestn;
        }
        start_saved_list();
    }

    // The list begins with a head that holds no individual; its reference_count is the number of
    // entries behind it. While the list is empty the tail points at the head, so appending needs
    // no special case.
    static void start_saved_list() {
        saved_head = track_new_array<saved_individual>(1);
        *saved_head = saved_individual{nullptr, 0, nullptr};
        saved_tail = saved_head;
    }

    void end_run() {
        for (int k = 0; k <= mpop->subpop_count; ++k) {
            // A record that has not been filled has no top list and holds no references.
            if (run_stats[k].top_list == nullptr) continue;
            for (int j = 0; j < run_stats[k].top_count; ++j)
                --run_stats[k].top_list[j]->reference_count;
            track_free(run_stats[k].top_list);
        }
        track_free(run_stats);
        run_stats = nullptr;
        // Must follow the loop, for it removes only entries whose count has dropped to 0. The head
        // is freed after it, once nothing hangs on it.
        saved_individual_gc();
        track_free(saved_head);
        saved_head = saved_tail = nullptr;
    }

    // The old individuals are freed, yet earlier top lists stay valid, because they refer to saved
    // copies with trees of their own.
    void replace_subpop(int k, const std::vector<member> &members) {
        free_population(mpop->subpops[k]);
        mpop->subpops[k] = make_population(members);
    }

    // Opens the six files as t.* in the scratch folder at the given detail.
    void open_files(const char *detail) {
        set("output.basename", (dir + "/t").c_str());
        set("output.detail", detail);
        // The name and the detail level have to be set before this call, which opens the files
        // according to them.
        open_output_streams();
    }

    std::string file(const char *extension) { return read_file(dir + "/t" + extension); }

    // Starts behind the head, which holds no individual.
    static int saved_count() {
        int n = 0;
        for (saved_individual *s = saved_head->next_saved; s != nullptr; s = s->next_saved) ++n;
        return n;
    }

    std::string dir;
    // Stays null in a test that handles its population by itself, and TearDown then leaves it
    // alone.
    multi_population *mpop = nullptr;
};

// A population with a tie for best (1 and 2) and a tie for worst (0 and 3).
const std::vector<member> tied = {{0, 1, 0.25}, {1, 3, 0.5}, {2, 2, 0.5}, {0, 0, 0.25}};

TEST_F(GpTest, RecordOfOneSubpopulationKeepsTheEarlierBestAndTheLaterTop) {
    mpop = nullptr;
    population *pop = make_population(tied);
    // calculate_pop_stats puts copies of the top individuals on the global list, so the list must
    // exist before the call.
    start_saved_list();
    pop_stats record = {};
    // An input and not a result: it says how many top individuals are to be kept.
    record.top_count = 3;
    calculate_pop_stats(&record, pop, 7, 2);

    EXPECT_EQ(record.individual_count, 4);
    EXPECT_EQ(record.nodes_sum, 1 + 3 + 5 + 1);
    EXPECT_EQ(record.nodes_min, 1);
    EXPECT_EQ(record.nodes_max, 5);
    EXPECT_EQ(record.depth_sum, 3);
    EXPECT_EQ(record.depth_max, 2);
    EXPECT_EQ(record.hits_sum, 6);
    EXPECT_EQ(record.hits_min, 0);
    EXPECT_EQ(record.hits_max, 3);
    EXPECT_DOUBLE_EQ(record.fitness_sum, 1.5);
    // Best: the first of the two at 0.5; worst: the first at 0.25.
    EXPECT_EQ(record.fitness_of_best, 0.5);
    // Size, depth and hits identify the individual: 3 nodes and 3 hits belong to member 1 and not
    // to member 2, which has the same fitness.
    EXPECT_EQ(record.nodes_of_best, 3);
    EXPECT_EQ(record.depth_of_best, 1);
    EXPECT_EQ(record.hits_of_best, 3);
    EXPECT_EQ(record.fitness_of_worst, 0.25);
    EXPECT_EQ(record.hits_of_worst, 1);
    EXPECT_EQ(record.generation_of_best, 7);
    EXPECT_EQ(record.subpop_of_worst, 2);
    // Top list: a later individual that ties goes ahead.
    ASSERT_NE(record.top_list, nullptr);
    EXPECT_EQ(record.top_list[0]->saved_copy->hits, 2);
    EXPECT_EQ(record.top_list[1]->saved_copy->hits, 3);
    // The third place goes to the later of the two at 0.25, the one with 0 hits, and the one with
    // 1 hit is left out. So the order is 2, 3, 0 hits, and the individual at the top is not the
    // one in the best fields.
    EXPECT_EQ(record.top_list[2]->saved_copy->hits, 0);
    EXPECT_EQ(saved_head->reference_count, 3);
    // The copies are appended to the list in order of rank, so the last of the top list is the
    // tail.
    EXPECT_EQ(saved_tail, record.top_list[2]);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(record.top_list[j]->reference_count, 1);
        EXPECT_NE(record.top_list[j]->saved_copy->trees[0].cells, pop->individuals[2].trees[0].cells);
    }
    EXPECT_EQ(record.top_list[0]->saved_copy->trees[0].node_count, 5);

    // Gives the references back by hand, because end_run works on run_stats, which this test does
    // not have.
    for (int j = 0; j < 3; ++j) --record.top_list[j]->reference_count;
    track_free(record.top_list);
    saved_individual_gc();
    EXPECT_EQ(saved_head->reference_count, 0);
    // Removing the last entry must move the tail back to the head, or the next append would go
    // through freed memory.
    EXPECT_EQ(saved_tail, saved_head);
    track_free(saved_head);
    saved_head = saved_tail = nullptr;
    free_population(pop);
}

TEST_F(GpTest, AccumulationKeepsOlderEntriesOnTiesAndFlagsOnlyABetterBest) {
    make_run({{{0, 1, 0.5}, {1, 2, 0.25}}}, 2);
    pop_stats g1 = {};
    g1.top_count = 2;
    calculate_pop_stats(&g1, mpop->subpops[0], 0, 0);
    // The result tells whether the run's best improved; filling an empty record counts as an
    // improvement.
    EXPECT_EQ(accumulate_pop_stats(&run_stats[0], &g1), 1);  // fills the empty record
    EXPECT_EQ(run_stats[0].top_list[0], g1.top_list[0]);
    // Merging shares the saved entry instead of copying it: one reference is held by the
    // generation's record and one by the run's.
    EXPECT_EQ(g1.top_list[0]->reference_count, 2);

    // Generation 1 ties with the run's best: no improvement, the older entry stays first.
    replace_subpop(0, {{2, 3, 0.5}, {2, 4, 0.1}});
    pop_stats g2 = {};
    g2.top_count = 2;
    calculate_pop_stats(&g2, mpop->subpops[0], 1, 0);
    saved_individual *old_best = run_stats[0].top_list[0];
    // Equal fitness, 0.5 against 0.5, is no improvement. This is the opposite of the rule within
    // one generation, where the later individual goes ahead in the top list.
    EXPECT_EQ(accumulate_pop_stats(&run_stats[0], &g2), 0);
    EXPECT_EQ(run_stats[0].top_list[0], old_best);
    EXPECT_EQ(run_stats[0].top_list[1], g2.top_list[0]);  // 0.5 beats the old 0.25
    EXPECT_EQ(run_stats[0].generation_of_best, 0);
    // The counts add up over generations, 2 + 2 individuals so far.
    EXPECT_EQ(run_stats[0].individual_count, 4);
    EXPECT_EQ(run_stats[0].fitness_of_worst, 0.1);
    EXPECT_EQ(run_stats[0].generation_of_worst, 1);
    EXPECT_EQ(run_stats[0].hits_max, 4);

    // A better one takes the best fields and position 0.
    replace_subpop(0, {{0, 4, 0.9}, {0, 0, 0.3}});
    pop_stats g3 = {};
    g3.top_count = 2;
    calculate_pop_stats(&g3, mpop->subpops[0], 2, 0);
    EXPECT_EQ(accumulate_pop_stats(&run_stats[0], &g3), 1);
    EXPECT_EQ(run_stats[0].top_list[0], g3.top_list[0]);
    // The list has two places: 0.9 comes in at the front, the old best at 0.5 moves to second, and
    // the 0.5 of generation 1 drops out.
    EXPECT_EQ(run_stats[0].top_list[1], old_best);
    EXPECT_EQ(run_stats[0].generation_of_best, 2);
    EXPECT_EQ(run_stats[0].hits_of_best, 4);

    // Dropping the generation records leaves only what the run's record holds.
    for (pop_stats *g : {&g1, &g2, &g3}) {
        // Each generation record gives up its own references first. The run's references remain,
        // and they alone decide what the collection keeps.
        for (int j = 0; j < 2; ++j) --g->top_list[j]->reference_count;
        track_free(g->top_list);
    }
    saved_individual_gc();
    // Six copies were saved in three generations, and two of them, at 0.9 and 0.5, are still in
    // the run's top list.
    EXPECT_EQ(saved_count(), 2);
    EXPECT_EQ(saved_head->reference_count, 2);
}

// ---- the report files ------------------------------------------------------------------------

const char *const gen_report =
    "=== GENERATION 0 ===\n"
    "    total population:\n"
    "        generation:\n"
    "            mean:   nodes: 2.500 (1-5); depth: 0.750 (0-2)\n"
    "            best:   nodes: 3; depth: 1\n"
    "            worst:  nodes: 1; depth: 0\n"
    "        run:    (4 trees)\n"
    "            mean:   nodes: 2.500 (1-5); depth: 0.750 (0-2)\n"
    "            best:   nodes: 3; depth: 1\n"
    "            worst:  nodes: 1; depth: 0\n";

// The means come from the four members of tied: hits 6 / 4 = 1.500 and fitness 1.5 / 4 = 0.3750.
// After a single generation the run's figures equal the generation's, and only the run's lines
// name a generation.
const char *const prg_report =
    "=== GENERATION 0 ===\n"
    "    total population:\n"
    "        generation stats:\n"
    "            mean:   hits: 1.500 (0-3); standardized fitness: 0.3750\n"
    "            best:   hits: 3; standardized fitness: 0.5000\n"
    "            worst:  hits: 1; standardized fitness: 0.2500\n"
    "        run stats:     (4 trees)\n"
    "            mean:   hits: 1.500 (0-3); standardized fitness: 0.3750\n"
    "            best:   hits: 3; standardized fitness: 0.5000; generation: 0\n"
    "            worst:  hits: 1; standardized fitness: 0.2500; generation: 0\n";

// The two parts show different individuals on purpose. The figures above are those of the best
// field, which keeps the earlier of the tied pair with 3 nodes and 3 hits; the top individual is
// the later one with 2 hits, whose standardized fitness is 4 - 2 = 2.
const char *const bst_report =
    "=== BEST-OF-RUN ===\n"
    "              generation: 0\n"
    "                   nodes: 3\n"
    "                   depth: 1\n"
    "                    hits: 3\n"
    "TOP INDIVIDUAL:\n\n"
    "\n\n-- #1 --\n"
    "                    hits: 2\n"
    "             raw fitness: 2.0000\n"
    "    standardized fitness: 2.0000\n"
    "        adjusted fitness: 0.5000\n"
    "TREE:\n (progn2 (progn2 move move) move)\n";

TEST_F(GpTest, ReportsOfATinyPopulationAreExact) {
    make_run({tied}, 1);
    open_files("90");
    EXPECT_EQ(generation_information(0, mpop, 1, 1), 0);
    close_output_streams();
    EXPECT_EQ(file(".gen"), gen_report);
    EXPECT_EQ(file(".prg"), prg_report);
    // A line gives the generation, the subpopulation number (0 for the total), then mean, best and
    // worst fitness, mean nodes and depth, and nodes and depth of the best and the worst. The same
    // nine figures follow for the run, here equal to the first nine.
    EXPECT_EQ(file(".stt"),
              "0 0 0.3750 0.5000 0.2500 2.500 0.750 3 1 1 0 "
              "0.3750 0.5000 0.2500 2.500 0.750 3 1 1 0 \n");
    EXPECT_EQ(file(".bst"), bst_report);
    std::string his = bst_report;
    // The history has the same report with one extra line after the heading, for the generation in
    // which it was written.
    his.insert(std::string("=== BEST-OF-RUN ===\n").size(), "      current generation: 0\n");
    EXPECT_EQ(file(".his"), his);
    EXPECT_EQ(saved_count(), 1);  // only the run's best copy survives the generation
}

TEST_F(GpTest, BestOfRunFileHoldsOnlyTheLatestReportAndHistoryAll) {
    make_run({tied}, 1);
    open_files("50");
    generation_information(0, mpop, 1, 1);
    // The new best of 0.75 beats 0.5; the best-of-run report has to change for this test to tell
    // rewriting from appending.
    replace_subpop(0, {{0, 4, 0.75}, {1, 1, 0.2}, {0, 0, 0.1}, {0, 0, 0.1}});
    generation_information(1, mpop, 1, 1);
    close_output_streams();
    EXPECT_EQ(file(".gen"), "");
    EXPECT_EQ(file(".prg"), "");
    const std::string bst = file(".bst");
    EXPECT_EQ(bst.rfind("=== BEST-OF-RUN ===\n              generation: 1\n", 0), 0u);
    // Searching from position 1 skips the heading at the start. A second heading would mean that
    // the older report was left in the file.
    EXPECT_EQ(bst.find("=== BEST-OF-RUN ===", 1), std::string::npos);
    EXPECT_NE(bst.find("TREE:\n move\n"), std::string::npos);
    const std::string his = file(".his");
    EXPECT_NE(his.find("      current generation: 0\n              generation: 0\n"), std::string::npos);
    EXPECT_NE(his.find("      current generation: 1\n              generation: 1\n"), std::string::npos);
    const std::string stt = file(".stt");
    // With one subpopulation there is one line per generation, for the total only.
    EXPECT_EQ(std::count(stt.begin(), stt.end(), '\n'), 2);
}

TEST_F(GpTest, SeveralSubpopulationsGetTheirOwnLinesAndNumbers) {
    make_run({{{0, 1, 0.2}, {0, 0, 0.1}}, {{1, 3, 0.6}, {0, 2, 0.3}}}, 1);
    open_files("90");
    generation_information(0, mpop, 1, 1);
    close_output_streams();
    const std::string gen = file(".gen");
    // The heading "=== GENERATION 0 ===" with its line end is 21 characters long, so the first
    // subpopulation follows directly after it.
    EXPECT_EQ(gen.find("    subpopulation 1:\n        generation:\n"), 21u);
    EXPECT_NE(gen.find("    subpopulation 2:\n"), std::string::npos);
    EXPECT_NE(gen.find("        run:   (2 trees)\n"), std::string::npos);
    EXPECT_NE(gen.find("    total population:\n"), std::string::npos);
    EXPECT_NE(gen.find("        run:    (4 trees)\n"), std::string::npos);
    const std::string stt = file(".stt");
    // The subpopulations come first, numbered from 1, and the total last with number 0. The total
    // is taken over all individuals: (0.2 + 0.1 + 0.6 + 0.3) / 4 = 0.3000, and its mean size is (1
    // + 1 + 3 + 1) / 4 = 1.500.
    EXPECT_EQ(stt,
              "0 1 0.1500 0.2000 0.1000 1.000 0.000 1 0 1 0 0.1500 0.2000 0.1000 1.000 0.000 1 0 1 0 \n"
              "0 2 0.4500 0.6000 0.3000 2.000 0.500 3 1 1 0 0.4500 0.6000 0.3000 2.000 0.500 3 1 1 0 \n"
              "0 0 0.3000 0.6000 0.1000 1.500 0.250 3 1 1 0 0.3000 0.6000 0.1000 1.500 0.250 3 1 1 0 \n");
    const std::string bst = file(".bst");
    EXPECT_NE(bst.find("              generation: 0\n           subpopulation: 2\n"
                       "                   nodes: 3\n"),
              std::string::npos);
}

TEST_F(GpTest, StatisticsLinesFollowTheirIntervalAndTopListsTheirLength) {
    make_run({tied}, 3);
    open_files("50");
    // Generations 0 to 6 with an interval of 5 write a line at 0 and at 5, which gives the two
    // lines counted below.
    for (int g = 0; g < 7; ++g) generation_information(g, mpop, 5, 3);
    close_output_streams();
    const std::string stt = file(".stt");
    EXPECT_EQ(stt.rfind("0 0 ", 0), 0u);
    EXPECT_NE(stt.find("\n5 0 "), std::string::npos);
    EXPECT_EQ(std::count(stt.begin(), stt.end(), '\n'), 2);
    const std::string bst = file(".bst");
    EXPECT_NE(bst.find("TOP 3 INDIVIDUALS (in order):\n\n\n\n-- #1 --\n"), std::string::npos);
    EXPECT_NE(bst.find("\n\n-- #3 --\n"), std::string::npos);
    EXPECT_EQ(bst.find("-- #4 --"), std::string::npos);
    // The run keeps its three best copies from generation 0 (ties never displace them).
    EXPECT_EQ(saved_count(), 3);
}

// At detail 15 the best-of-run figures are written, but the list of top individuals and the
// statistics lines are not.
TEST_F(GpTest, LowDetailWritesTheFiguresWithoutTheTopIndividuals) {
    make_run({tied}, 1);
    open_files("15");
    generation_information(0, mpop, 1, 1);
    close_output_streams();
    EXPECT_EQ(file(".bst"),
              "=== BEST-OF-RUN ===\n"
              "              generation: 0\n"
              "                   nodes: 3\n"
              "                   depth: 1\n"
              "                    hits: 3\n");
    EXPECT_EQ(file(".stt"), "");
}

// ---- the statistics section of a checkpoint --------------------------------------------------

TEST_F(GpTest, StatisticsSectionRoundTripsExactly) {
    // 0.1 + 0.2 and 1.0 / 3.0 have no short decimal form, so a checkpoint that kept only rounded
    // decimals would fail the comparison further down.
    make_run({tied, {{1, 2, 0.1 + 0.2}, {0, 1, 1.0 / 3.0}}}, 2);
    open_files("50");
    generation_information(0, mpop, 1, 2);
    close_output_streams();

    const std::string path = dir + "/stats.txt";
    const std::string text = write_stats_file(path);
    EXPECT_EQ(text.rfind("saved-individual-count: ", 0), 0u);

    // Copies the three records, the total and two subpopulations. Their top_list pointers are
    // stale once end_run has freed the lists, so only the fields before them may be used later.
    std::vector<pop_stats> before(run_stats, run_stats + 3);
    std::vector<std::vector<int>> positions;
    std::vector<int> references;
    for (saved_individual *s = saved_head->next_saved; s != nullptr; s = s->next_saved)
        references.push_back(s->reference_count);
    // Notes where each top entry stands in the saved list. Reading creates new entries at other
    // addresses, so positions are what can be compared.
    for (int k = 0; k < 3; ++k) {
        std::vector<int> p;
        for (int j = 0; j < run_stats[k].top_count; ++j) {
            int position = 0;
            for (saved_individual *s = saved_head->next_saved; s != run_stats[k].top_list[j];
                 s = s->next_saved)
                ++position;
            p.push_back(position);
        }
        positions.push_back(p);
    }
    // Clears the records and the list, so everything compared afterwards must have come from the
    // file.
    end_run();

    FILE *in = std::fopen(path.c_str(), "r");
    read_stats_checkpoint(mpop, nullptr, 0, in);
    std::fclose(in);
    std::vector<int> references_after;
    for (saved_individual *s = saved_head->next_saved; s != nullptr; s = s->next_saved)
        references_after.push_back(s->reference_count);
    EXPECT_EQ(references_after, references);
    EXPECT_EQ(saved_head->reference_count, static_cast<int>(references.size()));
    for (int k = 0; k < 3; ++k) {
        const pop_stats &a = before[k];
        const pop_stats &b = run_stats[k];
        // Compares the bytes from the start of the record through top_count, which makes the
        // doubles match bit for bit. The top_list pointer behind it is left out because it is
        // bound to differ.
        EXPECT_EQ(std::memcmp(&a, &b, offsetof(pop_stats, top_count) + sizeof(int)), 0)
            << "record " << k;
        for (int j = 0; j < b.top_count; ++j) {
            int position = 0;
            for (saved_individual *s = saved_head->next_saved; s != b.top_list[j]; s = s->next_saved)
                ++position;
            EXPECT_EQ(position, positions[k][j]);
        }
    }
    EXPECT_EQ(run_stats[0].top_list[0]->saved_copy->adjusted_fitness, 0.5);

    // Written again, the section is the same text.
    EXPECT_EQ(write_stats_file(path), text);
}

TEST_F(GpTest, RecordLinesHaveTheirLayout) {
    make_run({{{0, 1, 0.5}, {1, 2, 0.25}}}, 1);
    open_files("50");
    generation_information(3, mpop, 1, 1);
    close_output_streams();
    const std::string path = dir + "/stats.txt";
    const std::string text = write_stats_file(path);
    // The first line has the number of individuals, then maximum, minimum, sum, best and worst for
    // nodes, depth and hits in turn: sizes 1 and 3 give 3 1 4 1 3. The doubles stand in
    // hexadecimal and again in decimal. The last line has the two generations, the two
    // subpopulations, the length of the top list and its positions in the saved list.
    EXPECT_NE(text.find("\n2  3 1 4 1 3  1 0 1 0 1  2 1 3 1 2\n"
                        "000000000000e03f 000000000000d03f 000000000000e83f 0.500000 0.250000 0.750000\n"
                        "3 3 0 0 1  0\n"),
              std::string::npos)
        << text;
}

struct corrupt_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    const char *section;
    const char *message;
};

class StatsReaderRefusal : public GpTest, public ::testing::WithParamInterface<corrupt_case> {};

// One saved individual (the tree "move"), then records for the total and subpopulation 1.
std::string section_with(const char *counts, const char *tail0, const char *tail1) {
    // The counts argument ends with the entry's reference count, and the rest of that line is
    // added here. Passing the count from outside lets a case damage it without touching anything
    // else.
    const std::string saved = std::string(counts) + "1 0 \n0 1 1  move\n";
    // The lines that both records share. Each tail supplies the closing line with generations,
    // subpopulations, top list length and positions, the place where most of the damage is done.
    const std::string record = "2  1 1 2 1 1  0 0 0 0 0  0 0 0 0 0\n"
                               "000000000000f03f 000000000000f03f 0000000000000040 1 1 2\n";
    return saved + record + tail0 + record + tail1;
}

TEST_P(StatsReaderRefusal, NamesTheFault) {
    make_run({{{0, 0, 1.0}, {0, 0, 1.0}}}, 1);
    // The run is started only to get a population with one subpopulation; its records are dropped
    // again so that the reader begins with none.
    end_run();
    const std::string path = write_scratch_file(dir, "stats.txt", GetParam().section);
    // There is no exit after the read: a reader that accepted the text would return, and the death
    // test would fail. The file is noted under its path beforehand so that a message can name it.
    EXPECT_EXIT(
        {
            console_to_stderr();
            FILE *in = std::fopen(path.c_str(), "r");
            note_input_file(in, path.c_str());
            read_stats_checkpoint(mpop, nullptr, 0, in);
        },
        ::testing::ExitedWithCode(1), GetParam().message);
}

// A sound beginning: one saved individual, referred to twice, once by each record.
const std::string good_counts = "saved-individual-count: 1\n2 ";
// These strings must outlive the tests, since the cases below keep pointers into them, and they
// need good_counts to be built first. Each section departs from a sound one in one place. With a
// single saved individual, 0 is the only valid position, so -1 and 1 lie just outside, and a top
// list must have exactly one entry: 0 and 2 are both refused.
const std::string sections[] = {
    section_with("saved-individual-count: -1\n", "0 0 0 0 1  0\n", "0 0 0 0 1  0\n"),
    section_with("saved-individual-count: 1\n-2 ", "0 0 0 0 1  0\n", "0 0 0 0 1  0\n"),
    section_with(good_counts.c_str(), "0 0 0 0 1  -1\n", "0 0 0 0 1  0\n"),
    section_with(good_counts.c_str(), "0 0 0 0 1  0\n", "0 0 0 0 1  1\n"),
    section_with(good_counts.c_str(), "0 0 0 0 0 \n", "0 0 0 0 1  0\n"),
    section_with(good_counts.c_str(), "0 0 0 0 2  0 0\n", "0 0 0 0 1  0\n"),
    section_with("saved-individual-count: 99999\n2 ", "0 0 0 0 1  0\n", "0 0 0 0 1  0\n"),
};

// Cases pick their section by index, so a section inserted in the middle would shift those after
// it. The position_minus_one case also requires the file's name in the message.
INSTANTIATE_TEST_SUITE_P(
    Faults, StatsReaderRefusal,
    ::testing::Values(
        corrupt_case{"negative_saved_count", sections[0].c_str(), "bad saved-individual count"},
        corrupt_case{"negative_references", sections[1].c_str(),
                     "negative reference count of a saved individual"},
        corrupt_case{"position_minus_one", sections[2].c_str(),
                     "stats\\.txt\".*top list position outside the saved list"},
        corrupt_case{"position_past_the_list", sections[3].c_str(),
                     "top list position outside the saved list"},
        corrupt_case{"empty_top_list", sections[4].c_str(),
                     "top list length does not fit the saved list"},
        corrupt_case{"top_list_longer_than_saved", sections[5].c_str(),
                     "top list length does not fit the saved list"},
        corrupt_case{"saved_count_beyond_file", sections[6].c_str(), "bad saved-individual count"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GpTest, WriterMarksATopEntryOutsideTheListAndWarns) {
    make_run({{{0, 1, 0.5}, {0, 0, 0.25}}}, 1);
    open_files("50");
    generation_information(0, mpop, 1, 1);
    close_output_streams();
    // Shares the individual of a real entry but is not linked into the list, so the writer cannot
    // find a position for it.
    saved_individual stray = {run_stats[0].top_list[0]->saved_copy, 1, nullptr};
    saved_individual *kept = run_stats[1].top_list[0];
    run_stats[1].top_list[0] = &stray;
    take_sys_text();
    const std::string text = write_stats_file(dir + "/stats.txt");
    // Put back before TearDown, which must lower the count of the real entry; the stray one is a
    // local that is gone by then.
    run_stats[1].top_list[0] = kept;
    EXPECT_EQ(take_sys_text(), "WARNING: bestn pointer is bad.\n");
    // A top list of length 1 with position -1. The writer only warns and goes on, while the reader
    // refuses such a position.
    EXPECT_NE(text.find(" 1  -1\n"), std::string::npos) << text;
}

// ---- the generation loop's checks ------------------------------------------------------------

struct loop_check {
    const char *name;
    // Added after the defaults for bestn and stt_interval, so that a case can replace one of them.
    std::vector<std::pair<std::string, std::string>> settings;
    // The exchange interval is asked for only with more than one subpopulation, so its two cases
    // use 2.
    int subpops;
    const char *message;
};

class RunCheck : public GpTest, public ::testing::WithParamInterface<loop_check> {};

TEST_P(RunCheck, RefusesBeforeTheFirstGeneration) {
    const loop_check &c = GetParam();
    // Built by hand instead of with make_run, which would also create the run's records. Here
    // run_stats stays null in the parent, so TearDown frees the population alone.
    mpop = track_new_array<multi_population>(1);
    mpop->subpop_count = c.subpops;
    mpop->subpops = track_new_array<population *>(c.subpops);
    for (int k = 0; k < c.subpops; ++k) mpop->subpops[k] = make_population(tied);
    mpop->exchanges = nullptr;
    mpop->breed_tables = nullptr;
    set("output.bestn", "1");
    set("output.stt_interval", "1");
    for (const auto &[name, value] : c.settings) set(name.c_str(), value.c_str());
    event eval_time = {0}, breed_time = {0};
    // run_gp is called in the child, so the parent's population is untouched when it comes to be
    // freed.
    EXPECT_EXIT(
        {
            console_to_stderr();
            run_gp(mpop, 0, &eval_time, &breed_time, 0);
        },
        ::testing::ExitedWithCode(1), c.message);
}

// The checks run in a certain order, and each case must satisfy the ones before its own; that is
// why the later ones set max_generations. A bestn of 5 exceeds the 4 individuals of tied. A bestn
// of 0 is only warned about and replaced by 1, after which the run still stops for want of
// max_generations.
INSTANTIATE_TEST_SUITE_P(
    Messages, RunCheck,
    ::testing::Values(
        loop_check{"no_max_generations", {}, 1, "no value specified for \"max_generations\"\\."},
        loop_check{"zero_max_generations", {{"max_generations", "0"}}, 1,
                   "\"max_generations\" must be greater than zero\\."},
        loop_check{"no_exch_gen", {{"max_generations", "3"}}, 2,
                   "no value specified for \"multiple\\.exch_gen\"\\."},
        loop_check{"zero_exch_gen", {{"max_generations", "3"}, {"multiple.exch_gen", "0"}}, 2,
                   "\"multiple\\.exch_gen\" must be greater than zero\\."},
        loop_check{"zero_stt_interval", {{"max_generations", "3"}, {"output.stt_interval", "0"}},
                   1, "\"output\\.stt_interval\" must be greater than zero\\."},
        loop_check{"subpop_below_bestn", {{"max_generations", "3"}, {"output.bestn", "5"}}, 1,
                   "subpopulation 1 holds 4 individuals, fewer than \"output\\.bestn\" \\(5\\)\\."},
        loop_check{"bestn_warning_first", {{"output.bestn", "0"}}, 1,
                   "WARNING: \"output\\.bestn\" must be at least 1\\.  defaulting to 1\\.\n"
                   "FATAL ERROR: no value specified for \"max_generations\"\\."}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trees_test
