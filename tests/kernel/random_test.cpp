// The generator: its first draws from known seeds, its range for extreme seeds, the state block
// layout and the round trip that a restarted run depends on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "fixtures.h"
#include "kernel.h"

namespace {

struct Generator : ::testing::Test {
    // Value-initialised so that TearDown can destroy it even when a test never seeds it.
    random_state state{};
    void TearDown() override { random_destroy(&state); }
};

TEST_F(Generator, SeedOneGivesTheDocumentedFirstDraws) {
    random_seed(&state, 1);
    const double expected[] = {0.7376905, 0.1391776, 0.785467, 0.065226, 0.5538065};
    for (double value : expected) EXPECT_DOUBLE_EQ(random_double(&state), value);
}

TEST_F(Generator, EveryDrawIsAWholeNumberOfTenMillionths) {
    random_seed(&state, 12345);
    for (int i = 0; i < 1000; ++i) {
        const double scaled = random_double(&state) * 10000000.0;
        // The product can miss a whole number by a rounding error, so the test compares with the
        // nearest one instead of asking for equality.
        EXPECT_NEAR(scaled, std::round(scaled), 1e-6);
    }
}

TEST_F(Generator, ExtremeSeedsStayInsideTheUnitInterval) {
    // INT32_MIN is included because its magnitude does not fit in an int, so plain negation would
    // overflow.
    const int seeds[] = {1618034, 2000000000, -8381967, -8381968, INT32_MIN, INT32_MAX, 0};
    for (int seed : seeds) {
        random_seed(&state, seed);
        // The table is checked before any draw, so a bad entry is blamed on the seeding and its
        // seed, not on the drawing that follows.
        for (double entry : state.lag_table) {
            EXPECT_GE(entry, 0.0) << seed;
            EXPECT_LT(entry, 10000000.0) << seed;
        }
        for (int i = 0; i < 500; ++i) {
            const double d = random_double(&state);
            EXPECT_GE(d, 0.0);
            EXPECT_LT(d, 1.0);
            EXPECT_LT(random_int(&state, 7), 7);
        }
    }
}

TEST_F(Generator, RandomIntOfOneIsZeroAndStillDraws) {
    random_seed(&state, 1);
    EXPECT_EQ(random_int(&state, 1), 0);
    // This is the second value of the seed 1 sequence. The first was used up by random_int
    // although its result could only be 0.
    EXPECT_DOUBLE_EQ(random_double(&state), 0.1391776);
}

TEST_F(Generator, RandomIntTruncatesNTimesTheDraw) {
    random_seed(&state, 1);
    // 10 times 0.7376905 is 7.37, which truncates to 7. The next two lines take 13.9 down to 13
    // and 1.57 down to 1.
    EXPECT_EQ(random_int(&state, 10), 7);   // 0.7376905
    EXPECT_EQ(random_int(&state, 100), 13);  // 0.1391776
    EXPECT_EQ(random_int(&state, 2), 1);     // 0.785467
}

TEST_F(Generator, StateBlockHasTheDocumentedLayout) {
    random_seed(&state, 1);
    // One draw moves the two indices, so the block is checked in a state that seeding alone does
    // not leave.
    random_double(&state);
    const int before = memory_in_use();
    int size = 0;
    unsigned char *block = random_get_state(&state, &size);
    // Three doubles take 24 bytes, the 55 table entries 440 more, which ends at offset 464, and
    // two four-byte indices bring it to 472.
    ASSERT_EQ(size, 472);
    // The block counts as tracked memory and belongs to the caller, who must return it with
    // track_free.
    EXPECT_EQ(memory_in_use(), before + 472);
    // 10,000,000.0 little-endian is 00 00 00 00 d0 12 63 41.
    const unsigned char modulus[8] = {0x00, 0x00, 0x00, 0x00, 0xd0, 0x12, 0x63, 0x41};
    EXPECT_EQ(std::memcmp(block, modulus, 8), 0);
    double seed_constant;
    std::memcpy(&seed_constant, block + 8, 8);
    EXPECT_EQ(seed_constant, 1618033.0);
    double lower;
    std::memcpy(&lower, block + 16, 8);
    EXPECT_EQ(lower, 0.0);
    for (int i = 0; i < 55; ++i) {
        double entry;
        // Copied out byte by byte, since the block is raw bytes and not an array of doubles.
        std::memcpy(&entry, block + 24 + 8 * i, 8);
        EXPECT_EQ(entry, state.lag_table[i]);
    }
    // The indices 1 and 32 after one draw, as little-endian four-byte integers.
    const unsigned char indices[8] = {1, 0, 0, 0, 32, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block + 464, indices, 8), 0);
    track_free(block);
    EXPECT_EQ(memory_in_use(), before);
}

TEST_F(Generator, RestoringASavedStateRepeatsTheSequence) {
    random_seed(&state, 977);
    // Moves well past the 55 entries of the table, so the saved state is no longer the freshly
    // seeded one.
    for (int i = 0; i < 100; ++i) random_double(&state);
    int size;
    unsigned char *block = random_get_state(&state, &size);
    // Taken after the save, so these are the draws that a restored state has to repeat. Two
    // hundred of them run through the whole table more than once.
    double first[200];
    for (double &value : first) value = random_double(&state);

    random_state restored{};  // never seeded, as in a restarted run
    random_set_state(&restored, block);
    // The block holds no lock, so restoring must create one for a state that had none.
    EXPECT_NE(restored.lock, nullptr);
    for (double value : first) ASSERT_EQ(random_double(&restored), value);
    random_destroy(&restored);
    EXPECT_EQ(restored.lock, nullptr);

    // Restoring over a generator already in use must rewind it too: it stands 200 draws past the
    // saved point.
    random_set_state(&state, block);
    for (double value : first) ASSERT_EQ(random_double(&state), value);
    track_free(block);
}

TEST_F(Generator, ARestoredStateDrawsByItsOwnModulus) {
    random_seed(&state, 1);
    int size;
    unsigned char *block = random_get_state(&state, &size);
    const double small_modulus = 1e8;  // every value now lands ten times lower
    // The modulus is the first field of the block. The first draw, 7376905 over ten million,
    // becomes 7376905 over a hundred million, or 0.07376905.
    std::memcpy(block, &small_modulus, 8);
    random_state other{};
    random_set_state(&other, block);
    EXPECT_DOUBLE_EQ(random_double(&other), 0.07376905);
    random_destroy(&other);
    track_free(block);
}

TEST(GeneratorLock, DestroyingAnUnseededGeneratorIsHarmless) {
    random_state state{};
    random_destroy(&state);
    EXPECT_EQ(state.lock, nullptr);
}

TEST(GeneratorLock, TheFourCallsBehaveLikeTheHostMutex) {
    mutex_handle lock = mutex_create();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(mutex_release(lock), 0);  // not owned yet
    EXPECT_EQ(mutex_wait(lock, 0), 0);
    EXPECT_EQ(mutex_wait(lock, 0), 0);  // the owner may wait again
    // Waits by the owner are counted: two waits need two releases, and a third release is refused
    // with 0.
    EXPECT_EQ(mutex_release(lock), 1);
    EXPECT_EQ(mutex_release(lock), 1);
    EXPECT_EQ(mutex_release(lock), 0);
    EXPECT_EQ(mutex_wait(nullptr, 0), -1);
    EXPECT_EQ(mutex_release(nullptr), 0);
    EXPECT_EQ(mutex_close(nullptr), 0);
    EXPECT_EQ(mutex_wait(lock, 0), 0);
    EXPECT_EQ(mutex_close(lock), 1);  // still held: given up on close
}

// Another thread neither takes nor releases a held lock, and gets it once it is free.
TEST(GeneratorLock, AnotherThreadWaitsForTheOwner) {
    mutex_handle lock = mutex_create();
    ASSERT_EQ(mutex_wait(lock, 0), 0);
    // -2 is a value none of the calls is expected to return, so a result that was never stored
    // cannot pass.
    int zero_wait = -2, release = -2, timed_wait = -2;
    // The owner may wait again without blocking, so contention can only be shown from a second
    // thread. The join makes its results visible before they are checked.
    std::thread([&] {
        zero_wait = mutex_wait(lock, 0);
        release = mutex_release(lock);
        timed_wait = mutex_wait(lock, 20);
    }).join();
    EXPECT_EQ(zero_wait, 1);
    EXPECT_EQ(release, 0);
    EXPECT_EQ(timed_wait, 1);

    int after_release = -2;
    // The thread may reach its wait before or after the release below. A wait of -1 has no time
    // limit, so both orders give 0. It releases the lock before it ends, leaving it free for the
    // close.
    std::thread other([&] {
        after_release = mutex_wait(lock, -1);
        mutex_release(lock);
    });
    EXPECT_EQ(mutex_release(lock), 1);
    other.join();
    EXPECT_EQ(after_release, 0);
    EXPECT_EQ(mutex_close(lock), 1);
}

}  // namespace
