// The run's one random generator: a subtractive lagged-Fibonacci generator over a table of 55
// doubles, with its own seeding and warm-up. Every random decision of a run draws from globrand.
//
// Parameters read: none (the seed comes from "random_seed" through initialize_random in main).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel.h"

static constexpr int TABLE_SIZE = RANDOM_TABLE_SIZE;
static constexpr double MODULUS = 10000000.0;
static constexpr double SEED_CONSTANT = 1618033.0;
// The largest modulus a saved state may hold: 2^31, so that a draw times an int count stays an int.
static constexpr double LARGEST_MODULUS = 2147483648.0;

// Where each part of the numeric state lies in its saved block, little-endian: the three
// constants, the table, the two indices.
static constexpr int MODULUS_AT = 0;
static constexpr int SEED_CONSTANT_AT = 8;
static constexpr int LOWER_BOUND_AT = 16;
static constexpr int TABLE_AT = 24;
static constexpr int NEXT_INDEX_AT = TABLE_AT + 8 * TABLE_SIZE;
static constexpr int PARTNER_INDEX_AT = NEXT_INDEX_AT + 4;
static_assert(PARTNER_INDEX_AT + 4 == RANDOM_STATE_SIZE);

random_state globrand;

// Fills the numeric state from the seed and creates the lock (replacing one left from an
// earlier seeding). Draws nothing.
void random_seed(random_state *state, int seed) {
    if (state->lock) mutex_close(state->lock);
    state->lock = mutex_create();
    state->modulus = MODULUS;
    state->seed_constant = SEED_CONSTANT;
    state->lower_bound = 0.0;

    double m = std::fmod(state->seed_constant - static_cast<double>(seed), state->modulus);
    if (m < 0.0) m += state->modulus;
    double *table = state->lag_table;
    table[TABLE_SIZE - 1] = m;
    double p = 1.0;
    for (int i = 1; i < TABLE_SIZE; ++i) {
        const int j = (21 * i) % TABLE_SIZE - 1;
        table[j] = p;
        p = m - p;
        if (p < state->lower_bound) p += state->modulus;
        m = table[j];
    }
    // Warm-up, in place: later entries of a pass see the ones already changed.
    for (int pass = 0; pass < 4; ++pass) {
        for (int k = 0; k < TABLE_SIZE; ++k) {
            table[k] -= table[(k + 30) % TABLE_SIZE];
            if (table[k] < state->lower_bound) table[k] += state->modulus;
        }
    }
    state->next_index = 0;
    state->partner_index = 31;
}

static void put_double(unsigned char *out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

static double get_double(const unsigned char *in) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

static void put_int32(unsigned char *out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

static int32_t get_int32(const unsigned char *in) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

// The numeric state as a 472-byte little-endian block: the three constants, the table, the two
// indices. The caller releases the block with track_free.
unsigned char *random_get_state(random_state *state, int *size) {
    *size = RANDOM_STATE_SIZE;
    unsigned char *block = static_cast<unsigned char *>(track_malloc(RANDOM_STATE_SIZE));
    put_double(block + MODULUS_AT, state->modulus);
    put_double(block + SEED_CONSTANT_AT, state->seed_constant);
    put_double(block + LOWER_BOUND_AT, state->lower_bound);
    for (int i = 0; i < TABLE_SIZE; ++i) put_double(block + TABLE_AT + 8 * i, state->lag_table[i]);
    put_int32(block + NEXT_INDEX_AT, state->next_index);
    put_int32(block + PARTNER_INDEX_AT, state->partner_index);
    return block;
}

// The numeric state of a block from random_get_state; the lock is left alone.
static void decode_state(random_state *state, const unsigned char *block) {
    state->modulus = get_double(block + MODULUS_AT);
    state->seed_constant = get_double(block + SEED_CONSTANT_AT);
    state->lower_bound = get_double(block + LOWER_BOUND_AT);
    for (int i = 0; i < TABLE_SIZE; ++i) state->lag_table[i] = get_double(block + TABLE_AT + 8 * i);
    state->next_index = get_int32(block + NEXT_INDEX_AT);
    state->partner_index = get_int32(block + PARTNER_INDEX_AT);
}

// Copies a block from random_get_state back into the numeric state. A generator that was never
// seeded gets its lock here, so a restarted run's draws are guarded like a fresh run's.
void random_set_state(random_state *state, const unsigned char *block) {
    if (!state->lock) state->lock = mutex_create();
    decode_state(state, block);
}

// A state the generator could have reached: draws stay in [0, 1), so the modulus is a whole
// number of at most 2^31 over a lower bound of 0 with every table entry a whole number below
// it, and both indices lie inside the table.
const char *random_state_problem(const unsigned char *block) {
    random_state numbers = {};
    decode_state(&numbers, block);
    if (!(numbers.modulus >= 1.0 && numbers.modulus <= LARGEST_MODULUS) ||
        numbers.modulus != std::floor(numbers.modulus) || numbers.lower_bound != 0.0)
        return "random state has bad constants";
    for (const double entry : numbers.lag_table)
        if (!(entry >= 0.0 && entry < numbers.modulus) || entry != std::floor(entry))
            return "random state has a table entry out of range";
    if (numbers.next_index < 0 || numbers.next_index >= TABLE_SIZE || numbers.partner_index < 0 ||
        numbers.partner_index >= TABLE_SIZE)
        return "random state has an index out of range";
    return nullptr;
}

// Closes the lock; the numeric state stays as it is.
void random_destroy(random_state *state) {
    mutex_close(state->lock);
    state->lock = nullptr;
}
