// output.progress: a line per generation and a closing line on the standard error stream, and
// not a byte more or less in any file or on the standard output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// Each setting ends in a newline, so further parameters can be appended directly. The generation
// limit is left to the command line, and the seed 7 reappears in the closing line the test
// expects.
const char *const small_run =
    "app.trail = santafe.trl\n"
    "app.maxtime = 400\n"
    "pop_size = 60\n"
    "random_seed = 7\n"
    "max_depth = 17\n"
    "breed_phases = 2\n"
    "breed[1].operator = crossover, select=(tournament, size=5)\n"
    "breed[1].rate = 0.9\n"
    "breed[2].operator = reproduction, select=(tournament, size=5)\n"
    "breed[2].rate = 0.1\n";

// Appended to small_run, never used alone. With two subpopulations a generation takes more than
// one line in .stt, which is why the test filters those lines.
const char *const islands =
    "multiple.subpops = 2\n"
    "multiple.exch_gen = 2\n"
    "multiple.exchanges = 1\n"
    "exch[1].from = 1\n"
    "exch[1].fromselect = best\n"
    "exch[1].to = 2\n"
    "exch[1].toselect = worst\n"
    "exch[1].count = 2\n";

// A file with its times masked, and the memory figures of SYSTEM STATISTICS left out: they count
// the parameter records, one more with the setting given.
std::string comparable(const std::string &text) {
    // Masking comes first because it can change the length of the text, and the offsets below must
    // fit the masked copy: "12s wall" becomes "Ts wall".
    std::string masked = std::regex_replace(text, std::regex(R"(\d+s wall)"), "Ts wall");
    const std::string::size_type memory = masked.find("------- memory -------");
    if (memory == std::string::npos) return masked;
    // The block ends at the first blank line, which is itself kept. Without one, everything from
    // the memory heading on is dropped.
    const std::string::size_type after = masked.find("\n\n", memory);
    return masked.substr(0, memory) + (after == std::string::npos ? "" : masked.substr(after));
}

// A checkpoint from its constant section on: the run's state, which the setting does not touch.
std::string state_of(const std::string &checkpoint) {
    // A text without this section gives an empty string, so two such texts compare as equal.
    const std::string::size_type at = checkpoint.find("section: erc\n");
    return at == std::string::npos ? "" : checkpoint.substr(at);
}

const char *const report_extensions[] = {".sys", ".gen", ".prg", ".stt", ".bst", ".his"};

TEST(Progress, ShowsEachGenerationAndTheEndAndChangesNoFile) {
    // The first entry of settings decides whether checkpoints are expected in the closing line, so
    // checkpoint.interval has to stand first where it is used.
    const struct {
        const char *tag;
        std::string params;
        std::vector<std::string> settings;
        int generations;
    } cases[] = {
        {"one population", small_run, {"output.detail=90"}, 6},
        {"islands with checkpoints", std::string(small_run) + islands,
         {"checkpoint.interval=2", "eval.threads=3"}, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        // Separate directories let both runs use the same file names, so names printed in the
        // reports cannot differ.
        const std::string plain = make_run_dir("progress-off"), shown = make_run_dir("progress-on");
        std::vector<std::string> args = {"-f", "run.params", "-p",
                                         "max_generations=" + std::to_string(c.generations)};
        for (const std::string &setting : c.settings) args.insert(args.end(), {"-p", setting});
        write_text(plain + "/run.params", c.params);
        write_text(shown + "/run.params", c.params);
        const run_result off = run_ravex(plain, args);
        // Added only after the first run, which makes this setting the sole difference between the
        // two command lines.
        args.insert(args.end(), {"-p", "output.progress=on"});
        const run_result on = run_ravex(shown, args);
        ASSERT_EQ(0, off.status) << off.err;
        ASSERT_EQ(0, on.status) << on.err;

        EXPECT_EQ("", off.err);
        EXPECT_EQ(comparable(off.out), comparable(on.out));
        for (const char *extension : report_extensions)
            EXPECT_EQ(comparable(read_text(plain + "/ravex" + extension)),
                      comparable(read_text(shown + "/ravex" + extension)))
                << extension;
        // Every generation is tried, not just multiples of the interval, because the last one is
        // expected to leave a checkpoint too: gp000005 with an interval of 2.
        for (int g = 0; g <= c.generations; ++g) {
            char name[32];
            std::snprintf(name, sizeof name, "/gp%06d.ckp", g);
            EXPECT_EQ(state_of(read_text(plain + name)), state_of(read_text(shown + name))) << name;
        }

        // One line per generation, its best the .stt line's best (adjusted fitness is
        // 1 / (1 + standardized) for the ant), then the closing line.
        const std::vector<std::string> lines = lines_of(on.err);
        // Generations count from 0, so a limit of 6 gives 7 generation lines and the closing line,
        // 8 in all. A wrong count must stop the test here, since lines is indexed below.
        ASSERT_EQ(static_cast<size_t>(c.generations) + 2, lines.size()) << on.err;
        // Groups in order: generation, best hits, best standardized fitness, mean hits, mean
        // standardized fitness, seconds with three decimals.
        const std::regex generation_line(
            R"(generation (\d+): best hits (\d+), standardized fitness ([0-9.]+); mean hits ([0-9.]+), standardized fitness ([0-9.]+); ([0-9]+\.[0-9]{3}) s)");
        std::vector<std::string> stt;
        // Holds when the second column is 0: "3 0 ..." has its first " 0 " at its first space,
        // while in "3 1 0 ..." it comes later.
        for (const std::string &line : lines_of(read_text(shown + "/ravex.stt")))
            if (line.find(" 0 ") == line.find(' ')) stt.push_back(line);  // the whole population's
        ASSERT_EQ(static_cast<size_t>(c.generations) + 1, stt.size());
        for (int g = 0; g <= c.generations; ++g) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[g], m, generation_line)) << lines[g];
            EXPECT_EQ(std::to_string(g), m[1].str());
            double mean = 0.0, best = 0.0;
            // The two skipped columns do not count towards the result, hence 2. The mean is read
            // only to get to the best after it.
            ASSERT_EQ(2, std::sscanf(stt[g].c_str(), "%*d %*d %lf %lf", &mean, &best));
            // The margin absorbs rounding in print: a standardized fitness of 89 gives 1/90 =
            // 0.01111, which matches a printed 0.0111.
            EXPECT_NEAR(best, 1.0 / (1.0 + std::stod(m[3].str())), 0.00006) << lines[g];
            EXPECT_LE(std::stod(m[4].str()), std::stod(m[2].str()));
        }

        // Held in a variable because the matches below point into this string and are still read
        // further down.
        const std::string bst = read_text(shown + "/ravex.bst");
        std::smatch found, hits;
        ASSERT_TRUE(std::regex_search(bst, found, std::regex(R"(generation: (\d+))")));
        ASSERT_TRUE(std::regex_search(bst, hits, std::regex(R"(hits: (\d+))")));
        const std::string head = "run ended after generation " + std::to_string(c.generations) +
                                 ", max_generations reached: best of run standardized fitness ";
        const std::string &end = lines.back();
        // Position 0 means the closing line must start with this text, not merely contain it.
        ASSERT_EQ(0u, end.find(head)) << end;
        EXPECT_NE(std::string::npos, end.find(", hits " + hits[1].str() + ", found in generation " +
                                              found[1].str() + "; seed 7; wall time "))
            << end;
        // Wall time differs from run to run, so only its form is checked.
        EXPECT_TRUE(std::regex_search(end, std::regex(R"(; wall time \d+\.\d{3} s; )"))) << end;
        EXPECT_NE(std::string::npos,
                  end.find("files written: ravex.sys, ravex.gen, ravex.prg, ravex.stt, ravex.bst, "
                           "ravex.his"))
            << end;
        // Comparing two truth values tests both directions: the checkpoint note must appear when
        // an interval is set and be absent otherwise.
        const bool checkpoints = c.settings[0].rfind("checkpoint.interval", 0) == 0;
        EXPECT_EQ(checkpoints, end.find(", 3 checkpoints (newest gp000005.ckp).") != std::string::npos)
            << end;
    }
}

// The accepted words are tried in mixed case. The unknown word is expected to leave the exit
// status at 0 and progress off, with the complaint in ravex.sys.
TEST(Progress, OffWordsKeepItOffAndABadWordIsAnError) {
    const struct {
        const char *value;
        bool shown;
        bool refused;
    } cases[] = {{"off", false, false}, {"No", false, false}, {"YES", true, false},
                 {"1", true, false},    {"sometimes", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string dir = make_params_dir("progress-word", small_run);
        const run_result r = run_ravex(dir, {"-q", "-f", "run.params", "-p", "max_generations=1",
                                             "-p", std::string("output.progress=") + c.value});
        EXPECT_EQ(0, r.status);
        // With a limit of 1, generation 1 is the last, so its line shows that progress lasted to
        // the end of the run.
        EXPECT_EQ(c.shown, r.err.find("generation 1: best hits ") != std::string::npos) << r.err;
        EXPECT_EQ(c.refused, read_text(dir + "/ravex.sys").find("is not a legal value for "
                                                                  "\"output.progress\"") !=
                                 std::string::npos);
    }
}

}  // namespace
