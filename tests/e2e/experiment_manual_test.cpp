// The manual pages of the experiment tools name every command and option their help texts
// show, so a new option cannot go undocumented.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "experiment_helpers.h"

namespace {

using experiment_test::ravex_runs;
using experiment_test::run_in;

// The options a usage text shows (-f, --print-commands, ...), in a manual page's spelling.
std::set<std::string> options_in(const std::string &usage) {
    std::set<std::string> options;
    // The leading group demands a line start, a space, "[", "|" or "(" before the dash, so the
    // hyphen inside a word like "low-detail" starts no match. Only group 1 is kept, and the set
    // folds repeats. The replacement then writes --print-commands as \-\-print\-commands.
    const std::regex option(R"rx((?:^|[\s\[|(])(--?[a-z][a-z-]*))rx");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert(std::regex_replace((*it)[1].str(), std::regex("-"), "\\-"));
    return options;
}

std::string page(const char *name) { return read_text(source_path(std::string("docs/") + name)); }

TEST(ExperimentManual, TheRunsPageNamesEveryCommandAndOption) {
    const std::string dir = make_run_dir("manual-runs");
    const std::string manual = page("ravex-runs.1");
    const run_result general = ravex_runs(dir, {"--help"});
    ASSERT_EQ(general.status, 0);
    std::vector<std::string> commands;
    // A command is a lowercase word indented by exactly two spaces and followed by at least two
    // more, which tells the command list from running prose.
    const std::regex listed(R"rx(\n  ([a-z]+)  +)rx");
    for (auto it = std::sregex_iterator(general.out.begin(), general.out.end(), listed);
         it != std::sregex_iterator(); ++it)
        commands.push_back((*it)[1].str());
    // Without this floor, a changed help layout would leave the list empty and the loop below
    // would pass with nothing checked.
    ASSERT_GE(commands.size(), 5u) << general.out;
    size_t options = 0;
    for (const std::string &command : commands) {
        // The closing newline makes the match exact: "run" is not satisfied by a longer name that
        // begins with it.
        EXPECT_NE(manual.find(".B ravex\\-runs " + command + "\n"), std::string::npos) << command;
        EXPECT_NE(manual.find(".B " + command + "\n"), std::string::npos) << command;
        const run_result help = ravex_runs(dir, {command, "--help"});
        ASSERT_EQ(help.status, 0) << command;
        // Only the text before the first blank line is searched; without a blank line, find gives
        // npos and substr keeps it all.
        const std::string usage = help.out.substr(0, help.out.find("\n\n"));
        for (const std::string &option : options_in(usage)) {
            EXPECT_NE(manual.find(option), std::string::npos) << command << " " << option;
            options++;
        }
    }
    // An option shared by two commands counts twice here.
    EXPECT_GE(options, 20u);
}

TEST(ExperimentManual, ThePlotPageNamesEveryOption) {
    const std::string dir = make_run_dir("manual-plot");
    const run_result help = run_in(dir, {RAVEX_PLOT_SCRIPT, "--help"});
    if (help.status != 0) GTEST_SKIP() << "ravex-plot does not start here: " << help.err;
    const std::string manual = page("ravex-plot.1");
    const std::set<std::string> options = options_in(help.out);
    EXPECT_GE(options.size(), 2u) << help.out;
    for (const std::string &option : options)
        EXPECT_NE(manual.find(option), std::string::npos) << option;
}

}  // namespace
