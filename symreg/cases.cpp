// The fitness cases of a CSV file: one case "x,y" a line.
//
// Blank lines and lines whose first non-blank character is '#' are skipped, and so is a
// first line of two words that are not numbers (a header such as "x,y"). Any other line must
// hold exactly two finite numbers separated by one comma, with blanks around them allowed and a
// carriage return before the line feed tolerated; the first line that does not ends the run
// with its number.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "symreg.h"

// Longest line read, and most cases taken from one file: a few bytes of file must not make
// the run take gigabytes.
constexpr int MAX_LINE = 4096;
constexpr int MAX_CASES = 1000000;

namespace {
// Closes the file on every way out of the reader but a fatal one, which ends the program.
struct file_guard {
    FILE *file;
    ~file_guard() {
        if (file != nullptr)
            std::fclose(file);
    }
};
}  // namespace

// Reads one line without its line feed (and a carriage return before it). Returns 0 at the
// end of the file, else 1, or -1 as soon as the line is longer than MAX_LINE: the rest is not
// read, as a line that never ends (a device, a pipe) would keep the run reading forever.
static int read_line(FILE *file, std::string &line) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF)
        return 0;
    while (c != EOF && c != '\n') {
        if (static_cast<int>(line.size()) == MAX_LINE)
            return -1;
        line.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return 1;
}

static std::string trimmed(const std::string &text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// A whole field as a finite number; false for anything else.
static bool parse_number(const std::string &field, double *value) {
    if (field.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size() || errno == ERANGE || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Shortens a field for a message, which must stay one readable line.
static std::string shown(const std::string &field) {
    return field.size() > 40 ? field.substr(0, 40) + "..." : field;
}

fitness_case *read_cases_file(const char *name, int *count) {
    file_guard guard{std::fopen(name, "r")};
    if (guard.file == nullptr)
        fatal("can't open the fitness cases file \"%s\".", name);

    int capacity = 64;
    int filled = 0;
    fitness_case *read = track_new_array<fitness_case>(capacity);
    std::string line;
    bool first_content = true;
    for (int number = 1;; ++number) {
        const int got = read_line(guard.file, line);
        if (got == 0)
            break;
        if (got < 0)
            fatal("\"%s\", line %d: longer than %d characters.", name, number, MAX_LINE);
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        const size_t comma = text.find(',');
        if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
            fatal("\"%s\", line %d: expected two numbers separated by one comma.", name,
                  number);
        const std::string x_text = trimmed(text.substr(0, comma));
        const std::string y_text = trimmed(text.substr(comma + 1));
        double x = 0.0;
        double y = 0.0;
        const bool x_ok = parse_number(x_text, &x);
        const bool y_ok = parse_number(y_text, &y);
        const bool header = first_content && !x_ok && !y_ok && !x_text.empty() && !y_text.empty();
        first_content = false;
        if (header)
            continue;
        if (!x_ok || !y_ok)
            fatal("\"%s\", line %d: \"%s\" is not a finite number.", name, number,
                  shown(x_ok ? y_text : x_text).c_str());
        if (filled == MAX_CASES)
            fatal("\"%s\": more than %d fitness cases.", name, MAX_CASES);
        if (filled == capacity) {
            capacity = capacity > MAX_CASES / 2 ? MAX_CASES : 2 * capacity;
            read = static_cast<fitness_case *>(
                track_realloc(read, capacity * static_cast<int>(sizeof(fitness_case))));
        }
        read[filled++] = fitness_case{x, y};
    }
    if (std::ferror(guard.file))
        fatal("error reading the fitness cases file \"%s\".", name);
    if (filled == 0)
        fatal("no fitness cases in \"%s\".", name);
    *count = filled;
    return read;
}
