// Helpers shared by the unit tests: scratch folders, whole-file reads and writes, parameter
// values, memory counters.
#pragma once

#include <string>

// A fresh empty folder under the system's temporary area, removed when the test program ends
// (scratch.h).
std::string make_scratch_dir(const std::string &tag);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
// Writes text to dir/name; the file's path.
std::string write_scratch_file(const std::string &dir, const std::string &name,
                               const std::string &text);

// A parameter's value, or "<absent>" where it is not set.
std::string parameter_value(const char *name);

// Bytes currently held by the counted allocator (allocated minus freed).
int memory_in_use();
