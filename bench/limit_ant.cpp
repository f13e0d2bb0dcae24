// ravex-limit: one fixed ant program on the Santa Fe trail, run as a run evaluates it
// (app_eval_fitness, which compiles the tree and runs the compiled program until the time is used
// up), through the interpreter (evaluate_tree in the same loop), and as the same program written
// by hand in C++ against the same ant world and the same primitives. The ratios to the
// hand-written time are how far each is from what the machine does with the program compiled.
//
// usage: ravex-limit [evaluations per repetition, default 20000]
#include <cstdio>

#include "ant.h"
#include "app.h"
#include "kernel.h"
#include "limit.h"

// The classic solution of the trail, over the classic primitive set.
static const char *const PROGRAM =
    "(if food-ahead move (progn3 left (progn2 (if food-ahead move right) "
    "(progn2 right (progn2 left right))) (progn2 (if food-ahead move left) move)))";

// The same program by hand. Each "if" does what f_if does: nothing once the time is used up,
// else exactly one branch.
static bool time_left() { return global_g.time_taken < global_g.maxtime; }

static void hand_written_program() {
    if (!time_left())
        return;
    if (f_food_ahead(0, nullptr)) {
        f_move(0, nullptr);
        return;
    }
    f_left(0, nullptr);
    // (progn2 (if food-ahead move right) (progn2 right (progn2 left right)))
    if (time_left()) {
        if (f_food_ahead(0, nullptr))
            f_move(0, nullptr);
        else
            f_right(0, nullptr);
    }
    f_right(0, nullptr);
    f_left(0, nullptr);
    f_right(0, nullptr);
    // (progn2 (if food-ahead move left) move)
    if (time_left()) {
        if (f_food_ahead(0, nullptr))
            f_move(0, nullptr);
        else
            f_left(0, nullptr);
    }
    f_move(0, nullptr);
}

// The hand-written evaluation: app_eval_fitness's reset and loop around the program.
static int hand_written_evaluation() {
    globaldata *g = &global_g;
    reset_ant(g);
    run_ant(g, hand_written_program);
    return g->food_consumed;
}

// The interpreter's evaluation: app_eval_fitness's reset and loop around evaluate_tree.
static int interpreted_evaluation(individual *ind) {
    globaldata *g = &global_g;
    set_current_individual(ind);
    reset_ant(g);
    tree_node *const program = ind->trees[0].cells;
    run_ant(g, [program] { evaluate_tree(program, 0); });
    return g->food_consumed;
}

// The ant's lines: the interpreter's before the hand-written program's, the repetitions triples.
constexpr limit_lines ANT_LINES = {"interpreter (evaluate_tree)", true, "triples"};

int main(int argc, char **argv) {
    const int evaluations = evaluations_argument(argc, argv, 20000, 1, "ravex-limit");
    if (evaluations == 0)
        return 2;
    start_kernel();
    add_parameter("app.trail", RAVEX_SOURCE_DIR "/examples/santafe.trl", PARAM_COPY_BOTH);
    add_parameter("app.maxtime", "400", PARAM_COPY_BOTH);
    const char *const switched_off[] = {"food-left", "food-right", "food-behind", "and", "or", "not"};
    for (const char *name : switched_off) {
        char key[64];
        std::snprintf(key, sizeof key, "app.use_%s", name);
        add_parameter(key, "0", PARAM_COPY_BOTH);
    }
    if (start_application() != 0)
        return 1;

    stored_tree tree;
    store_programs(&PROGRAM, 1, &tree);
    individual ind = {};
    ind.trees = &tree;

    app_eval_fitness(&ind);
    const int compiled_hits = ind.hits;
    const int compiled_time = global_g.time_taken;
    const int interpreted_hits = interpreted_evaluation(&ind);
    const int interpreted_time = global_g.time_taken;
    const int hand_hits = hand_written_evaluation();
    const int hand_time = global_g.time_taken;
    if (interpreted_hits != compiled_hits || interpreted_time != compiled_time ||
        hand_hits != compiled_hits || hand_time != compiled_time) {
        std::fprintf(stderr,
                     "ravex-limit: the programs differ (%d/%d compiled, %d/%d interpreted, "
                     "%d/%d by hand)\n",
                     compiled_hits, compiled_time, interpreted_hits, interpreted_time, hand_hits,
                     hand_time);
        return 1;
    }

    // The hand-written and the interpreted evaluations leave their figures in the ant's world.
    individual unused = {};
    const limit_times times = time_ways(
        evaluations, &ind, &unused, [](individual *) { hand_written_evaluation(); },
        interpreted_evaluation);
    std::printf("fixed program: %d cells, %d nodes; %d food eaten in %d time units\n",
                tree.cell_count, tree.node_count, compiled_hits, compiled_time);
    print_times(times, ANT_LINES);

    free_programs(&tree, 1);
    stop_application();
    stop_kernel();
    return 0;
}
