// Start-up and shut-down of a run, the command line, the built-in defaults, the tree limits, the
// random seed, the banner and the closing SYSTEM STATISTICS.
//
// Parameters read:
//   random_seed               default 1 (stored back when absent)
//   max_nodes                 default -1 (no limit for the whole individual)
//   max_depth                 default none; 0 or more caps every tree's depth limit
//   tree[%d].max_nodes        default -1
//   tree[%d].max_depth        default -1
//   probabilistic_operators   normalised to "0"/"1", default 1 (post_parameter_defaults)
// Defaults installed (pre_parameter_defaults): see default_parameters below.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "kernel.h"

int quietmode;
int ind_nodelimit = -1;

// Built-in defaults, in the order they are installed; the database refers to these texts.
struct default_row {
    const char *name;
    const char *value;
};

// clang-format off
static const default_row default_parameters[] = {
    // name                      value
    {.name = "output.basename",      .value = "ravex"},
    {.name = "output.stt_interval",  .value = "1"},
    {.name = "output.detail",        .value = "50"},
    {.name = "output.bestn",         .value = "1"},
    {.name = "output.digits",        .value = "4"},
    {.name = "init.method",          .value = "half_and_half"},
    {.name = "init.depth",           .value = "2-6"},
    {.name = "init.random_attempts", .value = "100"},
    {.name = "checkpoint.filename",  .value = "gp%06d.ckp"},
    {.name = "multiple.subpops",     .value = "1"},
    {.name = nullptr,                .value = nullptr},
};

static const char *const usage_lines[] = {
    "usage: %s options\nValid options are:\n",
    "      [-f parameterfile]     read named parameter file\n",
    "      [-c checkpointfile]    restart from name checkpoint file\n",
    "      [-p name=value]        set parameter name to value\n",
    "      [-q]                   run in quiet mode\n",
    "      [-d symbol]            define symbol\n",
    "      [-u symbol]            undefine symbol\n",
    nullptr,
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// start-up and shut-down
// ---------------------------------------------------------------------------------------------

// One whole run: start-up in its fixed order, the generations, then shut-down in its fixed
// order. Returns 0, or 128 + the signal when SIGINT or SIGTERM stopped the run early; every
// failure ends the program through a fatal error.
int run_main(int argc, char **argv) {
    event start, end, overall, eval_time, breed_time;
    event_init();
    event_mark(&start);
    start_progress_clock();
    event_zero(&eval_time);
    event_zero(&breed_time);

    if (app_create_output_streams()) fatal("app_create_output_streams() failure.");
    initialize_output_streams();
    initial_message();
    oprintf(STREAM_SYS, 30, "initialization:\n");
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();

    int start_generation = 0;
    multi_population *mpop = nullptr;
    const int restarted = process_commandline(argc, argv, &start_generation, &mpop);
    keep_earlier_reports = restarted;
    open_output_streams();
    install_interrupt_handlers();

    if (!restarted && app_build_function_sets()) fatal("app_build_function_sets() failure.");
    read_tree_limits();
    if (!restarted) initialize_random();
    if (app_initialize(restarted)) fatal("app_initialize() failure.");
    // The settings after -c may not change what the restored function sets were built from;
    // checked after app_initialize, whose own refusal says more where it has one.
    if (restarted && changed_watched_parameters() > 0)
        fatal("the settings after the checkpoint change what its function sets were built from.");
    if (!restarted) mpop = initial_multi_population();
    initialize_topology(mpop);
    initialize_breeding(mpop);

    run_gp(mpop, start_generation, &eval_time, &breed_time, restarted);

    app_uninitialize();
    free_breeding(mpop);
    free_topology(mpop);
    free_multi_population(mpop);
    free_parameters();
    free_ephem_const();
    free_genspace();
    free_function_sets();
    event_mark(&end);
    event_diff(&overall, &start, &end);
    output_system_stats(&overall, &eval_time, &breed_time);
    close_output_streams();
    random_destroy(&globrand);
    finish_run_progress();
    return finish_interrupted_run(argc > 0 && argv[0] ? argv[0] : "ravex");
}

// ---------------------------------------------------------------------------------------------
// the command line
// ---------------------------------------------------------------------------------------------

[[noreturn]] static void usage(const char *program) {
    std::fprintf(stderr, usage_lines[0], program);
    for (int i = 1; usage_lines[i]; ++i) std::fputs(usage_lines[i], stderr);
    std::exit(1);
}

// An option is '-' with one more character, or "-d"/"-u" with the symbol joined to it.
static bool is_option(const char *argument) {
    if (argument[0] != '-' || argument[1] == '\0') return false;
    return argument[2] == '\0' || argument[1] == 'd' || argument[1] == 'u';
}

// One option with its argument; returns the problems counted.
static int obey_option(char letter, const char *argument, int *restarted, int *start_generation,
                       multi_population **mpop) {
    switch (letter) {
    case 'f':
        read_parameter_file(argument);
        break;
    case 'p':
        if (parse_one_parameter(argument))
            return count_error("malformed parameter: \"%s\".", argument);
        break;
    case 'c':
        if (*restarted)
            return count_error("can't load multiple checkpoint files.");
        read_checkpoint(argument, start_generation, mpop);
        *restarted = 1;
        break;
    case 'd':
        define_directive(argument);
        break;
    case 'u':
        undefine_directive(argument);
        break;
    }
    return 0;
}

// Reads the options strictly from left to right, so the last setting of a name wins; every
// fault is reported, then one fatal error ends the run. Returns 1 when a checkpoint was loaded.
int process_commandline(int argc, char **argv, int *start_generation, multi_population **mpop) {
    *start_generation = 0;
    *mpop = nullptr;
    if (argc < 2) usage(argc > 0 && argv[0] ? argv[0] : "ravex");
    pre_parameter_defaults();

    int errors = 0, restarted = 0;
    for (int i = 1; i < argc; ++i) {
        const char *option = argv[i];
        if (!is_option(option)) {
            errors += count_error("unrecognized command line option: \"%s\".", option);
            continue;
        }
        const char letter = option[1];
        if (letter == 'q') {
            quietmode = 1;
            continue;
        }
        if (!std::strchr("fpcdu", letter)) {
            errors += count_error("unrecognized command line option: \"%s\".", option);
            continue;
        }
        // The option's argument: the joined symbol of -dSYMBOL/-uSYMBOL, else the next word.
        const char *argument = option[2] ? option + 2 : nullptr;
        if (!argument) {
            if (i + 1 >= argc) {
                errors += count_error("option \"%s\" requires an argument.", option);
                continue;
            }
            argument = argv[++i];
        }
        errors += obey_option(letter, argument, &restarted, start_generation, mpop);
    }
    if (restarted) errors += check_fixed_settings(*mpop);
    if (errors) fatal("command line errors occurred.  dying.");
    if (!restarted) post_parameter_defaults();
    return restarted;
}

void pre_parameter_defaults() {
    for (int i = 0; default_parameters[i].name; ++i)
        add_parameter(default_parameters[i].name, default_parameters[i].value, 0);
}

void post_parameter_defaults() { binary_parameter("probabilistic_operators", 1); }

// ---------------------------------------------------------------------------------------------
// tree limits, seed, banner, statistics
// ---------------------------------------------------------------------------------------------

// Each tree's own node and depth limits (-1: none), the whole individual's node limit, and
// "max_depth" as a cap on every tree's depth limit.
void read_tree_limits() {
    char name[64];
    for (int i = 0; i < tree_count; ++i) {
        std::snprintf(name, sizeof name, "tree[%d].max_nodes", i);
        tree_map[i].node_limit = get_parameter_int(name, -1);
        std::snprintf(name, sizeof name, "tree[%d].max_depth", i);
        tree_map[i].depth_limit = get_parameter_int(name, -1);
    }
    ind_nodelimit = get_parameter_int("max_nodes", -1);
    if (get_parameter("max_depth")) {
        const int depth = get_parameter_int("max_depth", -1);
        if (depth >= 0)
            for (int i = 0; i < tree_count; ++i)
                if (tree_map[i].depth_limit < 0 || tree_map[i].depth_limit > depth)
                    tree_map[i].depth_limit = depth;
    }
}

// Seeds globrand from "random_seed", or with 1, recording that choice so a checkpoint keeps it.
void initialize_random() {
    int seed = 1;
    if (get_parameter("random_seed")) {
        seed = get_parameter_int("random_seed", 1);
        oprintf(STREAM_SYS, 20, "    seeding random number generator with %d.\n", seed);
    } else {
        add_parameter("random_seed", "1", 0);
        oprintf(STREAM_SYS, 20, "    no random number seed specfied; using %d.\n", seed);
    }
    random_seed(&globrand, seed);
}

void initial_message() {
    oputs(STREAM_SYS, 0, "\n[ ravex Genetic Programming System.\n");
    oputs(STREAM_SYS, 0, "[ kernel version 1.0; 11 July 1995.\n\n\n");
}

// The closing report: memory, time, generation spaces and, when any were used, the constants.
// Printed after every subsystem was released, so "not freed" shows what the run leaked.
void output_system_stats(const event *overall, const event *evaluation, const event *breeding) {
    int used, freed, blocks, allocated;
    get_ephem_stats(&used, &freed, &blocks, &allocated);
    int bytes_allocated, bytes_freed, peak, mallocs, reallocs, frees;
    get_memory_stats(&bytes_allocated, &bytes_freed, &peak, &mallocs, &reallocs, &frees);

    oprintf(STREAM_SYS, 30, "\nSYSTEM STATISTICS\n");
    oprintf(STREAM_SYS, 30, "\n------- memory -------\n");
    oprintf(STREAM_SYS, 30, "           allocated:      %d\n", bytes_allocated);
    oprintf(STREAM_SYS, 30, "               freed:      %d\n", bytes_freed);
    oprintf(STREAM_SYS, 30, "           not freed:      %d\n", bytes_allocated - bytes_freed);
    oprintf(STREAM_SYS, 30, "       max allocated:      %d\n", peak);
    oprintf(STREAM_SYS, 30, "    malloc'ed blocks:      %d\n", mallocs);
    oprintf(STREAM_SYS, 30, "   realloc'ed blocks:      %d\n", reallocs);
    oprintf(STREAM_SYS, 30, "      free'ed blocks:      %d\n", frees);
    oprintf(STREAM_SYS, 30, "\n------- time -------\n");
    oprintf(STREAM_SYS, 30, "             overall:      %s\n", event_string(overall));
    oprintf(STREAM_SYS, 30, "          evaluation:      %s\n", event_string(evaluation));
    oprintf(STREAM_SYS, 30, "            breeding:      %s\n", event_string(breeding));
    oprintf(STREAM_SYS, 30, "\n------- generation spaces -------\n");
    for (int space = 0; space < 2; ++space)
        oprintf(STREAM_SYS, 30, "      space %3d size:      %d\n", space, gensp[space].capacity);
    if (used > 0) {
        oprintf(STREAM_SYS, 30, "\n------- ephemeral random constants -------\n");
        oprintf(STREAM_SYS, 30, "                used:      %d\n", used);
        oprintf(STREAM_SYS, 30, "               freed:      %d\n", freed);
        oprintf(STREAM_SYS, 30, "           allocated:      %d\n", allocated);
        oprintf(STREAM_SYS, 30, "              blocks:      %d\n", blocks);
    }
}
