// Evaluation on several threads: every individual handed over is evaluated exactly once, each
// extra thread is set up and released once, offspring go to the workers only while they run,
// and runs that must stay on one thread say so and do.
#include "trees_support.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern std::atomic<int> stub_app_evaluations;

namespace trees_test {
namespace {

std::atomic<int> threads_started{0};
std::atomic<int> threads_ended{0};

void count_start() { threads_started.fetch_add(1); }
void count_end() { threads_ended.fetch_add(1); }

class WorkersTest : public TreesTest {
  protected:
    population *pop = nullptr;
    multi_population mpop = {};

    void SetUp() override {
        TreesTest::SetUp();
        build_ant_like_sets();
        const parallel_evaluation hooks = {.thread_start = count_start, .thread_end = count_end};
        allow_parallel_evaluation(&hooks);
        pop = allocate_population(2000);
        mpop.subpop_count = 1;
        mpop.subpops = &pop;
        threads_started = 0;
        threads_ended = 0;
        stub_app_evaluations = 0;
    }

    void TearDown() override {
        stop_eval_workers();
        free_population(pop);
        TreesTest::TearDown();
    }

    void mark_stale(int from, int to) {
        for (int i = from; i < to; ++i) {
            pop->individuals[i].needs_eval = 1;
            pop->individuals[i].adjusted_fitness = -1.0;
        }
    }
};

TEST_F(WorkersTest, EveryQueuedIndividualIsEvaluatedOnce) {
    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    ASSERT_TRUE(eval_workers_running());
    for (int round = 0; round < 3; ++round) {
        mark_stale(0, pop->size);
        evaluate_pop(pop);
        for (int i = 0; i < pop->size; ++i) {
            ASSERT_EQ(pop->individuals[i].needs_eval, 0) << i;
            ASSERT_EQ(pop->individuals[i].adjusted_fitness, 1.0) << i;
        }
    }
    EXPECT_EQ(stub_app_evaluations.load(), 3 * pop->size);
    stop_eval_workers();
    EXPECT_EQ(threads_started.load(), 3);
    EXPECT_EQ(threads_ended.load(), 3);
}

// Offspring are handed over as breeding fills the population; only stale ones are evaluated.
TEST_F(WorkersTest, OffspringGoToRunningWorkersOnly) {
    mark_stale(0, 10);
    pop->filled = 10;
    open_breeding_phase(pop);
    hand_over_offspring(pop, 0);
    close_breeding_phase();
    EXPECT_EQ(stub_app_evaluations.load(), 0) << "one thread evaluates when the run does";

    add_parameter("eval.threads", "3", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    pop->individuals[4].needs_eval = 0;
    open_breeding_phase(pop);
    hand_over_offspring(pop, 2);
    close_breeding_phase();
    EXPECT_EQ(stub_app_evaluations.load(), 7);
    EXPECT_EQ(pop->individuals[1].needs_eval, 1);
    EXPECT_EQ(pop->individuals[4].adjusted_fitness, -1.0);
    EXPECT_EQ(pop->individuals[9].needs_eval, 0);
}

// Offspring spliced from parents that carry their measures, their cells and measures left to
// the workers: each comes out with the cells of the same splice made here and with the
// measures a walk over them gives.
TEST_F(WorkersTest, OffspringFilledOnWorkersCarryTheirMeasures) {
    for (int i = 0; i < pop->size; ++i) {
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 1 + i % 6, &fset[0], 0), 0);
        gensp_dup_tree(0, &pop->individuals[i].trees[0]);
    }
    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    population *bred = allocate_population(pop->size);
    std::vector<stored_tree> expected;
    open_breeding_phase(pop);
    tree_measures views[3] = {};
    tree_measures scratch{};
    while (bred->filled < bred->size) {
        const individual *parent = &pop->individuals[random_int(&globrand, pop->size)];
        const stored_tree *donor = &pop->individuals[random_int(&globrand, pop->size)].trees[0];
        const tree_measures *p = measures_of_tree(&parent->trees[0], &views[0], &scratch);
        const tree_measures *d = measures_of_tree(donor, &views[1], &scratch);
        // Both action-typed roots: any point of the parent's actions takes the donor's root.
        int point = random_int(&globrand, p->nodes);
        while (parent->trees[0].cells[measures_offset(p, point)].entry->return_type != 0)
            point = random_int(&globrand, p->nodes);
        const subtree_measure at = measure_subtree(p, point);
        const subtree_measure graft = measure_subtree(d, 0);
        const int nodes = p->nodes - at.nodes + graft.nodes;
        const int height = spliced_tree_depth(p, &at, graft.height);
        stored_tree here;
        splice_tree(&here, p, &at, donor->cells, graft.cells, nodes, d, 0);
        expected.push_back(here);
        const int slot = bred->filled++;
        individual *offspring = &bred->individuals[slot];
        plan_offspring_cells(offspring, slot,
                             plan_splice(&offspring->trees[0], p, &at, donor->cells, graft.cells,
                                         nodes, height, d, 0));
        remember_tree_depth(&offspring->trees[0], height);
        offspring->needs_eval = 1;
        hand_over_offspring(bred, slot);
    }
    close_breeding_phase();
    for (int i = 0; i < bred->size; ++i) {
        const stored_tree *t = &bred->individuals[i].trees[0];
        ASSERT_EQ(t->cell_count, expected[static_cast<size_t>(i)].cell_count) << i;
        ASSERT_EQ(std::memcmp(t->cells, expected[static_cast<size_t>(i)].cells,
                              sizeof(tree_node) * static_cast<size_t>(t->cell_count)),
                  0)
            << i;
        ASSERT_TRUE(tree_has_shape(t)) << i;
        ASSERT_TRUE(same_as_measured_here(measures_of_tree(t, &views[2], &scratch), t)) << i;
        free_tree(&expected[static_cast<size_t>(i)]);
    }
    free_population(bred);
    std::free(scratch.offset);
}

// A splice that puts a parent's own subtree back where it was changes nothing: the worker that
// copies the cells leaves the offspring its parent's fitness when the plan allows it, and
// evaluates it otherwise.
TEST_F(WorkersTest, UnchangedOffspringKeepTheirParentsFitnessOnTheWorkers) {
    for (int i = 0; i < pop->size; ++i) {
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 1 + i % 6, &fset[0], 0), 0);
        gensp_dup_tree(0, &pop->individuals[i].trees[0]);
        pop->individuals[i].needs_eval = 0;
        pop->individuals[i].adjusted_fitness = 0.5;
    }
    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    population *bred = allocate_population(pop->size);
    open_breeding_phase(pop);
    tree_measures view{};
    tree_measures scratch{};
    while (bred->filled < bred->size) {
        const int slot = bred->filled++;
        const individual *parent = &pop->individuals[slot];
        const tree_measures *p = measures_of_tree(&parent->trees[0], &view, &scratch);
        const subtree_measure at = measure_subtree(p, random_int(&globrand, p->nodes));
        const int cell = measures_offset(p, at.node);
        individual *offspring = &bred->individuals[slot];
        offspring->adjusted_fitness = parent->adjusted_fitness;
        pending_splice plan = plan_splice(&offspring->trees[0], p, &at,
                                          parent->trees[0].cells + cell, at.cells, p->nodes,
                                          p->height, p, at.node);
        plan.keeps_fitness = slot % 2;
        remember_tree_depth(&offspring->trees[0], p->height);
        offspring->needs_eval = 1;
        plan_offspring_cells(offspring, slot, plan);
        hand_over_offspring(bred, slot);
    }
    close_breeding_phase();
    EXPECT_EQ(stub_app_evaluations.load(), pop->size / 2);
    for (int i = 0; i < bred->size; ++i) {
        const stored_tree *t = &bred->individuals[i].trees[0];
        ASSERT_EQ(t->cell_count, pop->individuals[i].trees[0].cell_count) << i;
        ASSERT_EQ(std::memcmp(t->cells, pop->individuals[i].trees[0].cells,
                              sizeof(tree_node) * static_cast<size_t>(t->cell_count)),
                  0)
            << i;
        EXPECT_EQ(bred->individuals[i].needs_eval, 0) << i;
        EXPECT_EQ(bred->individuals[i].adjusted_fitness, i % 2 ? 0.5 : 1.0) << i;
    }
    free_population(bred);
    std::free(scratch.offset);
}

// Copies of parents (a reproduction, a crossover left bad) are filled on the workers, or when the
// phase closes for those never handed over: each holds its parent's cells and measures and its
// fitness, and only those whose parent needs it are evaluated.
TEST_F(WorkersTest, CopiesFilledOnWorkersAreTheirParents) {
    int stale = 0;
    for (int i = 0; i < pop->size; ++i) {
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 1 + i % 6, &fset[0], 0), 0);
        gensp_dup_tree(0, &pop->individuals[i].trees[0]);
        pop->individuals[i].needs_eval = i % 5 == 0 && i % 7 != 0;
        pop->individuals[i].adjusted_fitness = 0.5;
        stale += pop->individuals[i].needs_eval;
    }
    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    population *bred = allocate_population(pop->size);
    open_breeding_phase(pop);
    while (bred->filled < bred->size) {
        const int slot = bred->filled++;
        duplicate_offspring(&bred->individuals[slot], slot, &pop->individuals[slot]);
        if (slot % 7 != 0)
            hand_over_offspring(bred, slot);
    }
    close_breeding_phase();
    EXPECT_EQ(stub_app_evaluations.load(), stale);
    tree_measures view{};
    tree_measures scratch{};
    for (int i = 0; i < bred->size; ++i) {
        const stored_tree *t = &bred->individuals[i].trees[0];
        const stored_tree *from = &pop->individuals[i].trees[0];
        ASSERT_EQ(t->cell_count, from->cell_count) << i;
        ASSERT_EQ(std::memcmp(t->cells, from->cells,
                              sizeof(tree_node) * static_cast<size_t>(t->cell_count)),
                  0)
            << i;
        ASSERT_TRUE(tree_has_shape(t)) << i;
        ASSERT_TRUE(same_as_measured_here(measures_of_tree(t, &view, &scratch), t)) << i;
        EXPECT_EQ(stored_tree_depth(t), stored_tree_depth(from)) << i;
        EXPECT_EQ(bred->individuals[i].needs_eval, 0) << i;
        EXPECT_EQ(bred->individuals[i].adjusted_fitness, pop->individuals[i].needs_eval ? 1.0 : 0.5)
            << i;
    }
    free_population(bred);
    std::free(scratch.offset);
}

// A crossover offspring of a parent with three trees: on the workers, the copies of the two
// trees the splice leaves alone are filled by the worker that takes the offspring, also when
// the splice was made here and the offspring needs no evaluation. Every tree comes out as a
// splice and copies made here give it, and only offspring that differ from their parent are
// evaluated.
TEST_F(WorkersTest, OtherTreesOfSplicedOffspringFilledOnWorkersAreTheirParents) {
    constexpr int TREES = 3;
    free_population(pop);
    free_function_sets();
    ASSERT_EQ(build_function_sets(
                  {std::vector<function_entry>(ant_like_rows, ant_like_rows + ANT_LIKE_ROWS)},
                  {{.function_set_index = 0, .return_type = 0, .name = "MAIN"},
                   {.function_set_index = 0, .return_type = 0, .name = "ADF0"},
                   {.function_set_index = 0, .return_type = 0, .name = "ADF1"}}),
              0);
    ASSERT_EQ(tree_count, TREES);
    pop = allocate_population(600);
    for (int i = 0; i < pop->size; ++i) {
        for (int t = 0; t < TREES; ++t) {
            gensp_reset(0);
            ASSERT_EQ(generate_random_full_tree(0, 1 + (i + t) % 5, &fset[0], 0), 0);
            gensp_dup_tree(0, &pop->individuals[i].trees[t]);
        }
        pop->individuals[i].needs_eval = 0;
        pop->individuals[i].adjusted_fitness = 0.5;
    }
    allow_fitness_reuse(1);
    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    population *bred = allocate_population(pop->size);
    std::vector<stored_tree> expected;
    int changed = 0;
    open_breeding_phase(pop);
    while (bred->filled < bred->size) {
        const int slot = bred->filled;
        const individual *parent = &pop->individuals[slot];
        const int tree = slot % TREES;
        // A third put their own subtree back where it was; the others take a donor's root.
        const bool same = slot % 3 == 0;
        const stored_tree *donor =
            same ? &parent->trees[tree]
                 : &pop->individuals[random_int(&globrand, pop->size)].trees[tree];
        const tree_measures *p = measure_parent_tree(&parent->trees[tree], 0);
        const tree_measures *d = measure_parent_tree(donor, 1);
        int point = random_int(&globrand, p->nodes);
        while (parent->trees[tree].cells[measures_offset(p, point)].entry->return_type != 0)
            point = random_int(&globrand, p->nodes);
        const subtree_measure at = measure_subtree(p, point);
        const int donor_node = same ? point : 0;
        const subtree_measure graft = measure_subtree(d, donor_node);
        const variation_offspring v = {
            .parent = parent,
            .tree = tree,
            .measures = p,
            .at = at,
            .donor = d,
            .donor_node = donor_node,
            .subtree = donor->cells + measures_offset(d, donor_node),
            .subtree_cells = graft.cells,
            .subtree_height = graft.height,
            .nodes = p->nodes - at.nodes + graft.nodes,
            // Half the splices are made here, on the run's thread.
            .subtree_lasts = slot % 2,
            .copy_released_first = 0,
        };
        stored_tree here;
        splice_tree(&here, p, &at, v.subtree, v.subtree_cells, v.nodes, d, donor_node);
        changed += here.cell_count != parent->trees[tree].cell_count ||
                   std::memcmp(here.cells, parent->trees[tree].cells,
                               sizeof(tree_node) * static_cast<size_t>(here.cell_count)) != 0;
        expected.push_back(here);
        make_variation_offspring(bred, &v, 0);
        hand_over_offspring(bred, slot);
    }
    close_breeding_phase();
    allow_fitness_reuse(0);
    EXPECT_EQ(stub_app_evaluations.load(), changed);
    tree_measures view{};
    tree_measures scratch{};
    for (int i = 0; i < bred->size; ++i) {
        for (int t = 0; t < TREES; ++t) {
            const stored_tree *got = &bred->individuals[i].trees[t];
            const stored_tree *want =
                t == i % TREES ? &expected[static_cast<size_t>(i)] : &pop->individuals[i].trees[t];
            ASSERT_EQ(got->cell_count, want->cell_count) << i << " " << t;
            ASSERT_EQ(std::memcmp(got->cells, want->cells,
                                  sizeof(tree_node) * static_cast<size_t>(got->cell_count)),
                      0)
                << i << " " << t;
            ASSERT_TRUE(tree_has_shape(got)) << i << " " << t;
            ASSERT_TRUE(same_as_measured_here(measures_of_tree(got, &view, &scratch), got))
                << i << " " << t;
            EXPECT_EQ(stored_tree_depth(got), stored_tree_depth(want)) << i << " " << t;
        }
        EXPECT_EQ(bred->individuals[i].needs_eval, 0) << i;
        free_tree(&expected[static_cast<size_t>(i)]);
    }
    free_population(bred);
    std::free(scratch.offset);
}

TEST_F(WorkersTest, OneThreadMeansNoWorkers) {
    add_parameter("eval.threads", "1", PARAM_COPY_BOTH);
    take_sys_text();
    start_eval_workers(&mpop);
    EXPECT_FALSE(eval_workers_running());
    EXPECT_EQ(take_sys_text(), "");
}

// Trees that call other trees keep their argument contexts per thread: they evaluate on the
// workers too.
TEST_F(WorkersTest, TreesCallingTreesEvaluateOnTheWorkers) {
    function_entry *row = &fset[0].rows[0];
    const int32_t kind = row->kind;
    row->kind = KIND_EVAL;
    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    take_sys_text();
    start_eval_workers(&mpop);
    row->kind = kind;
    EXPECT_TRUE(eval_workers_running());
    stop_eval_workers();
    EXPECT_EQ(take_sys_text().find("WARNING"), std::string::npos);
}

}  // namespace
}  // namespace trees_test
