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

// Every character of the ant's path picture is named in the tutorial, the final letter among
// them, and the four letters the ant may end on.
TEST(Tutorial, ThePathPictureIsExplainedCharacterByCharacter) {
    const std::string dir = make_run_dir("tutorial-path");
    const run_result r = run_ravex(dir, {"-q", "-f", source_path("examples/santafe.params"), "-p",
                                         "app.trail=santafe.trl", "-p", "output.basename=run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string best = read_text(dir + "/run.bst");
    const size_t path = best.find("path: \n");
    ASSERT_NE(path, std::string::npos);
    std::string seen;
    for (const std::string &line : lines_of(best.substr(path + 7))) {
        if (line.rfind("     ", 0) != 0) break;
        for (const char c : line.substr(5))
            if (seen.find(c) == std::string::npos) seen += c;
    }
    const std::string tutorial = read_text(source_path("docs/tutorial.md"));
    const size_t at = tutorial.find("the ant's replay shows");
    ASSERT_NE(at, std::string::npos);
    const std::string paragraph = tutorial.substr(at, tutorial.find("\n\n", at) - at);
    for (const char c : seen + "ENWS")
        EXPECT_NE(paragraph.find(std::string("`") + c + "`"), std::string::npos)
            << "the tutorial does not explain '" << c << "': " << paragraph;
}

// Each Santa Fe example is what its name says: the classic one runs the benchmark's classic
// primitive set, the other every primitive.
TEST(Tutorial, TheClassicExampleRunsTheClassicSet) {
    const std::string dir = make_run_dir("tutorial-classic");
    const struct {
        const char *params, *basename;
    } runs[] = {{"examples/santafe-classic.params", "classic"},
                {"bench/std-500.params", "bench"},
                {"examples/santafe.params", "full"}};
    for (const auto &run : runs) {
        const run_result r = run_ravex(dir, {"-q", "-f", source_path(run.params), "-p",
                                             "app.trail=santafe.trl", "-p", "pop_size=60", "-p",
                                             "max_generations=3", "-p",
                                             std::string("output.basename=") + run.basename});
        ASSERT_EQ(r.status, 0) << run.params << r.err;
    }
    for (const char *suffix : {".stt", ".his"})
        EXPECT_EQ(read_text(dir + "/classic" + suffix), read_text(dir + "/bench" + suffix)) << suffix;
    EXPECT_NE(read_text(dir + "/full.stt"), read_text(dir + "/classic.stt"));
    const std::string full = read_text(source_path("examples/santafe.params"));
    EXPECT_EQ(full.find("classic artificial ant"), std::string::npos);
    EXPECT_NE(full.find("full set of primitives"), std::string::npos);
}

}  // namespace
