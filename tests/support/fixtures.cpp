/*
 * Thin wrappers over file streams, stat, the parameter table and the counted allocator's
 * statistics, so that tests can compare plain strings and numbers. They hold no state of their
 * own.
 */
#include "fixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel.h"
#include "scratch.h"

std::string make_scratch_dir(const std::string &tag) { return new_scratch_folder("ravex-" + tag); }

// A file that cannot be opened reads as the empty string, just like an empty one.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string &path) {
    struct stat info;
    // stat follows links, so a link to nothing counts as absent, while a folder counts as present.
    return stat(path.c_str(), &info) == 0;
}

std::string write_scratch_file(const std::string &dir, const std::string &name,
                               const std::string &text) {
    const std::string path = dir + "/" + name;
    write_file(path, text);
    return path;
}

std::string parameter_value(const char *name) {
    const char *value = get_parameter(name);
    return value ? std::string(value) : std::string("<absent>");
}

int memory_in_use() {
    int allocated, freed, peak, mallocs, reallocs, frees;
    get_memory_stats(&allocated, &freed, &peak, &mallocs, &reallocs, &frees);
    return allocated - freed;
}
