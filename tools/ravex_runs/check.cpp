// "ravex-runs check": the settings of a ravex command line read as the run will read them, with
// every setting that will not do what it says: names nothing reads (with the closest known
// name), values that read as something else, files that are not there, selection and operator
// strings that do not parse, and app.use_NAME words that remove the primitive.
#include "runs.h"

#include "known.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

// Judges the settings of a ravex command line against tables of known names and reports what a run
// would make of them. check_settings takes the settings in order, known_pattern turns a name into
// the pattern it fits, and check_value picks a check by that pattern, from value_rules first and
// otherwise from the kind of reader found in the sources. The checks return a message, and an
// empty string means there is nothing to report. Numbers are read with strtol and strtod, so that
// a message can give the value that results from a malformed one. command_check wraps this for the
// command line and turns the result into an exit status.
static const char check_help[] =
    "usage: ravex-runs check -f PARAMS [-p NAME=VALUE] [-d SYMBOL] [-u SYMBOL]...\n"
    "                        [--ravex PATH]\n"
    "\n"
    "Reads the parameter files and settings as ravex will and names every setting that will\n"
    "not do what it says: a name that nothing reads (with the closest known name), a value\n"
    "that reads as something else (12abc reads as 12, xyz as 0), a file that is not there,\n"
    "a selection or operator string that does not parse, app.use_NAME set to a word that\n"
    "removes the primitive. The known names are those of the program --ravex names (default:\n"
    "the ravex beside ravex-runs). Exit status 0 when nothing was found, 1 otherwise.\n"
    "\"ravex-runs run\" checks its parameters this way first.\n";

// What a value of a parameter should be, where its reader alone does not tell.
enum value_kind { VALUE_ANY, VALUE_INTEGER, VALUE_REAL, VALUE_ONOFF, VALUE_FILE, VALUE_FOLDER_OF,
                  VALUE_OPERATOR, VALUE_SELECTION };

// One row of the table below, found by comparing the whole pattern, so a name must be spelt with
// its "%d" exactly as the scan writes it.
struct value_rule {
    const char *name;         // as the known names write it
    value_kind kind;
    long low;                 // integers: the least value that means what it says
    // Null switches the lower limit off, whatever `low` holds.
    const char *below;        // what a value below `low` means instead
};

//   name                           kind             low   what a lower value means
static const value_rule value_rules[] = {
    {"pop_size",                    VALUE_INTEGER,   1,    "the run refuses it"},
    {"max_generations",             VALUE_INTEGER,   1,    "the run refuses it"},
    {"random_seed",                 VALUE_INTEGER,   LONG_MIN, nullptr},
    {"max_depth",                   VALUE_INTEGER,   0,    "it means no limit"},
    {"tree[%d].max_depth",          VALUE_INTEGER,   0,    "it means no limit"},
    {"tree[%d].max_nodes",          VALUE_INTEGER,   0,    "it means no limit"},
    {"multiple.subpops",            VALUE_INTEGER,   1,    "the run refuses it"},
    {"multiple.exchanges",          VALUE_INTEGER,   0,    "the run refuses it"},
    {"multiple.exch_gen",           VALUE_INTEGER,   LONG_MIN, nullptr},
    {"breed_phases",                VALUE_INTEGER,   1,    "the run refuses it"},
    {"output.detail",               VALUE_INTEGER,   1,    "it is ignored (the level stays 50)"},
    {"output.bestn",                VALUE_INTEGER,   1,    "it is taken as 1"},
    {"output.stt_interval",         VALUE_INTEGER,   1,    "the run refuses it"},
    {"checkpoint.interval",         VALUE_INTEGER,   0,    "no checkpoint is written"},
    {"checkpoint.keep",             VALUE_INTEGER,   1,    "the run refuses it"},
    {"eval.threads",                VALUE_INTEGER,   0,    "the run refuses it"},
    {"exch[%d].count",              VALUE_INTEGER,   0,    "the run refuses it"},
    {"app.maxtime",                 VALUE_INTEGER,   LONG_MIN, nullptr},
    {"breed[%d].rate",              VALUE_REAL,      0,    nullptr},
    {"app.trail",                   VALUE_FILE,      0,    nullptr},
    {"tree-replace[%d]",            VALUE_FILE,      0,    nullptr},
    {"checkpoint.filename",         VALUE_FOLDER_OF, 0,    nullptr},
    {"output.basename",             VALUE_FOLDER_OF, 0,    nullptr},
    {"breed[%d].operator",          VALUE_OPERATOR,  0,    nullptr},
    {"exch[%d].fromselect",         VALUE_SELECTION, 0,    nullptr},
    {"exch[%d].toselect",           VALUE_SELECTION, 0,    nullptr},
    {"exch[%d].fromselect.tree[%d]", VALUE_SELECTION, 0,   nullptr},
    {nullptr,                       VALUE_ANY,       0,    nullptr},
};

// ---------------------------------------------------------------------------------------------
// names

// Whether `name` fits `pattern`, in which "%d" stands for a whole number and "%s" for any
// non-empty text (its text in *rest).
static bool fits(const char *pattern, const std::string &name, std::string *rest) {
    size_t at = 0;
    for (const char *p = pattern; *p; p++) {
        if (p[0] == '%' && p[1] == 'd') {
            // Digits are taken greedily and at least one is needed: "tree[12].max_depth" fits
            // "tree[%d].max_depth", "tree[].max_depth" doesn't.
            const size_t start = at;
            while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) at++;
            if (at == start) return false;
            p++;
        } else if (p[0] == '%' && p[1] == 's') {
            // "%s" swallows the remainder and ends the match at once, so whatever follows it in a
            // pattern is not compared. This is also the one place that writes *rest.
            if (at >= name.size()) return false;
            *rest = name.substr(at);
            return true;
        } else {
            if (at >= name.size() || name[at] != *p) return false;
            at++;
        }
    }
    // Text left over in the name means no fit, so a known name with a letter added is still
    // reported.
    return at == name.size();
}

// Breeding settings may carry the prefix of one subpopulation: subpop[2].breed[1].rate.
static std::string without_subpop(const std::string &name) {
    std::string rest;
    if (name.compare(0, 7, "subpop[") != 0) return name;
    const size_t close = name.find("].");
    if (close == std::string::npos) return name;
    // 7 is the length of "subpop[". Those characters hold no ']', so `close` is at least 7 and the
    // subtraction can't wrap.
    const std::string number = name.substr(7, close - 7);
    // A prefix without a plain number stays on the name, which then has to match a known name as a
    // whole.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return name;
    return name.substr(close + 2);
}

// Counts the insertions, deletions and replacements of one character that turn a into b, keeping a
// single row of the usual table. After pass i, row[j] is the distance between the first i
// characters of a and the first j of b. "pop_siz" and "pop_size" are 1 apart.
static size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        // The value up and to the left would be lost when row[0] is overwritten, so it is saved
        // first; `above` does the same for the next column.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The name with its numbers written "%d", as the known names write them.
static std::string number_free(const std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        // A number counts only straight after '[', so "tree[12].max_depth" becomes
        // "tree[%d].max_depth" while digits elsewhere in a name are kept.
        if (std::isdigit(static_cast<unsigned char>(name[i])) && i > 0 && name[i - 1] == '[') {
            while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) i++;
            out += "%d";
            // The inner loop stopped on the first character after the number; stepping back lets
            // the outer i++ land on it.
            i--;
        } else {
            out += name[i];
        }
    }
    return out;
}

// The known name closest to a misspelt one, within a distance that still looks like a typo.
static std::string closest(const std::vector<std::string> &candidates, const std::string &name) {
    std::string best;
    // One more than the largest distance accepted, because the comparison below is strict. A name
    // of 8 characters allows 2 edits, one of 16 allows 4. On a tie the earlier candidate stays,
    // and with nothing near enough the result is empty.
    size_t best_distance = std::max<size_t>(2, name.size() / 4) + 1;
    for (const std::string &candidate : candidates) {
        const size_t distance = edit_distance(candidate, name);
        if (distance < best_distance) best = candidate, best_distance = distance;
    }
    return best;
}

// The known names of one program.
struct known_names {
    // names_for sets this before handing the struct out, so the other functions use it without a
    // null test.
    const known_program *program = nullptr;
    std::vector<std::string> parameters, primitives;
};

static known_names names_for(const std::string &ravex) {
    known_names names;
    // The folder is dropped: the program's file name alone selects the table, and the file itself
    // isn't opened.
    const std::string file = fs::path(ravex).filename().string();
    for (const known_program *p = known_programs; p->program; p++)
        if (file == p->program) names.program = p;
    // Entry 0 is a real program, since the build step refuses to run without at least one
    // PROGRAM=APP_DIR.
    if (!names.program) names.program = &known_programs[0];  // a renamed ravex is the ant
    for (const known_parameter *p = names.program->parameters; p->name; p++)
        names.parameters.push_back(p->name);
    for (const char *const *p = names.program->primitives; *p; p++) names.primitives.push_back(*p);
    return names;
}

static bool is_one_of(const char *const *list, const std::string &word) {
    for (; *list; list++)
        if (word == *list) return true;
    return false;
}

// The known pattern a set name stands for, or "" with a message in *problem.
static std::string known_pattern(const known_names &names, const std::string &name,
                                 std::string *problem) {
    const std::string bare = without_subpop(name);
    std::string rest;
    // Exact names are tried before patterns, so a name listed literally wins over a pattern that
    // would fit it too.
    for (const std::string &pattern : names.parameters)
        if (pattern == bare) return pattern;
    for (const std::string &pattern : names.parameters) {
        if (!fits(pattern.c_str(), bare, &rest)) continue;
        // "app.use_%s" fits any suffix, so the fit proves nothing until the suffix is found among
        // the program's primitives.
        if (pattern != "app.use_%s") return pattern;
        if (std::find(names.primitives.begin(), names.primitives.end(), rest) !=
            names.primitives.end())
            return pattern;
        // The name has the right prefix, so suggestions come from the primitives alone.
        const std::string near = closest(names.primitives, rest);
        *problem = "\"" + rest + "\" is not a primitive of " + names.program->program +
                   (near.empty() ? "" : "; did you mean \"app.use_" + near + "\"?");
        return "";
    }
    // The open-ended pattern would make a useless suggestion, so the switches are offered spelt
    // out, one per primitive.
    std::vector<std::string> candidates;
    for (const std::string &pattern : names.parameters)
        if (pattern != "app.use_%s") candidates.push_back(pattern);
    for (const std::string &primitive : names.primitives) candidates.push_back("app.use_" + primitive);
    // With its numbers made "%d", the name isn't charged edits for the digits the user chose.
    std::string near = closest(candidates, number_free(bare));
    // Written back with the numbers the user gave, where the shapes agree.
    std::string numbers = bare, filled;
    // Fills the "%d"s of the suggestion from the brackets of the name, left to right.
    // "tree[3].max_dept" is nearest to "tree[%d].max_depth" and comes out as "tree[3].max_depth".
    for (size_t i = 0; i < near.size(); i++) {
        if (near.compare(i, 2, "%d") == 0) {
            const size_t open = numbers.find('[');
            const size_t close = open == std::string::npos ? open : numbers.find(']', open);
            // With no bracket left to draw on, "N" marks the place: "exch[1].fromselect.tree" can
            // be answered with "exch[1].fromselect.tree[N]".
            filled += close == std::string::npos ? "N" : numbers.substr(open + 1, close - open - 1);
            // Drops the bracket just used, so that the next "%d" takes the following one.
            if (close != std::string::npos) numbers = numbers.substr(close + 1);
            i++;
        } else {
            filled += near[i];
        }
    }
    *problem = "nothing reads \"" + name + "\"" +
               (near.empty() ? "" : "; did you mean \"" + filled + "\"?");
    return "";
}

// ---------------------------------------------------------------------------------------------
// values

static const char *const onoff_words[] = {"true", "t", "on", "yes", "y", "1", "false", "f",
                                          "off", "no", "n", "0", nullptr};

static std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value as ravex's integer reading takes it, and whether all of it was a number.
static long integer_reading(const std::string &value, bool *whole) {
    // strtol sets errno when a number is out of range but doesn't clear it on success, so an old
    // error would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    // "12abc" gives 12 and "xyz" or an empty value gives 0, each with *whole false. A number too
    // large is also not whole, and comes back as the nearest limit of long.
    const long number = std::strtol(value.c_str(), &end, 10);
    *whole = end != value.c_str() && *end == '\0' && errno == 0;
    return number;
}

static std::string check_integer(const std::string &name, const std::string &value,
                                 const value_rule *rule) {
    bool whole = false;
    const long number = integer_reading(value, &whole);
    if (!whole) {
        const std::string reading = std::to_string(number);
        if (name == "random_seed") return "\"" + value + "\" is not a number: the run seeds " + reading;
        return "\"" + value + "\" is not a whole number: it reads as " + reading;
    }
    // The rule is null when the kind came from the parameter's reader, and then there is no limit
    // to test. For pop_size = 0 the message is "0 is below 1: the run refuses it".
    if (rule && rule->below && number < rule->low)
        return std::to_string(number) + " is below " + std::to_string(rule->low) + ": " + rule->below;
    return "";
}

static std::string check_real(const std::string &value) {
    char *end = nullptr;
    // As with integers, the part that can be read counts: "0.5x" stops at the x, and the message
    // gives 0.5.
    const double number = std::strtod(value.c_str(), &end);
    if (end != value.c_str() && *end == '\0') return number < 0 ? "a rate below 0" : "";
    char text[64];
    std::snprintf(text, sizeof text, "%g", number);
    return "\"" + value + "\" is not a number: it reads as " + text;
}

// Splits an option string at the commas outside parentheses; false when they do not pair up.
static bool split_options(const std::string &text, std::vector<std::string> *parts) {
    int depth = 0;
    std::string part;
    for (const char c : text) {
        if (c == '(') depth++;
        // Testing at each closing parenthesis refuses "a)(b", whose counts balance at the end.
        if (c == ')' && --depth < 0) return false;
        // "m, select=(n, size=7), c=1" gives three parts, because the comma before size lies at
        // depth 1. Blanks stay in the parts for the callers to trim.
        if (c == ',' && depth == 0) {
            parts->push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part is added even when empty, so there is at least one part and the callers can
    // read parts[0] without a test. It also means that a trailing comma leaves an empty option,
    // which is reported.
    parts->push_back(part);
    return depth == 0;
}

static std::string trimmed_word(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Besides the scanned options, "tree" followed by a number is accepted, whatever the number;
// `rest` is there just to satisfy fits.
static bool known_option(const std::string &key) {
    std::string rest;
    return is_one_of(known_options, key) || fits("tree%d", key, &rest);
}

// Declared ahead because the two functions call each other: an option may hold a selection string,
// which has options of its own. The nesting ends because each level takes off a pair of
// parentheses.
static std::string check_selection(const std::string &text);

// Options after the first word: key=value, a value in parentheses being a selection string
// for select and select2.
static std::string check_option_list(const std::vector<std::string> &parts, const char *what) {
    // Part 0 is the method or operator, which the caller has judged already.
    for (size_t i = 1; i < parts.size(); i++) {
        const std::string part = trimmed_word(parts[i]);
        const size_t equals = part.find('=');
        // Without an equals sign substr takes the whole part as the key, so the missing sign needs
        // its own test next.
        const std::string key = trimmed_word(part.substr(0, equals));
        if (equals == std::string::npos || key.empty())
            return "\"" + part + "\" in the " + what + " is not NAME=VALUE";
        if (!known_option(key)) return "the " + std::string(what) + " has no option \"" + key + "\"";
        std::string value = trimmed_word(part.substr(equals + 1));
        // A value is looked into only here, when it is a parenthesised selection; for other
        // options the check ends at the key.
        if ((key == "select" || key == "select2") && value.size() >= 2 && value.front() == '(' &&
            value.back() == ')') {
            const std::string inner = check_selection(value.substr(1, value.size() - 2));
            if (!inner.empty()) return inner;
        }
    }
    return "";
}

static std::string check_selection(const std::string &text) {
    std::vector<std::string> parts;
    if (!split_options(text, &parts)) return "the parentheses of \"" + text + "\" do not pair up";
    // Blanks are removed inside the method name too, whereas an operator's name is only trimmed at
    // its ends.
    std::string method;
    for (const char c : parts[0])
        if (!std::isspace(static_cast<unsigned char>(c))) method += c;
    if (!is_one_of(known_select_methods, method))
        return "\"" + method + "\" is not a selection method";
    return check_option_list(parts, "selection string");
}

static std::string check_operator(const std::string &text) {
    std::vector<std::string> parts;
    if (!split_options(text, &parts)) return "the parentheses of \"" + text + "\" do not pair up";
    const std::string name = trimmed_word(parts[0]);
    if (!is_one_of(known_operators, name)) return "\"" + name + "\" is not a breeding operator";
    return check_option_list(parts, "operator string");
}

static std::string check_file(const std::string &value, const bool folder_only) {
    std::error_code failure;
    if (folder_only) {
        // "out/run1" needs the folder "out" to exist; a bare "run1" has an empty parent, meaning
        // the current folder, and passes.
        const fs::path folder = fs::path(value).parent_path();
        if (folder.empty() || fs::is_directory(folder, failure)) return "";
        return "the folder \"" + folder.string() + "\" does not exist";
    }
    // A relative path is tried from the folder this command runs in, which is why the message
    // names that folder.
    if (access(value.c_str(), R_OK) == 0) return "";
    return "can't read \"" + value + "\" (from the folder " + fs::current_path(failure).string() +
           ")";
}

static const value_rule *rule_for(const std::string &pattern) {
    for (const value_rule *rule = value_rules; rule->name; rule++)
        if (pattern == rule->name) return rule;
    return nullptr;
}

static int reader_of(const known_names &names, const std::string &pattern) {
    for (const known_parameter *p = names.program->parameters; p->name; p++)
        if (pattern == p->name) return p->reader;
    // 0 is READ_TEXT, so a pattern without an entry is treated as plain text, about which nothing
    // can be said.
    return 0;
}

static std::string check_value(const known_names &names, const std::string &pattern,
                               const param_setting &setting) {
    if (pattern == "app.use_%s") {
        bool whole = false;
        const long number = integer_reading(setting.value, &whole);
        // An "off" word removes the primitive as meant; any other word removes it too.
        static const char *const off_words[] = {"false", "f", "off", "no", "n", nullptr};
        // "yes" reads as 0 and would remove the primitive, so it is reported, while "off" does
        // what it says. "2x" reads as 2 and passes.
        if (!whole && number <= 0 && !is_one_of(off_words, lower(setting.value)))
            return "\"" + setting.value + "\" reads as 0, which removes the primitive \"" +
                   setting.name.substr(8) + "\"; write 1 to keep it, 0 to remove it";
        // Returning here keeps "off" away from the general integer check, which would complain
        // that it isn't a whole number.
        return "";
    }
    const value_rule *rule = rule_for(pattern);
    // A rule in the table decides first; the reader is asked just when there is none.
    value_kind kind = rule ? rule->kind : VALUE_ANY;
    if (kind == VALUE_ANY) {
        const int reader = reader_of(names, pattern);
        // 1, 2 and 3 are READ_INTEGER, READ_ONOFF and READ_REAL, which the build step writes as
        // numbers. Reordering param_reader means changing these too.
        kind = reader == 1 ? VALUE_INTEGER : reader == 2 ? VALUE_ONOFF
               : reader == 3 ? VALUE_REAL : VALUE_ANY;
    }
    switch (kind) {
    case VALUE_INTEGER: return check_integer(setting.name, setting.value, rule);
    case VALUE_REAL: return check_real(setting.value);
    case VALUE_ONOFF:
        return is_one_of(onoff_words, lower(setting.value))
                   ? ""
                   : "\"" + setting.value + "\" is not an on/off word; the default is used";
    case VALUE_FILE: return check_file(setting.value, false);
    case VALUE_FOLDER_OF: return check_file(setting.value, true);
    case VALUE_OPERATOR: return check_operator(setting.value);
    case VALUE_SELECTION:
        // "as_K" lets a tree come from the individual of tree K.
        if (setting.value.compare(0, 3, "as_") == 0) return "";
        return check_selection(setting.value);
    case VALUE_ANY: break;
    }
    return "";
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> check_settings(const std::vector<std::string> &ravex_args,
                                        const std::string &ravex, const bool driven) {
    std::vector<std::string> problems;
    std::string problem;
    const std::vector<param_setting> settings = read_settings(ravex_args, &problem);
    // If the settings can't be read, that is the one problem returned, as there is nothing
    // dependable to judge.
    if (!problem.empty()) return {problem};
    const known_names names = names_for(ravex);
    // Only the last setting of a name counts; earlier ones are overridden.
    for (size_t i = 0; i < settings.size(); i++) {
        const param_setting &setting = settings[i];
        // With pop_size = 100 followed by pop_size = 0, just the second is judged. Names are
        // compared as written.
        bool overridden = false;
        for (size_t j = i + 1; j < settings.size(); j++)
            overridden = overridden || settings[j].name == setting.name;
        if (overridden) continue;
        // With `driven` set, these three settings are passed over whatever they hold;
        // command_check passes false, so there they are judged.
        if (driven && (setting.name == "output.basename" || setting.name == "checkpoint.filename" ||
                       setting.name == "random_seed"))
            continue;
        std::string message;
        const std::string pattern = known_pattern(names, setting.name, &message);
        // An empty pattern means known_pattern has already filled in the message; otherwise the
        // verdict on the value takes its place.
        if (!pattern.empty()) message = check_value(names, pattern, setting);
        if (message.empty()) continue;
        problems.push_back(setting.origin + ": " + setting.name + " = " + setting.value + ": " +
                           message);
    }
    return problems;
}

int command_check(int argc, char **argv) {
    std::vector<std::string> args;
    std::string ravex;
    int faults = 0;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        const bool has_next = i + 1 < argc;
        if (word == "-h" || word == "--help") {
            std::fputs(check_help, stdout);
            return EXIT_RUNS_OK;
        } else if ((word == "-f" || word == "-p" || word == "-d" || word == "-u") && has_next) {
            // Flag and value are passed on in the order given, which matters because a later
            // setting overrides an earlier one.
            args.push_back(word);
            args.push_back(argv[++i]);
        } else if (word == "--ravex" && has_next) {
            ravex = argv[++i];
        } else {
            runs_error(has_next || word[0] != '-' ? "unknown argument \"%s\""
                                                  : "\"%s\" needs a value",
                       word.c_str());
            // Faults are counted rather than ending the loop, so one call can report several bad
            // arguments.
            faults++;
        }
    }
    if (args.empty()) runs_error("no parameters given (-f PARAMS or -p NAME=VALUE)"), faults++;
    if (faults) runs_fail(EXIT_RUNS_USAGE, "see \"ravex-runs check --help\"");
    // A bare name will do, since check_settings uses it just to choose the table of known names.
    if (ravex.empty()) ravex = "ravex";
    const std::vector<std::string> problems = check_settings(args, ravex, false);
    // The problems go to standard output, one per line; their number is reported separately
    // through runs_error.
    for (const std::string &problem : problems) std::printf("%s\n", problem.c_str());
    if (problems.empty()) {
        std::printf("no problems found\n");
        return EXIT_RUNS_OK;
    }
    runs_error("%zu problem%s found", problems.size(), problems.size() == 1 ? "" : "s");
    return EXIT_RUNS_FAILED;
}
