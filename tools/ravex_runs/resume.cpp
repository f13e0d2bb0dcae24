#include "runs.h"
int command_resume(int, char **) { return EXIT_RUNS_USAGE; }
