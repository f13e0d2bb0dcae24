// Readers of outside input found wanting by fuzzing: each case once crashed or misbehaved and
// must now end with a clear fatal error (or be read correctly).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace {

const char *const small_ant =
    "app.trail = santafe.trl\n"
    "app.maxtime = 100\n"
    "pop_size = 2\n"
    "random_seed = 1\n"
    "init.depth = 2-6\n"
    "breed_phases = 1\n"
    "breed[1].operator = reproduction, select=(random)\n"
    "breed[1].rate = 1.0\n";

// A tree of "not" nested depth deep under an "if"; no closing parentheses, which the loader
// does not need.
std::string nested_tree(int depth) {
    std::string text = "(if";
    for (int i = 0; i < depth; ++i) text += " (not";
    return text + " food-ahead move right\n";
}

run_result load_run(const std::string &dir, const std::string &tree) {
    write_text(dir + "/run.params", small_ant);
    write_text(dir + "/deep.tree", tree);
    return run_ravex(dir, {"-f", "run.params", "-p", "max_generations=1", "-p",
                           "init.method=load", "-p", "init.ignore_limits=1", "-p",
                           "tree-replace[0]=deep.tree", "-p", "checkpoint.interval=0"});
}

// A tree file nested hundreds of thousands deep overran the loader's stack.
TEST(Readers, ATreeFileNestedTooDeeplyIsRefused) {
    const std::string dir = make_run_dir("deep-tree");
    const run_result r = load_run(dir, nested_tree(200000));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find("FATAL ERROR: tree file \"deep.tree\" holds a tree nested more than 10000 "
                         "levels deep.\n"))
        << r.out;
}

// Just inside the bound the tree is loaded, run, checkpointed and read back from the
// checkpoint, whose last token then carries thousands of closing parentheses.
TEST(Readers, ADeepTreeWithinTheBoundSurvivesARestart) {
    const std::string dir = make_run_dir("deep-ok");
    const run_result r = load_run(dir, nested_tree(9000));
    ASSERT_EQ(0, r.status) << r.out;
    const std::string saved = read_text(dir + "/gp000001.ckp");
    ASSERT_NE(std::string::npos, saved.find(" food-ahead))))))))))"));
    const std::string again = make_run_dir("deep-ok-restart");
    write_text(again + "/x.ckp", saved);
    const run_result back = run_ravex(again, {"-q", "-c", "x.ckp", "-p", "max_generations=2"});
    EXPECT_EQ(0, back.status) << back.out;
    EXPECT_NE(std::string::npos, read_text(again + "/ravex.stt").find("2 "));
}

}  // namespace
