// A fitness that evaluates a subroutine tree itself: its argument terminals are read outside any
// call, and the run ends with one FATAL naming them and status 1, on one thread or on several
// threads that meet it at once. Evaluating the main tree, which calls it, runs to the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_APP
#define RAVEX_APP "ravex-calls-app"
#endif

namespace {

const char *const params =
    "output.basename = calls\n"
    "pop_size = 200\n"
    "max_generations = 2\n"
    "random_seed = 2\n"
    "init.method = full\n"
    "init.depth = 3\n"
    "breed_phases = 1\n"
    "breed[1].operator = crossover, select=(tournament, size=3)\n"
    "breed[1].rate = 1.0\n";

run_result run_app(const std::string &dir, const std::vector<std::string> &settings) {
    std::vector<std::string> argv = {RAVEX_APP, "-q", "-f", "calls.params"};
    for (const std::string &s : settings) argv.insert(argv.end(), {"-p", s});
    static int calls = 0;
    return run_program(dir, argv, dir + "/call" + std::to_string(++calls));
}

TEST(ApplicationCalls, ASubroutineEvaluatedByTheFitnessEndsTheRunOnce) {
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const std::string dir = make_run_dir("app-calls");
        write_text(dir + "/calls.params", params);
        const run_result r =
            run_app(dir, {"app.evaluate=1", std::string("eval.threads=") + threads});
        EXPECT_EQ(1, r.status) << r.out << r.err;
        const std::string sys = read_text(dir + "/calls.sys");
        EXPECT_EQ(1, count_of(sys, "FATAL ERROR: ")) << sys;
        // a0 or a1, whichever an evaluating thread read first.
        const std::string::size_type at = sys.find("FATAL ERROR: argument terminal a");
        ASSERT_NE(std::string::npos, at) << sys;
        EXPECT_EQ(sys.substr(at + 33), " of tree 1 (ADF) was read outside any call of its tree; "
                                       "only trees without argument terminals may be evaluated "
                                       "from the fitness function.\n")
            << sys;
        EXPECT_EQ(1, count_of(r.err, "exiting due to fatal error.\n")) << r.err;

        const run_result fine = run_app(dir, {std::string("eval.threads=") + threads});
        EXPECT_EQ(0, fine.status) << fine.out << fine.err;
        EXPECT_NE(std::string::npos,
                  read_text(dir + "/calls.sys").find("           not freed:      0\n"));
    }
}

}  // namespace
