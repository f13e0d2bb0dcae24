// Reading names out of the sources with a few patterns; see paramscan.h.
#include "paramscan.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

// Finds names in C++ sources by matching regular expressions against the text, with no parsing of
// the language. Each scan loads a file whole through file_text and puts the captured names in a
// sorted container, so repeats collapse and the result doesn't depend on the order of the matches.
// A file that can't be opened reads as empty text and adds no names. The parameter scan also keeps
// how a name is read: its patterns share one map, in which a plain mention must not displace what
// a direct reader showed.
static std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> scan_sources_in(const std::string &folder) {
    std::vector<std::string> files;
    DIR *dir = opendir(folder.c_str());
    // A folder that can't be opened gives the same empty list as one without sources.
    if (!dir) return files;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test comes first because the subtraction would wrap round for a name shorter
        // than four characters.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".cpp")
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    // readdir promises no order, so the sort is what makes the list repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Every capture group 1 (and 2 when present) of the pattern in the text.
static void collect(const std::string &text, const std::regex &pattern,
                    std::map<std::string, param_reader> *names, const std::string &before = "",
                    const std::string &after = "") {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        // Group 0 is the whole match, so names start at 1. emplace leaves an entry that is already
        // there alone, so a reader found earlier isn't reset to READ_TEXT.
        for (size_t group = 1; group < it->size(); ++group)
            if ((*it)[group].matched) names->emplace(before + (*it)[group].str() + after, READ_TEXT);
    }
}

// The reader's kind, from its function's name.
static param_reader reader_of(const std::string &function) {
    if (function == "get_parameter_int") return READ_INTEGER;
    if (function == "binary_parameter") return READ_ONOFF;
    if (function == "parameter_double") return READ_REAL;
    return READ_TEXT;
}

std::map<std::string, param_reader> scan_parameter_names(const std::vector<std::string> &files) {
    std::map<std::string, param_reader> names;
    // Direct readers, including the small wrappers some modules use.
    const std::regex direct(
        R"rx((get_parameter|get_parameter_int|binary_parameter|parameter_double)\(\s*"([^"]+)")rx");
    const std::regex breed(R"rx(get_breed_parameter\(\s*[a-z_]+,\s*"([^"]+)")rx");
    // Both strings are captured: the name of the tree's own setting and the second name passed
    // with it.
    const std::regex tree_fallback(R"rx(get_tree_parameter\(\s*"([^"]+)",\s*"([^"]+)")rx");
    // [^;]*? keeps the match inside one statement, and the closing parenthesis right after the
    // quote picks the call's last argument.
    const std::regex exch(R"rx(exch_parameter\([^;]*?"([a-z_]+)"\))rx");
    const std::regex exch_tree(R"rx(exch_tree_parameter\([^;]*?"([a-z_]+)",)rx");
    // Dotted names anywhere, also inside the quotes of a message.
    const std::regex dotted(
        R"re((?:"|\\")([a-z][a-z0-9_-]*(?:\[%d\])?(?:\.[a-z0-9_-]+(?:\[%d\])?)+)(?:"|\\"))re");
    // Names formed with a number.
    const std::regex formed(R"re(snprintf\([^"]*"([a-z][a-z0-9_.-]*\[%d\][a-z0-9_.\[\]%-]*)")re");
    const std::regex use_prefix(R"rx("app\.use_")rx");
    for (const std::string &file : files) {
        const std::string text = file_text(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), direct);
             it != std::sregex_iterator(); ++it) {
            const param_reader reader = reader_of((*it)[1].str());
            // emplace hands back the entry already present, perhaps from an earlier file. A name
            // read by get_parameter and then get_parameter_int becomes READ_INTEGER; a later
            // parameter_double leaves it so, while binary_parameter still turns it into
            // READ_ONOFF.
            auto found = names.emplace((*it)[2].str(), reader).first;
            // An on/off reader normalises the value before any other reads it.
            if (found->second == READ_TEXT || reader == READ_ONOFF) found->second = reader;
        }
        collect(text, breed, &names);
        collect(text, tree_fallback, &names);
        collect(text, exch, &names, "exch[%d].");
        // The helper's argument is just the middle of the name: "fromselect" is stored as
        // "exch[%d].fromselect.tree[%d]".
        collect(text, exch_tree, &names, "exch[%d].", ".tree[%d]");
        collect(text, dotted, &names);
        collect(text, formed, &names);
        // One entry stands for the whole family of switches, since the primitive's name isn't in
        // the text here.
        if (std::regex_search(text, use_prefix)) names.emplace("app.use_%s", READ_INTEGER);
    }
    // Include lines and the patterns the exchange helpers format are not names.
    for (auto it = names.begin(); it != names.end();) {
        const std::string &name = it->first;
        const bool header = name.size() > 2 && name.substr(name.size() - 2) == ".h";
        const bool pattern = (name.find("%s") != std::string::npos && name != "app.use_%s") ||
                             name == "app.use_";
        // erase returns the following iterator, so the loop header must not advance it as well.
        // The name is a reference into the entry, so both tests are made before this.
        it = header || pattern ? names.erase(it) : std::next(it);
    }
    return names;
}

std::set<std::string> scan_option_names(const std::string &kernel_folder) {
    std::set<std::string> names;
    const std::regex compared(R"rx(strcmp\([^,()]+(?:\[[^\]]*\])?,\s*"([a-z_0-9]+)"\))rx");
    // The rows of an operator's option table: {"name", read_...}.
    const std::regex table_row(R"rx(\{"([a-z_0-9]+)",\s*read_[a-z_]+\})rx");
    for (const char *module : {"crossovr", "mutate", "reproduc", "tournmnt", "fitness"}) {
        const std::string text = file_text(kernel_folder + "/" + module + ".cpp");
        for (const std::regex *pattern : {&compared, &table_row})
            for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern);
                 it != std::sregex_iterator(); ++it)
                names.insert((*it)[1].str());
    }
    return names;
}

std::set<std::string> scan_table_names(const std::string &file) {
    std::set<std::string> names;
    const std::string text = file_text(file);
    // The newline in front accepts only rows that begin a line, and the second column must be a
    // bare lower-case identifier, so a closing nullptr row doesn't match.
    const std::regex row(R"rx(\n\s*\{"([a-z_0-9]+)",\s*[a-z_]+\})rx");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

std::set<std::string> scan_primitive_names(const std::vector<std::string> &files) {
    std::set<std::string> names;
    // A row must start with .code and reach .name before a closing brace; [^}]*? stops the search
    // from running on into the next row.
    const std::regex row(R"rx(\{\s*\.code\s*=[^}]*?\.name\s*=\s*"([^"]+)")rx");
    for (const std::string &file : files) {
        const std::string text = file_text(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), row);
             it != std::sregex_iterator(); ++it)
            names.insert((*it)[1].str());
    }
    return names;
}
