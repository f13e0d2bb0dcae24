/*
 * Lets one process run many inputs through readers that end a failure with exit(). At link time
 * fopen and fclose go to wrappers that note open streams in a table, and exit goes to one that
 * jumps back into guarded() while it is armed. guarded() then closes whatever the table still
 * holds.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <unistd.h>

#include "app.h"

namespace fuzz {

std::jmp_buf fatal_return;
bool armed = false;

constexpr int TRACKED_FILES = 64;
static FILE *open_files[TRACKED_FILES];

const char *input_file(const uint8_t *data, size_t size) {
    // Static, so the returned pointer outlives the call; the process id keeps fuzzers running side
    // by side out of each other's file.
    static std::string name;
    if (name.empty())
        name = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/ravex-fuzz-") +
               std::to_string(getpid()) + ".in";
    FILE *file = std::fopen(name.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    return name.c_str();
}

void close_stray_files() {
    for (FILE *&file : open_files) {
        if (file) std::fclose(file);  // also forgets it, through the wrapper below
        file = nullptr;
    }
}

void start_kernel() {
    quietmode = 1;
    initialize_output_streams();
    initialize_parameters();
    initialize_ephem_const();
    initialize_genspace();
    // A fixed seed makes the same input draw the same random numbers on every run.
    random_seed(&globrand, 1);
}

void stop_kernel() {
    free_genspace();
    free_ephem_const();
    free_parameters();
    random_destroy(&globrand);
    initialize_output_streams();
}

void add_load_parameters(const char *name) {
    add_parameter("pop_size", "3", 0);
    add_parameter("multiple.subpops", "1", 0);
    add_parameter("init.method", "load", 0);
    add_parameter("init.depth", "2-6", 0);
    add_parameter("init.random_attempts", "5", 0);
    add_parameter("tree-replace[0]", name, 0);
}

void load_population() {
    read_tree_limits();
    multi_population *mpop = nullptr;
    // After a fatal error the jump has skipped the assignment, so there is no population to free.
    if (guarded([&] { mpop = initial_multi_population(); })) free_multi_population(mpop);
}

}  // namespace fuzz

// The readers' fopen and fclose, and exit, are routed here at link time (--wrap).
extern "C" {
FILE *__real_fopen(const char *name, const char *mode);
int __real_fclose(FILE *file);
[[noreturn]] void __real_exit(int status);

FILE *__wrap_fopen(const char *name, const char *mode) {
    FILE *file = __real_fopen(name, mode);
    if (file)
        for (FILE *&slot : fuzz::open_files)
            if (!slot) {
                slot = file;
                break;
            }
    return file;
}

int __wrap_fclose(FILE *file) {
    for (FILE *&slot : fuzz::open_files)
        if (slot == file) slot = nullptr;
    return __real_fclose(file);
}

[[noreturn]] void __wrap_exit(int status) {
    // The 1 makes setjmp return non-zero, which takes guarded() to its false branch; unarmed,
    // there is no live frame to jump to.
    if (fuzz::armed) std::longjmp(fuzz::fatal_return, 1);
    __real_exit(status);
}
}
