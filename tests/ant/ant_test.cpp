// The artificial ant: its function set, the primitives on small hand-made trails (wrapping, the
// start cell, the time rule, the letters of the printed path), the trail loader with its
// messages, fitness, and known programs on the Santa Fe trail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ant.h"
#include "app.h"
#include "console.h"
#include "counted_memory.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

// Text collected for a stream whose file is not open.
std::string pending(int stream) {
    for (int i = 0; i < output_stream_count; ++i)
        if (streams[i].stream_id == stream && streams[i].pending_text != nullptr)
            return std::string(streams[i].pending_text, streams[i].pending_length);
    return "";
}

// A tree as a run stores one: a counted array with its measures behind it, where an
// evaluation marks what it reached.
struct kept_tree {
    stored_tree t = {};
    explicit kept_tree(const std::vector<tree_node> &cells) {
        t.cell_count = static_cast<int32_t>(cells.size());
        t.node_count = tree_nodes(cells.data());
        new_tree_cells(&t, -1);
        std::memcpy(static_cast<void *>(t.cells), cells.data(), cells.size() * sizeof(tree_node));
        finish_tree_shape(&t);
    }
    kept_tree(const kept_tree &) = delete;
    kept_tree &operator=(const kept_tree &) = delete;
    ~kept_tree() { free_tree(&t); }
};

class AntTest : public counted_memory_test {
  protected:
    void SetUp() override {
        remember_memory();
        dir = make_scratch_dir("ant");
        testing::internal::CaptureStdout();
        initialize_parameters();
        initialize_genspace();
        testing::internal::GetCapturedStdout();
    }

    void TearDown() override {
        if (loaded) app_uninitialize();
        if (fset != nullptr) free_function_sets();
        free_genspace();
        free_parameters();
        initialize_output_streams();
        expect_memory_returned();
    }

    void set(const char *name, const char *value) { add_parameter(name, value, PARAM_COPY_BOTH); }

    void build_sets() {
        testing::internal::CaptureStdout();
        ASSERT_EQ(app_build_function_sets(), 0);
        testing::internal::GetCapturedStdout();
    }

    // Sets the problem up on the trail file at path; the maxtime parameter is set when given.
    void start(const char *path, const char *maxtime) {
        set("app.trail", path);
        if (maxtime != nullptr) set("app.maxtime", maxtime);
        build_sets();
        ASSERT_EQ(app_initialize(0), 0);
        loaded = true;
        g = get_globaldata();
        initialize_output_streams();  // drop the printed trail
    }

    // Loads a trail given as text; the maxtime parameter is set when given.
    void load(const std::string &text, const char *maxtime = nullptr) {
        start(write_scratch_file(dir, "trail.trl", text).c_str(), maxtime);
    }

    void load_santa_fe(const char *maxtime) {
        start(RAVEX_SOURCE_DIR "/examples/santafe.trl", maxtime);
    }

    // The Santa Fe trail where trail is null, else the trail given as text.
    void load_world(const char *trail, const char *maxtime) {
        if (trail == nullptr)
            load_santa_fe(maxtime);
        else
            load(trail, maxtime);
    }

    // Puts the ant as an evaluation would, then moves it where a test wants it.
    void place(int row, int column, int facing) {
        for (int r = 0; r < g->height; ++r)
            for (int c = 0; c < g->width; ++c) g->path[r][c] = g->trail[r][c];
        g->row = row;
        g->column = column;
        g->facing = facing;
        g->time_taken = 0;
        g->food_consumed = 0;
    }

    function_entry *row(const char *name) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        ephem_const *constant = nullptr;
        function_entry *entry = get_function_by_name(0, buffer, &constant, nullptr);
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

    // Appends the cells of a prefix token list ("if", "food-ahead", ...) from position *at.
    void encode(const std::vector<std::string> &tokens, size_t *at, std::vector<tree_node> *cells) {
        function_entry *entry = row(tokens[(*at)++].c_str());
        tree_node cell;
        cell.entry = entry;
        cells->push_back(cell);
        for (int j = 0; j < entry->arity; ++j) {
            size_t skip = 0;
            if (entry->kind == KIND_FUNCTION_LAZY) {
                skip = cells->size();
                tree_node s;
                s.entry = nullptr;
                s.skip = 0;
                cells->push_back(s);
            }
            encode(tokens, at, cells);
            if (entry->kind == KIND_FUNCTION_LAZY)
                (*cells)[skip].skip = static_cast<int32_t>(cells->size() - skip - 1);
        }
    }

    std::vector<tree_node> tree(const std::vector<std::string> &tokens) {
        std::vector<tree_node> cells;
        size_t at = 0;
        encode(tokens, &at, &cells);
        EXPECT_EQ(at, tokens.size());
        return cells;
    }

    // Evaluates a program as the run does and returns the individual's fitness record.
    individual evaluate(const std::vector<std::string> &tokens) {
        kept_tree t(tree(tokens));
        individual ind = {};
        ind.trees = &t.t;
        ind.needs_eval = 1;
        app_eval_fitness(&ind);
        ind.trees = nullptr;
        return ind;
    }

    std::string dir;
    bool loaded = false;
    globaldata *g = nullptr;
};

// ---- the function set ------------------------------------------------------------------------

TEST_F(AntTest, FunctionSetWithoutProgn4HoldsThirteenRows) {
    build_sets();
    ASSERT_EQ(fset_count, 1);
    EXPECT_EQ(fset[0].row_count, 13);
    EXPECT_EQ(fset[0].function_total, 6);
    EXPECT_EQ(fset[0].terminal_total, 7);
    for (int i = 0; i < fset[0].row_count; ++i)
        EXPECT_STRNE(fset[0].rows[i].name, "progn4");
    ASSERT_EQ(tree_count, 1);
    EXPECT_STREQ(tree_map[0].name, "TREE");
    EXPECT_EQ(tree_map[0].return_type, 0);
    EXPECT_STREQ(get_parameter("app.use_progn4"), "0");
}

TEST_F(AntTest, FunctionSetWithProgn4SplitsByType) {
    set("app.use_progn4", "on");
    build_sets();
    EXPECT_EQ(fset[0].row_count, 14);
    EXPECT_EQ(fset[0].function_total, 7);
    EXPECT_EQ(fset[0].terminal_total, 7);
    EXPECT_EQ(fset[0].type_function_count[0], 4);
    EXPECT_EQ(fset[0].type_terminal_count[0], 3);
    EXPECT_EQ(fset[0].type_function_count[1], 3);
    EXPECT_EQ(fset[0].type_terminal_count[1], 4);
}

TEST(AntTable, RowsFollowTheDocumentedOrder) {
    const char *names[] = {"if",  "food-ahead", "food-behind", "food-left", "food-right",
                           "and", "or",         "not",         "progn2",    "progn3",
                           "move", "right",     "left",        "progn4"};
    const int arities[] = {3, 0, 0, 0, 0, 2, 2, 1, 2, 3, 0, 0, 0, 4};
    const int types[] = {0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < ANT_FUNCTION_ROWS; ++i) {
        EXPECT_STREQ(ant_function_table[i].name, names[i]);
        EXPECT_EQ(ant_function_table[i].arity, arities[i]) << names[i];
        EXPECT_EQ(ant_function_table[i].return_type, types[i]) << names[i];
        EXPECT_EQ(ant_function_table[i].evaltree, -1);
    }
    EXPECT_EQ(ant_function_table[0].kind, KIND_FUNCTION_LAZY);
    EXPECT_EQ(ant_function_table[0].argument_types[0], 1);
    EXPECT_EQ(ant_function_table[0].argument_types[1], 0);
}

// ---- primitives ------------------------------------------------------------------------------

TEST_F(AntTest, MoveWrapsAtEveryEdgeAndMarksItsPath) {
    load("3 2\n...\n...\n", "10");
    struct {
        int row, column, facing, to_row, to_column;
    } cases[] = {
        {0, 2, FACING_EAST, 0, 0},
        {0, 0, FACING_WEST, 0, 2},
        {0, 1, FACING_NORTH, 1, 1},
        {1, 1, FACING_SOUTH, 0, 1},
    };
    for (const auto &c : cases) {
        place(c.row, c.column, c.facing);
        f_move(0, nullptr);
        EXPECT_EQ(g->row, c.to_row);
        EXPECT_EQ(g->column, c.to_column);
        EXPECT_EQ(g->path[c.row][c.column], CELL_VISITED);
        EXPECT_EQ(g->path[c.to_row][c.to_column], CELL_ANT + c.facing);
        EXPECT_EQ(g->time_taken, 1);
    }
}

TEST_F(AntTest, MoveEatsFoodOnceAndNeverTheStartCell) {
    load("3 1\n##.\n", "10");
    place(0, 0, FACING_EAST);
    f_move(0, nullptr);  // onto (0,1): food
    EXPECT_EQ(g->food_consumed, 1);
    f_move(0, nullptr);  // (0,2)
    f_move(0, nullptr);  // back onto the start cell, already left behind
    EXPECT_EQ(g->food_consumed, 1);
    EXPECT_EQ(g->food_total, 2);
    f_move(0, nullptr);  // (0,1) again: visited, nothing to eat
    EXPECT_EQ(g->food_consumed, 1);
    EXPECT_EQ(g->path[0][1], CELL_ANT + FACING_EAST);
}

TEST_F(AntTest, SensorsLookInTheFourDirectionsRelativeToFacing) {
    // Food in one neighbour of the centre cell (1,1) of a 3x3 grid at a time.
    const char *grids[4] = {"3 3\n...\n..#\n...\n", "3 3\n.#.\n...\n...\n",
                            "3 3\n...\n#..\n...\n", "3 3\n...\n...\n.#.\n"};
    primitive_code sensors[4] = {f_food_ahead, f_food_left, f_food_behind, f_food_right};
    for (int food = 0; food < 4; ++food) {  // food lies in absolute direction `food`
        load(grids[food], "10");
        for (int facing = 0; facing < 4; ++facing) {
            place(1, 1, facing);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(sensors[k](0, nullptr), (facing + k) % 4 == food ? 1 : 0)
                    << "food " << food << " facing " << facing << " sensor " << k;
            EXPECT_EQ(g->time_taken, 0);
        }
        app_uninitialize();
        free_function_sets();
        loaded = false;
    }
}

TEST_F(AntTest, OneCellWideGridSeesAndRevisitsItsOwnCell) {
    load("1 3\n#\n.\n.\n", "10");
    place(0, 0, FACING_EAST);
    EXPECT_EQ(f_food_ahead(0, nullptr), 1);  // east wraps back onto the untouched start cell
    EXPECT_EQ(f_food_left(0, nullptr), 0);   // north: row 2
    f_move(0, nullptr);
    EXPECT_EQ(g->food_consumed, 0);
    EXPECT_EQ(g->row, 0);
    EXPECT_EQ(g->column, 0);
    EXPECT_EQ(g->path[0][0], CELL_ANT + FACING_EAST);
}

TEST_F(AntTest, TurnsCostTimeAndKeepTheCellLetter) {
    load("2 2\n..\n..\n", "10");
    place(1, 0, FACING_NORTH);
    f_move(0, nullptr);  // enters (0,0) facing north
    f_left(0, nullptr);
    EXPECT_EQ(g->facing, FACING_WEST);
    f_right(0, nullptr);
    f_right(0, nullptr);
    EXPECT_EQ(g->facing, FACING_EAST);
    EXPECT_EQ(g->time_taken, 4);
    EXPECT_EQ(g->path[0][0], CELL_ANT + FACING_NORTH);
}

TEST_F(AntTest, NothingActsOnceTheTimeIsUsedUp) {
    load("3 3\n.#.\n###\n.#.\n", "2");
    place(1, 1, FACING_EAST);
    f_left(0, nullptr);
    f_right(0, nullptr);
    EXPECT_EQ(g->time_taken, 2);
    for (primitive_code sensor : {f_food_ahead, f_food_left, f_food_behind, f_food_right})
        EXPECT_EQ(sensor(0, nullptr), 0);
    f_move(0, nullptr);
    f_left(0, nullptr);
    EXPECT_EQ(g->time_taken, 2);
    EXPECT_EQ(g->column, 1);
    EXPECT_EQ(g->facing, FACING_EAST);
    EXPECT_EQ(g->path[1][1], CELL_FOOD);

    // The conditional runs no branch either.
    std::vector<tree_node> cells = tree({"if", "food-ahead", "move", "move"});
    EXPECT_EQ(evaluate_tree(cells.data(), 0), 0);
    EXPECT_EQ(g->column, 1);
}

TEST_F(AntTest, ConditionalRunsExactlyOneBranch) {
    load("3 1\n.#.\n", "10");
    std::vector<tree_node> cells = tree({"if", "food-ahead", "move", "left"});
    place(0, 0, FACING_EAST);
    evaluate_tree(cells.data(), 0);
    EXPECT_EQ(g->column, 1);
    EXPECT_EQ(g->facing, FACING_EAST);
    EXPECT_EQ(g->time_taken, 1);
    evaluate_tree(cells.data(), 0);  // no food ahead now
    EXPECT_EQ(g->column, 1);
    EXPECT_EQ(g->facing, FACING_NORTH);
    EXPECT_EQ(g->time_taken, 2);
}

TEST(AntLogic, BooleanOperatorsGiveZeroOrOne) {
    struct {
        int a, b, and_, or_;
    } cases[] = {{0, 0, 0, 0}, {0, 5, 0, 1}, {-3, 0, 0, 1}, {2, 7, 1, 1}};
    for (const auto &c : cases) {
        argument_slot frame[2];
        frame[0].value = c.a;
        frame[1].value = c.b;
        EXPECT_EQ(f_and(0, frame), c.and_);
        EXPECT_EQ(f_or(0, frame), c.or_);
        EXPECT_EQ(f_not(0, frame), c.a == 0 ? 1 : 0);
    }
}

// ---- the trail file and printing -------------------------------------------------------------

TEST_F(AntTest, LoaderKeepsWidthIgnoresExtraAndLeavesMissingRowsEmpty) {
    load("4 3 anything after the header\n.#####\n#\n", "10");
    EXPECT_EQ(g->width, 4);
    EXPECT_EQ(g->height, 3);
    EXPECT_EQ(g->food_total, 4);  // three of row 0 (the rest is past the width) and one of row 1
    EXPECT_EQ(g->trail[0][0], CELL_EMPTY);
    EXPECT_EQ(g->trail[0][3], CELL_FOOD);
    EXPECT_EQ(g->trail[1][0], CELL_FOOD);
    EXPECT_EQ(g->trail[1][1], CELL_EMPTY);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(g->trail[2][c], CELL_EMPTY);
    EXPECT_EQ(g->maxtime, 10);
}

TEST_F(AntTest, LoaderPrintsTheTrailOnTheProgramStream) {
    const std::string path = write_scratch_file(dir, "trail.trl", "3 2\n#.#\n.#\n");
    set("app.trail", path.c_str());
    build_sets();
    initialize_output_streams();
    ASSERT_EQ(app_initialize(0), 0);
    loaded = true;
    EXPECT_EQ(pending(STREAM_PRG), "     #.#\n     .#.\n");
    EXPECT_EQ(get_globaldata()->maxtime, 400);
}

TEST_F(AntTest, PrintedPathShowsEveryCellLetter) {
    load("7 1\n.......\n", "10");
    for (int c = 0; c < 7; ++c) g->path[0][c] = static_cast<unsigned char>(c);
    app_print_trail(STREAM_BST, g->path, 7, 1);
    EXPECT_EQ(pending(STREAM_BST), "     .#xENWS\n");
}

// Rows longer than one written piece come out whole, in order, for widths around the piece.
TEST_F(AntTest, PrintedWideRowsKeepEveryLetter) {
    load("600 2\n" + std::string(600, '.') + "\n", "10");
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 600; ++c) g->path[r][c] = static_cast<unsigned char>((r + 3 * c) % 7);
    for (const int width : {255, 256, 257, 600}) {
        std::string expected;
        for (int r = 0; r < 2; ++r) {
            expected += "     ";
            for (int c = 0; c < width; ++c) expected += ".#xENWS"[(r + 3 * c) % 7];
            expected += "\n";
        }
        initialize_output_streams();
        app_print_trail(STREAM_BST, g->path, width, 2);
        EXPECT_EQ(pending(STREAM_BST), expected) << "width " << width;
    }
}

TEST_F(AntTest, TrailWithoutFoodGivesPerfectFitnessWithoutRunning) {
    load("2 2\n..\n..\n", "10");
    const individual ind = evaluate({"move"});
    EXPECT_EQ(ind.hits, 0);
    EXPECT_EQ(ind.raw_fitness, 0.0);
    EXPECT_EQ(ind.standardized_fitness, 0.0);
    EXPECT_EQ(ind.adjusted_fitness, 1.0);
    EXPECT_EQ(ind.needs_eval, 0);
    EXPECT_EQ(g->time_taken, 0);
}

struct bad_trail {
    const char *name;
    const char *text;       // file content, or null for no file at all
    const char *maxtime;    // or null
    const char *message;
};

class AntLoaderDeath : public AntTest, public ::testing::WithParamInterface<bad_trail> {};

TEST_P(AntLoaderDeath, RefusesWithItsMessage) {
    const bad_trail &b = GetParam();
    if (b.text != nullptr) {
        const std::string path = write_scratch_file(dir, "trail.trl", b.text);
        set("app.trail", path.c_str());
    } else if (std::string(b.name) == "unreadable") {
        set("app.trail", (dir + "/missing.trl").c_str());
    }
    if (b.maxtime != nullptr) set("app.maxtime", b.maxtime);
    build_sets();
    // The message is echoed on the console; send it where the death test looks.
    EXPECT_EXIT(
        {
            console_to_stderr();
            app_initialize(0);
        },
        ::testing::ExitedWithCode(1), b.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AntLoaderDeath,
    ::testing::Values(
        bad_trail{"zero_maxtime", "1 1\n#\n", "0", "\"app.maxtime\" must be positive\\."},
        bad_trail{"text_maxtime", "1 1\n#\n", "soon", "\"app.maxtime\" must be positive\\."},
        bad_trail{"no_trail", nullptr, nullptr, "\"app.trail\" not specified\\."},
        bad_trail{"unreadable", nullptr, nullptr, "can't open \".*missing\\.trl\"\\."},
        bad_trail{"zero_columns", "0 3\n", nullptr, "bad trail size\\."},
        bad_trail{"text_header", "columns rows\n", nullptr, "bad trail size\\."},
        bad_trail{"one_number", "5\n", nullptr, "bad trail size\\."},
        bad_trail{"too_large", "2000000000 2000000000\n", nullptr, "bad trail size\\."},
        bad_trail{"too_many_cells", "46000 23000\n", nullptr, "bad trail size\\."},
        // sizes beyond an int are refused, not wrapped (21484836471 wraps to 9999991)
        bad_trail{"rows_beyond_an_int", "1 21484836471\n", nullptr, "bad trail size\\."},
        bad_trail{"columns_beyond_an_int", "4294967297 1\n", nullptr, "bad trail size\\."},
        bad_trail{"beyond_any_integer", "1 99999999999999999999999\n", nullptr,
                  "bad trail size\\."}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- known programs on the Santa Fe trail ----------------------------------------------------

class SantaFeTest : public AntTest {};

// A well-known trail follower: ahead when there is food, else look left, right and around.
const std::vector<std::string> follower = {
    "if", "food-ahead", "move",
    "progn3", "left",
              "progn2", "if", "food-ahead", "move", "right",
                        "progn2", "right", "progn2", "left", "right",
              "progn2", "if", "food-ahead", "move", "left", "move"};

TEST_F(SantaFeTest, TrailHoldsEightyNineFood) {
    load_santa_fe("400");
    EXPECT_EQ(g->width, 32);
    EXPECT_EQ(g->height, 32);
    EXPECT_EQ(g->food_total, 89);
}

TEST_F(SantaFeTest, KnownProgramsEatKnownFood) {
    load_santa_fe("400");
    struct {
        std::vector<std::string> program;
        int hits;
    } cases[] = {
        {{"move"}, 3},
        {{"if", "food-ahead", "move", "right"}, 11},
        {follower, 80},
    };
    for (const auto &c : cases) {
        const individual ind = evaluate(c.program);
        EXPECT_EQ(ind.hits, c.hits);
        EXPECT_EQ(ind.raw_fitness, c.hits);
        EXPECT_EQ(ind.standardized_fitness, 89 - c.hits);
        EXPECT_DOUBLE_EQ(ind.adjusted_fitness, 1.0 / (1.0 + 89 - c.hits));
        EXPECT_EQ(g->time_taken, 400);
    }
}

TEST_F(SantaFeTest, ProgramThatEatsEverythingStopsEarly) {
    load_santa_fe("600");
    const individual ind = evaluate(follower);
    EXPECT_EQ(ind.hits, 89);
    EXPECT_EQ(ind.standardized_fitness, 0.0);
    EXPECT_EQ(ind.adjusted_fitness, 1.0);
    EXPECT_EQ(g->time_taken, 543);
}

// What an evaluation leaves, for comparing two ways of running the same program.
struct ant_outcome {
    int hits;
    int time_taken;
    int row;
    int column;
    int facing;
    std::vector<std::string> path;
    bool operator==(const ant_outcome &) const = default;
};

ant_outcome outcome_of(const globaldata *g, int hits) {
    ant_outcome o = {hits, g->time_taken, g->row, g->column, g->facing, {}};
    for (int r = 0; r < g->height; ++r)
        o.path.emplace_back(reinterpret_cast<const char *>(g->path[r]),
                            static_cast<size_t>(g->width));
    return o;
}

// Ants that end up walking or turning in a loop: the evaluation skips whole turns of it and
// must leave everything as running every turn would, the marks of the last partial turn
// included. The food of the small trail's start cell is lost when the ant first leaves it.
TEST_F(AntTest, SkippedLoopsLeaveWhatRunningThemWouldHave) {
    const struct {
        const char *trail;  // null: Santa Fe
        const char *maxtime;
        std::vector<std::string> program;
    } cases[] = {
        {nullptr, "400", {"move"}},
        {nullptr, "401", {"if", "food-ahead", "move", "right"}},
        {nullptr, "1000", follower},
        {nullptr, "997", {"progn3", "move", "move", "left"}},
        {nullptr, "400", {"progn2", "left", "progn2", "move", "if", "food-ahead", "move", "right"}},
        {"5 3\n#.#..\n.....\n..#..\n", "103", {"move"}},
        {"5 3\n#.#..\n.....\n..#..\n", "50", {"progn3", "move", "right", "move"}},
        {"4 4\n....\n....\n....\n...#\n", "77", {"progn2", "left", "left"}},
        // one cell wide: the ant senses its own cell, whose food its first move wipes out
        {"1 3\n#\n.\n#\n", "20", {"if", "food-ahead", "move", "left"}},
        // back where it started after eating, but the next run finds other food
        {"3 3\n.#.\n#..\n...\n", "100",
         {"if", "food-ahead",
                "progn3", "move", "progn2", "left", "left", "progn3", "move", "left", "left",
                "progn2", "right", "move"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.size() == 1 ? c.program[0] : c.program[0] + "...");
        ASSERT_NO_FATAL_FAILURE(load_world(c.trail, c.maxtime));
        const individual ind = evaluate(c.program);
        const ant_outcome skipping = outcome_of(g, ind.hits);

        std::vector<tree_node> cells = tree(c.program);
        reset_ant(g);
        while (g->time_taken < g->maxtime && g->food_consumed < g->food_total)
            evaluate_tree(cells.data(), 0);
        EXPECT_EQ(skipping, outcome_of(g, g->food_consumed));

        app_uninitialize();
        loaded = false;
        free_function_sets();
    }
}

// ---- compiled programs ----------------------------------------------------------------------

// What the interpreter leaves after a whole evaluation, loops skipped as app_eval_fitness skips
// them, and after running every turn.
ant_outcome interpreted_outcome(globaldata *g, tree_node *cells, bool skipping) {
    reset_ant(g);
    if (skipping)
        run_ant(g, [cells] { evaluate_tree(cells, 0); });
    else
        while (g->time_taken < g->maxtime && g->food_consumed < g->food_total)
            evaluate_tree(cells, 0);
    return outcome_of(g, g->food_consumed);
}

// Stand-ins for the rows of the set, each calling its row's primitive, that note whether any
// was called while time was left: put at the cells an evaluation did not reach.
primitive_code watched_codes[ANT_FUNCTION_ROWS];
bool watched_called_in_time = false;

template <int K>
value_type watched(int tree, argument_slot *frame) {
    const globaldata *g = get_globaldata();
    if (g->time_taken < g->maxtime)
        watched_called_in_time = true;
    return watched_codes[K](tree, frame);
}

template <int... K>
constexpr std::array<primitive_code, sizeof...(K)> watchers(std::integer_sequence<int, K...>) {
    return {watched<K>...};
}

// The function cells of the subtree at *at, in order.
void function_cells(const tree_node *cells, int *at, std::vector<int> *out) {
    const function_entry *entry = cells[*at].entry;
    out->push_back((*at)++);
    for (int j = 0; j < entry->arity; ++j) {
        if (entry->kind == KIND_FUNCTION_LAZY)
            ++*at;
        function_cells(cells, at, out);
    }
}

// The tree with a stand-in at every function cell the reach leaves clear; how many.
int watch_unreached(std::vector<tree_node> *cells, const uint8_t *reach,
                    std::vector<function_entry> *rows) {
    if (rows->empty()) {
        static constexpr auto codes =
            watchers(std::make_integer_sequence<int, ANT_FUNCTION_ROWS>{});
        for (int k = 0; k < fset[0].row_count; ++k) {
            rows->push_back(fset[0].rows[k]);
            watched_codes[k] = fset[0].rows[k].code;
            (*rows)[static_cast<size_t>(k)].code = codes[static_cast<size_t>(k)];
        }
    }
    std::vector<int> at_cells;
    int at = 0;
    function_cells(cells->data(), &at, &at_cells);
    int watched_cells = 0;
    for (int c : at_cells)
        if (((reach[c >> 3] >> (c & 7)) & 1) == 0) {
            const std::ptrdiff_t k = (*cells)[static_cast<size_t>(c)].entry - fset[0].rows;
            (*cells)[static_cast<size_t>(c)].entry = &(*rows)[static_cast<size_t>(k)];
            ++watched_cells;
        }
    return watched_cells;
}

// Random trees of many shapes and sizes over the classic set, the whole set and the whole set
// with progn4, on the Santa Fe trail, on small trails whose edges wrap onto the ant's own cell
// and on one too large for the run loop's table of neighbours: every tree compiles, and its
// compiled program leaves fitness, time, position and every cell of the path as the interpreter
// leaves them. The cells the evaluation marks as not reached are never run while time is left:
// the interpreter, given stand-ins there that watch, leaves the same outcome and calls none.
TEST_F(AntTest, CompiledProgramsLeaveWhatTheInterpreterLeaves) {
    const struct {
        const char *trail;  // null: Santa Fe
        const char *maxtime;
        bool classic;
        bool progn4;
    } worlds[] = {
        {nullptr, "400", true, false},
        {nullptr, "400", false, false},
        {nullptr, "600", false, true},
        {"1 4\n#\n#\n.\n#\n", "50", false, false},
        {"5 1\n##.#.\n", "37", false, true},
        {"5 3\n#.#..\n.....\n..#..\n", "103", true, true},
        {"300 220\n.##.#\n#..##\n...#.\n", "211", false, true},
    };
    const char *const classic_off[] = {"food-left", "food-right", "food-behind", "and", "or", "not"};
    int compared = 0;
    int unreached = 0;
    std::vector<function_entry> watched_rows;
    for (const auto &w : worlds) {
        SCOPED_TRACE(std::string(w.trail == nullptr ? "santafe" : w.trail) + " " + w.maxtime);
        for (const char *name : classic_off)
            set((std::string("app.use_") + name).c_str(), w.classic ? "0" : "1");
        set("app.use_progn4", w.progn4 ? "1" : "0");
        ASSERT_NO_FATAL_FAILURE(load_world(w.trail, w.maxtime));
        for (int seed = 1; seed <= 12; ++seed) {
            random_seed(&globrand, seed);
            for (int depth = 0; depth <= 17; ++depth) {
                const bool full = depth <= 7;
                gensp_reset(0);
                ASSERT_EQ(full ? generate_random_full_tree(0, depth, &fset[0], 0)
                               : generate_random_grow_tree(0, depth - 7, &fset[0], 0),
                          0);
                std::vector<tree_node> cells(gensp[0].cells, gensp[0].cells + gensp[0].next_free);
                SCOPED_TRACE("seed " + std::to_string(seed) + ", depth " + std::to_string(depth));
                ASSERT_NE(compile_ant_program(cells.data(), static_cast<int>(cells.size())), nullptr);
                kept_tree t(cells);
                individual ind = {};
                ind.trees = &t.t;
                app_eval_fitness(&ind);
                const ant_outcome compiled = outcome_of(g, ind.hits);
                EXPECT_EQ(compiled, interpreted_outcome(g, cells.data(), true));
                EXPECT_EQ(compiled, interpreted_outcome(g, cells.data(), false));
                const uint8_t *const reach = tree_reach_bits(&t.t);
                ASSERT_NE(reach, nullptr);
                EXPECT_EQ(reach[0] & 1, 1);
                std::vector<tree_node> watched_tree = cells;
                unreached += watch_unreached(&watched_tree, reach, &watched_rows);
                watched_called_in_time = false;
                EXPECT_EQ(compiled, interpreted_outcome(g, watched_tree.data(), false));
                EXPECT_FALSE(watched_called_in_time);
                ++compared;
            }
        }
        watched_rows.clear();
        app_uninitialize();
        loaded = false;
        free_function_sets();
    }
    random_destroy(&globrand);
    EXPECT_EQ(compared, 7 * 12 * 18);
    EXPECT_GT(unreached, 1000);
}

// A row the compiler does not know (here a stand-in in front of move, as the probe puts one),
// or one out of its type's place, leaves the tree to the interpreter, with the same outcome.
TEST_F(SantaFeTest, TreesTheCompilerDoesNotKnowAreInterpreted) {
    load_santa_fe("400");
    static int stand_in_calls = 0;
    function_entry stand_in = *row("move");
    stand_in.code = [](int tree, argument_slot *frame) {
        ++stand_in_calls;
        return f_move(tree, frame);
    };
    std::vector<tree_node> known = tree({"progn2", "left", "move"});
    std::vector<tree_node> foreign = known;
    foreign[2].entry = &stand_in;
    std::vector<tree_node> misplaced = tree({"progn3", "food-ahead", "left", "move"});
    ASSERT_NE(compile_ant_program(known.data(), static_cast<int>(known.size())), nullptr);
    EXPECT_EQ(compile_ant_program(foreign.data(), static_cast<int>(foreign.size())), nullptr);
    EXPECT_EQ(compile_ant_program(misplaced.data(), static_cast<int>(misplaced.size())), nullptr);

    for (std::vector<tree_node> *cells : {&foreign, &misplaced}) {
        kept_tree t(*cells);
        individual ind = {};
        ind.trees = &t.t;
        app_eval_fitness(&ind);
        EXPECT_EQ(outcome_of(g, ind.hits), interpreted_outcome(g, known.data(), false));
    }
    EXPECT_GT(stand_in_calls, 0);
}

// The branch the ant is likelier to take is written in line: the one of no food around it,
// else the then-branch. The other is written when the program first takes it, in a later run
// than the first here, at the end of the operations, and closes with a jump to where the branch
// in line goes on; the last action of each branch takes the jump or the end in, the jump or
// end still written. Each case: the program and the code of its test.
TEST_F(SantaFeTest, BranchesNotInLineAreWrittenWhenFirstTaken) {
    load_santa_fe("400");
    const struct {
        std::vector<std::string> program;
        uint8_t test;
    } cases[] = {
        // no food to the right of the start: the else-branch's move, in line, runs first
        {{"progn2", "if", "food-right", "progn2", "left", "right", "move", "left"},
         ANT_OP_UNLESS_NO_FOOD_LATER},
        {{"progn2", "if", "not", "food-right", "move", "progn2", "left", "right", "left"},
         ANT_OP_UNLESS_NO_FOOD_LATER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program[2] + " " + c.program[3]);
        std::vector<tree_node> cells = tree(c.program);
        ant_op *const program = compile_ant_program(cells.data(), static_cast<int>(cells.size()));
        ASSERT_NE(program, nullptr);
        const uint8_t in_line[] = {static_cast<uint8_t>(c.test + ANT_OP_UNTAKEN), ANT_OP_MOVE,
                                   ANT_OP_TURNS + ANT_OP_THEN_END, ANT_OP_END};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(program[k].code, in_line[k]) << k;
        EXPECT_EQ(program[0].direction, 3);

        reset_ant(g);
        ASSERT_TRUE(run_ant_program(g, program));
        EXPECT_EQ(program[0].code, c.test);
        int runs = 1;
        while (program[0].code == c.test && runs < 10) {
            ASSERT_TRUE(run_ant_program(g, program));
            ++runs;
        }
        EXPECT_EQ(program[0].code, c.test - ANT_OP_LATER);
        EXPECT_EQ(program[0].target, 4);
        const uint8_t written[] = {ANT_OP_TURNS + ANT_OP_THEN_JUMP, ANT_OP_JUMP};
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(program[4 + k].code, written[k]) << k;
        EXPECT_EQ(program[4].direction, 2);  // two turns, which add up to none
        EXPECT_EQ(program[4].table, 2);      // the first turns left: bit 1, counted from the last
        EXPECT_EQ(program[4].target, 2);
        EXPECT_EQ(program[5].target, 2);
    }
}

// A condition decided by what the ant has seen since its last look (a test passed, a move,
// which leaves the cell behind empty, and the turns after it) leaves no test and its other
// branch unread; one that over what the ant may see is a single sensor's looks at one cell.
// Each case: the program, then the in-line operations as code and direction.
TEST_F(SantaFeTest, ConditionsDecidedByWhatTheAntHasSeenLeaveNoTest) {
    load_santa_fe("400");
    constexpr int UNTAKEN_NO_FOOD = ANT_OP_UNLESS_NO_FOOD_LATER + ANT_OP_UNTAKEN;
    const struct {
        std::vector<std::string> program;
        std::vector<std::pair<int, int>> ops;
    } cases[] = {
        {{"if", "food-ahead", "right", "if", "food-ahead", "left", "move"},
         {{UNTAKEN_NO_FOOD, 0}, {ANT_OP_MOVE + ANT_OP_THEN_END, 0}, {ANT_OP_END, 0}}},
        {{"progn2", "move", "if", "food-behind", "left", "right"},
         {{ANT_OP_MOVE, 0}, {ANT_OP_TURNS + ANT_OP_THEN_END, 1 | 3 << ANT_TURN_SHIFT}, {ANT_OP_END, 0}}},
        // two left turns after a move: the cell ahead is the one left behind
        {{"progn2", "move", "progn3", "left", "left", "if", "food-ahead", "left", "right"},
         {{ANT_OP_MOVE, 0}, {ANT_OP_TURNS + ANT_OP_THEN_END, 3 | 1 << ANT_TURN_SHIFT}, {ANT_OP_END, 0}}},
        {{"if", "or", "food-ahead", "food-left", "right", "if", "food-left", "left", "move"},
         {{ANT_OP_UNLESS_TABLE_LATER + ANT_OP_UNTAKEN, 0}, {ANT_OP_MOVE + ANT_OP_THEN_END, 0},
          {ANT_OP_END, 0}}},
        {{"if", "food-ahead", "right", "if", "or", "food-ahead", "food-left", "left", "move"},
         {{UNTAKEN_NO_FOOD, 0}, {UNTAKEN_NO_FOOD, 1}, {ANT_OP_MOVE + ANT_OP_THEN_END, 0},
          {ANT_OP_END, 0}}},
        // a then-branch likelier than its else-branch, decided as the first case's
        {{"if", "not", "food-ahead", "if", "food-ahead", "left", "move", "right"},
         {{UNTAKEN_NO_FOOD, 0}, {ANT_OP_MOVE + ANT_OP_THEN_END, 0}, {ANT_OP_END, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program[0] + " " + c.program[1] + " " + c.program[2]);
        std::vector<tree_node> cells = tree(c.program);
        const ant_op *const program =
            compile_ant_program(cells.data(), static_cast<int>(cells.size()));
        ASSERT_NE(program, nullptr);
        for (size_t k = 0; k < c.ops.size(); ++k) {
            EXPECT_EQ(program[k].code, c.ops[k].first) << k;
            EXPECT_EQ(program[k].direction, c.ops[k].second) << k;
        }
        kept_tree t(cells);
        individual ind = {};
        ind.trees = &t.t;
        app_eval_fitness(&ind);
        EXPECT_EQ(outcome_of(g, ind.hits), interpreted_outcome(g, cells.data(), false));
    }
}

// A stand-in in a branch not written in line (here the then-branch, taken in the fourth run) is
// found only when the program first takes it, runs after the evaluation began: the evaluation
// starts again through the interpreter, and the stand-in is called as often as by the
// interpreter alone (the compiled runs called no primitive).
TEST_F(SantaFeTest, AStandInFoundInALaterRunSendsTheTreeToTheInterpreter) {
    load_santa_fe("400");
    static long stand_in_calls = 0;
    function_entry stand_in = *row("move");
    stand_in.code = [](int tree, argument_slot *frame) {
        ++stand_in_calls;
        return f_move(tree, frame);
    };
    std::vector<tree_node> known = tree({"if", "food-right", "move", "move"});
    std::vector<tree_node> late = known;
    ASSERT_EQ(late[4].entry, row("move"));
    late[4].entry = &stand_in;
    ASSERT_NE(compile_ant_program(late.data(), static_cast<int>(late.size())), nullptr);

    const ant_outcome interpreted = interpreted_outcome(g, late.data(), true);
    const long interpreter_calls = stand_in_calls;
    EXPECT_GT(interpreter_calls, 0);
    kept_tree t(late);
    individual ind = {};
    ind.trees = &t.t;
    app_eval_fitness(&ind);
    EXPECT_EQ(stand_in_calls, 2 * interpreter_calls);
    EXPECT_EQ(outcome_of(g, ind.hits), interpreted);
    EXPECT_EQ(interpreted, interpreted_outcome(g, known.data(), true));
}

TEST_F(SantaFeTest, ReplayPrintsTheBestOfRunAntOnItsPath) {
    load_santa_fe("400");
    kept_tree t(tree({"move"}));
    individual best = {};
    best.trees = &t.t;
    best.hits = 77;  // the saved figures are left alone by the replay
    saved_individual node = {&best, 1, nullptr};
    saved_individual *top[1] = {&node};
    pop_stats stats = {};
    stats.top_count = 1;
    stats.top_list = top;
    EXPECT_EQ(app_end_of_evaluation(0, nullptr, 0, nullptr, &stats), 0);
    EXPECT_EQ(best.hits, 77);
    const std::string text = pending(STREAM_BST);
    const std::string head = "BEST OF RUN INDIVIDUAL:\n"
                             "   time taken: 400/400\n"
                             "food consumed: 3/89\n"
                             "path: \n"
                             "     " + std::string(16, 'x') + "E" + std::string(15, 'x') + "\n"
                             "     ...#............................\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 32);
}

}  // namespace
