// Shared by the fuzz targets: a fatal error ends one input instead of the process, files the
// readers leave open on that path are closed, and each input reaches the readers as a file.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel.h"

namespace fuzz {

// Armed while a reader runs: exit() (the end of every fatal error) jumps back here.
extern std::jmp_buf fatal_return;
extern bool armed;

// Writes the input to this process's scratch file and returns its name.
const char *input_file(const uint8_t *data, size_t size);

// Closes every file opened since the input began (the readers do not close on a fatal path).
void close_stray_files();

// The kernel state a reader needs, made fresh for each input and released after it.
void start_kernel();
void stop_kernel();

// A population of three whose trees the "load" initialisation reads from the file `name`.
void add_load_parameters(const char *name);

// Loads that population (the function sets built) and releases it when the loading returned.
void load_population();

}  // namespace fuzz

namespace fuzz {

// Runs one reader call; true when it returned, false when it ended in a fatal error (its files
// are closed then). setjmp sits in this frame, which outlives the call.
template <class F>
bool guarded(F call) {
    if (setjmp(fatal_return) == 0) {
        armed = true;
        call();
        armed = false;
        close_stray_files();
        return true;
    }
    armed = false;
    close_stray_files();
    return false;
}

}  // namespace fuzz
