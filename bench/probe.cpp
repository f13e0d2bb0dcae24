// ravex-probe: the ravex program with counting and timing hooks wrapped around a few calls at
// link time (-Wl,--wrap), so the kernel and the ant run unchanged and ravex's own binary and
// output files are untouched. The bench driver runs it beside ravex to learn what a whole-run
// timing cannot: how many individuals and tree nodes were evaluated, and how the run's time
// divides between evaluation, breeding and everything else.
//
// Environment:
//   RAVEX_PROBE       "count": every primitive call during an evaluation is counted (each ant
//                     node calls its primitive exactly once); "time" (default): the clocks only
//   RAVEX_PROBE_OUT   file that receives the figures, one "name value" line each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "app.h"
#include "kernel.h"

// The linker's names for the wrapped calls are the mangled ones: __real_<name> reaches the
// original, __wrap_<name> is what the callers now reach.
extern "C" {
int __real__Z8run_mainiPPc(int argc, char **argv);
void __real__Z16app_eval_fitnessP10individual(individual *ind);
population *__real__Z27change_population_uncountedP10populationP11breed_table(
    population *old_pop, breed_table *table);
void __real__Z17recount_constantsPK16multi_population(const multi_population *mpop);
int __real__Z23app_build_function_setsv();
int __wrap__Z8run_mainiPPc(int argc, char **argv);
void __wrap__Z16app_eval_fitnessP10individual(individual *ind);
population *__wrap__Z27change_population_uncountedP10populationP11breed_table(
    population *old_pop, breed_table *table);
void __wrap__Z17recount_constantsPK16multi_population(const multi_population *mpop);
int __wrap__Z23app_build_function_setsv();
}

static long long evaluations = 0;
static long long nodes = 0;
static long long eval_ns = 0;
static long long breed_ns = 0;
static int counting = 0;
static int evaluating = 0;

static long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// One counting stand-in per row position: it counts, then calls the row's own code.
constexpr int PROBE_ROWS = 64;
static primitive_code original_code[PROBE_ROWS];

template <int K>
static value_type counted_code(int tree, argument_slot *frame) {
    nodes += evaluating;
    return original_code[K](tree, frame);
}

template <int... K>
static constexpr primitive_code stand_in_for(int k, std::integer_sequence<int, K...>) {
    constexpr primitive_code table[] = {counted_code<K>...};
    return table[k];
}

static int stand_in_count = 0;

// Points one row at the stand-in of its code, one stand-in per distinct code.
static void count_row(function_entry *row) {
    if (row->code == nullptr)
        return;
    int k = 0;
    while (k < stand_in_count && original_code[k] != row->code)
        ++k;
    if (k == stand_in_count) {
        if (k == PROBE_ROWS) {
            std::fprintf(stderr, "ravex-probe: more than %d primitives; not counting.\n",
                         PROBE_ROWS);
            std::exit(2);
        }
        original_code[stand_in_count++] = row->code;
    }
    row->code = stand_in_for(k, std::make_integer_sequence<int, PROBE_ROWS>());
}

// Every row of every function set, and the per-type copies that generation draws from (the
// trees point at those), gets its counting stand-in.
static void install_counters() {
    for (int s = 0; s < fset_count; ++s) {
        for (int i = 0; i < fset[s].row_count; ++i)
            count_row(&fset[s].rows[i]);
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < fset[s].type_function_count[t] + fset[s].type_terminal_count[t]; ++i)
                count_row(&fset[s].type_rows[t][i]);
    }
}

int __wrap__Z23app_build_function_setsv() {
    const int result = __real__Z23app_build_function_setsv();
    if (result == 0 && counting)
        install_counters();
    return result;
}

void __wrap__Z16app_eval_fitnessP10individual(individual *ind) {
    ++evaluations;
    if (counting) {
        evaluating = 1;
        __real__Z16app_eval_fitnessP10individual(ind);
        evaluating = 0;
        return;
    }
    const long long start = now_ns();
    __real__Z16app_eval_fitnessP10individual(ind);
    eval_ns += now_ns() - start;
}

population *__wrap__Z27change_population_uncountedP10populationP11breed_table(
    population *old_pop, breed_table *table) {
    const long long start = now_ns();
    population *result =
        __real__Z27change_population_uncountedP10populationP11breed_table(old_pop, table);
    breed_ns += now_ns() - start;
    return result;
}

void __wrap__Z17recount_constantsPK16multi_population(const multi_population *mpop) {
    const long long start = now_ns();
    __real__Z17recount_constantsPK16multi_population(mpop);
    breed_ns += now_ns() - start;
}

int __wrap__Z8run_mainiPPc(int argc, char **argv) {
    const char *mode = std::getenv("RAVEX_PROBE");
    counting = mode != nullptr && std::strcmp(mode, "count") == 0;
    const long long start = now_ns();
    const int result = __real__Z8run_mainiPPc(argc, argv);
    const long long total_ns = now_ns() - start;

    const char *name = std::getenv("RAVEX_PROBE_OUT");
    FILE *out = name != nullptr ? std::fopen(name, "w") : stderr;
    if (out == nullptr)
        return result;
    std::fprintf(out, "evaluations %lld\n", evaluations);
    if (counting)
        std::fprintf(out, "nodes %lld\n", nodes);
    else
        std::fprintf(out, "eval_ns %lld\nbreed_ns %lld\nrun_ns %lld\n", eval_ns, breed_ns,
                     total_ns);
    if (out != stderr)
        std::fclose(out);
    return result;
}
