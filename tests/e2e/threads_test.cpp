// Evaluation on several threads: every file of a run and its checkpoints are those of the same
// run on one thread; bad thread counts are refused. (Restarts on threads: restart_test.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace {

struct example {
    const char *file;      // under examples/
    const char *basename;  // its output.basename
};

const example examples[] = {
    {"santafe.params", "santafe"},
    {"santafe-mutation.params", "santafe-mutation"},
    {"santafe-islands.params", "santafe-islands"},
};

// Runs one example in dir with a shortened set-up, so that the runs compared below differ only in
// their folder and thread count.
run_result run_with_threads(const std::string &dir, const example &e, const char *threads,
                            std::vector<std::string> extra = {}) {
    // Eight generations with a checkpoint every 4 leave run4.ckp and run8.ckp, the two names the
    // comparison below relies on; change these numbers and that list together.
    std::vector<std::string> args = {"-f", source_path(std::string("examples/") + e.file),
                                     "-p", "app.trail=santafe.trl",
                                     "-p", "max_generations=8",
                                     "-p", "checkpoint.interval=4",
                                     "-p", "checkpoint.filename=run%d.ckp",
                                     "-p", std::string("eval.threads=") + threads,
                                     "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_ravex(dir, args);
}

const char *const outputs[] = {".sys", ".gen", ".prg", ".stt", ".bst", ".his"};

TEST(ThreadsTest, ThreadedRunsWriteTheFilesOfTheSingleThreadedRun) {
    for (const example &e : examples) {
        // Both runs use the same output names, so each needs its own folder.
        const std::string one = make_run_dir("threads-1"), four = make_run_dir("threads-4");
        // The single-threaded run is the reference: if it fails there is nothing to compare with,
        // hence ASSERT rather than EXPECT.
        ASSERT_EQ(run_with_threads(one, e, "1").status, 0) << e.file;
        const run_result r = run_with_threads(four, e, "4");
        ASSERT_EQ(r.status, 0) << e.file << r.err;
        // A threaded run must also print nothing on its error stream.
        EXPECT_EQ(r.err, "") << e.file;
        for (const char *ext : outputs) {
            const std::string name = std::string("/") + e.basename + ext;
            EXPECT_EQ(comparable_file(one + name), comparable_file(four + name)) << e.file << " " << ext;
        }
        for (const char *ckp : {"/run4.ckp", "/run8.ckp"})
            EXPECT_EQ(comparable_file(one + ckp), comparable_file(four + ckp)) << e.file << " " << ckp;
    }
}

TEST(ThreadsTest, ZeroMeansEveryProcessor) {
    const std::string dir = make_run_dir("threads-0");
    const run_result r = run_with_threads(dir, examples[0], "0");
    ASSERT_EQ(r.status, 0) << r.err;
    // The padding and the line end are part of the match, so a count such as 10 does not pass for
    // 0.
    EXPECT_NE(read_text(dir + "/santafe.sys").find("           not freed:      0\n"),
              std::string::npos);
}

TEST(ThreadsTest, BadThreadCountsAreRefused) {
    // One value below the range, one that is no number, one with a digit followed by a letter, and
    // one just above the limit of 1024.
    for (const char *bad : {"-1", "two", "4x", "1025"}) {
        const std::string dir = make_run_dir("threads-bad");
        const run_result r = run_with_threads(dir, examples[0], bad);
        EXPECT_EQ(r.status, 1) << bad;
        // The message must quote the value as it was given, so "4x" has to appear as (it is "4x")
        // and not as a parsed 4.
        EXPECT_NE(read_text(dir + "/santafe.sys")
                      .find("FATAL ERROR: \"eval.threads\" must be a whole number from 0 to "
                            "1024 (it is \"" +
                            std::string(bad) + "\").\n"),
                  std::string::npos)
            << bad;
    }
}

}  // namespace
