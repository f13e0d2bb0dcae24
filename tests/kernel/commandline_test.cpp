// The command line and the start-up helpers of the entry point: defaults, the left-to-right
// order of options, symbols, quiet mode, every command-line message, the usage text, the tree
// limits, the seed and the SYSTEM STATISTICS report.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

// An argument vector that process_commandline may keep pointers into for the whole test.
struct arguments {
    std::vector<std::string> words;
    std::vector<char *> pointers;
    explicit arguments(std::vector<std::string> list) : words(std::move(list)) {
        words.insert(words.begin(), "ravex");
        for (std::string &word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(words.size()); }
    char **vector() { return pointers.data(); }
};

struct commandline : ::testing::Test {
    int baseline = 0;
    std::string dir;
    void SetUp() override {
        quietmode = 1;
        detail_level = 50;
        initialize_output_streams();
        baseline = memory_in_use();
        initialize_parameters();
        dir = make_scratch_dir("commandline");
    }
    void TearDown() override {
        free_parameters();
        initialize_output_streams();
        quietmode = 1;
        EXPECT_EQ(memory_in_use(), baseline);
    }
    std::string file(const std::string &name, const std::string &text) {
        return write_scratch_file(dir, name, text);
    }
    int run(std::vector<std::string> words) {
        arguments args(std::move(words));
        int start_generation = -5;
        multi_population *mpop = reinterpret_cast<multi_population *>(&start_generation);
        const int restarted =
            process_commandline(args.count(), args.vector(), &start_generation, &mpop);
        EXPECT_EQ(start_generation, 0);
        EXPECT_EQ(mpop, nullptr);
        return restarted;
    }
    std::string value(const char *name) { return parameter_value(name); }
};

TEST_F(commandline, installs_the_defaults_in_order_without_copies) {
    EXPECT_EQ(run({"-p", "x=1"}), 0);
    const char *expected[][2] = {
        {"output.basename", "ravex"},      {"output.stt_interval", "1"},
        {"output.detail", "50"},           {"output.bestn", "1"},
        {"output.digits", "4"},            {"init.method", "half_and_half"},
        {"init.depth", "2-6"},             {"init.random_attempts", "100"},
        {"checkpoint.filename", "gp%06d.ckp"}, {"multiple.subpops", "1"},
    };
    ASSERT_GE(param_size, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(param[i].name, expected[i][0]);
        EXPECT_STREQ(param[i].value, expected[i][1]);
        EXPECT_EQ(param[i].copy, 0);
    }
    EXPECT_EQ(value("x"), "1");
    EXPECT_EQ(value("probabilistic_operators"), "1");
}

TEST_F(commandline, the_last_setting_of_a_name_wins) {
    const std::string thirty = file("thirty.params", "output.detail = 30\n");
    struct order_case {
        std::vector<std::string> words;
        const char *detail;
    } cases[] = {
        {{"-p", "output.detail=90", "-f", thirty}, "30"},
        {{"-f", thirty, "-p", "output.detail=90"}, "90"},
        {{"-p", "output.detail=1", "-p", "output.detail = 2 "}, "2"},
        {{"-p", "   "}, "50"},
    };
    for (order_case &c : cases) {
        free_parameters();
        initialize_parameters();
        run(c.words);
        EXPECT_EQ(value("output.detail"), c.detail);
    }
}

TEST_F(commandline, symbols_reach_the_files_read_after_them) {
    const std::string guarded = file("guarded.params", "%ifdef FOO\nx = 1\n%endif\n");
    struct symbol_case {
        std::vector<std::string> words;
        const char *x;
    } cases[] = {
        {{"-dFOO", "-f", guarded}, "1"},
        {{"-d", "FOO", "-f", guarded}, "1"},
        {{"-f", guarded, "-dFOO"}, "<absent>"},
        {{"-dFOO", "-uFOO", "-f", guarded}, "<absent>"},
        {{"-d", "FOO", "-u", "FOO", "-f", guarded}, "<absent>"},
        {{"-uFOO", "-f", guarded}, "<absent>"},
    };
    for (symbol_case &c : cases) {
        free_parameters();
        initialize_parameters();
        run(c.words);
        EXPECT_EQ(value("x"), c.x) << c.words[0];
    }
    EXPECT_EQ(value("__define:FOO"), "<absent>");
}

TEST_F(commandline, quiet_mode_silences_only_what_follows_it) {
    const std::string first = file("first.params", "%bogus\n");
    const std::string second = file("second.params", "%other\n");
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    run({"-f", first, "-q", "-f", second, "-p", "probabilistic_operators=maybe"});
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(quietmode, 1);
    EXPECT_EQ(console, "ERROR: " + first + " line 1: unknown directive.\n");
    const std::string collected(streams[STREAM_SYS].pending_text,
                                streams[STREAM_SYS].pending_length);
    EXPECT_NE(collected.find("ERROR: " + second + " line 1: unknown directive.\n"),
              std::string::npos);
    EXPECT_NE(collected.find("ERROR: \"maybe\" is not a legal value for "
                             "\"probabilistic_operators\"; assuming default.\n"),
              std::string::npos);
    EXPECT_EQ(value("probabilistic_operators"), "1");
}

struct refusal_case {
    std::vector<std::string> words;
    std::string messages;  // the ERROR lines, before the common FATAL line
};

TEST_F(commandline, every_fault_is_reported_before_the_run_dies) {
    const refusal_case cases[] = {
        {{"-x"}, "ERROR: unrecognized command line option: \"-x\".\n"},
        {{"params"}, "ERROR: unrecognized command line option: \"params\".\n"},
        {{"-fparams"}, "ERROR: unrecognized command line option: \"-fparams\".\n"},
        {{"-"}, "ERROR: unrecognized command line option: \"-\".\n"},
        {{"-qq", "-pa=1"},
         "ERROR: unrecognized command line option: \"-qq\".\n"
         "ERROR: unrecognized command line option: \"-pa=1\".\n"},
        {{"-p", "bad"}, "ERROR: malformed parameter: \"bad\".\n"},
        {{"-p", "=v", "-p", "n="},
         "ERROR: malformed parameter: \"=v\".\n"
         "ERROR: malformed parameter: \"n=\".\n"},
        {{"-x", "-p", "ok=1", "-y"},
         "ERROR: unrecognized command line option: \"-x\".\n"
         "ERROR: unrecognized command line option: \"-y\".\n"},
        {{"-f"}, "ERROR: option \"-f\" requires an argument.\n"},
        {{"-p"}, "ERROR: option \"-p\" requires an argument.\n"},
        {{"-c"}, "ERROR: option \"-c\" requires an argument.\n"},
        {{"-x", "-d"},
         "ERROR: unrecognized command line option: \"-x\".\n"
         "ERROR: option \"-d\" requires an argument.\n"},
        {{"-u"}, "ERROR: option \"-u\" requires an argument.\n"},
    };
    for (const refusal_case &c : cases) {
        const std::string expected = c.messages +
                                     "FATAL ERROR: command line errors occurred.  dying.\n"
                                     "exiting due to fatal error.\n";
        EXPECT_EXIT(
            {
                console_to_stderr();
                run(c.words);
            },
            ::testing::ExitedWithCode(1), "^" + literal(expected) + "$")
            << c.words[0];
    }
}

TEST_F(commandline, a_missing_parameter_file_ends_the_scan_at_once) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            run({"-x", "-f", "/nonexistent/file.params", "-y"});
        },
        ::testing::ExitedWithCode(1),
        "^" +
            literal("ERROR: unrecognized command line option: \"-x\".\n"
                    "FATAL ERROR: can't open parameter file \"/nonexistent/file.params\".\n"
                    "exiting due to fatal error.\n") +
            "$");
}

TEST_F(commandline, no_arguments_print_the_usage_text) {
    const std::string usage =
        "usage: ravex options\nValid options are:\n"
        "      [-f parameterfile]     read named parameter file\n"
        "      [-c checkpointfile]    restart from name checkpoint file\n"
        "      [-p name=value]        set parameter name to value\n"
        "      [-q]                   run in quiet mode\n"
        "      [-d symbol]            define symbol\n"
        "      [-u symbol]            undefine symbol\n";
    EXPECT_EXIT(run({}), ::testing::ExitedWithCode(1), "^" + literal(usage) + "$");
}

// ---------------------------------------------------------------------------------------------
// tree limits
// ---------------------------------------------------------------------------------------------

struct limits_case {
    std::vector<std::pair<const char *, const char *>> settings;
    int node_limits[2], depth_limits[2], individual;
};

TEST_F(commandline, tree_limits_and_the_depth_cap) {
    const limits_case cases[] = {
        {{}, {-1, -1}, {-1, -1}, -1},
        {{{"max_depth", "6"}, {"tree[0].max_depth", "10"}}, {-1, -1}, {6, 6}, -1},
        {{{"max_depth", "6"}, {"tree[0].max_depth", "4"}}, {-1, -1}, {4, 6}, -1},
        {{{"max_depth", "-1"}, {"tree[0].max_depth", "10"}}, {-1, -1}, {10, -1}, -1},
        {{{"max_depth", "0"}, {"tree[1].max_depth", "3"}}, {-1, -1}, {0, 0}, -1},
        {{{"tree[0].max_nodes", "30"}}, {30, -1}, {-1, -1}, -1},
        {{{"max_nodes", "200"}, {"tree[1].max_nodes", "50"}}, {-1, 50}, {-1, -1}, 200},
        {{{"max_depth", "junk"}, {"tree[1].max_depth", "5"}}, {-1, -1}, {0, 0}, -1},
    };
    tree_map_entry map[2] = {};
    tree_map = map;
    tree_count = 2;
    for (const limits_case &c : cases) {
        free_parameters();
        initialize_parameters();
        for (const auto &[name, setting] : c.settings) add_parameter(name, setting, 0);
        read_tree_limits();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(map[i].node_limit, c.node_limits[i]) << i;
            EXPECT_EQ(map[i].depth_limit, c.depth_limits[i]) << i;
        }
        EXPECT_EQ(ind_nodelimit, c.individual);
    }
    tree_map = nullptr;
    tree_count = 0;
}

// ---------------------------------------------------------------------------------------------
// seed, banner, statistics
// ---------------------------------------------------------------------------------------------

TEST_F(commandline, without_a_seed_the_run_seeds_with_one_and_records_it) {
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    initialize_random();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "    no random number seed specfied; using 1.\n");
    EXPECT_EQ(value("random_seed"), "1");
    EXPECT_DOUBLE_EQ(random_double(&globrand), 0.7376905);
    random_destroy(&globrand);
}

TEST_F(commandline, a_given_seed_is_announced_and_used) {
    add_parameter("random_seed", " 12abc", 0);
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    initialize_random();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "    seeding random number generator with 12.\n");
    random_state reference{};
    random_seed(&reference, 12);
    EXPECT_EQ(random_double(&globrand), random_double(&reference));
    random_destroy(&reference);
    random_destroy(&globrand);
}

TEST_F(commandline, the_banner_is_shown_whatever_the_detail) {
    detail_level = 1;
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    initial_message();
    const std::string console = ::testing::internal::GetCapturedStdout();
    detail_level = 50;
    const std::string banner =
        "\n[ ravex Genetic Programming System.\n[ kernel version 1.0; 11 July 1995.\n\n\n";
    EXPECT_EQ(console, banner);
    const std::string collected(streams[STREAM_SYS].pending_text,
                                streams[STREAM_SYS].pending_length);
    EXPECT_EQ(collected, "    parameter database.\n" + banner);
}

std::string expected_statistics(const event &overall, const event &evaluation,
                                const event &breeding) {
    int allocated, freed, peak, mallocs, reallocs, frees;
    get_memory_stats(&allocated, &freed, &peak, &mallocs, &reallocs, &frees);
    int used, erc_freed, blocks, erc_allocated;
    get_ephem_stats(&used, &erc_freed, &blocks, &erc_allocated);
    char text[2048];
    int n = std::snprintf(
        text, sizeof text,
        "\nSYSTEM STATISTICS\n"
        "\n------- memory -------\n"
        "           allocated:      %d\n"
        "               freed:      %d\n"
        "           not freed:      %d\n"
        "       max allocated:      %d\n"
        "    malloc'ed blocks:      %d\n"
        "   realloc'ed blocks:      %d\n"
        "      free'ed blocks:      %d\n"
        "\n------- time -------\n"
        "             overall:      %ds wall\n"
        "          evaluation:      %ds wall\n"
        "            breeding:      %ds wall\n"
        "\n------- generation spaces -------\n"
        "      space   0 size:      %d\n"
        "      space   1 size:      %d\n",
        allocated, freed, allocated - freed, peak, mallocs, reallocs, frees, overall.seconds,
        evaluation.seconds, breeding.seconds, gensp[0].capacity, gensp[1].capacity);
    if (used > 0)
        std::snprintf(text + n, sizeof text - n,
                      "\n------- ephemeral random constants -------\n"
                      "                used:      %d\n"
                      "               freed:      %d\n"
                      "           allocated:      %d\n"
                      "              blocks:      %d\n",
                      used, erc_freed, erc_allocated, blocks);
    return text;
}

void constant_seven(value_type *value) { *value = 7; }

TEST_F(commandline, system_statistics_report) {
    initialize_ephem_const();
    initialize_genspace();
    const event overall{.seconds = 75}, evaluation{.seconds = 60}, breeding{.seconds = 0};
    quietmode = 0;

    std::string expected = expected_statistics(overall, evaluation, breeding);
    ::testing::internal::CaptureStdout();
    output_system_stats(&overall, &evaluation, &breeding);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, expected);
    EXPECT_EQ(expected.find("ephemeral"), std::string::npos);

    function_entry row = {};
    row.ephem_gen = constant_seven;
    new_ephemeral_const(&row);
    expected = expected_statistics(overall, evaluation, breeding);
    ::testing::internal::CaptureStdout();
    output_system_stats(&overall, &evaluation, &breeding);
    console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, expected);
    EXPECT_NE(console.find("                used:      1\n"), std::string::npos);

    free_ephem_const();
    free_genspace();
}

}  // namespace
