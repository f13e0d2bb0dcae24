/*
 * Passes the command line unchanged to runs_main, whose result becomes the exit status.
 */
#include "runs.h"

int main(int argc, char **argv) { return runs_main(argc, argv); }
