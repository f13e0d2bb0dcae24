// The probe behind ravex-bench's time shares: it times the very calls a run breeds and
// evaluates through, so that a run that breeds by other calls is caught here rather than shown
// as breeding that takes no time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// The "name value" line of the probe's figures; -1 when it is missing.
long long figure(const std::string &text, const std::string &name) {
    for (const std::string &line : lines_of(text))
        if (line.rfind(name + " ", 0) == 0)
            return std::stoll(line.substr(name.size() + 1));
    return -1;
}

struct probed_run {
    const char *probe;
    const char *params;  // relative to the source tree
    std::vector<std::string> settings;
};

TEST(BenchProbe, TimesBreedingAndEvaluationOfARun) {
    const probed_run runs[] = {
        {RAVEX_PROBE_BINARY, "examples/santafe.params", {"-p", "app.trail=santafe.trl"}},
        {RAVEX_SYMREG_PROBE_BINARY, "examples/symreg.params", {}},  // constants recounted
    };
    for (const probed_run &run : runs) {
        SCOPED_TRACE(run.params);
        const std::string dir = make_run_dir("probe");
        const std::string out = dir + "/figures.txt";
        std::vector<std::string> argv = {"/usr/bin/env", "RAVEX_PROBE=time",
                                         "RAVEX_PROBE_OUT=" + out, run.probe, "-q", "-f",
                                         source_path(run.params), "-p", "max_generations=4",
                                         "-p", "output.basename=" + dir + "/o"};
        argv.insert(argv.end(), run.settings.begin(), run.settings.end());
        const run_result r = run_program(dir, argv, dir + "/call");
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        const std::string figures = read_text(out);
        const long long eval_ns = figure(figures, "eval_ns");
        const long long breed_ns = figure(figures, "breed_ns");
        const long long run_ns = figure(figures, "run_ns");
        EXPECT_GT(figure(figures, "evaluations"), 0) << figures;
        EXPECT_GT(eval_ns, 0) << figures;
        EXPECT_GT(breed_ns, 0) << figures;
        EXPECT_GE(run_ns, eval_ns + breed_ns) << figures;
    }
}

}  // namespace
