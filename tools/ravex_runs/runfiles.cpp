// Readers for the files one run leaves behind: the best-of-run history (".his") and the lines
// of numbers per generation (".stt"); finding them in run folders; messages; shell words.
#include "runs.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// messages

static void vreport(const char *format, va_list values) {
    // Callers pass the bare text: the program prefix and the closing newline are added here, so a
    // message that ends in its own newline would leave a blank line.
    std::fputs("ravex-runs: ", stderr);
    std::vfprintf(stderr, format, values);
    std::fputc('\n', stderr);
}

void runs_error(const char *format, ...) {
    va_list values;
    va_start(values, format);
    vreport(format, values);
    va_end(values);
}

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
// Work that must be completed has to be done before the call.
void runs_fail(const int status, const char *format, ...) {
    va_list values;
    va_start(values, format);
    vreport(format, values);
    va_end(values);
    std::exit(status);
}

// ---------------------------------------------------------------------------------------------
// small text helpers

static std::string trimmed(const std::string &text) {
    // For "\t 12 \r" first is 2 and last is 3, which leaves "12". Text of blanks alone has no
    // first character to keep and must return early, because npos is no usable start for substr.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The text after "label" when the trimmed line starts with it, else false.
static bool labelled_value(const std::string &line, const char *label, std::string *value) {
    // Trimming first lets an indented line match: "  hits:  89" with the label "hits:" gives "89".
    // A line shorter than the label simply compares unequal, and *value keeps its old content when
    // there is no match.
    const std::string text = trimmed(line);
    const size_t length = std::strlen(label);
    if (text.compare(0, length, label) != 0) return false;
    *value = trimmed(text.substr(length));
    return true;
}

// strtol reports overflow only through errno, which therefore has to be cleared first. The range
// test is still needed where long is wider than int: 3000000000 parses without error there but
// does not fit. "12x" is refused because parsing stops at the x. *value changes only on success.
static bool whole_int(const std::string &text, int *value) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < -2147483647L - 1 || parsed > 2147483647L)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Unlike whole_int, this writes *value even when it returns false. It takes whatever strtod takes,
// so "1e-3", "inf" and "nan" all count as numbers.
static bool whole_double(const std::string &text, double *value) {
    if (text.empty()) return false;
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

static std::string at_line(const std::string &path, const int line) {
    return path + " line " + std::to_string(line) + ": ";
}

// ---------------------------------------------------------------------------------------------
// ".his": one best-of-run report per generation

// Reads the reports in file order. A report opens with "=== BEST-OF-RUN ===", names its
// "current generation", and lists the top individuals from "-- #1 --" on; the first of them
// gives hits and standardized fitness. The header's own "hits" line is not used, so that both
// figures belong to the same individual, the one the ant replay shows.
bool read_his_file(const std::string &path, std::vector<his_point> *points,
                   std::string *problem) {
    std::ifstream in(path);
    if (!in) {
        *problem = "can't open \"" + path + "\"";
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves the caller's points as they
    // were. A later failure leaves the reports read up to that place.
    points->clear();
    std::string line, value;
    int number = 0, report_line = 0;
    // in_report stays set from a header until that report is complete, in_top from "-- #1 --"
    // until the fitness is taken, and have_hits once the top individual's hits are read.
    bool in_report = false, in_top = false, have_hits = false;
    his_point point{-1, 0, 0.0};
    // A report is complete once its top individual's standardized fitness is read.
    auto close_report = [&]() -> bool {
        // Called at the next header and at the end of the file. If in_report is still set there,
        // the report before it never became complete.
        if (!in_report) return true;
        *problem = at_line(path, report_line) +
                   (point.generation < 0
                        ? "best-of-run report without \"current generation\""
                        : "best-of-run report of generation " + std::to_string(point.generation) +
                              " has no top individual (it needs output.detail of 20 or more)");
        return false;
    };
    while (std::getline(in, line)) {
        number++;
        // getline keeps the carriage return of a CRLF file, and the exact comparisons with the
        // header and "-- #1 --" would then fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "=== BEST-OF-RUN ===") {
            if (!close_report()) return false;
            in_report = true;
            in_top = have_hits = false;
            report_line = number;
            // Generation -1 means "not seen yet". Without the reset, a report lacking its
            // generation line would pass under the previous report's number.
            point = his_point{-1, 0, 0.0};
            continue;
        }
        if (!in_report) continue;
        if (!in_top && labelled_value(line, "current generation:", &value)) {
            if (!whole_int(value, &point.generation) || point.generation < 0) {
                *problem = at_line(path, number) + "bad generation number \"" + value + "\"";
                return false;
            }
        } else if (line == "-- #1 --") {
            in_top = true;
        } else if (in_top && !have_hits && labelled_value(line, "hits:", &value)) {
            if (!whole_int(value, &point.hits)) {
                *problem = at_line(path, number) + "bad hits \"" + value + "\"";
                return false;
            }
            have_hits = true;
        } else if (in_top && labelled_value(line, "standardized fitness:", &value)) {
            if (!whole_double(value, &point.std_fitness)) {
                *problem = at_line(path, number) + "bad standardized fitness \"" + value + "\"";
                return false;
            }
            // Clearing in_top while in_report stays set leaves the report open, so close_report
            // can later name what is absent: the generation if it is still -1, otherwise the top
            // individual.
            if (point.generation < 0 || !have_hits) {
                in_top = false;
                continue;  // reported by close_report
            }
            points->push_back(point);
            // With in_report cleared, the lines of the lower-ranked individuals are skipped until
            // the next header, so their hits and fitness cannot replace those just stored.
            in_report = in_top = false;
        }
    }
    if (!close_report()) return false;
    if (points->empty()) {
        *problem = "\"" + path + "\" holds no best-of-run report";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ".stt": 20 numbers per line

// Column names, in the order of the numbers on a line: the generation and the subpopulation
// (0 for the whole population), then ten figures of the generation and ten of the run so far.
// The fitness figures are the statistics' own measure (adjusted fitness: higher is better).
const char *const stt_column_names[20] = {
    "generation",         "subpop",
    "gen_fitness_mean",   "gen_fitness_best",  "gen_fitness_worst",
    "gen_nodes_mean",     "gen_depth_mean",    "gen_nodes_best",   "gen_depth_best",
    "gen_nodes_worst",    "gen_depth_worst",
    "run_fitness_mean",   "run_fitness_best",  "run_fitness_worst",
    "run_nodes_mean",     "run_depth_mean",    "run_nodes_best",   "run_depth_best",
    "run_nodes_worst",    "run_depth_worst",
};

// Blank lines are skipped but still counted, so line numbers in messages match the file. A file
// without any data lines is accepted and gives an empty list, whereas read_his_file refuses a file
// without reports.
bool read_stt_file(const std::string &path, std::vector<stt_line> *lines, std::string *problem) {
    std::ifstream in(path);
    if (!in) {
        *problem = "can't open \"" + path + "\"";
        return false;
    }
    lines->clear();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (trimmed(line).empty()) continue;
        stt_line parsed{number, {}};
        size_t start = 0;
        while (start < line.size()) {
            // Splits on runs of blanks. In "0  7" the first word ends at 1, the search from 2
            // stops at once and adds nothing, and the search from 3 finds no blank, so "7" runs to
            // the end of the line.
            const size_t end = line.find_first_of(" \t\r", start);
            const size_t stop = end == std::string::npos ? line.size() : end;
            if (stop > start) parsed.fields.push_back(line.substr(start, stop - start));
            start = stop + 1;
        }
        // Must come before the checks below, which index stt_column_names by field and read fields
        // 0 and 1.
        if (parsed.fields.size() != 20) {
            *problem = at_line(path, number) + "expected 20 numbers, found " +
                       std::to_string(parsed.fields.size());
            return false;
        }
        for (size_t i = 0; i < parsed.fields.size(); i++) {
            // Parsed only as a test; the fields stay text, so no digits are lost to rounding.
            double value;
            if (!whole_double(parsed.fields[i], &value)) {
                *problem = at_line(path, number) + "column " + std::to_string(i + 1) + " (" +
                           stt_column_names[i] + ") is not a number: \"" + parsed.fields[i] +
                           "\"";
                return false;
            }
        }
        int whole;
        // A generation written "3.0" passes the number test above but is refused here.
        if (!whole_int(parsed.fields[0], &whole) || !whole_int(parsed.fields[1], &whole)) {
            *problem = at_line(path, number) + "generation and subpopulation must be integers";
            return false;
        }
        lines->push_back(parsed);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// folders

std::string find_run_file(const std::string &folder, const std::string &suffix, bool *many) {
    *many = false;
    std::vector<std::string> found;
    std::error_code failure;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        // The strict comparison keeps the subtraction below from wrapping around, and passes over
        // a file named just ".his".
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            entry.is_regular_file(failure))
            found.push_back(entry.path().string());
    }
    if (found.size() > 1) *many = true;
    // Directory order is unspecified; sorting makes the choice among several matches repeatable.
    std::sort(found.begin(), found.end());
    return found.empty() ? "" : found[0];
}

std::vector<std::string> experiment_run_folders(const std::string &dir) {
    std::vector<std::string> folders;
    std::error_code failure;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, failure)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 4, "run-") == 0 && entry.is_directory(failure))
            folders.push_back(entry.path().string());
    }
    // Text order equals run order only while the numbers have equal width: "run-0009" precedes
    // "run-0010", but "run-10" would precede "run-9".
    std::sort(folders.begin(), folders.end());
    return folders;
}

// ---------------------------------------------------------------------------------------------
// shell words

std::string shell_quote(const std::string &word) {
    static const char safe[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./=:,+@%";
    // An empty word must be quoted as '', or it would vanish from the command line.
    if (!word.empty() && word.find_first_not_of(safe) == std::string::npos) return word;
    std::string quoted = "'";
    for (const char c : word) {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Knows single quotes, backslashes, spaces and tabs; double quotes and dollar signs are ordinary
// characters. 'it'\''s' b gives the two words it's and b.
std::vector<std::string> shell_words(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        const char c = line[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            else word += c;
        } else if (c == '\'') {
            // Setting in_word here makes '' count as a word although it adds no characters.
            quoted = in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            // Takes the next character literally, even a blank or a quote. A backslash at the very
            // end of the line has nothing to escape and is kept as itself.
            word += line[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            // Tests in_word rather than word.empty(), so repeated blanks add nothing while a
            // quoted empty word survives.
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no blank after it to store it. Text after an unclosed quote is also
    // returned here, without an error.
    if (in_word) words.push_back(word);
    return words;
}
