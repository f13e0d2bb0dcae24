// Counted memory: the seven counters across allocation, growth, shrinking and release, the
// null and zero-size cases, the header's alignment, breeding's arenas, and the one fatal error on
// exhaustion.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "console.h"
#include "fixtures.h"
#include "kernel.h"

namespace {

struct counters {
    int allocated, freed, peak, mallocs, reallocs, frees;
};

counters snapshot() {
    counters c;
    get_memory_stats(&c.allocated, &c.freed, &c.peak, &c.mallocs, &c.reallocs, &c.frees);
    return c;
}

// What a stretch of calls moved: bytes allocated and freed, and calls of each kind.
struct movement {
    int allocated, freed, mallocs, reallocs, frees;
};

void expect_moved(const counters &before, const counters &after, const movement &m) {
    EXPECT_EQ(after.allocated - before.allocated, m.allocated) << "bytes allocated";
    EXPECT_EQ(after.freed - before.freed, m.freed) << "bytes freed";
    EXPECT_EQ(after.mallocs - before.mallocs, m.mallocs) << "mallocs";
    EXPECT_EQ(after.reallocs - before.reallocs, m.reallocs) << "reallocs";
    EXPECT_EQ(after.frees - before.frees, m.frees) << "frees";
}

TEST(Memory, ZeroSizeAndNullChangeNothing) {
    const counters before = snapshot();
    EXPECT_EQ(track_malloc(0), nullptr);
    track_free(nullptr);
    EXPECT_EQ(track_realloc(nullptr, 0), nullptr);
    const counters after = snapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(Memory, GrowThenReleaseCountsBytesAndBlocks) {
    const counters before = snapshot();
    char *block = static_cast<char *>(track_malloc(100));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'x', 100);
    block = static_cast<char *>(track_realloc(block, 150));
    EXPECT_EQ(block[99], 'x');
    track_free(block);
    const counters after = snapshot();
    expect_moved(before, after, {150, 150, 1, 1, 1});
    EXPECT_GE(after.peak, memory_in_use() + 150);
}

TEST(Memory, PeakFollowsTheLargestHolding) {
    const int base = memory_in_use();
    void *a = track_malloc(1 << 20);
    void *b = track_malloc(1 << 20);
    const counters held = snapshot();
    EXPECT_GE(held.peak, base + (2 << 20));
    track_free(a);
    track_free(b);
    EXPECT_EQ(snapshot().peak, held.peak);
    EXPECT_EQ(memory_in_use(), base);
}

TEST(Memory, ShrinkingCountsFreedBytesAndOneReallocation) {
    const counters before = snapshot();
    void *block = track_malloc(100);
    block = track_realloc(block, 40);
    const counters shrunk = snapshot();
    EXPECT_EQ(shrunk.allocated - before.allocated, 100);
    EXPECT_EQ(shrunk.freed - before.freed, 60);
    EXPECT_EQ(shrunk.reallocs - before.reallocs, 1);
    track_free(block);
    EXPECT_EQ(snapshot().freed - before.freed, 100);
}

TEST(Memory, ReallocOfNullIsACountedAllocation) {
    const counters before = snapshot();
    void *block = track_realloc(nullptr, 24);
    const counters after = snapshot();
    EXPECT_EQ(after.mallocs - before.mallocs, 1);
    EXPECT_EQ(after.reallocs - before.reallocs, 0);
    EXPECT_EQ(after.allocated - before.allocated, 24);
    track_free(block);
}

// A block only counted moves every figure, the peak included, as the real pair of calls does.
TEST(Memory, CountedOnlyBlocksMoveTheFiguresLikeRealOnes) {
    const int big = 3 << 20;
    const counters start = snapshot();
    track_free(track_malloc(big));
    const counters real = snapshot();
    track_count_unmade(UNMADE_MADE, big + 8);
    track_count_unmade(UNMADE_RELEASED, big + 8);
    track_count_unmade(UNMADE_MADE, 0);
    track_count_unmade(UNMADE_RELEASED, 0);
    const counters counted = snapshot();
    EXPECT_EQ(real.mallocs - start.mallocs, counted.mallocs - real.mallocs);
    EXPECT_EQ(real.frees - start.frees, counted.frees - real.frees);
    EXPECT_EQ(counted.allocated - real.allocated, big + 8);
    EXPECT_EQ(counted.freed - real.freed, big + 8);
    EXPECT_EQ(counted.reallocs, start.reallocs);
    EXPECT_GE(counted.peak, memory_in_use() + big + 8);
}

TEST(Memory, ABlockKeepsItsOwnersNoteUntilReleased) {
    const counters before = snapshot();
    void *block = track_malloc(40);
    EXPECT_EQ(track_get_note(block), -1);
    track_set_note(block, 17);
    EXPECT_EQ(track_get_note(block), 17);
    block = track_realloc(block, 4000);
    EXPECT_EQ(track_get_note(block), 17);
    track_free(block);
    block = track_malloc(40);
    EXPECT_EQ(track_get_note(block), -1);
    track_free(block);
    const counters after = snapshot();
    EXPECT_EQ(after.mallocs - before.mallocs, 2);
    EXPECT_EQ(after.allocated - before.allocated, 40 + 3960 + 40);
}

TEST(Memory, BlocksKeepEightByteAlignment) {
    for (int size : {1, 3, 8, 13, 100}) {
        void *block = track_malloc(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << size;
        track_free(block);
    }
}

TEST(Memory, StrdupCopiesAndCounts) {
    const int base = memory_in_use();
    char *copy = track_strdup("trail");
    EXPECT_STREQ(copy, "trail");
    EXPECT_EQ(memory_in_use(), base + 6);
    track_free(copy);
    char *empty = track_strdup("");
    EXPECT_STREQ(empty, "");
    track_free(empty);
    EXPECT_EQ(memory_in_use(), base);
}

#if defined(__SANITIZE_ADDRESS__)
#define RAVEX_UNDER_ASAN 1
#endif

// Blocks made while an arena is open: small ones, one larger than an arena's piece of memory,
// one too large for an arena at all. Each keeps its bytes, its note and its alignment, grows by
// reallocation, and the counters move as for blocks of the system allocator.
TEST(Memory, BlocksOfAnOpenArenaCountAndKeepTheirBytes) {
    const int sizes[] = {1, 13, 100, 5000, 3 << 20, (1 << 24) + 5};
    const counters before = snapshot();
    track_open_arena();
    std::vector<char *> blocks;
    for (int size : sizes) {
        char *block = static_cast<char *>(track_malloc(size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << size;
        EXPECT_EQ(track_get_note(block), -1);
        std::memset(block, 'a' + static_cast<int>(blocks.size()), static_cast<size_t>(size));
        track_set_note(block, size);
        blocks.push_back(block);
    }
    blocks[1] = static_cast<char *>(track_realloc(blocks[1], 7000));
    track_close_arena();
    EXPECT_EQ(blocks[1][12], 'b');
    EXPECT_EQ(track_get_note(blocks[1]), 13);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i][0], 'a' + static_cast<int>(i));
        if (i != 1) {
            EXPECT_EQ(blocks[i][sizes[i] - 1], 'a' + static_cast<int>(i));
            EXPECT_EQ(track_get_note(blocks[i]), sizes[i]);
        }
        track_free(blocks[i]);
    }
    const counters after = snapshot();
    int total = 7000 - 13;
    for (int size : sizes)
        total += size;
    expect_moved(before, after, {total, total, 6, 1, 6});
}

// Room reserved under a block moves no figure and keeps its bytes and note; a counted resize
// within the room moves the figures exactly as the reallocation it stands for. Both for a
// block of the system allocator and one of an open arena.
TEST(Memory, ReservedRoomIsUncountedAndCountedResizesAreExact) {
    for (const bool in_arena : {false, true}) {
        if (in_arena) track_open_arena();
        const counters before = snapshot();
        char *block = static_cast<char *>(track_malloc(100));
        std::memset(block, 'r', 100);
        track_set_note(block, 42);
        block = static_cast<char *>(track_reserve_room(block, 1 << 20));
        const counters reserved = snapshot();
        EXPECT_EQ(reserved.allocated - before.allocated, 100) << in_arena;
        EXPECT_EQ(reserved.reallocs, before.reallocs) << in_arena;
        EXPECT_EQ(block[99], 'r');
        EXPECT_EQ(track_get_note(block), 42);
        track_count_resize(block, 300000);
        std::memset(block + 100, 's', 300000 - 100);  // the room is there
        track_count_resize(block, 200);
        const counters resized = snapshot();
        EXPECT_EQ(resized.allocated - before.allocated, 300000) << in_arena;
        EXPECT_EQ(resized.freed - before.freed, 300000 - 200) << in_arena;
        EXPECT_EQ(resized.reallocs - before.reallocs, 2) << in_arena;
        EXPECT_EQ(track_get_note(block), 42);
        track_free(block);
        const counters after = snapshot();
        EXPECT_EQ(after.freed - before.freed, 300000) << in_arena;
        EXPECT_EQ(after.frees - before.frees, 1) << in_arena;
        if (in_arena) track_close_arena();
    }
}

// Arenas opened one after another, one of them taken back while another holds a block and a
// lasting block outlives its arena: the blocks never overlap (each keeps its own bytes), and the
// counters move exactly as the calls say, whichever memory served them.
TEST(Memory, ArenasInTurnKeepTheirBlocksApartAndCountEveryCall) {
    const counters before = snapshot();
    track_open_arena();
    char *first = static_cast<char *>(track_malloc(64));
    char *lasting = static_cast<char *>(track_malloc_lasting(64));
    track_close_arena();
    track_open_arena();
    char *second = static_cast<char *>(track_malloc(64));
    track_close_arena();
    std::memset(first, 'f', 64);
    std::memset(lasting, 'l', 64);
    std::memset(second, 's', 64);
    track_free(first);
    track_open_arena();
    char *again = static_cast<char *>(track_malloc(64));
    track_close_arena();
    std::memset(again, 'a', 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(lasting[i], 'l') << i;
        ASSERT_EQ(second[i], 's') << i;
    }
    track_free(again);
    track_free(second);
    track_free(lasting);
    const counters after = snapshot();
    expect_moved(before, after, {256, 256, 4, 0, 4});
    EXPECT_EQ(after.peak, std::max(before.peak, before.allocated - before.freed + 192));
}

// The child limits its address space so that the system allocator really refuses; the
// sanitizers reserve far more address space than such a limit allows, so they skip this.

void limit_address_space() {
    struct rlimit limit = {.rlim_cur = 512L << 20, .rlim_max = 512L << 20};
    setrlimit(RLIMIT_AS, &limit);
}

TEST(MemoryDeathTest, ExhaustionIsOneFatalErrorNamingTheSize) {
#if defined(RAVEX_UNDER_ASAN) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limit conflicts with the sanitizer";
#endif
    EXPECT_EXIT(
        {
            limit_address_space();
            console_to_stderr();
            track_malloc(INT_MAX);
        },
        ::testing::ExitedWithCode(1),
        "FATAL ERROR: out of memory: a request for 2147483647 bytes could not be "
        "satisfied.\nexiting due to fatal error.\n");
    void *block = track_malloc(16);
    EXPECT_EXIT(
        {
            limit_address_space();
            console_to_stderr();
            track_realloc(block, INT_MAX - 8);
        },
        ::testing::ExitedWithCode(1), "request for 2147483639 bytes");
    track_free(block);
}

TEST(MemoryDeathTest, ANegativeSizeIsRefusedTheSameWay) {
    EXPECT_EXIT(
        {
            console_to_stderr();
            track_malloc(-4);
        },
        ::testing::ExitedWithCode(1), "request for -4 bytes");
}

// A record wider than its counted size: every byte of the room is usable, the counters see
// only the stated size, and releasing it gives back exactly that.
TEST(Memory, ABlockCountedAsFewerBytesThanItHolds) {
    const int before = memory_in_use();
    int mallocs_before, ignored;
    get_memory_stats(&ignored, &ignored, &ignored, &mallocs_before, &ignored, &ignored);
    char *block = static_cast<char *>(track_malloc_counted_as(136, 120));
    std::memset(block, 0x5a, 136);
    EXPECT_EQ(memory_in_use(), before + 120);
    int mallocs_after;
    get_memory_stats(&ignored, &ignored, &ignored, &mallocs_after, &ignored, &ignored);
    EXPECT_EQ(mallocs_after, mallocs_before + 1);
    track_free(block);
    EXPECT_EQ(memory_in_use(), before);
}

// An array whose byte count does not fit a block is refused before any memory is asked for.
TEST(MemoryDeathTest, AnArraySizeThatOverflowsNamesTheWholeSize) {
    const struct {
        int64_t count;
        const char *named;
    } cases[] = {
        {INT_MAX, "request for 17179869176 bytes"},          // 8-byte records
        {int64_t{1} << 28, "request for 2147483648 bytes"},  // one past the largest block
        {-3, "request for -3 bytes"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(
            {
                console_to_stderr();
                track_new_array<double>(c.count);
            },
            ::testing::ExitedWithCode(1), c.named)
            << c.count;
    EXPECT_EQ(track_array_bytes((INT_MAX - 7) / 8, 8), (INT_MAX - 7) / 8 * 8);
}

}  // namespace
