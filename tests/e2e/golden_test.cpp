// Golden runs: a few fixed small runs whose report files and memory figures are pinned byte for
// byte in tests/fixtures/golden. A change to the kernel that moves any figure of a run fails
// here; on four threads a run must give the very files of one thread.
//
// The pinned files are made by tests/fixtures/golden/regenerate, for intended changes only.
// With RAVEX_GOLDEN_WRITE=1 this program writes the one-thread files instead of comparing;
// RAVEX_GOLDEN_PROGRAMS=DIR takes the programs of the same names from DIR (an older build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_REGRESSION_BINARY
#define RAVEX_REGRESSION_BINARY "ravex-regression"
#endif
#ifndef RAVEX_REGRESSION_PARAMS
#define RAVEX_REGRESSION_PARAMS "examples/regression.params"
#endif

namespace {

enum golden_program { PROGRAM_ANT, PROGRAM_REGRESSION };

struct golden_case {
    const char *name;        // the fixture's basename and the run's output.basename
    golden_program program;
    const char *params;      // inside the source tree
    std::vector<std::string> settings;
    bool threads_pin_memory;  // false: the program may warn about threads, so .sys differs
};

// clang-format off
const std::vector<golden_case> golden_cases = {
    // name          program             params                              settings
    {"one-pop",    PROGRAM_ANT,        "examples/santafe.params",
     {"app.trail=santafe.trl", "pop_size=100", "max_generations=8"}, true},
    {"islands",    PROGRAM_ANT,        "examples/santafe-islands.params",
     {"app.trail=santafe.trl", "pop_size=25", "max_generations=11"}, true},
    {"mutation",   PROGRAM_ANT,        "examples/santafe-mutation.params",
     {"app.trail=santafe.trl", "pop_size=100", "max_generations=8", "max_depth=8",
      "tree[0].max_nodes=40"}, true},
    {"regression", PROGRAM_REGRESSION, RAVEX_REGRESSION_PARAMS,
     {"pop_size=200", "max_generations=10"}, false},
};
// clang-format on

const std::vector<std::string> pinned_extensions = {".stt", ".his", ".bst", ".gen", ".prg"};

std::string program_path(golden_program program) {
    const std::string built = program == PROGRAM_ANT ? RAVEX_BINARY : RAVEX_REGRESSION_BINARY;
    const char *other = std::getenv("RAVEX_GOLDEN_PROGRAMS");
    if (!other || !*other) return built;
    return std::string(other) + "/" + built.substr(built.rfind('/') + 1);
}

bool writing_fixtures() {
    const char *write = std::getenv("RAVEX_GOLDEN_WRITE");
    return write && std::string(write) == "1";
}

std::string fixture_path(const std::string &file) {
    return source_path("tests/fixtures/golden/" + file);
}

// The memory block of SYSTEM STATISTICS: its header up to the blank line after it.
std::string memory_lines(const std::string &sys) {
    const size_t begin = sys.find("------- memory -------\n");
    if (begin == std::string::npos) return "";
    const size_t end = sys.find("\n\n", begin);
    return sys.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

run_result run_case(const golden_case &c, const std::string &dir, int threads) {
    std::vector<std::string> argv = {program_path(c.program), "-q", "-f", source_path(c.params),
                                     "-p", "output.detail=90",
                                     "-p", std::string("output.basename=") + c.name,
                                     "-p", "eval.threads=" + std::to_string(threads)};
    for (const std::string &s : c.settings) {
        argv.push_back("-p");
        argv.push_back(s);
    }
    return run_program(dir, argv, dir + "/");
}

struct golden_run {
    size_t index;
    int threads;
};

class GoldenRun : public ::testing::TestWithParam<golden_run> {};

TEST_P(GoldenRun, GivesThePinnedFiles) {
    const golden_case &c = golden_cases[GetParam().index];
    const int threads = GetParam().threads;
    const std::string dir = make_run_dir(std::string("golden-") + c.name);
    const run_result r = run_case(c, dir, threads);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string base = dir + "/" + c.name;
    const std::string memory = memory_lines(read_text(base + ".sys"));
    ASSERT_FALSE(memory.empty()) << "no memory block in " << base << ".sys";

    if (writing_fixtures()) {
        if (threads != 1) {
            GTEST_SKIP() << "fixtures are written from one-thread runs";
        }
        for (const std::string &ext : pinned_extensions)
            write_text(fixture_path(c.name + ext), read_text(base + ext));
        write_text(fixture_path(std::string(c.name) + ".memory"), memory);
        return;
    }
    for (const std::string &ext : pinned_extensions) {
        ASSERT_TRUE(file_exists(fixture_path(c.name + ext))) << c.name << ext;
        EXPECT_EQ(read_text(base + ext), read_text(fixture_path(c.name + ext)))
            << c.name << ext << " on " << threads << " thread(s)";
    }
    if (threads == 1 || c.threads_pin_memory) {
        EXPECT_EQ(memory, read_text(fixture_path(std::string(c.name) + ".memory")))
            << "memory figures on " << threads << " thread(s)";
    }
}

std::vector<golden_run> every_run() {
    std::vector<golden_run> runs;
    for (size_t i = 0; i < golden_cases.size(); ++i)
        for (int threads : {1, 4}) runs.push_back({i, threads});
    return runs;
}

std::string run_name(const ::testing::TestParamInfo<golden_run> &info) {
    std::string name;
    for (const char *p = golden_cases[info.param.index].name; *p; ++p)
        if (*p != '-') name += *p;
    return name + "_" + std::to_string(info.param.threads) + "_threads";
}

INSTANTIATE_TEST_SUITE_P(Runs, GoldenRun, ::testing::ValuesIn(every_run()), run_name);

}  // namespace
