// Exact restart with ephemeral random constants and two trees per individual: the ant has no
// constants, so the whole program runs here on a small world of the test's own, once straight
// through and once restarted from a checkpoint, each in its own child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "function_rows.h"
#include "kernel.h"

namespace {

// Gives -500 to 499. The value comes from the global generator, so a restart can repeat later
// constants only if the generator's state is restored as well.
void draw_constant(value_type *value) { *value = random_int(&globrand, 1000) - 500; }
const char *print_constant(value_type value) {
    // One buffer serves all calls, so a returned text lasts only until the next call.
    static char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}
const constant_hooks drawn = {.generate = draw_constant, .print = print_constant};

// The do-nothing application builds no sets, so the program keeps these. Tree 0 mixes a lazy
// function, a plain one and a constant; tree 1 has constants of its own.
void build_world() {
    const int errors = build_function_sets({{make_row("if", KIND_FUNCTION_LAZY, 3, 0, {0, 0, 0}),
                                             make_row("plus", KIND_FUNCTION, 2, 0, {0, 0}),
                                             make_row("x", KIND_TERMINAL, 0, 0),
                                             make_row("y", KIND_TERMINAL, 0, 0),
                                             make_row("k", KIND_CONSTANT, 0, 0, {}, &drawn)},
                                            {make_row("times", KIND_FUNCTION, 2, 0, {0, 0}),
                                             make_row("z", KIND_TERMINAL, 0, 0),
                                             make_row("c", KIND_CONSTANT, 0, 0, {}, &drawn)}},
                                           {{0, 0, "MAIN"}, {1, 0, "SIDE"}});
    // Runs in the child process, where status 3 makes the caller's check for 0 fail.
    if (errors != 0) std::exit(3);
}

// The rates add up to 1, and the three phases bring in crossover, newly grown subtrees and plain
// copies, so constants are shared, created and dropped between generations.
const char *const world_params =
    "pop_size = 24\n"
    "random_seed = 5\n"
    "init.depth = 2-4\n"
    "max_depth = 8\n"
    "output.bestn = 3\n"
    "breed_phases = 3\n"
    "breed[1].operator = crossover, select=(tournament, size=3)\n"
    "breed[1].rate = 0.6\n"
    "breed[2].operator = mutation, select=(random), method=grow, depth=0-3\n"
    "breed[2].rate = 0.3\n"
    "breed[3].operator = reproduction, select=(fitness)\n"
    "breed[3].rate = 0.1\n";

// The whole program in a child process started in dir; its exit status.
int run_in_child(const std::string &dir, std::vector<std::string> args) {
    // Buffered output would otherwise be inherited by the child and written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and buffers inherited from the test runner.
        if (chdir(dir.c_str()) != 0) _exit(127);
        build_world();
        args.insert(args.begin(), "ravex");
        std::vector<char *> argv;
        // The pointers refer to the strings in args, so they are collected only after the insert
        // above, which may move those strings.
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Exiting here keeps the child from returning into the test runner and running the
        // remaining tests a second time.
        std::exit(run_main(static_cast<int>(args.size()), argv.data()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which cannot be mistaken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lines_after(const std::string &text, int k) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line)) {
        int generation = -1;
        // Keeps the lines whose leading number is above k; lines that do not start with a number
        // are dropped. With k = 3 the lines of generations 4, 5 and 6 remain.
        if (std::sscanf(line.c_str(), "%d", &generation) == 1 && generation > k) kept += line + "\n";
    }
    return kept;
}

std::string from_constants_on(const std::string &checkpoint) {
    const std::string::size_type at = checkpoint.find("section: erc\n");
    // A checkpoint without the section gives an empty string. Two of those would compare equal, so
    // the caller also checks that the result is not empty.
    return at == std::string::npos ? "" : checkpoint.substr(at);
}

TEST(RestartWithConstants, ContinuesExactlyWithTheConstantsAndTheirCounts) {
    const std::string full = make_scratch_dir("ckpt-erc-full");
    write_file(full + "/world.params", world_params);
    // An interval of 3 over 6 generations leaves a checkpoint at 3 to restart from and one at 6 to
    // compare with.
    ASSERT_EQ(0, run_in_child(full, {"-q", "-f", "world.params", "-p", "max_generations=6", "-p",
                                     "checkpoint.interval=3"}));
    const std::string saved = read_file(full + "/gp000003.ckp");
    // These three checks make sure that constants of both trees are really in use at the
    // checkpoint. Without them the test could pass while restoring none.
    ASSERT_NE(std::string::npos, saved.find(" k:")) << "no constant in the saved trees";
    ASSERT_NE(std::string::npos, saved.find(" c:"));
    ASSERT_EQ(std::string::npos, saved.find("\nerc-count: 0\n"));

    const std::string again = make_scratch_dir("ckpt-erc-restart");
    write_file(again + "/start.ckp", saved);
    // The new directory holds no parameter file, so the restarted run has to take its settings
    // from the checkpoint.
    ASSERT_EQ(0, run_in_child(again, {"-q", "-c", "start.ckp"}));

    // The restarted run writes statistics only for the generations after the checkpoint, so they
    // are compared with the tail of the full run. The .bst files must agree as a whole.
    EXPECT_EQ(lines_after(read_file(full + "/ravex.stt"), 3), read_file(again + "/ravex.stt"));
    EXPECT_FALSE(read_file(again + "/ravex.stt").empty());
    EXPECT_EQ(read_file(full + "/ravex.bst"), read_file(again + "/ravex.bst"));
    EXPECT_EQ(from_constants_on(read_file(full + "/gp000006.ckp")),
              from_constants_on(read_file(again + "/gp000006.ckp")));
    EXPECT_FALSE(from_constants_on(read_file(again + "/gp000006.ckp")).empty());
}

// A constant whose count does not match the trees that use it would be freed while in use.
TEST(RestartWithConstants, RefusesReferenceCountsThatDoNotMatchTheTrees) {
    const std::string full = make_scratch_dir("ckpt-erc-counts");
    write_file(full + "/world.params", world_params);
    ASSERT_EQ(0, run_in_child(full, {"-q", "-f", "world.params", "-p", "max_generations=1", "-p",
                                     "checkpoint.interval=0"}));
    std::string saved = read_file(full + "/gp000001.ckp");
    // Raise the count of constant 0 by one.
    const std::string::size_type at = saved.find("\nerc-count: ");
    // Finds the first line after the header whose first field is 0. The offset of 3 used below
    // steps over the newline, the 0 and the space, up to the count.
    const std::string::size_type line = saved.find("\n0 ", at + 1);
    ASSERT_NE(std::string::npos, line);
    const std::string::size_type count_end = saved.find(' ', line + 3);
    const int count = std::atoi(saved.substr(line + 3, count_end - line - 3).c_str());
    // The new count may be longer, as when 9 becomes 10; replacing by range lets the text grow.
    saved.replace(line + 3, count_end - line - 3, std::to_string(count + 1));
    write_file(full + "/bad.ckp", saved);
    const std::string err = full + "/err.txt";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Done before the chdir, so the path is resolved from the same directory in which the
        // parent later reads it.
        std::freopen(err.c_str(), "w", stdout);
        if (chdir(full.c_str()) != 0) _exit(127);
        build_world();
        // Writable arrays, because run_main takes char pointers that are not const.
        char a0[] = "ravex", a1[] = "-c", a2[] = "bad.ckp";
        char *argv[] = {a0, a1, a2, nullptr};
        std::exit(run_main(3, argv));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Status 1 is the program's own refusal. A failed chdir would give 127 and a failed build of
    // the sets 3.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(std::string::npos,
              read_file(err).find("\"bad.ckp\" at line ")) << read_file(err);
    EXPECT_NE(std::string::npos,
              read_file(err).find("constant reference counts do not match the trees."));
}

}  // namespace
