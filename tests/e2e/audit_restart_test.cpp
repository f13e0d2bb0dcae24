// The checkpoints a restarted run writes are the uninterrupted run's: the same generation and
// random state, and everything from the constant section on, for each example parameter file;
// also when the run is restarted from its last checkpoint, which it writes again at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// Lines 4 to 6: the global section with the generation and the random state.
std::string global_section(const std::string &checkpoint) {
    std::string::size_type at = 0;
    for (int line = 0; line < 3; ++line) {
        const std::string::size_type feed = checkpoint.find('\n', at);
        if (feed == std::string::npos) return "";
        at = feed + 1;
    }
    const std::string::size_type end = checkpoint.find("section: parameter\n");
    if (end == std::string::npos || end < at) return "";
    return checkpoint.substr(at, end - at);
}

std::string from_constants_on(const std::string &checkpoint) {
    const std::string::size_type at = checkpoint.find("section: erc\n");
    return at == std::string::npos ? "" : checkpoint.substr(at);
}

struct example_case {
    const char *tag;
    const char *params;
    const char *subpops;  // the "subpop-count:" line the checkpoints must hold
    std::vector<std::string> settings;
};

const example_case examples[] = {
    {"ex-santafe", "examples/santafe.params", "subpop-count: 1\n", {"pop_size=40"}},
    {"ex-mutation", "examples/santafe-mutation.params", "subpop-count: 1\n", {"pop_size=40"}},
    {"ex-islands", "examples/santafe-islands.params", "subpop-count: 4\n",
     {"pop_size=20", "multiple.exch_gen=3"}},
};

std::vector<std::string> with_settings(std::vector<std::string> args,
                                       const std::vector<std::string> &settings) {
    for (const std::string &s : settings) {
        args.push_back("-p");
        args.push_back(s);
    }
    return args;
}

void expect_same_state(const std::string &expected, const std::string &got, const char *what) {
    ASSERT_FALSE(from_constants_on(expected).empty()) << what;
    EXPECT_EQ(global_section(expected), global_section(got)) << what;
    EXPECT_FALSE(global_section(got).empty()) << what;
    EXPECT_EQ(from_constants_on(expected), from_constants_on(got)) << what;
}

TEST(RestartedCheckpoints, EqualTheUninterruptedRunsForEveryExample) {
    for (const example_case &c : examples) {
        SCOPED_TRACE(c.tag);
        const std::string full = make_run_dir(std::string(c.tag) + "-full");
        std::vector<std::string> settings = c.settings;
        settings.insert(settings.end(),
                        {"app.trail=santafe.trl", "max_generations=6", "checkpoint.interval=3"});
        ASSERT_EQ(0, run_ravex(full, with_settings({"-q", "-f", source_path(c.params)}, settings))
                         .status);
        const std::string third = read_text(full + "/gp000003.ckp");
        const std::string last = read_text(full + "/gp000006.ckp");
        ASSERT_NE(std::string::npos, last.find(c.subpops));
        ASSERT_NE(std::string::npos, last.find("\ngeneration: 6\n"));

        const std::string middle = make_run_dir(std::string(c.tag) + "-middle");
        write_text(middle + "/start.ckp", third);
        ASSERT_EQ(0, run_ravex(middle, {"-q", "-c", "start.ckp"}).status);
        expect_same_state(last, read_text(middle + "/gp000006.ckp"), "restarted at 3");

        // From the last checkpoint nothing is evaluated or bred; the checkpoint comes again.
        const std::string end = make_run_dir(std::string(c.tag) + "-end");
        write_text(end + "/start.ckp", last);
        ASSERT_EQ(0, run_ravex(end, {"-q", "-c", "start.ckp"}).status);
        expect_same_state(last, read_text(end + "/gp000006.ckp"), "restarted at 6");
    }
}

}  // namespace
