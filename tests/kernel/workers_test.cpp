// Evaluation on several threads: every individual handed over is evaluated exactly once, each
// extra thread is set up and released once, offspring go to the workers only while they run,
// and runs that must stay on one thread say so and do.
#include "trees_support.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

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

// The fittest parents' trees measured ahead on the workers, some fitness not a number: every
// table breeding then asks for is the one measuring the tree here would give.
TEST_F(WorkersTest, ParentsMeasuredAheadGiveTheTablesMeasuredHere) {
    for (int i = 0; i < pop->size; ++i) {
        gensp_reset(0);
        ASSERT_EQ(generate_random_full_tree(0, 1 + i % 5, &fset[0], 0), 0);
        gensp_dup_tree(0, &pop->individuals[i].trees[0]);
        pop->individuals[i].adjusted_fitness = i % 7 == 0 ? std::nan("") : 1.0 / (1 + i % 13);
    }
    tree_measures scratch{};
    forget_kept_measures();
    for (int i = 0; i < 500; ++i)
        measure_kept_tree(&pop->individuals[i].trees[0], &scratch);
    forget_kept_measures();
    ASSERT_EQ(kept_measures_wanted(), 500u);

    add_parameter("eval.threads", "4", PARAM_COPY_BOTH);
    start_eval_workers(&mpop);
    open_breeding_phase(pop);
    for (int i = pop->size; i-- > 0;) {
        const stored_tree *t = &pop->individuals[i].trees[0];
        ASSERT_TRUE(same_as_measured_here(measure_kept_tree(t, &scratch), t)) << i;
    }
    close_breeding_phase();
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
