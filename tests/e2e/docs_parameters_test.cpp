// The parameter reference lists every parameter name the program reads and every option name of
// the breeding operators and selection methods, so the reference cannot drift from the code.
// Names are gathered from the sources: the string literals handed to the parameter readers,
// the dotted names anywhere in the code (messages name parameters too), the names formed with
// snprintf, and the option names the option readers compare against.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

std::vector<std::string> sources_in(const std::string &folder) {
    std::vector<std::string> files;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return files;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".cpp")
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// The kernel, the ant and every classic problem shipped beside it.
std::vector<std::string> program_sources() {
    std::vector<std::string> files;
    for (const char *folder : {"kernel", "ant", "regression", "symreg", "multiplexer", "parity"}) {
        const std::vector<std::string> more =
            sources_in(std::string(RAVEX_SOURCE_DIR) + "/" + folder);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

// Every capture group 1 (and 2 when present) of the pattern in the text.
void collect(const std::string &text, const std::regex &pattern, std::set<std::string> *names,
             const std::string &before = "", const std::string &after = "") {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        for (size_t group = 1; group < it->size(); ++group)
            if ((*it)[group].matched) names->insert(before + (*it)[group].str() + after);
    }
}

// Parameter names read by the program, as the reference writes them ("%d" for a number).
std::set<std::string> parameter_names() {
    std::set<std::string> names;
    // Direct readers, including the small wrappers some modules use.
    const std::regex direct(
        R"rx((?:get_parameter|get_parameter_int|binary_parameter|parameter_double)\(\s*"([^"]+)")rx");
    const std::regex breed(R"rx(get_breed_parameter\(\s*[a-z_]+,\s*"([^"]+)")rx");
    const std::regex tree_fallback(R"rx(get_tree_parameter\(\s*"([^"]+)",\s*"([^"]+)")rx");
    const std::regex exch(R"rx(exch_parameter\([^;]*?"([a-z_]+)"\))rx");
    const std::regex exch_tree(R"rx(exch_tree_parameter\([^;]*?"([a-z_]+)",)rx");
    // Dotted names anywhere, also inside the quotes of a message.
    const std::regex dotted(
        R"re((?:"|\\")([a-z][a-z0-9_-]*(?:\[%d\])?(?:\.[a-z0-9_-]+(?:\[%d\])?)+)(?:"|\\"))re");
    // Names formed with a number.
    const std::regex formed(R"re(snprintf\([^"]*"([a-z][a-z0-9_.-]*\[%d\][a-z0-9_.\[\]%-]*)")re");
    const std::regex use_prefix(R"rx("app\.use_")rx");
    for (const std::string &file : program_sources()) {
        const std::string text = read_text(file);
        collect(text, direct, &names);
        collect(text, breed, &names);
        collect(text, tree_fallback, &names);
        collect(text, exch, &names, "exch[%d].");
        collect(text, exch_tree, &names, "exch[%d].", ".tree[%d]");
        collect(text, dotted, &names);
        collect(text, formed, &names);
        if (std::regex_search(text, use_prefix)) names.insert("app.use_%s");
    }
    // Include lines and the patterns the exchange helpers format are not names.
    for (auto it = names.begin(); it != names.end();) {
        const std::string &name = *it;
        const bool header = name.size() > 2 && name.substr(name.size() - 2) == ".h";
        const bool pattern = (name.find("%s") != std::string::npos && name != "app.use_%s") ||
                             name == "app.use_";
        it = header || pattern ? names.erase(it) : std::next(it);
    }
    return names;
}

// Option names compared by the option readers of the operators and selection methods.
std::set<std::string> option_names() {
    std::set<std::string> names;
    const std::regex compared(R"rx(strcmp\([^,()]+(?:\[[^\]]*\])?,\s*"([a-z_0-9]+)"\))rx");
    for (const char *module : {"crossovr", "mutate", "reproduc", "tournmnt", "fitness"})
        collect(read_text(std::string(RAVEX_SOURCE_DIR) + "/kernel/" + module + ".cpp"), compared,
                &names);
    return names;
}

std::string reference() { return read_text(std::string(RAVEX_SOURCE_DIR) + "/docs/parameters.md"); }

std::string missing_from(const std::set<std::string> &names, const std::string &doc) {
    std::string missing;
    for (const std::string &name : names)
        if (doc.find("`" + name + "`") == std::string::npos) missing += " " + name;
    return missing;
}

TEST(DocsParameters, TheScanFindsTheNamesOfEveryKind) {
    const std::set<std::string> names = parameter_names();
    for (const char *known : {"pop_size", "max_generations", "output.basename", "breed_phases",
                              "breed[%d].rate", "tree[%d].max_depth", "init.tree[%d].depth",
                              "init.depth", "tree-replace[%d]", "exch[%d].to",
                              "exch[%d].fromselect.tree[%d]", "exch[%d].from.tree[%d]",
                              "boltzman_hi", "app.use_%s", "app.use_progn4", "subpop[%d]."})
        EXPECT_TRUE(names.count(known)) << known << " was not found in the sources";
    const std::set<std::string> options = option_names();
    for (const char *known : {"keep_trying", "select2", "depth", "size", "cutoff", "proportion"})
        EXPECT_TRUE(options.count(known)) << known << " was not found in the sources";
}

TEST(DocsParameters, EveryParameterTheProgramReadsIsInTheReference) {
    const std::string doc = reference();
    ASSERT_FALSE(doc.empty()) << "docs/parameters.md is missing";
    EXPECT_EQ(missing_from(parameter_names(), doc), "")
        << "parameters read by the code but missing from docs/parameters.md";
}

TEST(DocsParameters, EveryOptionNameIsInTheReference) {
    const std::string doc = reference();
    ASSERT_FALSE(doc.empty()) << "docs/parameters.md is missing";
    EXPECT_EQ(missing_from(option_names(), doc), "")
        << "operator or selection options missing from docs/parameters.md";
}

TEST(DocsParameters, EveryBuiltInDefaultIsDocumentedWithItsValue) {
    // The defaults table of the start-up module, row by row: name and value.
    const std::string main = read_text(std::string(RAVEX_SOURCE_DIR) + "/kernel/main.cpp");
    const std::regex row(R"rx(\{\.name = "([^"]+)",\s*\.value = "([^"]+)"\})rx");
    const std::string doc = reference();
    int rows = 0;
    for (auto it = std::sregex_iterator(main.begin(), main.end(), row);
         it != std::sregex_iterator(); ++it, ++rows) {
        const std::string line_start = "| `" + (*it)[1].str() + "` | `" + (*it)[2].str() + "` |";
        EXPECT_NE(doc.find(line_start), std::string::npos)
            << "docs/parameters.md should have a row starting " << line_start;
    }
    EXPECT_GE(rows, 10);
}

}  // namespace

namespace {

// The manual page describes every option of the usage text.
TEST(DocsManualPage, NamesEveryCommandLineOption) {
    const std::string page = read_text(std::string(RAVEX_SOURCE_DIR) + "/docs/ravex.1");
    ASSERT_FALSE(page.empty()) << "docs/ravex.1 is missing";
    const std::string main = read_text(std::string(RAVEX_SOURCE_DIR) + "/kernel/main.cpp");
    const std::regex option(R"rx(\[-([a-z])[ \]])rx");
    int options = 0;
    for (auto it = std::sregex_iterator(main.begin(), main.end(), option);
         it != std::sregex_iterator(); ++it, ++options) {
        const std::regex heading("\\.TP\n\\.BI? \\\\-" + (*it)[1].str() + "[ \n]");
        EXPECT_TRUE(std::regex_search(page, heading))
            << "docs/ravex.1 has no option heading for -" << (*it)[1].str();
    }
    EXPECT_EQ(options, 6);
}

}  // namespace
