// The subcommands of ravex-runs and the general help.
#include "runs.h"

#include <cstdio>
#include <cstring>

// Hands the command line to one of several handlers found in a table. runs_main compares the first
// word with the table's names and calls the handler of the row that matches, while print_usage
// prints its list from the same rows, so a new row appears in both. Both loops end at the row
// whose name is null, which therefore has to stay last.
struct subcommand {
    const char *name;
    int (*run)(int argc, char **argv);  // gets the words after the subcommand's name
    const char *summary;
};

//   name        operation         one line for the general help
static const subcommand subcommands[] = {
    {.name = "run",     .run = command_run,     .summary = "run N seeds of one parameter file, J at a time, or print their commands"},
    {.name = "check",   .run = command_check,   .summary = "name every setting of a parameter file that will not do what it says"},
    {.name = "resume",  .run = command_resume,  .summary = "finish an interrupted experiment: continue, start or leave each run"},
    {.name = "summary", .run = command_summary, .summary = "success, P(M,i) and effort I(M,i,z) over the runs of an experiment"},
    {.name = "csv",     .run = command_csv,     .summary = "a run's .stt lines as CSV with named columns"},
    {.name = nullptr,   .run = nullptr,         .summary = nullptr},
};

static void print_usage(FILE *out) {
    std::fputs("usage: ravex-runs COMMAND [ARGS...]\n\n"
               "Experiments with ravex: many independent runs and statistics over them.\n\n",
               out);
    for (const subcommand *command = subcommands; command->name; command++)
        std::fprintf(out, "  %-8s  %s\n", command->name, command->summary);
    std::fputs("\n\"ravex-runs COMMAND --help\" tells more; docs/experiments.md shows a whole "
               "experiment.\n",
               out);
}

int runs_main(int argc, char **argv) {
    // A missing command prints the help to stderr and counts as a usage error; help that was asked
    // for goes to stdout as a success.
    if (argc < 2) {
        print_usage(stderr);
        return EXIT_RUNS_USAGE;
    }
    if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "help")) {
        print_usage(stdout);
        return EXIT_RUNS_OK;
    }
    // For "ravex-runs run -n 5" argc is 4, so the handler gets 2 words, "-n" and "5". Its result
    // is returned unchanged.
    for (const subcommand *command = subcommands; command->name; command++)
        if (!std::strcmp(argv[1], command->name)) return command->run(argc - 2, argv + 2);
    runs_error("unknown command \"%s\"; see \"ravex-runs --help\"", argv[1]);
    return EXIT_RUNS_USAGE;
}
