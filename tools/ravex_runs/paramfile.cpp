// Just enough of ravex's parameter handling to learn what one setting will be in a run: the
// command line read left to right, parameter files with comments, continuations and the
// define / ifdef directives, the last setting of a name winning.
#include "runs.h"

#include <cstdio>
#include <cstring>
#include <map>

struct param_state {
    std::map<std::string, std::string> values;  // symbols live here as "__define:" + symbol
    std::vector<param_setting> settings;         // every setting in the order read
    std::string problem;
};

static std::string trim_blanks(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

static bool only_space(const std::string &text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// The symbol's parameter name: leading white space skipped, trailing white space removed.
static std::string symbol_name(const std::string &text) {
    size_t first = 0;
    while (first < text.size() && std::strchr(" \t\n\v\f\r", text[first])) first++;
    std::string name = "__define:" + text.substr(first);
    while (!name.empty() && std::strchr(" \t\n\v\f\r", name.back())) name.pop_back();
    return name;
}

// One "name=value" text; text without '=' or with an empty side stores nothing.
static void parse_setting(param_state *state, const std::string &text,
                          const std::string &origin) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return;
    const std::string name = trim_blanks(text.substr(0, equals));
    const std::string value = trim_blanks(text.substr(equals + 1));
    if (name.empty() || value.empty()) return;
    state->values[name] = value;
    state->settings.push_back(param_setting{name, value, origin});
}

static bool starts_with(const std::string &text, const char *word) {
    return text.compare(0, std::strlen(word), word) == 0;
}

// Reads one parameter file into the state, line by line, as ravex does; syntax errors are
// left for ravex itself to report.
static void read_file(param_state *state, const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file) {
        state->problem = "can't open parameter file \"" + path + "\"";
        return;
    }
    bool taking = true;
    std::string pending, line;
    char piece[255];
    int lines_done = 0, first_line = 1;
    while (std::fgets(piece, sizeof piece, file)) {
        line = piece;
        if (pending.empty()) first_line = lines_done + 1;
        if (!line.empty() && line.back() == '\n') lines_done++;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string::npos) line.erase(comment);
        if (only_space(line)) continue;
        if (line[0] == '%') {
            const std::string directive = line.substr(1);
            if (starts_with(directive, "ifdef")) {
                taking = state->values.count(symbol_name(directive.substr(5))) > 0;
                continue;
            }
            if (starts_with(directive, "ifndef")) {
                taking = state->values.count(symbol_name(directive.substr(6))) == 0;
                continue;
            }
            if (starts_with(directive, "endif")) {
                taking = true;
                continue;
            }
        }
        if (!taking) continue;
        if (line[0] == '%') {
            const std::string directive = line.substr(1);
            if (starts_with(directive, "define"))
                state->values[symbol_name(directive.substr(6))] = "1";
            else if (starts_with(directive, "undefine"))
                state->values.erase(symbol_name(directive.substr(8)));
            continue;
        }
        const size_t last = line.find_last_not_of(" \t\n\v\f\r");
        const bool continues = last != std::string::npos && line[last] == '\\';
        if (continues) line = line.substr(0, last) + "\n";
        pending += line;
        if (continues) continue;
        parse_setting(state, pending, path + " line " + std::to_string(first_line));
        pending.clear();
    }
    std::fclose(file);
}

static param_state follow_command_line(const std::vector<std::string> &ravex_args) {
    param_state state;
    for (size_t i = 0; i < ravex_args.size() && state.problem.empty(); i++) {
        const std::string &word = ravex_args[i];
        const bool has_next = i + 1 < ravex_args.size();
        if (word == "-f" && has_next) {
            read_file(&state, ravex_args[++i]);
        } else if (word == "-p" && has_next) {
            i++;
            parse_setting(&state, ravex_args[i], "-p " + ravex_args[i]);
        } else if (starts_with(word, "-d") || starts_with(word, "-u")) {
            std::string symbol = word.substr(2);
            if (symbol.empty() && has_next) symbol = ravex_args[++i];
            if (word[1] == 'd')
                state.values[symbol_name(symbol)] = "1";
            else
                state.values.erase(symbol_name(symbol));
        } else if (word == "-c" && has_next) {
            i++;  // a checkpoint brings its own parameters; not followed here
        }
    }
    return state;
}

std::vector<param_setting> read_settings(const std::vector<std::string> &ravex_args,
                                         std::string *problem) {
    const param_state state = follow_command_line(ravex_args);
    *problem = state.problem;
    return state.settings;
}

std::string resolve_parameter(const std::vector<std::string> &ravex_args, const std::string &name,
                              std::string *problem) {
    const param_state state = follow_command_line(ravex_args);
    *problem = state.problem;
    const auto found = state.values.find(name);
    return found == state.values.end() ? "" : found->second;
}
