// docs/tutorial.md stays true: every shell block marked "<!-- tutorial: run ... -->" is run, in
// order, in a scratch copy of the examples with build/ pointing at the programs under test; it
// must exit with status 0 and leave the files its marker names. A block marked
// "<!-- tutorial: output -->" must appear in what the run block before it printed. Blocks marked
// "<!-- tutorial: setup -->" install or build and are not run, but the paths they name must
// exist. An unmarked shell block fails the test, so no command escapes it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

struct block {
    std::string kind;                // "run", "setup" or "output"
    std::vector<std::string> words;  // the marker's words after the kind
    std::string text;                // the block's lines
    int line;                        // line of the opening fence, from 1
    bool shell;                      // fenced as ```sh
};

std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The fenced blocks of the tutorial with the marker line before each (kind empty when none).
std::vector<block> read_blocks(const std::string &markdown) {
    std::vector<block> blocks;
    std::istringstream in(markdown);
    std::string line, marker;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("<!-- tutorial:", 0) == 0) {
            marker = line.substr(14, line.find("-->") - 14);
            continue;
        }
        if (line.rfind("```", 0) != 0) {
            if (!line.empty()) marker.clear();
            continue;
        }
        block b;
        b.line = number;
        b.shell = line == "```sh";
        const std::vector<std::string> words = split_words(marker);
        if (!words.empty()) {
            b.kind = words[0];
            b.words.assign(words.begin() + 1, words.end());
        }
        marker.clear();
        while (std::getline(in, line) && line.rfind("```", 0) != 0) {
            ++number;
            b.text += line + "\n";
        }
        ++number;
        blocks.push_back(b);
    }
    return blocks;
}

std::string program_folder() {
    const std::string binary = RAVEX_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

bool plot_tools_present() {
    return std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") == 0 &&
           std::system("command -v dot >/dev/null 2>&1") == 0;
}

// A scratch folder with the examples and build/ holding links to the programs being tested.
std::string make_tutorial_copy() {
    const std::string dir = make_run_dir("tutorial");
    const std::string setup = "cp -R '" + source_path("examples") + "' '" + dir + "/examples' && mkdir '" +
                              dir + "/build'";
    if (std::system(setup.c_str()) != 0) return "";
    for (const char *program : {"ravex", "ravex-runs", "ravex-plot", "ravex-regression"}) {
        const std::string target = program_folder() + "/" + program;
        const std::string link = dir + "/build/" + program;
        if (symlink(target.c_str(), link.c_str()) != 0) return "";
    }
    return dir;
}

TEST(Tutorial, EveryShellBlockIsMarked) {
    const std::string markdown = read_text(source_path("docs/tutorial.md"));
    ASSERT_FALSE(markdown.empty()) << "docs/tutorial.md is missing";
    int runs = 0;
    for (const block &b : read_blocks(markdown)) {
        if (b.shell) {
            EXPECT_TRUE(b.kind == "run" || b.kind == "setup")
                << "docs/tutorial.md line " << b.line << ": shell block without a tutorial marker";
        }
        if (b.kind == "run") ++runs;
    }
    EXPECT_GE(runs, 10);
}

TEST(Tutorial, SetupBlocksNameWhatExists) {
    const std::string makefile = read_text(source_path("Makefile"));
    for (const block &b : read_blocks(read_text(source_path("docs/tutorial.md")))) {
        if (b.kind != "setup") continue;
        for (const std::string &word : split_words(b.text)) {
            if (word.rfind("tools/", 0) == 0 || word.rfind("examples/", 0) == 0) {
                EXPECT_TRUE(file_exists(source_path(word))) << word << " (line " << b.line << ")";
            }
        }
        if (b.text.find("make build") != std::string::npos) {
            EXPECT_NE(makefile.find("\nbuild:"), std::string::npos);
        }
    }
}

TEST(Tutorial, EveryCommandRunsAndLeavesItsFiles) {
    const std::string dir = make_tutorial_copy();
    ASSERT_FALSE(dir.empty()) << "could not prepare the scratch copy";
    const bool plots = plot_tools_present();
    std::string last_output;
    int index = 0;
    for (const block &b : read_blocks(read_text(source_path("docs/tutorial.md")))) {
        if (b.kind == "output") {
            EXPECT_NE(last_output.find(b.text), std::string::npos)
                << "docs/tutorial.md line " << b.line << ": the output shown is not what the "
                << "command before it printed:\n" << last_output;
            continue;
        }
        if (b.kind != "run") continue;
        std::vector<std::string> files = b.words;
        if (!files.empty() && files[0] == "plots") {
            files.erase(files.begin());
            if (!plots) {
                std::cout << "[ SKIPPED  ] line " << b.line
                          << ": python3-matplotlib or graphviz missing, no pictures\n";
                continue;
            }
        }
        const std::string script = dir + "/.tutorial-" + std::to_string(++index) + ".sh";
        write_text(script, b.text);
        const std::string log = script + ".out";
        const std::string command = "cd '" + dir + "' && /bin/sh -e '" + script + "' > '" + log +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        last_output = read_text(log);
        ASSERT_EQ(status, 0) << "docs/tutorial.md line " << b.line << " failed:\n"
                             << b.text << "--- output:\n" << last_output;
        for (const std::string &file : files) {
            EXPECT_TRUE(file_exists(dir + "/" + file))
                << "docs/tutorial.md line " << b.line << " should leave " << file;
        }
    }
    EXPECT_NE(last_output.find("cases right: 11/11"), std::string::npos) << last_output;
}

}  // namespace
