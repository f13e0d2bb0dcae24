// ravex-micro: micro-benchmarks (Google Benchmark) of the kernel's hot operations on the ant,
// all on one world set up like a run of bench/std-4000.params: the start-up of a run, then
// generations evaluated, reported and bred as the generation loop does, so the population the
// benchmarks work on has evolved for a while (its trees have the sizes of a real run).
//
// usage: ravex-micro [Google Benchmark options] (e.g. --benchmark_filter=crossover)
// Environment: RAVEX_MICRO_GENERATIONS (default 10) generations bred before the benchmarks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app.h"
#include "kernel.h"

static multi_population *world = nullptr;
static int world_generation = 0;
static std::string checkpoint_name;

static population *evolved() { return world->subpops[0]; }

// Empty run records and saved list, as a fresh run has them before generation 0.
static void create_statistics() {
    run_stats = track_new_array<pop_stats>(2);
    std::memset(run_stats, 0, 2 * sizeof(pop_stats));
    for (int k = 0; k < 2; ++k) {
        run_stats[k].individual_count = -1;
        run_stats[k].top_count = 1;
    }
    saved_head = track_new_array<saved_individual>(1);
    *saved_head = saved_individual{nullptr, 0, nullptr};
    saved_tail = saved_head;
}

// Start-up as run_main does it, in a scratch folder, then the generations.
static void set_up_world(const char *program) {
    char folder[] = "/tmp/ravex-micro-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::perror("ravex-micro: scratch folder");
        std::exit(1);
    }
    const char *g = std::getenv("RAVEX_MICRO_GENERATIONS");
    const int generations = g != nullptr ? std::atoi(g) : 10;

    std::string params = RAVEX_SOURCE_DIR "/bench/std-4000.params";
    std::string trail = "app.trail=" RAVEX_SOURCE_DIR "/examples/santafe.trl";
    std::string last = "max_generations=" + std::to_string(generations);
    const char *argv[] = {program, "-q", "-f", params.c_str(), "-p", trail.c_str(), "-p",
                          last.c_str(), "-p", "output.basename=micro"};
    const int argc = static_cast<int>(sizeof argv / sizeof argv[0]);

    event_init();
    quietmode = 1;  // the start-up messages stay off the console, as with -q
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
    int start = 0;
    multi_population *mpop = nullptr;
    process_commandline(argc, const_cast<char **>(argv), &start, &mpop);
    open_output_streams();
    if (app_build_function_sets() != 0)
        std::exit(1);
    read_tree_limits();
    initialize_random();
    if (app_initialize(0) != 0)
        std::exit(1);
    world = initial_multi_population();
    initialize_topology(world);
    initialize_breeding(world);

    create_statistics();
    for (int gen = 0;; ++gen) {
        evaluate_pop(world->subpops[0]);
        generation_information(gen, world, 1, 1);
        world_generation = gen;
        if (gen == generations)
            break;
        world->subpops[0] = change_population(world->subpops[0], world->breed_tables[0]);
        ephem_const_gc();
    }
    flush_output_streams();
    checkpoint_name = std::string(folder) + "/micro.ckp";
}

static void report_nodes(benchmark::State &state, long long nodes_per_iteration) {
    state.counters["nodes/s"] = benchmark::Counter(
        static_cast<double>(nodes_per_iteration) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

static long long population_nodes(const population *pop) {
    long long nodes = 0;
    for (int i = 0; i < pop->size; ++i)
        nodes += individual_size(&pop->individuals[i]);
    return nodes;
}

// ---------------------------------------------------------------------------------------------

// Every individual of the evolved population, evaluated through app_eval_fitness and so through
// evaluate_tree from the root until the ant's time is used up.
static void evaluate_population(benchmark::State &state) {
    population *pop = evolved();
    for (auto _ : state)
        for (int i = 0; i < pop->size; ++i)
            app_eval_fitness(&pop->individuals[i]);
    state.SetItemsProcessed(state.iterations() * pop->size);
}
BENCHMARK(evaluate_population)->Unit(benchmark::kMillisecond);

template <int (*GENERATE)(int, int, const function_set *, int)>
static void generate(benchmark::State &state) {
    const int depth = static_cast<int>(state.range(0));
    long long cells = 0;
    for (auto _ : state) {
        gensp_reset(0);
        GENERATE(0, depth, &fset[0], 0);
        cells += gensp[0].next_free;
    }
    state.counters["cells"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
}
static void generate_full(benchmark::State &state) { generate<generate_random_full_tree>(state); }
static void generate_grow(benchmark::State &state) { generate<generate_random_grow_tree>(state); }
BENCHMARK(generate_full)->Arg(2)->Arg(6);
BENCHMARK(generate_grow)->Arg(2)->Arg(6);

// One call of a breeding operator (crossover: two offspring; mutation: one) into a small
// population, with the offspring's trees released again.
static void operate(benchmark::State &state, int (*init)(const char *, breed_phase *),
                    const char *options) {
    breed_phase phase = {};
    init(options, &phase);
    population *pop = evolved();
    phase.start_method(pop, phase.operator_data);
    population *offspring = allocate_population(2);
    for (auto _ : state) {
        offspring->filled = 0;
        phase.operate_method(pop, offspring, phase.operator_data);
        for (int i = 0; i < offspring->filled; ++i)
            free_tree(&offspring->individuals[i].trees[0]);
    }
    offspring->filled = 0;
    free_population(offspring);
    phase.end_method(phase.operator_data);
    phase.free_method(phase.operator_data);
}
static void crossover(benchmark::State &state) {
    operate(state, operator_crossover_init, "select=(tournament, size=7)");
}
static void mutation(benchmark::State &state) {
    operate(state, operator_mutate_init, "select=(tournament, size=7)");
}
BENCHMARK(crossover);
BENCHMARK(mutation);

// A crossover's splice without the selection: a middle subtree of one large tree replaced by a
// middle subtree of another.
static void copy_tree_replace(benchmark::State &state) {
    population *pop = evolved();
    int a = 0, b = 1;
    for (int i = 0; i < pop->size; ++i)
        if (pop->individuals[i].trees[0].node_count > pop->individuals[a].trees[0].node_count)
            a = i;
    const stored_tree *ta = &pop->individuals[a].trees[0];
    const stored_tree *tb = &pop->individuals[b].trees[0];
    tree_node *old_position = get_subtree(ta->cells, ta->node_count / 2);
    tree_node *new_subtree = get_subtree(tb->cells, tb->node_count / 2);
    int replaced = 0;
    for (auto _ : state) {
        copy_tree_replace_many(0, ta->cells, &old_position, &new_subtree, 1, &replaced);
        benchmark::DoNotOptimize(gensp[0].next_free);
    }
    state.counters["cells"] = gensp[0].next_free;
}
BENCHMARK(copy_tree_replace);

// The statistics pass of one generation: measures and the copy of the best individual.
static void statistics(benchmark::State &state) {
    population *pop = evolved();
    for (auto _ : state) {
        pop_stats record = {};
        record.individual_count = -1;
        record.top_count = 1;
        calculate_pop_stats(&record, pop, world_generation, 0);
        record.top_list[0]->reference_count -= 1;
        track_free(record.top_list);
        saved_individual_gc();
    }
    report_nodes(state, population_nodes(pop));
}
BENCHMARK(statistics)->Unit(benchmark::kMicrosecond);

// Generation 0 of std-4000: generation, limits and the duplicate test.
static void population_creation(benchmark::State &state) {
    for (auto _ : state) {
        multi_population *mpop = initial_multi_population();
        free_multi_population(mpop);
    }
}
BENCHMARK(population_creation)->Unit(benchmark::kMillisecond);

static void checkpoint_write(benchmark::State &state) {
    for (auto _ : state)
        write_checkpoint(world_generation, world, checkpoint_name.c_str());
}
BENCHMARK(checkpoint_write)->Unit(benchmark::kMillisecond);

// Reading the population section (the bulk of the file) back into a new population.
static void checkpoint_read(benchmark::State &state) {
    write_checkpoint(world_generation, world, checkpoint_name.c_str());
    FILE *file = std::fopen(checkpoint_name.c_str(), "r");
    char line[512];
    long start = -1;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::strcmp(line, "subpop: 0\n") == 0) {
            start = std::ftell(file);
            break;
        }
    if (start < 0) {
        state.SkipWithError("no population section");
        std::fclose(file);
        return;
    }
    note_input_file(file, checkpoint_name.c_str());
    for (auto _ : state) {
        std::fseek(file, start, SEEK_SET);
        population *pop = read_population(nullptr, 0, file);
        free_population(pop);
    }
    note_input_file(file, nullptr);
    std::fclose(file);
    report_nodes(state, population_nodes(evolved()));
}
BENCHMARK(checkpoint_read)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    set_up_world(argv[0]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
