// "ravex-runs check": settings that will not do what they say are named with where they were
// made, and "run" refuses to start on them unless told to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "experiment_helpers.h"

namespace {

using experiment_test::ravex_runs;

// Each case is one bad setting. All of them go into a single file and are checked in one call, so
// every problem has to be reported, not just the first. The exit status is 1 as soon as there are
// problems.
TEST(ExperimentCheck, NamesEverySettingThatWillNotDoWhatItSays) {
    const std::string dir = make_run_dir("exp-check");
    // The setting is written to the file and looked for in the output with the same spelling, so a
    // row has to be typed the way the check echoes it. The names must also differ from row to row,
    // because only the last setting of a name counts and an earlier duplicate would go unreported.
    struct {
        const char *setting, *message;
    } const cases[] = {
        {"pop_sise = 100", "pop_sise = 100: nothing reads \"pop_sise\"; did you mean \"pop_size\"?"},
        {"subpop[2].breed[1].rat = 0.5", "did you mean \"breed[1].rate\"?"},
        {"tree[0].max_dpth = 3", "did you mean \"tree[0].max_depth\"?"},
        {"pop_size = 12abc", "\"12abc\" is not a whole number: it reads as 12"},
        {"random_seed = xyz", "\"xyz\" is not a number: the run seeds 0"},
        {"max_depth = -3", "-3 is below 0: it means no limit"},
        {"breed[2].rate = abc", "\"abc\" is not a number: it reads as 0"},
        {"checkpoint.interval = abc", "\"abc\" is not a whole number: it reads as 0"},
        {"probabilistic_operators = maybe", "\"maybe\" is not an on/off word"},
        {"app.trail = nosuch.trl", "can't read \"nosuch.trl\" (from the folder "},
        {"tree-replace[0] = gone.tree", "can't read \"gone.tree\""},
        {"checkpoint.filename = nodir/gp%06d.ckp", "the folder \"nodir\" does not exist"},
        {"breed[1].operator = crossover, select=(tournamnt, size=7)",
         "\"tournamnt\" is not a selection method"},
        {"breed[3].operator = crossover, select=(tournament, size=7",
         "do not pair up"},
        {"breed[4].operator = crossovr, select=best", "\"crossovr\" is not a breeding operator"},
        {"breed[5].operator = mutation, select=best, deep=3", "has no option \"deep\""},
        {"exch[1].toselect = wrst", "\"wrst\" is not a selection method"},
        {"app.use_move = on", "\"on\" reads as 0, which removes the primitive \"move\""},
        {"app.use_left = keep", "\"keep\" reads as 0, which removes the primitive \"left\""},
        {"app.use_mvoe = 1", "\"mvoe\" is not a primitive of ravex; did you mean \"app.use_move\"?"},
    };
    std::string text = "max_generations = 5\n";
    for (const auto &c : cases) text += std::string(c.setting) + "\n";
    write_text(dir + "/bad.params", text);
    const run_result result = ravex_runs(dir, {"check", "-f", "bad.params"});
    EXPECT_EQ(result.status, 1);
    int line = 2;
    for (const auto &c : cases) {
        const std::string where = "bad.params line " + std::to_string(line++) + ": ";
        EXPECT_NE(result.out.find(where + c.setting + ": "), std::string::npos)
            << c.setting << "\n" << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.setting << "\n" << result.out;
    }
    // The total must equal the number of rows, here 20, so each row has to cause exactly one
    // problem. A new row that sets off two messages breaks this count even when its own message is
    // found.
    EXPECT_NE(result.err.find(std::to_string(std::size(cases)) + " problems found"),
              std::string::npos)
        << result.err;

    // An "off" word removes the primitive, as it says.
    EXPECT_EQ(ravex_runs(dir, {"check", "-p", "app.use_right=off"}).out, "no problems found\n");
    // Only the last setting of a name counts, -p included.
    const run_result mended =
        ravex_runs(dir, {"check", "-f", "bad.params", "-p", "pop_size=12", "-p", "pop_sise="});
    // The file still holds the other bad settings, so neither the status nor an empty report can
    // be expected here. What matters is that "12abc" is gone once -p gives pop_size the value 12.
    EXPECT_EQ(mended.out.find("12abc"), std::string::npos) << mended.out;
}

TEST(ExperimentCheck, ShippedParameterFilesPassForTheirPrograms) {
    // The checks run from the top of the source tree, so the relative paths below hold. The path
    // is also joined to file names without a separator further down, and so has to end in one.
    const std::string top = source_path("");
    for (const char *file : {"examples/santafe.params", "examples/santafe-classic.params",
                             "examples/santafe-islands.params",
                             "examples/santafe-mutation.params", "examples/experiment-quick.params",
                             "bench/std-500.params"}) {
        const run_result result = ravex_runs(top, {"check", "-f", file});
        EXPECT_EQ(result.status, 0) << file << "\n" << result.out;
        EXPECT_EQ(result.out, "no problems found\n") << file;
    }
    // Each classic problem against its own program's names.
    const std::string programs = std::filesystem::path(RAVEX_BINARY).parent_path().string();
    // The programs are looked for beside the ravex under test, under names such as ravex-parity. A
    // problem with no parameter file in examples is passed over without failing the test.
    for (const char *problem : {"regression", "symreg", "multiplexer", "parity", "lawnmower"}) {
        const std::string params = std::string("examples/") + problem + ".params";
        if (!std::filesystem::exists(top + params)) continue;
        const run_result result = ravex_runs(
            top, {"check", "-f", params, "--ravex", programs + "/ravex-" + problem});
        EXPECT_EQ(result.status, 0) << problem << "\n" << result.out;
    }
}

// The same file and the same experiment folder are used twice, first with the check in force and
// then with --no-check.
TEST(ExperimentCheck, RunRefusesParametersWithProblemsUnlessTold) {
    const std::string dir = make_run_dir("exp-check-run");
    write_text(dir + "/typo.params", "pop_size = 10\nmax_generations = 1\npop_sise = 20\n"
                                     "app.trail = santafe.trl\nbreed_phases = 1\n"
                                     "breed[1].operator = reproduction, select=best\n"
                                     "breed[1].rate = 1\n");
    run_result result = ravex_runs(dir, {"run", "-f", "typo.params", "-n", "2", "-o", "exp",
                                         "--ravex", RAVEX_BINARY});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("check: typo.params line 3: pop_sise = 20: nothing reads"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("1 problem in the parameters; no run started"), std::string::npos);
    // The refusal has to come before the folder is made. The second command uses the same -o
    // without --force and would be turned away if "exp" were already there.
    EXPECT_FALSE(std::filesystem::exists(dir + "/exp"));
    result = ravex_runs(dir, {"run", "-f", "typo.params", "-n", "2", "-o", "exp", "--no-check",
                              "--ravex", RAVEX_BINARY});
    EXPECT_EQ(result.status, 0) << result.err;
    // With --no-check the problem is still printed; the option lifts the refusal and does not
    // silence the report.
    EXPECT_NE(result.err.find("check: typo.params line 3"), std::string::npos);
}

}  // namespace
