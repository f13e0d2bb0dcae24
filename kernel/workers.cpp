// workers: fitness evaluation on several threads, for applications whose evaluation of one
// individual touches nothing another evaluation uses.
//
// Parameters read:
//   eval.threads   1   threads that evaluate; 0 means one per processor of the run. With 1 (or an
//                      application that has not allowed it) everything runs on the run's thread.
//
// Evaluation draws no random numbers and writes only the individual's own fitness fields (and
// its trees' reach), so which thread evaluates an individual, and when, changes no output.
//
// Breeding is one phase. The run's thread opens it, makes every draw and plans each offspring,
// and hands the offspring of each operator call over as it goes; the workers, in parallel,
// copy the planned cells of offspring and evaluate them; closing the phase is the barrier after
// which the parents may go.
//   - Planned cells: an offspring may come with its cells still to copy from its parent (a
//     splice planned on the measures the parents carry, a copy of the parent's other trees, or
//     a whole copy of the parent); the worker that takes it fills them, and writes the
//     offspring's own measures, before evaluating, so the run's thread only allocates the
//     arrays. The plan waits in its slot until handed over; a copy is handed over even when it
//     needs no evaluation.
//
// The queue is a ring of individuals with three monotonic counters: published (made ready by
// the run's thread), claimed (taken by a thread) and finished. A drain empties it before it can
// wrap, since one drain comes between any two generations. Workers spin, yielding, when it runs
// dry, and sleep only after a while without work. Waking costs the waker a system call, which
// the run's thread, setting the pace, can least afford: the workers wake each other as work
// piles up, and the run's thread wakes one only when none is awake. The lines the run's thread
// writes for the workers (ring entries, plans) were last read by them, so it asks for each a
// little ahead, for writing. A worker takes the next individual before it evaluates the one in
// hand and asks for the lines its cells are copied from and to, which other threads wrote last.
//
// Workers never use counted memory or the output streams: the memory figures and every file
// are those of a single-threaded run.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app.h"
#include "kernel.h"

// A worker that finds nothing spins, yielding its processor, this long before it sleeps: longer
// than the run's thread spends between two generations' breedings of the standard runs
// (statistics, reports, the old population's release), so that the workers are awake when the
// next offspring come and the run's thread, which sets the pace, seldom pays for a wake.
constexpr auto IDLE_SPIN_TIME = std::chrono::microseconds(2000);
// Spins between two looks at the clock.
constexpr int SPINS_PER_CLOCK_READ = 16;
// Waiting offspring that make a worker wake one more sleeping worker.
constexpr int64_t WAKE_BATCH = 8;
// Offspring written into the ring before they are published together: each publication is a
// write to a line every spinning worker reads, and the run's thread's later stores wait until
// every copy of it is gone.
constexpr int64_t PUBLISH_BATCH = 16;
// Ring entries and plan slots asked for this far ahead of the one written.
constexpr int64_t RING_WRITE_AHEAD = 16;
constexpr size_t PLAN_WRITE_AHEAD = 4;
// More threads than this are refused: a typing slip must not start thousands.
constexpr int MAX_EVAL_THREADS = 1024;

namespace {
struct queued_individual {
    individual *ind;
    const pending_splice *splice;  // null: the cells are there
    const individual *copy_of;     // not null: the cells are still to copy from it
    int64_t copy_but;              // the tree of copy_of not copied (-1: none)
};

struct eval_workers {
    queued_individual *ring = nullptr;  // ring_mask + 1 slots, a power of two
    int64_t ring_mask = 0;
    // Each counter on a cache line of its own: the run's thread writes one, the workers the
    // others.
    alignas(64) int64_t written = 0;  // the run's thread's: entries in the ring, published or not
    alignas(64) std::atomic<int64_t> published{0};
    alignas(64) std::atomic<int64_t> claimed{0};
    alignas(64) std::atomic<int64_t> finished{0};
    alignas(64) std::atomic<int> sleepers{0};
    std::atomic<bool> stopping{false};
    std::mutex sleep_lock;
    std::condition_variable wake;
    std::thread *threads = nullptr;
    int thread_count = 0;
};
}  // namespace

static parallel_evaluation app_threads = {};
static int app_allows_threads = 0;
// Null while everything runs on the run's thread. Never destroyed while a worker may live:
// a fatal exit leaves the sleeping workers and their queue as they are.
static eval_workers *workers = nullptr;

void allow_parallel_evaluation(const parallel_evaluation *hooks) {
    app_threads = *hooks;
    app_allows_threads = 1;
}

int eval_workers_running() { return workers != nullptr; }

static int none_awake(const eval_workers *w) {
    return w->sleepers.load(std::memory_order_relaxed) == w->thread_count;
}

static void wake_one_sleeper(eval_workers *w) {
    if (w->sleepers.load() == 0)
        return;
    std::lock_guard<std::mutex> hold(w->sleep_lock);
    w->wake.notify_one();
}

// Takes the next published individual: its place in the ring, or -1 when none is waiting. A
// worker that leaves work piling up behind it wakes another.
// The acquire of `published` makes the individual's trees visible.
static int64_t claim_one(eval_workers *w, bool worker) {
    int64_t next = w->claimed.load(std::memory_order_relaxed);
    int64_t ready = 0;
    while (next < (ready = w->published.load(std::memory_order_acquire))) {
        if (w->claimed.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) {
            if (worker && ready - next > WAKE_BATCH &&
                w->sleepers.load(std::memory_order_relaxed) > 0)
                wake_one_sleeper(w);
            return next;
        }
    }
    return -1;
}

// The lines the entry's cells are copied from and to.
static void prefetch_entry(const queued_individual &q) {
    if (q.copy_of != nullptr)
        prefetch_duplicate_but(q.ind, q.copy_of, static_cast<int>(q.copy_but));
    if (q.splice != nullptr)
        prefetch_splice(*q.splice);
}

// Fills and evaluates a claimed individual.
static void evaluate_entry(eval_workers *w, int64_t at) {
    const queued_individual &q = w->ring[at & w->ring_mask];
    if (q.copy_of != nullptr)
        fill_duplicate_but(q.ind, q.copy_of, static_cast<int>(q.copy_but));
    if (q.splice != nullptr)
        fill_offspring_cells(q.ind, *q.splice);
    if (q.ind->needs_eval)
        app_eval_fitness(q.ind);
}

// Evaluates published individuals until none is waiting; how many. The next is taken before the
// one in hand is evaluated, and the lines its cells are copied from and to, which other threads
// wrote last, are asked for meanwhile. They are counted finished together at the end, with one
// release that makes all their fitness visible to the drain (which waits for the count alone).
static int64_t evaluate_waiting(eval_workers *w, bool worker) {
    int64_t held = claim_one(w, worker);
    int64_t done = 0;
    while (held >= 0) {
        const int64_t next = claim_one(w, worker);
        if (next >= 0)
            prefetch_entry(w->ring[next & w->ring_mask]);
        evaluate_entry(w, held);
        ++done;
        held = next;
    }
    if (done > 0)
        w->finished.fetch_add(done, std::memory_order_release);
    return done;
}

static int work_waiting(const eval_workers *w) {
    return w->claimed.load(std::memory_order_relaxed) <
           w->published.load(std::memory_order_relaxed);
}

// Sleeps until work is published or the workers stop. The sleeper count goes up before the
// queue is looked at again; work that a missed sleeper leaves waiting is taken by a worker
// awake or by the drain.
static void sleep_until_work(eval_workers *w) {
    std::unique_lock<std::mutex> hold(w->sleep_lock);
    w->sleepers.fetch_add(1);
    w->wake.wait(hold, [w] { return w->stopping.load() || work_waiting(w); });
    w->sleepers.fetch_sub(1);
}

// Spins a while for the next offspring, then sleeps until another thread finds work piling
// up.
static void wait_for_work(eval_workers *w) {
    const auto start = std::chrono::steady_clock::now();
    for (int spins = 1; !work_waiting(w) && !w->stopping.load(); ++spins) {
        std::this_thread::yield();
        if (spins % SPINS_PER_CLOCK_READ == 0 &&
            std::chrono::steady_clock::now() - start > IDLE_SPIN_TIME) {
            sleep_until_work(w);
            return;
        }
    }
}

static void worker_loop(eval_workers *w) {
    if (app_threads.thread_start != nullptr)
        app_threads.thread_start();
    while (!w->stopping.load()) {
        if (evaluate_waiting(w, true) == 0)
            wait_for_work(w);
    }
    release_measure_scratch();
    if (app_threads.thread_end != nullptr)
        app_threads.thread_end();
}

// Processors this process may run on.
static int processors_available() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// The threads the run asks for, or 1 when its evaluation must stay on one thread.
static int eval_threads_wanted() {
    const char *text = get_parameter("eval.threads");
    if (text == nullptr)
        return 1;
    char *end = nullptr;
    const long asked = strtol(text, &end, 10);
    if (end == text || *end != '\0' || asked < 0 || asked > MAX_EVAL_THREADS)
        fatal("\"eval.threads\" must be a whole number from 0 to %d (it is \"%s\").",
              MAX_EVAL_THREADS, text);
    const int threads = asked == 0 ? processors_available() : static_cast<int>(asked);
    if (threads == 1)
        return 1;
    if (!app_allows_threads) {
        error(LEVEL_WARNING, "this application evaluates on one thread; \"eval.threads\" ignored.");
        return 1;
    }
    return threads;
}

// Starts the next worker into slot. When the system grants no more threads (a process or
// memory limit) the run goes on with those it has, and says so; 0 then.
static int start_worker(std::thread *slot, int threads_wanted) {
    try {
        *slot = std::thread(worker_loop, workers);
        return 1;
    } catch (const std::system_error &refusal) {
        const int granted = workers->thread_count + 1;
        error(LEVEL_WARNING,
              "the system granted %d of the %d threads \"eval.threads\" asks for (%s); "
              "evaluating on %d.",
              granted, threads_wanted, refusal.what(), granted);
        return 0;
    }
}

void start_eval_workers(const multi_population *mpop) {
    const int threads = eval_threads_wanted();
    if (threads <= 1)
        return;
    int64_t individuals = 0;
    for (int k = 0; k < mpop->subpop_count; ++k)
        individuals += mpop->subpops[k]->size;
    workers = new eval_workers;
    int64_t slots = 1;
    while (slots < individuals)
        slots *= 2;
    workers->ring_mask = slots - 1;
    workers->ring = new queued_individual[static_cast<size_t>(slots)];
    // The run's thread evaluates too, when it drains the queue.
    workers->threads = new std::thread[static_cast<size_t>(threads - 1)];
    while (workers->thread_count < threads - 1 &&
           start_worker(&workers->threads[workers->thread_count], threads))
        ++workers->thread_count;
    if (workers->thread_count == 0) {
        delete[] workers->threads;
        delete[] workers->ring;
        delete workers;
        workers = nullptr;
    }
}

void stop_eval_workers() {
    if (workers == nullptr)
        return;
    finish_evaluations();
    {
        std::lock_guard<std::mutex> hold(workers->sleep_lock);
        workers->stopping.store(true);
        workers->wake.notify_all();
    }
    for (int i = 0; i < workers->thread_count; ++i)
        workers->threads[i].join();
    delete[] workers->threads;
    delete[] workers->ring;
    delete workers;
    workers = nullptr;
}

// Publishes every entry written so far.
static void publish_written(eval_workers *w) {
    if (w->written == w->published.load(std::memory_order_relaxed))
        return;
    w->published.store(w->written, std::memory_order_release);
    // The last worker falling asleep just now may be missed; the next publication or the drain
    // wakes one.
    if (none_awake(w))
        wake_one_sleeper(w);
}

// Hands the individual, and the plan of its cells if any, to the workers, a few at a time. The
// plan stays where it is until the phase closes.
static void publish(individual *ind, const pending_splice *plan, const individual *copy_of,
                    int copy_but) {
    eval_workers *w = workers;
    w->ring[w->written & w->ring_mask] = queued_individual{ind, plan, copy_of, copy_but};
    prefetch_for_write(&w->ring[(w->written + RING_WRITE_AHEAD) & w->ring_mask]);
    ++w->written;
    if (w->written - w->published.load(std::memory_order_relaxed) >= PUBLISH_BATCH)
        publish_written(w);
}

// Evaluates now without workers; with them, hands the individual over.
void queue_evaluation(individual *ind) {
    if (workers == nullptr) {
        app_eval_fitness(ind);
        return;
    }
    publish(ind, nullptr, nullptr, -1);
}

// The run's thread joins in until the queue is empty, then waits for the last evaluations.
void finish_evaluations() {
    eval_workers *w = workers;
    if (w == nullptr)
        return;
    publish_written(w);
    evaluate_waiting(w, false);
    const int64_t all = w->published.load(std::memory_order_relaxed);
    while (w->finished.load(std::memory_order_acquire) < all)
        std::this_thread::yield();
}

// ---------------------------------------------------------------------------------------------
// The breeding phase
// ---------------------------------------------------------------------------------------------

// The plans of offspring cells still to copy, per slot of the population being bred (workers
// only): a splice, the individual to copy (all its trees or all but one), or both, and which of
// them a slot holds not yet handed over (a set of plan bits).
enum plan_kind : uint8_t { NO_PLAN = 0, SPLICE_PLAN = 1, COPY_PLAN = 2 };
static std::vector<pending_splice> planned;
struct pending_copy {
    individual *offspring;
    const individual *source;
    int but;  // the tree not copied, -1: none
};
static std::vector<pending_copy> copies;
static std::vector<uint8_t> plan_waits;
static int plans_waiting = 0;

// The generation's blocks come from an arena of their own.
void open_breeding_phase(const population *old_pop) {
    track_open_arena();
    if (workers == nullptr)
        return;
    const size_t slots = static_cast<size_t>(old_pop->size);
    if (planned.size() < slots) {
        planned.resize(slots);
        copies.resize(slots, pending_copy{nullptr, nullptr, -1});
        plan_waits.resize(slots, NO_PLAN);
    }
}

void plan_offspring_cells(individual *offspring, int slot, const pending_splice &plan) {
    if (workers == nullptr || slot < 0 || static_cast<size_t>(slot) >= planned.size()) {
        fill_offspring_cells(offspring, plan);
        return;
    }
    const size_t at = static_cast<size_t>(slot);
    if (at + PLAN_WRITE_AHEAD < planned.size())
        prefetch_lines_for_write(&planned[at + PLAN_WRITE_AHEAD], sizeof(pending_splice));
    planned[at] = plan;
    plans_waiting += plan_waits[at] == NO_PLAN ? 1 : 0;
    plan_waits[at] |= SPLICE_PLAN;
}

void duplicate_offspring_but(individual *offspring, int slot, const individual *source,
                             int replaced) {
    // One tree, the replaced one, leaves nothing to copy.
    if (workers == nullptr || slot < 0 || static_cast<size_t>(slot) >= planned.size() ||
        (replaced >= 0 && tree_count == 1)) {
        duplicate_individual_but(offspring, source, replaced);
        return;
    }
    plan_duplicate_but(offspring, source, replaced);
    const size_t at = static_cast<size_t>(slot);
    copies[at] = pending_copy{offspring, source, replaced};
    plans_waiting += plan_waits[at] == NO_PLAN ? 1 : 0;
    plan_waits[at] |= COPY_PLAN;
}

void duplicate_offspring(individual *offspring, int slot, const individual *source) {
    duplicate_offspring_but(offspring, slot, source, -1);
}

// Copies and splices the cells planned for the slot, here and now.
static void fill_planned(size_t at) {
    if (plan_waits[at] & COPY_PLAN)
        fill_duplicate_but(copies[at].offspring, copies[at].source, copies[at].but);
    if (plan_waits[at] & SPLICE_PLAN)
        fill_splice(planned[at]);
}

void hand_over_offspring(population *new_pop, int first) {
    if (workers == nullptr)
        return;
    for (int i = first; i < new_pop->filled; ++i) {
        const size_t at = static_cast<size_t>(i);
        const uint8_t kind = at < plan_waits.size() ? plan_waits[at] : uint8_t{NO_PLAN};
        if (!new_pop->individuals[i].needs_eval && !(kind & COPY_PLAN))
            continue;
        if (kind != NO_PLAN) {
            plan_waits[at] = NO_PLAN;
            --plans_waiting;
        }
        const bool copy = kind & COPY_PLAN;
        publish(&new_pop->individuals[i], (kind & SPLICE_PLAN) ? &planned[at] : nullptr,
                copy ? copies[at].source : nullptr, copy ? copies[at].but : -1);
    }
}

// Every offspring evaluated and every planned cell copied; then the arena closes.
void close_breeding_phase() {
    finish_evaluations();
    for (size_t at = 0; plans_waiting > 0 && at < plan_waits.size(); ++at)
        if (plan_waits[at] != NO_PLAN) {
            fill_planned(at);
            plan_waits[at] = NO_PLAN;
            --plans_waiting;
        }
    track_close_arena();
}
