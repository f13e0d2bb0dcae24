// The parameter reference lists every parameter name the program reads and every option name of
// the breeding operators and selection methods, so the reference cannot drift from the code.
// Names are gathered from the sources by the scan that also gives "ravex-runs check" its names
// (tools/paramscan): the string literals handed to the parameter readers, the dotted names
// anywhere in the code (messages name parameters too), the names formed with snprintf, and the
// option names the option readers compare against.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "paramscan.h"
#include "run_binary.h"

namespace {

// The kernel, the ant and every classic problem shipped beside it.
std::vector<std::string> program_sources() {
    std::vector<std::string> files;
    for (const char *folder : {"kernel", "ant", "regression", "symreg", "multiplexer", "parity",
                             "lawnmower"}) {
        const std::vector<std::string> more =
            scan_sources_in(std::string(RAVEX_SOURCE_DIR) + "/" + folder);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

// Parameter names read by the program, as the reference writes them ("%d" for a number).
std::set<std::string> parameter_names() {
    std::set<std::string> names;
    for (const auto &entry : scan_parameter_names(program_sources())) names.insert(entry.first);
    return names;
}

// Option names compared by the option readers of the operators and selection methods, and the
// names of the rows of the operators' option tables ({"name", read_...}).
std::set<std::string> option_names() {
    return scan_option_names(std::string(RAVEX_SOURCE_DIR) + "/kernel");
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

// What the reference says of values that are not numbers is what the program does: a table of
// settings, the status and message of a real run, and the words of the reference that say so.
TEST(DocsParameters, ValuesThatAreNotNumbersDoWhatTheReferenceSays) {
    const struct {
        const char *setting;
        int status;
        const char *message;  // in the .sys file
        const char *said;     // in docs/parameters.md
    } cases[] = {
        {"breed[2].rate=abc", 0, "WARNING: \"subpop[1].breed[2].rate\" is zero; is this correct?",
         "so also `abc`"},
        {"breed[2].rate=-0.5", 1, "FATAL ERROR: \"subpop[1].breed[2].rate\" must be nonnegative.",
         "negative or `nan`"},
        {"breed[2].rate=nan", 1, "FATAL ERROR: \"subpop[1].breed[2].rate\" must be nonnegative.",
         "negative or `nan`"},
        {"breed[2].rate=inf", 1, "FATAL ERROR: \"subpop[1].breed[2].rate\" must be finite.",
         "`inf` or beyond"},
        {"checkpoint.interval=abc", 0, "checkpointing will be done only after the last generation.",
         "`checkpoint.interval = abc` writes one checkpoint, after the last generation"},
    };
    const std::string doc = reference();
    for (const auto &c : cases) {
        const std::string dir = make_run_dir("not-a-number");
        const run_result r = run_ravex(
            dir, {"-q", "-f", std::string(RAVEX_SOURCE_DIR) + "/examples/santafe.params", "-p",
                  "app.trail=santafe.trl", "-p", "pop_size=20", "-p", "max_generations=2", "-p",
                  c.setting, "-p", "output.basename=run"});
        EXPECT_EQ(r.status, c.status) << c.setting << "\n" << r.err;
        EXPECT_NE(read_text(dir + "/run.sys").find(c.message), std::string::npos) << c.setting;
        EXPECT_NE(doc.find(c.said), std::string::npos) << c.said;
        if (std::string(c.setting) == "checkpoint.interval=abc") {
            EXPECT_TRUE(file_exists(dir + "/gp000002.ckp"));
            EXPECT_FALSE(file_exists(dir + "/gp000001.ckp"));
        }
    }
}

// The detail level the closing report needs, as the experiments guide states it, is the level
// the start-up module prints it at; below it the summary refuses a run and says why.
TEST(DocsParameters, TheGuideStatesTheDetailTheClosingReportNeeds) {
    const std::string main = read_text(std::string(RAVEX_SOURCE_DIR) + "/kernel/main.cpp");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        main, found, std::regex(R"rx(oprintf\(STREAM_SYS, ([0-9]+), "\\nSYSTEM STATISTICS)rx")));
    const std::string level = found[1].str();
    const std::string guide = read_text(std::string(RAVEX_SOURCE_DIR) + "/docs/experiments.md");
    EXPECT_NE(guide.find("need `output.detail` of " + level + " or more: below " + level),
              std::string::npos)
        << level;
    const std::string summary =
        read_text(std::string(RAVEX_SOURCE_DIR) + "/tools/ravex_runs/summary.cpp");
    EXPECT_NE(summary.find("needs output.detail of " + level + " or more"), std::string::npos);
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
