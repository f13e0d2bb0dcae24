// The names a program built on the kernel reads, found in its sources: parameter names (with
// "%d" for a number), the option names of the breeding operators and selection methods, the
// selection methods, the breeding operators and the application's primitives. One scan serves
// both the check of the parameter reference (tests/e2e/docs_parameters_test.cpp) and the table
// of known names that "ravex-runs check" is built with.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// How a parameter's value is read, as far as its reader tells.
enum param_reader { READ_TEXT, READ_INTEGER, READ_ONOFF, READ_REAL };

// The .cpp files of a folder, sorted.
std::vector<std::string> scan_sources_in(const std::string &folder);

// Parameter names read in the files, each with its reader where a direct reader shows it.
std::map<std::string, param_reader> scan_parameter_names(const std::vector<std::string> &files);

// Option names the option readers compare against or list in their option tables, in the kernel
// modules of the operators and selection methods under kernel_folder.
std::set<std::string> scan_option_names(const std::string &kernel_folder);

// The first column of a name table: {"word", ...} rows (selection methods, operators).
std::set<std::string> scan_table_names(const std::string &file);

// The primitives of an application: the .name of its function_entry rows.
std::set<std::string> scan_primitive_names(const std::vector<std::string> &files);
