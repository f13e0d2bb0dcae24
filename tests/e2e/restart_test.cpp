// A run restarted from its checkpoint of generation k continues exactly as the uninterrupted
// run: the same ".stt" lines for k+1..N, the same ".his" reports from k+1 on, the same final
// ".bst", and the same final checkpoint apart from its time stamp and parameter order.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// Lines of the ".stt" file whose generation (first field) is above k.
std::string stt_after(const std::string &text, int k) { return stt_between(text, k + 1, INT_MAX); }

// A checkpoint from its constant section on: the whole evolving state.
std::string state_of(const std::string &checkpoint) {
    const std::string::size_type at = checkpoint.find("section: erc\n");
    return at == std::string::npos ? "" : checkpoint.substr(at);
}

const char *const small_ant =
    "app.trail = santafe.trl\n"
    "app.maxtime = 400\n"
    "pop_size = 60\n"
    "random_seed = 11\n"
    "init.method = half_and_half\n"
    "init.depth = 2-6\n"
    "max_depth = 17\n"
    "output.bestn = 2\n";

struct restart_outcome {
    std::string full_dir, restart_dir;
};

// Runs N generations with checkpoints every `interval`, then restarts from generation k in a
// second folder (with the extra -p settings) and compares the outputs.
restart_outcome expect_restart_equal(const std::string &tag, const std::string &params, int n,
                                     int k, int interval,
                                     const std::vector<std::string> &restart_settings = {},
                                     bool expect_equal = true) {
    restart_outcome o;
    o.full_dir = make_params_dir(tag + "-full", params);
    const run_result full =
        run_ravex(o.full_dir, {"-q", "-f", "run.params", "-p", "max_generations=" + std::to_string(n),
                               "-p", "checkpoint.interval=" + std::to_string(interval)});
    EXPECT_EQ(0, full.status) << full.out << full.err;
    const std::string saved = read_text(o.full_dir + "/" + checkpoint_name(k));
    EXPECT_FALSE(saved.empty()) << "no checkpoint of generation " << k;

    o.restart_dir = make_run_dir(tag + "-restart");
    write_text(o.restart_dir + "/start.ckp", saved);
    std::vector<std::string> args = {"-q", "-c", "start.ckp"};
    for (const std::string &s : restart_settings) {
        args.push_back("-p");
        args.push_back(s);
    }
    const run_result again = run_ravex(o.restart_dir, args);
    EXPECT_EQ(0, again.status) << again.out << again.err;

    const std::string a = o.full_dir + "/ravex", b = o.restart_dir + "/ravex";
    const std::string full_stt = read_text(a + ".stt");
    EXPECT_FALSE(stt_after(full_stt, k).empty());
    EXPECT_FALSE(read_text(b + ".his").empty());
    const bool same = stt_after(full_stt, k) == read_text(b + ".stt") &&
                      his_after(read_text(a + ".his"), k) == read_text(b + ".his") &&
                      read_text(a + ".bst") == read_text(b + ".bst") &&
                      state_of(read_text(o.full_dir + "/" + checkpoint_name(n))) ==
                          state_of(read_text(o.restart_dir + "/" + checkpoint_name(n)));
    if (expect_equal) {
        EXPECT_EQ(stt_after(full_stt, k), read_text(b + ".stt"));
        EXPECT_EQ(his_after(read_text(a + ".his"), k), read_text(b + ".his"));
        EXPECT_EQ(read_text(a + ".bst"), read_text(b + ".bst"));
        EXPECT_EQ(state_of(read_text(o.full_dir + "/" + checkpoint_name(n))),
                  state_of(read_text(o.restart_dir + "/" + checkpoint_name(n))));
    } else {
        EXPECT_FALSE(same) << "the restart was expected to differ";
    }
    return o;
}

std::string with_breeding(const std::string &select) {
    return std::string(small_ant) + "breed_phases = 2\n" +
           "breed[1].operator = crossover, select=(" + select + ")\n" + "breed[1].rate = 0.9\n" +
           "breed[2].operator = reproduction, select=(" + select + ")\n" + "breed[2].rate = 0.1\n";
}

TEST(Restart, SinglePopulationContinuesExactly) {
    expect_restart_equal("single", with_breeding("tournament, size=7"), 7, 3, 3);
}

TEST(Restart, RestartedRunWritesItsOwnCheckpointsOnTheSchedule) {
    const restart_outcome o =
        expect_restart_equal("schedule", with_breeding("tournament, size=7"), 8, 2, 2);
    // Generation 2 is not written again; 4, 6 and 8 are.
    EXPECT_TRUE(read_text(o.restart_dir + "/" + checkpoint_name(2)).empty());
    for (int g : {4, 6, 8})
        EXPECT_FALSE(read_text(o.restart_dir + "/" + checkpoint_name(g)).empty()) << g;
    // Generation 2 is neither evaluated nor reported again.
    EXPECT_EQ(std::string::npos, read_text(o.restart_dir + "/ravex.stt").find("\n2 "));
    EXPECT_EQ(0u, read_text(o.restart_dir + "/ravex.stt").rfind("3 ", 0));
}

TEST(Restart, MutationPhasesContinueExactly) {
    const std::string params =
        std::string(small_ant) + "breed_phases = 3\n"
        "breed[1].operator = crossover, select=(tournament, size=4), internal=0.9, external=0.1\n"
        "breed[1].rate = 0.7\n"
        "breed[2].operator = mutation, select=(tournament, size=4), method=grow, depth=0-4\n"
        "breed[2].rate = 0.2\n"
        "breed[3].operator = reproduction, select=(tournament, size=4)\n"
        "breed[3].rate = 0.1\n";
    expect_restart_equal("mutation", params, 6, 4, 2);
}

// Every selection method that keeps no state between generations.
const char *const stateless_methods[] = {
    "fitness", "fitness_overselect", "tournament, size=3", "inverse_fitness",
    "best",    "worst",              "random",             "sigma",
};

TEST(Restart, EverySelectionMethodContinuesExactly) {
    for (const char *method : stateless_methods) {
        SCOPED_TRACE(method);
        std::string tag = method;
        for (char &c : tag)
            if (c == ' ' || c == ',' || c == '=') c = '_';
        expect_restart_equal(tag, with_breeding(method), 5, 2, 2);
    }
}

// The temperature is not stored, yet a restart continues its schedule: wherever the
// checkpoint was taken, the restarted run weighs as the uninterrupted one did.
TEST(Restart, BoltzmanContinuesItsTemperatureExactly) {
    const struct {
        const char *tag;
        std::string params;
        int n, k;
    } cases[] = {
        {"steady", with_breeding("boltzman") + "boltzman_hi = 0.05\nboltzman_step = 0\n", 5, 2},
        {"falling",
         with_breeding("boltzman") + "boltzman_hi = 0.05\nboltzman_step = 0.01\nboltzman_low = 0.001\n",
         5, 2},
        // At the floor from generation 3 on: 0.05, 0.03, 0.01, then 0.004.
        {"floor",
         with_breeding("boltzman") + "boltzman_hi = 0.05\nboltzman_step = 0.02\nboltzman_low = 0.004\n",
         7, 5},
        // Boltzmann beside other methods in one breeding: a second parent and a mutation.
        {"beside",
         std::string(small_ant) + "boltzman_hi = 0.08\nboltzman_step = 0.01\n"
             "breed_phases = 3\n"
             "breed[1].operator = crossover, select=(tournament, size=4), select2=(boltzman)\n"
             "breed[1].rate = 0.8\n"
             "breed[2].operator = mutation, select=(boltzman), method=grow, depth=0-3\n"
             "breed[2].rate = 0.1\n"
             "breed[3].operator = reproduction, select=(fitness)\n"
             "breed[3].rate = 0.1\n",
         6, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        expect_restart_equal(std::string("boltz-") + c.tag, c.params, c.n, c.k, c.k);
    }
}

// Exchanges around three islands: each sends three to the next in the ring, over its worst;
// the first and third send their best, the second picks by second_from.
std::string ring_of_exchanges(const std::string &second_from) {
    std::string text;
    for (int e = 1; e <= 3; ++e) {
        const std::string x = "exch[" + std::to_string(e) + "].";
        text += x + "from = " + std::to_string(e) + "\n" + x + "fromselect = " +
                (e == 2 ? second_from : "best") + "\n" + x + "to = " + std::to_string(e % 3 + 1) +
                "\n" + x + "toselect = worst\n" + x + "count = 3\n";
    }
    return text;
}

// Islands: one breeds by Boltzmann, the others by tournament and sigma, and migrants leave by
// Boltzmann; then Boltzmann only in the exchanges, whose first step (generation 2) is where the
// schedule starts: restarts before it, at it and after it.
TEST(Restart, BoltzmanMixedWithOtherMethodsOnIslandsContinuesExactly) {
    std::string islands = std::string(small_ant) +
                          "pop_size = 30\n"
                          "multiple.subpops = 3\n"
                          "multiple.exch_gen = 2\n"
                          "multiple.exchanges = 3\n"
                          "boltzman_hi = 0.02\n"
                          "boltzman_step = 0.006\n"
                          "boltzman_low = 0.001\n"
                          "breed_phases = 2\n"
                          "breed[1].operator = crossover, select=(tournament, size=4)\n"
                          "breed[1].rate = 0.9\n"
                          "breed[2].operator = reproduction, select=(fitness)\n"
                          "breed[2].rate = 0.1\n";
    islands += ring_of_exchanges("boltzman");
    const std::string mixed = islands +
                              "subpop[2].breed[1].operator = crossover, select=(boltzman)\n"
                              "subpop[3].breed[1].operator = crossover, select=(sigma)\n";
    for (int k : {3, 4}) {
        SCOPED_TRACE("mixed, restarted from " + std::to_string(k));
        expect_restart_equal("boltz-islands-" + std::to_string(k), mixed, 7, k, 1);
    }
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("exchanges only, restarted from " + std::to_string(k));
        expect_restart_equal("boltz-exchanges-" + std::to_string(k), islands, 7, k, 1);
    }
}

TEST(Restart, IslandsWithExchangeContinueExactly) {
    std::string params = std::string(small_ant) +
                         "pop_size = 30\n"
                         "multiple.subpops = 3\n"
                         "multiple.exch_gen = 2\n"
                         "multiple.exchanges = 3\n"
                         "breed_phases = 2\n"
                         "breed[1].operator = crossover, select=(tournament, size=4)\n"
                         "breed[1].rate = 0.9\n"
                         "breed[2].operator = reproduction, select=(fitness)\n"
                         "breed[2].rate = 0.1\n";
    params += ring_of_exchanges("best");
    // Restart between two exchanges (generations 2 and 4) and right at one.
    expect_restart_equal("islands-3", params, 7, 3, 1);
    expect_restart_equal("islands-4", params, 7, 4, 4);
    // Evaluating on several threads changes nothing a restart continues from.
    expect_restart_equal("islands-threads", params, 7, 3, 1, {"eval.threads=4"});
}

// A finished run of 4 generations, restarted from its last checkpoint with a higher limit,
// goes on as a run of 6 generations would have.
TEST(Restart, SettingsAfterTheCheckpointReplaceItsOwn) {
    const std::string params = with_breeding("tournament, size=7");
    const std::string longer = make_params_dir("longer", params);
    ASSERT_EQ(0, run_ravex(longer, {"-q", "-f", "run.params", "-p", "max_generations=6", "-p",
                                    "checkpoint.interval=0"})
                     .status);
    const std::string shorter = make_params_dir("shorter", params);
    ASSERT_EQ(0, run_ravex(shorter, {"-q", "-f", "run.params", "-p", "max_generations=4", "-p",
                                     "checkpoint.interval=0"})
                     .status);
    const std::string again = make_run_dir("extended");
    write_text(again + "/start.ckp", read_text(shorter + "/" + checkpoint_name(4)));
    ASSERT_EQ(0, run_ravex(again, {"-q", "-p", "max_generations=1", "-c", "start.ckp", "-p",
                                   "max_generations=6"})
                     .status);
    const std::string stt = read_text(again + "/ravex.stt");
    EXPECT_EQ(0u, stt.rfind("5 ", 0)) << stt;
    EXPECT_EQ(stt_after(read_text(longer + "/ravex.stt"), 4), stt);
    EXPECT_EQ(read_text(longer + "/ravex.bst"), read_text(again + "/ravex.bst"));
    EXPECT_EQ(state_of(read_text(longer + "/" + checkpoint_name(6))),
              state_of(read_text(again + "/" + checkpoint_name(6))));
}

// The function sets of a restart are built from the checkpoint's parameters, before the
// settings after -c: a setting there that would change what they were built from is refused
// (the run would go on under sets its parameters do not describe, and its own checkpoints
// would not read back), one ERROR per name. The same value again, or any other setting, is
// taken.
TEST(Restart, SettingsThatShapeTheFunctionSetsCannotChange) {
    const std::string from = make_run_dir("set-shapers-from");
    write_text(from + "/run.params",
               with_breeding("tournament, size=2") + "pop_size = 8\napp.use_progn4 = 0\n");
    ASSERT_EQ(0, run_ravex(from, {"-q", "-f", "run.params", "-p", "max_generations=2", "-p",
                                  "checkpoint.interval=1"})
                     .status);
    const std::string dir = make_run_dir("set-shapers");
    write_text(dir + "/start.ckp", read_text(from + "/" + checkpoint_name(1)));
    const struct {
        const char *name;
        std::vector<std::string> settings;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {"removed", {"app.use_move=0"}, 1,
         {"ERROR: \"app.use_move\" shapes the function sets and cannot change on a restart (the "
          "checkpoint has none, now \"0\").\n"}},
        {"both", {"app.use_progn4=1", "max_generations=3", "app.use_left=0"}, 1,
         {"ERROR: \"app.use_progn4\" shapes the function sets and cannot change on a restart "
          "(the checkpoint has \"0\", now \"1\").\n",
          "ERROR: \"app.use_left\" shapes the function sets and cannot change on a restart (the "
          "checkpoint has none, now \"0\").\n",
          "FATAL ERROR: the settings after the checkpoint change what its function sets were "
          "built from.\n"}},
        {"same", {"app.use_progn4=0", "max_generations=3"}, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-c", "start.ckp"};
        for (const std::string &s : c.settings) args.insert(args.end(), {"-p", s});
        const run_result r = run_ravex(dir, args);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        for (const std::string &m : c.messages) EXPECT_NE(std::string::npos, r.out.find(m)) << r.out;
        if (c.status == 0) {
            EXPECT_EQ(std::string::npos, r.out.find("shapes the function sets")) << r.out;
        }
    }
    // The restart that was taken writes checkpoints that read back.
    const run_result again = run_ravex(dir, {"-q", "-c", checkpoint_name(3)});
    EXPECT_EQ(0, again.status) << again.out << again.err;
}

TEST(Restart, ACheckpointThatCannotBeWrittenIsSkipped) {
    const std::string dir =
        make_params_dir("unwritable", with_breeding("tournament, size=7"));
    const run_result r = run_ravex(dir, {"-f", "run.params", "-p", "max_generations=2", "-p",
                                         "checkpoint.interval=1", "-p",
                                         "checkpoint.filename=missing/gp%d.ckp"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find("ERROR: couldn't write checkpoint \"missing/gp1.ckp\"; skipping.\n"));
    EXPECT_NE(std::string::npos,
              r.out.find("ERROR: couldn't write checkpoint \"missing/gp2.ckp\"; skipping.\n"));
    EXPECT_NE(std::string::npos, read_text(dir + "/ravex.stt").find("\n2 "));
}

TEST(Restart, CheckpointMessagesAndCompressionNote) {
    const std::string dir =
        make_params_dir("messages", with_breeding("tournament, size=7"));
    const run_result r =
        run_ravex(dir, {"-f", "run.params", "-p", "max_generations=1", "-p", "checkpoint.interval=0",
                        "-p", "checkpoint.compress=yes", "-p", "checkpoint.filename=run-%d.ckp"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("    population checkpointed: \"run-1.ckp\".\n"
                                            "    checkpoint compression unavailable.\n"));
    const std::string saved = read_text(dir + "/run-1.ckp");
    EXPECT_EQ(0u, saved.rfind("ravex1.0\nid: ravex v1.0 checkpoint file\ncheckpoint-written: ", 0));
    EXPECT_NE(std::string::npos, saved.find("\nsection: global\ngeneration: 1\nrandom-state: 472 "));
    EXPECT_NE(std::string::npos, saved.find("\nsection: erc\nerc-count: 0\nsection: population\n"
                                            "subpop-count: 1\nsubpop: 0\nsize: 60\nnext: 60\n"));
    EXPECT_NE(std::string::npos, saved.find("\nsection: application\nsection: statistics\n"));
    EXPECT_EQ(std::string::npos, saved.find('\r'));
    EXPECT_TRUE(read_text(dir + "/run-1.ckp.tmp").empty());

    const std::string back = make_run_dir("messages-back");
    write_text(back + "/x.ckp", saved);
    const run_result again = run_ravex(back, {"-c", "x.ckp", "-p", "max_generations=2"});
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("reading from checkpoint \"x.ckp\".\n"
                                                "    checkpoint timestamp: ["));
    EXPECT_NE(std::string::npos, again.out.find("population read from checkpoint \"x.ckp\".\n"));
}

TEST(Restart, BadCheckpointFileNamesAreRefusedAtTheStart) {
    for (const char *pattern : {"gp.ckp", "gp%d-%d.ckp", "gp%s.ckp", "gp%n"}) {
        SCOPED_TRACE(pattern);
        const std::string dir =
            make_params_dir("badname", with_breeding("tournament, size=7"));
        const run_result r =
            run_ravex(dir, {"-f", "run.params", "-p", "max_generations=1", "-p",
                            "checkpoint.interval=0", "-p", std::string("checkpoint.filename=") + pattern});
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.out.find("\"checkpoint.filename\" must hold exactly one"));
        EXPECT_EQ(std::string::npos, r.out.find("=== generation 0."));
    }
    // Without checkpointing the pattern is not used and not checked.
    const std::string dir =
        make_params_dir("unusedname", with_breeding("tournament, size=7"));
    EXPECT_EQ(0, run_ravex(dir, {"-q", "-f", "run.params", "-p", "max_generations=1", "-p",
                                 "checkpoint.filename=gp%s"})
                     .status);
}

// ---------------------------------------------------------------------------------------------
// Refused checkpoints: every fault ends the run with status 1 and a message naming it
// ---------------------------------------------------------------------------------------------

// A small valid checkpoint of generation 1 (four ants).
const std::string &good_checkpoint() {
    static std::string text;
    if (text.empty()) {
        const std::string dir = make_params_dir(
            "good-ckp", with_breeding("tournament, size=2") + "pop_size = 4\n");
        run_ravex(dir, {"-q", "-f", "run.params", "-p", "max_generations=1", "-p",
                        "checkpoint.interval=0"});
        text = read_text(dir + "/" + checkpoint_name(1));
    }
    return text;
}

run_result restart_from(const std::string &tag, const std::string &checkpoint) {
    const std::string dir = make_run_dir(tag);
    write_text(dir + "/x.ckp", checkpoint);
    return run_ravex(dir, {"-c", "x.ckp", "-p", "max_generations=2"});
}

// The checkpoint with the first occurrence of `from` (after `after`) replaced by `to`.
std::string edited(const std::string &from, const std::string &to, const std::string &after = "") {
    std::string text = good_checkpoint();
    const std::string::size_type start = after.empty() ? 0 : text.find(after);
    const std::string::size_type at = text.find(from, start);
    if (start == std::string::npos || at == std::string::npos) return "";
    text.replace(at, from.size(), to);
    return text;
}

struct corrupt_case {
    const char *name;
    std::string text;
    const char *message;
};

TEST(RefusedCheckpoint, EachFaultIsNamed) {
    ASSERT_FALSE(good_checkpoint().empty());
    const std::string state = "random-state: 472 ";
    const std::string::size_type block = good_checkpoint().find(state) + state.size();
    std::string bad_index = good_checkpoint();
    bad_index.replace(block + 928, 8, "63000000");  // next_index 99
    std::string bad_entry = good_checkpoint();
    bad_entry.replace(block + 24 * 2, 16, "000000000000f0bf");  // table entry -1.0
    std::string bad_modulus = good_checkpoint();
    bad_modulus.replace(block, 16, "0000000000000000");

    const corrupt_case cases[] = {
        {"empty", "", "\"x.ckp\" is not a ravex v1.0 checkpoint file."},
        {"header", edited("ravex1.0\n", "ravex1.1\n"), "is not a ravex v1.0 checkpoint file."},
        {"header-cr", edited("ravex1.0\n", "ravex1.0\r\n"), "is not a ravex v1.0 checkpoint file."},
        {"header-real", edited("ravex1.0\n", "ravex1.0 real\n"), "\"x.ckp\" is a checkpoint of the real-valued flavour of ravex; this program is built for integer values."},
        {"header-long", edited("ravex1.0\n", "ravex1.0 real and more\n"), "is not a ravex v1.0 checkpoint file."},
        {"generation", edited("generation: 1\n", "generation: -3\n"), "negative generation number"},
        {"generation-big", edited("generation: 1\n", "generation: 99999999999\n"), "bad generation number"},
        {"state-size", edited("random-state: 472", "random-state: 471"), "random-state size is not 472"},
        {"state-digit", edited(state + "0", state + "G"), "bad digit in a hex block"},
        {"state-index", bad_index, "random state has an index out of range"},
        {"state-entry", bad_entry, "random state has a table entry out of range"},
        {"state-modulus", bad_modulus, "random state has bad constants"},
        {"params", edited("parameter-count: ", "parameter-count: x"), "parameter count missing"},
        {"params-hash", edited("\n#", "\n!", "parameter-count:"), "error in parameter section of checkpoint file."},
        {"subpops", edited("subpop-count: 1", "subpop-count: 0"), "subpop-count below 1"},
        {"subpops-big", edited("subpop-count: 1", "subpop-count: 1000000"), "subpop-count larger than the rest of the file"},
        {"size", edited("size: 4", "size: -1"), "population size below 1"},
        {"next", edited("next: 4", "next: 5"), "population \"next\" count outside 0..size"},
        {"tree-name", edited(" move", " moove", "section: population"), "checkpoint file corrupted in population section."},
        {"tree-number", edited("\n0 ", "\n1 ", "next: 4"), "checkpoint file corrupted in population section."},
        {"erc-count", edited("erc-count: 0", "erc-count: -2"), "negative erc-count"},
        {"saved-count", edited("saved-individual-count: ", "saved-individual-count: 9"), "saved-individual count"},
    };
    for (const corrupt_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.text.size() > 0 || std::string(c.name) == "empty");
        const run_result r = restart_from(std::string("bad-") + c.name, c.text);
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
        EXPECT_NE(std::string::npos, r.err.find("exiting due to fatal error."));
    }
}

// The checkpoint with the line after the `skip` lines that follow `marker` replaced by `line`;
// *number gets the replaced line's number (from 1).
std::string with_line(const std::string &marker, int skip, const std::string &line, int *number) {
    std::string text = good_checkpoint();
    std::string::size_type start = text.find(marker);
    for (int k = 0; k <= skip && start != std::string::npos; ++k)
        start = text.find('\n', start) + 1;
    const std::string::size_type end = text.find('\n', start);
    *number = 1 + static_cast<int>(std::count(text.begin(), text.begin() + start, '\n'));
    return text.replace(start, end - start, line);
}

// A tree that does not fit its types is refused naming the file, the line, the individual, the
// tree and the node: a lone sensor as the saved best (the ant's replay would never end), and a
// sensor where progn2 wants an action.
TEST(RefusedCheckpoint, IllTypedTreesAreNamed) {
    ASSERT_FALSE(good_checkpoint().empty());
    int saved_line = 0, population_line = 0;
    const std::string sensor_best =
        with_line("saved-individual-count:", 1, "0 1 1  food-ahead", &saved_line);
    const std::string sensor_argument =
        with_line("next: 4", 1, "0 3 3  (progn2 food-ahead move)", &population_line);
    const struct {
        const char *name;
        const std::string &text;
        int line;
        const char *message;
    } cases[] = {
        {"sensor-best", sensor_best, saved_line,
         "FATAL ERROR: saved individual 0, tree 0: \"food-ahead\" returns type 1 where type 0 is "
         "expected.\n"},
        {"sensor-argument", sensor_argument, population_line,
         "FATAL ERROR: individual 0 of subpopulation 1, tree 0: \"food-ahead\" returns type 1 "
         "where type 0 is expected.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = restart_from(std::string("typed-") + c.name, c.text);
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("ERROR: error reading \"x.ckp\" at line " +
                                                std::to_string(c.line) + ".\n"))
            << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
    }
}

// A name that is no primitive of its tree's set (a misspelling, or a primitive switched off by a
// setting before -c that the checkpoint does not hold) is named with its individual and tree.
TEST(RefusedCheckpoint, UnknownPrimitivesAreNamed) {
    ASSERT_FALSE(good_checkpoint().empty());
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> before;
        const char *message;
    } cases[] = {
        {"misspelt", edited(" move", " moove", "section: population"), {},
         "ERROR: individual 0 of subpopulation 1, tree 0: \"moove\" is no primitive of the "
         "tree's set.\n"},
        {"switched-off", good_checkpoint(), {"-p", "app.use_move=0"},
         "ERROR: individual 0 of subpopulation 1, tree 0: \"move\" is no primitive of the "
         "tree's set.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_run_dir(std::string("unknown-") + c.name);
        write_text(dir + "/x.ckp", c.text);
        std::vector<std::string> args = c.before;
        args.insert(args.end(), {"-c", "x.ckp"});
        const run_result r = run_ravex(dir, args);
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.message)) << r.out;
        EXPECT_NE(std::string::npos,
                  r.out.find("FATAL ERROR: checkpoint file corrupted in population section.\n"))
            << r.out;
    }
}

TEST(RefusedCheckpoint, AMissingFileIsFatal) {
    const std::string dir = make_run_dir("no-ckp");
    const run_result r = run_ravex(dir, {"-c", "none.ckp"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("FATAL ERROR: couldn't read checkpoint \"none.ckp\".\n"));
}

// Cut anywhere, a checkpoint is refused with a message and status 1, never a crash; only the
// final line feed may go missing unnoticed.
TEST(RefusedCheckpoint, TruncatedAnywhereIsRefused) {
    const std::string &text = good_checkpoint();
    ASSERT_FALSE(text.empty());
    for (size_t cut = 0; cut + 1 < text.size(); cut += 7) {
        SCOPED_TRACE(cut);
        const run_result r = restart_from("cut", text.substr(0, cut));
        EXPECT_EQ(1, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("FATAL ERROR: ")) << r.out;
    }
}

}  // namespace
