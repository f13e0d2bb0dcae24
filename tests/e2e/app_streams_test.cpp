// An application's own report files, named by string literals: they open with the kernel's,
// reopen like ".bst", survive a restart in place as the
// kernel's files do, and leave nothing unfreed in the closing statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_APP
#define RAVEX_APP "ravex-streams-app"
#endif

namespace {

const char *const params =
    "output.basename = own\n"
    "pop_size = 30\n"
    "max_generations = 3\n"
    "random_seed = 4\n"
    "init.method = grow\n"
    "init.depth = 2-3\n"
    "checkpoint.interval = 1\n"
    "checkpoint.filename = own%d.ckp\n"
    "breed_phases = 1\n"
    "breed[1].operator = crossover, select=(tournament, size=3)\n"
    "breed[1].rate = 1.0\n";

run_result run_app(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RAVEX_APP};
    argv.insert(argv.end(), args.begin(), args.end());
    static int calls = 0;
    return run_program(dir, argv, dir + "/call" + std::to_string(++calls));
}

TEST(ApplicationStreams, LiteralTextsNameFilesThatRunToTheEndWithNothingUnfreed) {
    const std::string dir = make_run_dir("app-streams");
    write_text(dir + "/own.params", params);
    const run_result r = run_app(dir, {"-q", "-f", "own.params"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string cases = read_text(dir + "/own.cases");
    EXPECT_EQ(0u, cases.rfind("generation 0: ", 0)) << cases;
    EXPECT_NE(std::string::npos, cases.find("\ngeneration 3: ")) << cases;
    EXPECT_EQ("generation 3\n", read_text(dir + "/own.last"));
    const std::string sys = read_text(dir + "/own.sys");
    EXPECT_NE(std::string::npos, sys.find("           not freed:      0\n")) << sys;
    EXPECT_EQ(std::string::npos, sys.find("free(): invalid")) << sys;

    // A restart in place keeps the earlier run's files, the application's among them.
    const run_result again = run_app(dir, {"-q", "-c", "own1.ckp"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(cases, read_text(dir + "/own.cases.1"));
    const std::string restarted = read_text(dir + "/own.cases");
    EXPECT_EQ(0u, restarted.rfind("generation 2: ", 0)) << restarted;
    EXPECT_NE(std::string::npos, read_text(dir + "/own.sys").find("           not freed:      0\n"));
}

}  // namespace
