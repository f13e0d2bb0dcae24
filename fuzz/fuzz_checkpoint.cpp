// Fuzzes the checkpoint reader with the ant's primitives: every section, the restored
// reference counts and the statistics.
#include "app.h"
#include "fuzz_support.h"

// What the end of a run releases: the top lists, the statistics, the saved list.
static void free_restored_statistics(const multi_population *mpop) {
    for (int s = 0; s <= mpop->subpop_count; ++s) {
        for (int j = 0; j < run_stats[s].top_count; ++j)
            if (run_stats[s].top_list) --run_stats[s].top_list[j]->reference_count;
        track_free(run_stats[s].top_list);
    }
    track_free(run_stats);
    run_stats = nullptr;
    saved_individual_gc();
    track_free(saved_head);
    saved_head = saved_tail = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_kernel();
    const char *name = fuzz::input_file(data, size);
    int generation = 0;
    multi_population *mpop = nullptr;
    if (fuzz::guarded([&] { read_checkpoint(name, &generation, &mpop); })) {
        free_restored_statistics(mpop);
        free_multi_population(mpop);
        free_function_sets();
    } else {
        // Whatever the reader had built is left behind: it may be half made.
        fset = nullptr;
        fset_count = 0;
        tree_map = nullptr;
        tree_count = 0;
        run_stats = nullptr;
        saved_head = saved_tail = nullptr;
    }
    fuzz::stop_kernel();
    return 0;
}
