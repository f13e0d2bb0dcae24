// ravex-symreg, symbolic regression on the real-valued kernel: a fixed seed solves the quartic
// to a known error, a restart continues the run exactly, files of cases are read or refused by
// line, and each flavour of the kernel refuses the other's checkpoints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_SYMREG_BINARY
#define RAVEX_SYMREG_BINARY "ravex-symreg"
#endif

namespace {

run_result run_symreg(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RAVEX_SYMREG_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(dir, argv, dir + "/");
}

// The console is kept (no -q): the refusals are read from it.
std::vector<std::string> quartic(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-f", source_path("examples/symreg.params")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}

// The file from its constant section on: what a restart must reproduce exactly (the parameter
// section before it lists the restored parameters in another order).
std::string from_constants(const std::string &checkpoint) {
    const std::string::size_type at = checkpoint.find("section: erc\n");
    return at == std::string::npos ? "" : checkpoint.substr(at);
}

// Seed 1 of the example hits every case at generation 33 with a summed error of 0.0884, and
// stops there.
TEST(Symreg, TheExampleSolvesTheQuarticToAKnownError) {
    const std::string dir = make_run_dir("symreg-solve");
    const run_result r = run_symreg(dir, quartic());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string bst = read_text(dir + "/symreg.bst");
    EXPECT_TRUE(has(bst, "              generation: 33\n")) << bst;
    EXPECT_TRUE(has(bst, "    standardized fitness: 0.0884\n")) << bst;
    EXPECT_TRUE(has(bst, "cases within 0.01: 20/20\n")) << bst;
    EXPECT_TRUE(has(bst, "largest error: 0.0088 at x = -0.4000\n")) << bst;
    EXPECT_EQ(lines_of(read_text(dir + "/symreg.stt")).size(), 34u);
    const std::string sys = read_text(dir + "/symreg.sys");
    EXPECT_TRUE(has(sys, "    fitness cases: x^4 + x^3 + x^2 + x on 20 points in [-1, 1].\n"));
    EXPECT_TRUE(has(sys, "    set 0: + - * % x const\n")) << sys;
    EXPECT_TRUE(has(sys, "user termination criterion met."));
    EXPECT_TRUE(has(sys, "           not freed:      0\n")) << sys;
    EXPECT_TRUE(has(sys, "------- ephemeral random constants -------"));
}

TEST(Symreg, ARestartFromAMiddleCheckpointContinuesTheRun) {
    const std::string dir = make_run_dir("symreg-restart");
    ASSERT_EQ(run_symreg(dir, quartic({"-p", "checkpoint.interval=10"})).status, 0);
    const std::vector<std::string> full = lines_of(read_text(dir + "/symreg.stt"));
    ASSERT_EQ(full.size(), 34u);
    const std::string checkpoint = read_text(dir + "/gp000010.ckp");
    EXPECT_EQ(checkpoint.rfind("ravex1.0 real\nid: ravex v1.0 checkpoint file\n", 0), 0u);
    EXPECT_TRUE(has(checkpoint, "section: application\ncases: 20 "));

    const std::string again = make_run_dir("symreg-restarted");
    const run_result r = run_symreg(again, {"-q", "-c", dir + "/gp000010.ckp"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> continued = lines_of(read_text(again + "/symreg.stt"));
    ASSERT_EQ(continued.size(), full.size() - 11);
    for (size_t i = 0; i < continued.size(); ++i)
        EXPECT_EQ(continued[i], full[i + 11]) << "generation " << i + 11;
    EXPECT_EQ(read_text(again + "/symreg.bst"), read_text(dir + "/symreg.bst"));
    for (const char *name : {"gp000020.ckp", "gp000030.ckp", "gp000033.ckp"}) {
        SCOPED_TRACE(name);
        const std::string ours = from_constants(read_text(again + "/" + name));
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, from_constants(read_text(dir + "/" + name)));
    }
    EXPECT_TRUE(has(read_text(again + "/symreg.sys"), "           not freed:      0\n"));
}

TEST(Symreg, ARestartOnOtherCasesIsRefused) {
    const std::string dir = make_run_dir("symreg-other-cases");
    ASSERT_EQ(run_symreg(dir, quartic({"-p", "max_generations=2", "-p", "checkpoint.interval=1"}))
                  .status,
              0);
    write_text(dir + "/other.csv", "0,1\n1,2\n");
    const run_result r = run_symreg(dir, {"-c", "gp000001.ckp", "-p", "app.cases=other.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "the fitness cases differ from those of the checkpointed run."))
        << r.out;
}

TEST(Symreg, EachFlavourRefusesTheOthersCheckpoints) {
    const std::string dir = make_run_dir("symreg-flavours");
    ASSERT_EQ(run_symreg(dir, quartic({"-p", "max_generations=1", "-p", "checkpoint.interval=0",
                                       "-p", "checkpoint.filename=real%d.ckp"}))
                  .status,
              0);
    ASSERT_EQ(run_ravex(dir, {"-q", "-f", source_path("examples/santafe.params"), "-p",
                              "app.trail=santafe.trl", "-p", "max_generations=1", "-p",
                              "checkpoint.interval=0", "-p", "checkpoint.filename=int%d.ckp"})
                  .status,
              0);
    const run_result integer = run_ravex(dir, {"-c", "real1.ckp"});
    EXPECT_EQ(integer.status, 1);
    EXPECT_TRUE(has(integer.out, "FATAL ERROR: \"real1.ckp\" is a checkpoint of the real-valued "
                                 "flavour of ravex; this program is built for integer values."))
        << integer.out;
    const run_result real = run_symreg(dir, {"-c", "int1.ckp"});
    EXPECT_EQ(real.status, 1);
    EXPECT_TRUE(has(real.out, "FATAL ERROR: \"int1.ckp\" is a checkpoint of the integer flavour "
                              "of ravex; this program is built for real values."))
        << real.out;
    EXPECT_TRUE(has(real.err, "exiting due to fatal error."));
}

TEST(Symreg, AFileOfCasesWithAHeaderCommentsAndCarriageReturnsIsRead) {
    const std::string dir = make_run_dir("symreg-csv");
    write_text(dir + "/cases.csv",
               "# y = 2x\r\nx , y\r\n\r\n-1,-2\r\n 0 , 0 \r\n  # half way\n0.5,1\n1,2");
    const run_result r =
        run_symreg(dir, quartic({"-p", "app.cases=cases.csv", "-p", "max_generations=3"}));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(read_text(dir + "/symreg.sys"),
                    "    fitness cases: 4 from \"cases.csv\".\n"));
    EXPECT_TRUE(has(read_text(dir + "/symreg.bst"), "cases within 0.01: "));
}

struct bad_cases {
    const char *name;
    const char *text;
    const char *message;
};

TEST(Symreg, ABadLineOfCasesIsRefusedWithItsNumber) {
    const bad_cases table[] = {
        {"word", "x,y\n0,0\n1,one\n", "\"cases.csv\", line 3: \"one\" is not a finite number."},
        {"three fields", "0,0\n1,2,3\n", "\"cases.csv\", line 2: expected two numbers separated by one comma."},
        {"no comma", "# c\n\n0 0\n", "\"cases.csv\", line 3: expected two numbers separated by one comma."},
        {"empty field", "0,0\n1,\n", "\"cases.csv\", line 2: \"\" is not a finite number."},
        {"infinity", "inf,1\n", "\"cases.csv\", line 1: \"inf\" is not a finite number."},
        {"not a number", "0,nan\n", "\"cases.csv\", line 1: \"nan\" is not a finite number."},
        {"overflow", "0,1e999\n", "\"cases.csv\", line 1: \"1e999\" is not a finite number."},
        {"trailing text", "0,1x\n", "\"cases.csv\", line 1: \"1x\" is not a finite number."},
        {"second header", "x,y\nx,y\n", "\"cases.csv\", line 2: \"x\" is not a finite number."},
        {"only a header", "x,y\n", "no fitness cases in \"cases.csv\"."},
        {"empty", "", "no fitness cases in \"cases.csv\"."},
        {"long line", nullptr, "\"cases.csv\", line 2: longer than 4096 characters."},
    };
    for (const bad_cases &c : table) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_run_dir("symreg-bad-csv");
        write_text(dir + "/cases.csv",
                   c.text ? c.text : "0,0\n" + std::string(5000, '1') + ",1\n");
        const run_result r = run_symreg(dir, quartic({"-p", "app.cases=cases.csv"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, std::string("FATAL ERROR: ") + c.message)) << r.out;
        EXPECT_TRUE(has(r.err, "exiting due to fatal error."));
    }
    const std::string dir = make_run_dir("symreg-no-csv");
    const run_result r = run_symreg(dir, quartic({"-p", "app.cases=missing.csv"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "can't open the fitness cases file \"missing.csv\".")) << r.out;
    // A line that never ends is refused once it is too long, not read to its end.
    const run_result endless = run_symreg(dir, quartic({"-p", "app.cases=/dev/zero"}));
    EXPECT_EQ(endless.status, 1);
    EXPECT_TRUE(has(endless.out, "\"/dev/zero\", line 1: longer than 4096 characters."))
        << endless.out;
}

TEST(Symreg, TheOptionalPrimitivesJoinWhenSwitchedOn) {
    const std::string dir = make_run_dir("symreg-optional");
    const run_result r = run_symreg(
        dir, quartic({"-p", "app.use_sin=on", "-p", "app.use_exp=1", "-p", "app.use_rlog=yes",
                      "-p", "app.use_const=0", "-p", "max_generations=3"}));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string sys = read_text(dir + "/symreg.sys");
    EXPECT_TRUE(has(sys, "    set 0: const removed.\n")) << sys;
    EXPECT_TRUE(has(sys, "    set 0: + - * % sin exp rlog x\n")) << sys;
    EXPECT_TRUE(has(sys, "           not freed:      0\n"));
}

// A tree file may hold constants as the reports print them: the quartic written out with 1.0
// for one is exact at generation 0, which ends the run.
TEST(Symreg, ATreeFileWithConstantsSeedsTheRun) {
    const std::string dir = make_run_dir("symreg-load");
    write_text(dir + "/best.tree", "(* x (+ 1.0 (* x (+ 1e0 (* x (+ 1 x))))))\n");
    const run_result r = run_symreg(
        dir, quartic({"-p", "init.method=load", "-p", "tree-replace[0]=best.tree", "-p",
                      "pop_size=4"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string bst = read_text(dir + "/symreg.bst");
    EXPECT_TRUE(has(bst, "              generation: 0\n")) << bst;
    EXPECT_TRUE(has(bst, "    standardized fitness: 0.0000\n")) << bst;
    EXPECT_TRUE(has(bst, "1.0000")) << "a read constant prints as any other";
    EXPECT_TRUE(has(bst, "cases within 0.01: 20/20\n"));
    write_text(dir + "/bad.tree", "(* x (+ 1.0.0 x))\n");
    const run_result bad = run_symreg(
        dir, quartic({"-p", "init.method=load", "-p", "tree-replace[0]=bad.tree", "-p",
                      "pop_size=4"}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.out, "1.0.0")) << bad.out;
}

TEST(Symreg, FourThreadsWriteTheFilesOfOne) {
    const std::string one = make_run_dir("symreg-one-thread");
    const std::string four = make_run_dir("symreg-four-threads");
    const std::vector<std::string> args = quartic({"-p", "max_generations=8"});
    std::vector<std::string> threaded = args;
    threaded.insert(threaded.end(), {"-p", "eval.threads=4"});
    ASSERT_EQ(run_symreg(one, args).status, 0);
    ASSERT_EQ(run_symreg(four, threaded).status, 0);
    for (const char *file : {"symreg.stt", "symreg.bst", "symreg.gen"})
        EXPECT_EQ(read_text(one + "/" + file), read_text(four + "/" + file)) << file;
}

}  // namespace
