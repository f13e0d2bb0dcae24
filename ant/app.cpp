// The ant application's hooks: the function set, the trail file, fitness and the best-of-run
// replay.
//
// Parameters read here, with their defaults:
//   app.maxtime     400   time budget of one evaluation, at least 1
//   app.trail       -     trail file, required
//   app.use_progn4  0     on/off: whether "progn4" joins the function set
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "ant.h"
#include "app.h"

static const int DEFAULT_MAXTIME = 400;

int app_create_output_streams() { return 0; }

// One set over the ant's rows (13, or 14 with progn4) and one action tree named "TREE".
int app_build_function_sets() {
    function_entry rows[ANT_FUNCTION_ROWS];
    std::memcpy(rows, ant_function_table, sizeof(rows));

    binary_parameter("app.use_progn4", 0);
    const char *use_progn4 = get_parameter("app.use_progn4");
    const int with_progn4 = use_progn4 != nullptr && std::atoi(use_progn4) != 0;

    function_set set = {};
    set.rows = rows;
    set.row_count = with_progn4 ? ANT_FUNCTION_ROWS : ANT_FUNCTION_ROWS - 1;

    const tree_definition tree = {.function_set_index = 0, .return_type = 0, .name = "TREE"};
    return function_sets_init(&set, 1, &tree, 1);
}

// A grid of height rows of width zeroed cells whose rows lie end to end, so that the ant finds
// a cell from its row and column without reading the row's address.
static unsigned char **new_grid(int width, int height) {
    unsigned char **grid = new (std::nothrow) unsigned char *[static_cast<size_t>(height)];
    unsigned char *cells = new (std::nothrow)
        unsigned char[static_cast<size_t>(width) * static_cast<size_t>(height)]();
    if (grid == nullptr || cells == nullptr)
        fatal("out of memory: no room for a trail of %d by %d cells.", width, height);
    for (int r = 0; r < height; ++r)
        grid[r] = cells + static_cast<size_t>(r) * static_cast<size_t>(width);
    return grid;
}

static void delete_grid(unsigned char **grid) {
    delete[] grid[0];
    delete[] grid;
}

// A grid of the run's own, counted as if its row addresses and each of its rows were a counted
// block of their own.
static unsigned char **allocate_grid(int width, int height) {
    track_count_unmade(UNMADE_MADE, height * static_cast<int>(sizeof(unsigned char *)));
    for (int r = 0; r < height; ++r)
        track_count_unmade(UNMADE_MADE, width);
    return new_grid(width, height);
}

static void free_grid(unsigned char **grid, int width, int height) {
    if (grid == nullptr)
        return;
    for (int r = 0; r < height; ++r)
        track_count_unmade(UNMADE_RELEASED, width);
    track_count_unmade(UNMADE_RELEASED, height * static_cast<int>(sizeof(unsigned char *)));
    delete_grid(grid);
}

// Both grids with their row arrays must stay within what the counted allocator can hold.
// Every evaluation copies the whole trail, so a header may not ask for more cells than this
// (4096 by 4096): a few bytes of file must not make the run take gigabytes.
constexpr int64_t MAX_TRAIL_CELLS = int64_t{1} << 24;

static int trail_size_fits(long long width, long long height) {
    if (width < 1 || height < 1 || width > MAX_TRAIL_CELLS || height > MAX_TRAIL_CELLS)
        return 0;
    const int64_t cells = static_cast<int64_t>(width) * height;
    const int64_t one_grid = cells + height * static_cast<int64_t>(sizeof(void *));
    return cells <= MAX_TRAIL_CELLS && 2 * one_grid <= INT_MAX;
}

// Reads the grid after the header: '#' is food, any other character an empty cell; characters
// past the width and lines past the height are ignored, missing rows stay empty.
static void read_trail_cells(FILE *file, globaldata *g) {
    int row = 0;
    int column = 0;
    g->food_total = 0;
    while (row < g->height) {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        if (c == '\n') {
            ++row;
            column = 0;
        } else if (column < g->width) {
            if (c == '#') {
                g->trail[row][column] = CELL_FOOD;
                ++g->food_total;
            }
            ++column;
        }
    }
}

// The trail and the budget as loaded, for the workers to copy; read-only during the run.
static globaldata loaded_world;

// A worker's own path grid, outside counted memory: the run's figures are those of one thread.
static void start_worker_ant() {
    global_g = loaded_world;
    global_g.path = new_grid(global_g.width, global_g.height);
}

static void end_worker_ant() {
    delete_grid(global_g.path);
    global_g.path = nullptr;
}

// The design's one line, then where the name came from: a run started in another folder than
// the one the parameter file was written for finds no trail.
[[noreturn]] static void fatal_trail_unopened(const char *name) {
    if (name[0] == '/')
        fatal("can't open \"%s\".\n    (the file \"app.trail\" names)", name);
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr)
        fatal("can't open \"%s\".\n    (the file \"app.trail\" names, taken from the folder "
              "ravex was started in)", name);
    fatal("can't open \"%s\".\n    (the file \"app.trail\" names, taken from the folder \"%s\", "
          "where ravex was started)", name, folder);
}

// Reads the time budget and the trail file, and prints the trail on the .prg stream. Every
// evaluation uses its own thread's ant and the shared trail, so evaluations may run side by side.
int app_initialize(int) {
    globaldata *g = get_globaldata();

    const char *maxtime = get_parameter("app.maxtime");
    g->maxtime = maxtime == nullptr ? DEFAULT_MAXTIME : std::atoi(maxtime);
    if (g->maxtime < 1)
        fatal("\"app.maxtime\" must be positive.");

    const char *name = get_parameter("app.trail");
    if (name == nullptr)
        fatal("\"app.trail\" not specified.");
    FILE *file = std::fopen(name, "r");
    if (file == nullptr)
        fatal_trail_unopened(name);

    // An unreadable header leaves a size at 0; sizes are read wide so that one beyond an int
    // is refused like any other bad size instead of wrapping.
    long long wide_width = 0;
    long long wide_height = 0;
    (void)std::fscanf(file, "%lld %lld", &wide_width, &wide_height);
    if (!trail_size_fits(wide_width, wide_height)) {
        std::fclose(file);
        fatal("bad trail size.");
    }
    const int width = static_cast<int>(wide_width);
    const int height = static_cast<int>(wide_height);
    g->width = width;
    g->height = height;
    g->trail = allocate_grid(width, height);
    g->path = allocate_grid(width, height);

    int c;
    do
        c = std::fgetc(file);
    while (c != '\n' && c != EOF);

    read_trail_cells(file, g);
    std::fclose(file);
    loaded_world = *g;
    const parallel_evaluation ant_threads = {.thread_start = start_worker_ant,
                                             .thread_end = end_worker_ant};
    allow_parallel_evaluation(&ant_threads);
    allow_fitness_reuse(1);

    app_print_trail(STREAM_PRG, g->trail, g->width, g->height);
    return 0;
}

// Puts the ant back at its start on a fresh copy of the trail.
void reset_ant(globaldata *g) {
    std::memcpy(g->path[0], g->trail[0],
                static_cast<size_t>(g->width) * static_cast<size_t>(g->height));
    g->row = 0;
    g->column = 0;
    g->facing = FACING_EAST;
    g->food_consumed = 0;
    g->time_taken = 0;
}

// Resets the ant on a fresh copy of the trail and runs tree 0 from its root until the time is
// used up or all food is eaten; hits are the food eaten.
void app_eval_fitness(individual *ind) {
    globaldata *g = get_globaldata();
    set_current_individual(ind);
    reset_ant(g);

    // The tree compiled once runs far faster than through the interpreter, which is left the
    // trees holding rows the compiler does not know, found as it compiles or as it first takes
    // an else-branch.
    // The fitness follows from the cells the runs reach alone: what they reached is kept
    // with the tree, so that an offspring changed only where they never went keeps it. The
    // interpreter marks nothing: after its runs the tree's reach is not known.
    const stored_tree *const tree = &ind->trees[0];
    tree_node *const program = tree->cells;
    ant_op *const compiled = compile_ant_program(program, tree->cell_count);
    uint8_t *const reach = tree_reach_bits(tree);
    if (compiled == nullptr || !run_ant_compiled(g, compiled)) {
        reset_ant(g);
        run_ant(g, [program] { evaluate_tree(program, 0); });
        if (reach != nullptr)
            set_tree_reach_known(tree, 0);
    } else if (reach != nullptr) {
        mark_ant_reach(reach);
        set_tree_reach_known(tree, 1);
    }

    ind->hits = g->food_consumed;
    ind->raw_fitness = g->food_consumed;
    ind->standardized_fitness = g->food_total - g->food_consumed;
    ind->adjusted_fitness = 1.0 / (1.0 + ind->standardized_fitness);
    ind->needs_eval = 0;
}

// Replays the best individual of the run on a temporary record that shares its trees, and
// prints where its ant went. Never asks the run to stop.
int app_end_of_evaluation(int, multi_population *, int, pop_stats *, pop_stats *stats) {
    globaldata *g = get_globaldata();
    individual replay = *stats[0].top_list[0]->saved_copy;
    app_eval_fitness(&replay);

    oprintf(STREAM_BST, 50, "BEST OF RUN INDIVIDUAL:\n");
    oprintf(STREAM_BST, 50, "   time taken: %d/%d\n", g->time_taken, g->maxtime);
    oprintf(STREAM_BST, 50, "food consumed: %d/%d\n", g->food_consumed, g->food_total);
    oprintf(STREAM_BST, 50, "path: \n");
    app_print_trail(STREAM_BST, g->path, g->width, g->height);
    return 0;
}

void app_end_of_breeding(int, multi_population *) {}

// The ant keeps nothing in a checkpoint: the trail is read again on restart.
void app_write_checkpoint(FILE *) {}
void app_read_checkpoint(FILE *) {}

void app_uninitialize() {
    globaldata *g = get_globaldata();
    free_grid(g->trail, g->width, g->height);
    free_grid(g->path, g->width, g->height);
    g->trail = nullptr;
    g->path = nullptr;
}

// Each row as five blanks and one letter per cell from ".#xENWS". The letters go out in
// pieces of up to TRAIL_PIECE characters rather than one formatted write per cell, since the
// best-of-run report prints the whole grid every generation.
constexpr int TRAIL_PIECE = 256;

void app_print_trail(int stream, unsigned char **grid, int width, int height) {
    static const char letters[] = ".#xENWS";
    if (!test_detail_level(50))
        return;
    char piece[TRAIL_PIECE + 1];
    for (int r = 0; r < height; ++r) {
        oputs(stream, 50, "     ");
        int used = 0;
        for (int c = 0; c < width; ++c) {
            piece[used++] = letters[grid[r][c]];
            if (used == TRAIL_PIECE) {
                piece[used] = '\0';
                oputs(stream, 50, piece);
                used = 0;
            }
        }
        piece[used++] = '\n';
        piece[used] = '\0';
        oputs(stream, 50, piece);
    }
}
