// The program's entry point; the start-up and shut-down sequence lives in main.cpp.
#include "kernel.h"

int main(int argc, char **argv) { return run_main(argc, argv); }
