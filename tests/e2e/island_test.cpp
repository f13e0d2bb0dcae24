// The island example end to end: four subpopulations on a ring, their topology report, the
// exchange schedule, one ".stt" line per island and generation, and a refused over-full exchange.
// The other two examples are started briefly so that their settings stay accepted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

const std::string islands = source_path("examples/santafe-islands.params");

run_result run_example(const std::string &dir, const std::string &file,
                       const std::vector<std::string> &extra = {}) {
    // The extra settings come last, after the file and the trail, so a test can change single
    // values of an example without a parameter file of its own.
    std::vector<std::string> args = {"-f", file, "-p", "app.trail=santafe.trl"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_ravex(dir, args);
}

TEST(IslandExample, RunsAllGenerationsWithEveryIslandReported) {
    const std::string dir = make_run_dir("islands");
    const run_result r = run_example(dir, islands);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string sys = read_text(dir + "/santafe-islands.sys");
    // The whole block is compared as one string, which fixes the order of the exchanges as well as
    // their content. Each island passes its 5 best to the next one, and island 4 closes the ring
    // by sending to island 1.
    const std::string ring =
        "building subpopulation exchange topology:\n"
        "    4 exchange(s) total.\n"
        "    exchange 1:\n"
        "        replace 5 individual(s) in subpop 2 (selected by worst)\n"
        "        with individual(s) from subpop 1 (selected by best)\n"
        "    exchange 2:\n"
        "        replace 5 individual(s) in subpop 3 (selected by worst)\n"
        "        with individual(s) from subpop 2 (selected by best)\n"
        "    exchange 3:\n"
        "        replace 5 individual(s) in subpop 4 (selected by worst)\n"
        "        with individual(s) from subpop 3 (selected by best)\n"
        "    exchange 4:\n"
        "        replace 5 individual(s) in subpop 1 (selected by worst)\n"
        "        with individual(s) from subpop 4 (selected by best)\n";
    EXPECT_NE(sys.find(ring), std::string::npos) << sys.substr(0, 3000);

    // Exchanges after generations 5, 10, ..., 45: never after generation 0 or the last one.
    EXPECT_EQ(count_of(r.out, "    subpopulation exchange complete.\n"), 9);
    // The count of 9 does not say where the exchanges happened. The loop cuts out the output of
    // each of the 9 generations and finds the message in it, so together the two checks leave none
    // for any other generation.
    for (int g = 5; g <= 45; g += 5) {
        // The ".\n" after the number keeps "generation 5" from matching the header of generation
        // 50.
        const std::string here = "=== generation " + std::to_string(g) + ".\n";
        const std::string next = "=== generation " + std::to_string(g + 1) + ".\n";
        const size_t start = r.out.find(here), end = r.out.find(next);
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_NE(r.out.substr(start, end - start).find("subpopulation exchange complete."),
                  std::string::npos)
            << "generation " << g;
    }
    const size_t last = r.out.find("=== generation 50.\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.find("subpopulation exchange complete.", last), std::string::npos);

    // Per generation: islands 1 to 4, then the totals line (subpop 0).
    std::istringstream stt(read_text(dir + "/santafe-islands.stt"));
    std::string line;
    int lines = 0;
    while (std::getline(stt, line)) {
        std::istringstream fields(line);
        // A blank line leaves both values at -1, which matches no expected generation or subpop.
        int generation = -1, subpop = -1;
        fields >> generation >> subpop;
        EXPECT_EQ(generation, lines / 5) << line;
        EXPECT_EQ(subpop, (lines % 5 + 1) % 5) << line;
        ++lines;
    }
    // Generations 0 to 50 make 51 groups of five, 255 lines. Without this check an empty or
    // shortened file would pass the loop.
    EXPECT_EQ(lines, 51 * 5);
}

TEST(IslandExample, SameSeedGivesTheSameFiles) {
    const std::string first = make_run_dir("islands-a"), second = make_run_dir("islands-b");
    // Twelve generations are quicker than the full run but still reach the exchanges after 5 and
    // 10, so the comparison covers those too.
    const std::vector<std::string> shorter = {"-p", "max_generations=12"};
    ASSERT_EQ(run_example(first, islands, shorter).status, 0);
    ASSERT_EQ(run_example(second, islands, shorter).status, 0);
    // Two empty texts would compare equal, so the statistics are first shown to hold something.
    EXPECT_FALSE(read_text(first + "/santafe-islands.stt").empty());
    for (const char *ext : {".stt", ".his", ".bst", ".gen", ".prg"}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(read_text(first + "/santafe-islands" + ext),
                  read_text(second + "/santafe-islands" + ext));
    }
}

TEST(IslandExample, RefusesMoreVictimsThanAnIslandHolds) {
    const std::string dir = make_run_dir("islands-full");
    // Exchange 2 already fills subpop 3 and now replaces 150 there; exchange 4 is turned from
    // subpop 1 to 3 and adds 51. Either fits into 200 alone, but the sum of 201 is one too many,
    // so the limit has to be applied per receiving island and not per exchange.
    const run_result r = run_example(
        dir, islands, {"-p", "exch[2].count=150", "-p", "exch[4].to=3", "-p", "exch[4].count=51"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: exchanges into subpop 3 replace 201 individual(s) per step, "
                         "more than its size of 200.\n"
                         "FATAL ERROR: Errors occurred while building topology.  Aborting.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("exiting due to fatal error.\n"), std::string::npos);
    // The refusal has to come while the topology is built, before any generation is run.
    EXPECT_EQ(r.out.find("starting evolution."), std::string::npos);
}

TEST(IslandExample, ReportsEveryBadExchangeSettingBeforeDying) {
    const std::string dir = make_run_dir("islands-bad");
    // The two bad values sit in different exchanges: a target of 5 where there are four islands,
    // and a misspelt selection method. Finding both messages in one output shows that the first
    // error does not end the checking.
    const run_result r = run_example(dir, islands,
                                     {"-p", "exch[1].to=5", "-p", "exch[3].fromselect=bets"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: \"exch[1].to\" is out of range.\n\n"
                         "ERROR: \"exch[3].fromselect\": \"bets\" is not a selection method.\n"
                         "FATAL ERROR: Errors occurred while building topology.  Aborting.\n"),
              std::string::npos)
        << r.out;
}

TEST(Examples, ClassicAndMutationRunsStart) {
    for (const char *name : {"santafe", "santafe-mutation"}) {
        SCOPED_TRACE(name);
        const std::string dir = make_run_dir(name);
        const run_result r = run_example(dir, source_path(std::string("examples/") + name + ".params"),
                                         {"-p", "max_generations=2", "-p", "pop_size=60"});
        // A failed ASSERT leaves the whole test, so the second example is not started when the
        // first one fails.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string stt = read_text(dir + "/" + name + ".stt");
        // Generation 0 is reported too, so max_generations=2 gives three lines.
        EXPECT_EQ(count_of(stt, "\n"), 3) << stt;
        EXPECT_EQ(stt.rfind("0 0 ", 0), 0u);  // one subpopulation: totals lines only
    }
}

}  // namespace
