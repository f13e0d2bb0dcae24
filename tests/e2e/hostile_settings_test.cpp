// Hostile settings on the real program: sizes that overflow, depths that would exhaust the
// stack, numbers that are not finite, thread counts the system will not grant, long lines,
// impossible files and restarts that contradict their checkpoint. Each ends with a clear
// message and exit status 1 (or, for threads, falls back), never with a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// A small ant run: twenty individuals, one generation bred.
const char *const small_ant =
    "app.trail = santafe.trl\n"
    "app.maxtime = 100\n"
    "pop_size = 20\n"
    "max_generations = 1\n"
    "random_seed = 5\n"
    "max_depth = 17\n"
    "breed_phases = 2\n"
    "breed[1].operator = crossover, select=(tournament, size=7)\n"
    "breed[1].rate = 0.9\n"
    "breed[2].operator = reproduction, select=(tournament, size=7)\n"
    "breed[2].rate = 0.1\n";

std::string small_run_dir(const std::string &tag) {
    const std::string dir = make_run_dir(tag);
    write_text(dir + "/run.params", small_ant);
    return dir;
}

std::vector<std::string> with_settings(const std::vector<std::string> &settings) {
    std::vector<std::string> args = {"-f", "run.params"};
    for (const std::string &s : settings) {
        args.push_back("-p");
        args.push_back(s);
    }
    return args;
}

struct refused_case {
    std::vector<std::string> settings;
    std::string message;  // a piece of what the console shows
};

void expect_refused(const refused_case &c) {
    const std::string dir = small_run_dir("refused");
    const run_result r = run_ravex(dir, with_settings(c.settings));
    EXPECT_EQ(r.status, 1) << c.settings[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.settings[0] << "\n" << r.out;
    EXPECT_EQ(r.err, "exiting due to fatal error.\n") << c.settings[0];
}

// Sizes whose byte counts do not fit a counted block are refused before anything is allocated,
// so these cost no memory.
TEST(hostile_settings, allocation_sizes_that_overflow_are_one_memory_error_naming_the_size) {
    const refused_case cases[] = {
        {{"pop_size=1000000000"}, "a request for 48000000000 bytes could not be satisfied."},
        {{"multiple.subpops=1073741824"}, "a request for 8589934592 bytes"},
        {{"breed_phases=89478486"}, "a request for 4294967328 bytes"},
        {{"multiple.subpops=2", "multiple.exch_gen=1", "multiple.exchanges=76695845"},
         "a request for 4294967320 bytes"},
    };
    for (const refused_case &c : cases) expect_refused(c);
}

// Deeper trees than the generator may recurse for are refused by name; none of these crashes.
TEST(hostile_settings, depths_beyond_the_bound_are_refused_by_name) {
    const refused_case cases[] = {
        {{"init.depth=1000000"}, "FATAL ERROR: \"init.tree[0].depth\" asks for trees deeper than 10000 levels."},
        {{"init.depth=2147483647-2147483648"}, "asks for trees deeper than 10000 levels."},
        {{"breed[1].operator=mutation, select=best, depth=0-1000000"},
         "ERROR: mutation: \"depth\" asks for subtrees deeper than 10000 levels.\n"
         "FATAL ERROR: Errors have occurred, aborting."},
    };
    for (const refused_case &c : cases) expect_refused(c);
}

// A stack limit larger than the machine's memory makes the system refuse every new thread
// (each would reserve that much); the run then evaluates on the threads it was granted, says
// so, and writes the files a run on one thread writes.
TEST(hostile_settings, threads_the_system_refuses_fall_back_with_a_warning) {
    const std::string prlimit = "/usr/bin/prlimit";
    if (!file_exists(prlimit)) GTEST_SKIP() << "no " << prlimit;
    const std::string one = small_run_dir("threads-one");
    ASSERT_EQ(run_ravex(one, with_settings({})).status, 0);
    const std::string refused = small_run_dir("threads-refused");
    std::vector<std::string> argv = {prlimit, "--stack=34359738368", RAVEX_BINARY};
    for (const std::string &a : with_settings({"eval.threads=4"})) argv.push_back(a);
    const run_result r = run_program(refused, argv, refused + "/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("WARNING: the system granted 1 of the 4 threads \"eval.threads\" asks "
                         "for ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("); evaluating on 1.\n"), std::string::npos);
    for (const char *extension : {".stt", ".bst", ".his", ".gen", ".prg"})
        EXPECT_EQ(read_text(refused + "/ravex" + extension), read_text(one + "/ravex" + extension))
            << extension;
}

}  // namespace
