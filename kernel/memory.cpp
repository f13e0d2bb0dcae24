// Counted memory: every block of run data comes from here, so that SYSTEM STATISTICS can show
// what a run allocated, its peak and what it failed to give back.
//
// Parameters read: none.
//
// Each block carries an 8-byte header in front of the caller's memory; its first 4 bytes hold the
// requested size, the other 4 a note its owner may keep about the contents (-1 in a new block).
// The counters are 32-bit like the report that prints them; they are updated with wrap-around
// arithmetic so that a very long run cannot overflow them into undefined behaviour.
//
// Breeding arenas: a generation's offspring are made in one breeding and, nearly always,
// released together when the generation after it has been bred, and the system allocator
// spends much of breeding sorting such blocks into and out of its free lists. While an arena is
// open, new blocks are cut from it one after another; its memory is taken back whole, for the
// next arena opened, once its last block is released. The counters see the same calls either
// way. The top byte of an arena block's size word says so and which arena it came from.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "kernel.h"

static constexpr int HEADER_SIZE = 8;

static int bytes_allocated;
static int bytes_freed;
static int bytes_in_use;
static int peak_bytes_in_use;
static int malloc_blocks;
static int realloc_blocks;
static int free_blocks;

// Set while the exhaustion message is being written: reporting it may itself need memory.
static int reporting_exhaustion;

static int wrap_add(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// ---------------------------------------------------------------------------------------------
// Counting: every figure of SYSTEM STATISTICS moves here and only here, whichever way a block's
// memory is found (an arena, the system allocator, or none at all).
// ---------------------------------------------------------------------------------------------

static void note_in_use(int delta) {
    bytes_in_use = wrap_add(bytes_in_use, delta);
    if (bytes_in_use > peak_bytes_in_use) peak_bytes_in_use = bytes_in_use;
}

static void count_made(int size) {
    if (size <= 0) return;
    malloc_blocks = wrap_add(malloc_blocks, 1);
    bytes_allocated = wrap_add(bytes_allocated, size);
    note_in_use(size);
}

static void count_released(int size) {
    if (size <= 0) return;
    free_blocks = wrap_add(free_blocks, 1);
    note_in_use(-size);
    bytes_freed = wrap_add(bytes_freed, size);
}

// Growth counts as allocated bytes and shrinking as freed bytes.
static void count_resized(int old_size, int size) {
    const int delta = static_cast<int>(static_cast<uint32_t>(size) - static_cast<uint32_t>(old_size));
    note_in_use(delta);
    if (size > old_size)
        bytes_allocated = wrap_add(bytes_allocated, delta);
    else
        bytes_freed = wrap_add(bytes_freed, old_size - size);
    realloc_blocks = wrap_add(realloc_blocks, 1);
}

// Counted, never made. Where the run as designed makes counted blocks that the kernel does not
// make (or makes its own way), this moves the counters at the very points where their
// track_malloc (UNMADE_MADE) and track_free (UNMADE_RELEASED) would come: the copy of the tree
// a crossover or mutation offspring replaces (made with the parent's other trees, given back
// unread once the new tree is planned), and the ant's trail grids, each one block outside
// counted memory standing for a block of row addresses and a block per row. The figures are
// then exactly those of the design.
void track_count_unmade(unmade_step step, int size) {
    if (step == UNMADE_MADE)
        count_made(size);
    else
        count_released(size);
}

// ---------------------------------------------------------------------------------------------
// Blocks: the header in front of each, with the size word and the owner's note
// ---------------------------------------------------------------------------------------------

static constexpr uint32_t ARENA_BLOCK = 0x80000000u;
static constexpr int ARENA_SHIFT = 24;            // the arena's index, below the flag
static constexpr uint32_t ARENA_INDEX = 0x7f000000u;
static constexpr int SIZE_BITS = 0x00ffffff;      // the requested size, when the block is an arena's
// One arena per population that is being made or still lives; more only when blocks of old
// generations linger, and then the system allocator serves.
static constexpr int MAX_ARENAS = 64;
// Memory an arena asks the system for at a time; a larger block gets a piece of its own size.
// Pieces are whole huge pages, asked for as such: a breeding reads its parents' trees from all
// over the last generation's arena, and with small pages nearly every parent costs a miss in
// the address translation as well.
static constexpr size_t ARENA_PIECE = size_t{1} << 21;
static constexpr size_t ARENA_ALIGN = 16;

// The size word of a block: the requested size, and for an arena block the arena bits.
static uint32_t size_word_of(const void *raw) {
    uint32_t word;
    std::memcpy(&word, raw, sizeof word);
    return word;
}

static int size_in(uint32_t word) {
    return (word & ARENA_BLOCK) != 0 ? static_cast<int>(word & SIZE_BITS)
                                     : static_cast<int>(word);
}

static char *raw_of(void *block) { return static_cast<char *>(block) - HEADER_SIZE; }

static void *finish_block(void *raw, int size, uint32_t arena_bits = 0) {
    const uint32_t word = static_cast<uint32_t>(size) | arena_bits;
    std::memcpy(raw, &word, sizeof word);
    return static_cast<char *>(raw) + HEADER_SIZE;
}

static constexpr int NOTE_OFFSET = 4;  // from the start of the header

// The owner's note of a counted block; a resized block keeps it.
int32_t track_get_note(const void *block) {
    int32_t note;
    std::memcpy(&note, static_cast<const char *>(block) - HEADER_SIZE + NOTE_OFFSET, sizeof note);
    return note;
}

void track_prefetch_note(const void *block) {
    __builtin_prefetch(static_cast<const char *>(block) - HEADER_SIZE + NOTE_OFFSET);
}

void track_set_note(void *block, int32_t note) {
    std::memcpy(static_cast<char *>(block) - HEADER_SIZE + NOTE_OFFSET, &note, sizeof note);
}

// The system allocator refused a request (or the request is not a size at all): one fatal error
// naming the size. Should writing that message need memory that is not there either, the
// message goes straight to the standard error stream.
[[noreturn]] static void memory_exhausted(int64_t size) {
    if (reporting_exhaustion) {
        std::fputs("FATAL ERROR: out of memory.\nexiting due to fatal error.\n", stderr);
        std::exit(1);
    }
    reporting_exhaustion = 1;
    fatal("out of memory: a request for %lld bytes could not be satisfied.",
          static_cast<long long>(size));
}

// The bytes of count records of record_size bytes each. A product no counted block can hold (a
// block's size is an int) is the same fatal error as a refused request, naming the full size;
// a negative count is no size at all and is refused the same way.
int track_array_bytes(int64_t count, size_t record_size) {
    int64_t bytes = 0;
    if (count < 0 || __builtin_mul_overflow(count, static_cast<int64_t>(record_size), &bytes))
        memory_exhausted(count < 0 ? count : INT64_MAX);
    if (bytes > INT_MAX)
        memory_exhausted(bytes);
    return static_cast<int>(bytes);
}

// ---------------------------------------------------------------------------------------------
// Arenas: where a breeding's blocks are cut from (no counting here)
// ---------------------------------------------------------------------------------------------

namespace {
struct arena_piece {
    char *base;
    size_t size;
};

struct memory_arena {
    arena_piece *pieces = nullptr;  // system blocks, kept from one use of the arena to the next
    int piece_count = 0;
    int piece_room = 0;
    int current = 0;   // the piece blocks are cut from
    size_t used = 0;   // bytes of it cut
    int64_t live = 0;  // blocks not yet released
};
}  // namespace

static memory_arena arenas[MAX_ARENAS];
static int arena_count = 0;  // arenas ever opened
static int open_arena = -1;  // where new blocks come from; -1: the system allocator

// Sanitizer builds keep every block a system block of its own, so that an overrun is caught.
#if defined(__SANITIZE_ADDRESS__)
static constexpr bool ARENAS_USED = false;
#else
static constexpr bool ARENAS_USED = true;
#endif

static void add_arena_piece(memory_arena *a, size_t bytes, int size) {
    if (a->piece_count == a->piece_room) {
        const int room = a->piece_room > 0 ? 2 * a->piece_room : 16;
        void *grown = std::realloc(a->pieces, sizeof(arena_piece) * static_cast<size_t>(room));
        if (!grown) memory_exhausted(size);
        a->pieces = static_cast<arena_piece *>(grown);
        a->piece_room = room;
    }
    const size_t piece_size = (bytes + ARENA_PIECE - 1) & ~(ARENA_PIECE - 1);
    char *base = static_cast<char *>(std::aligned_alloc(ARENA_PIECE, piece_size));
    if (!base) memory_exhausted(size);
    madvise(base, piece_size, MADV_HUGEPAGE);
    a->pieces[a->piece_count++] = arena_piece{base, piece_size};
}

// The next bytes of the open arena, in the first piece from the current one that holds them.
static void *cut_from_arena(memory_arena *a, size_t bytes, int size) {
    bytes = (bytes + ARENA_ALIGN - 1) & ~(ARENA_ALIGN - 1);
    while (a->current < a->piece_count && a->used + bytes > a->pieces[a->current].size) {
        ++a->current;
        a->used = 0;
    }
    if (a->current == a->piece_count)
        add_arena_piece(a, bytes, size);
    void *raw = a->pieces[a->current].base + a->used;
    a->used += bytes;
    ++a->live;
    // The next block's header, which the next cut writes: a worker copied cells over it when
    // the arena was last used.
    if (a->used < a->pieces[a->current].size)
        prefetch_for_write(a->pieces[a->current].base + a->used);
    return raw;
}

static void empty_arena(memory_arena *a) {
    a->current = 0;
    a->used = 0;
}

static void release_arena_block(uint32_t word) {
    const int index = static_cast<int>((word & ARENA_INDEX) >> ARENA_SHIFT);
    memory_arena *a = &arenas[index];
    if (--a->live == 0 && index != open_arena)
        empty_arena(a);
}

// Opens an arena none of whose blocks lives, or a new one.
void track_open_arena() {
    if (!ARENAS_USED)
        return;
    for (int k = 0; k < arena_count; ++k)
        if (arenas[k].live == 0) {
            empty_arena(&arenas[k]);
            open_arena = k;
            return;
        }
    if (arena_count < MAX_ARENAS)
        open_arena = arena_count++;
}

void track_close_arena() {
    if (open_arena >= 0 && arenas[open_arena].live == 0)
        empty_arena(&arenas[open_arena]);
    open_arena = -1;
}

// ---------------------------------------------------------------------------------------------
// The counted calls
// ---------------------------------------------------------------------------------------------

// A block of room bytes whose header, and so every counter, says size (size <= room).
static void *new_block(int size, bool lasting, int room) {
    if (size == 0) return nullptr;
    if (size < 0) memory_exhausted(size);
    const size_t bytes = static_cast<size_t>(room) + HEADER_SIZE;
    void *block;
    if (open_arena >= 0 && !lasting && room <= SIZE_BITS) {
        void *raw = cut_from_arena(&arenas[open_arena], bytes, size);
        block = finish_block(raw, size,
                             ARENA_BLOCK | static_cast<uint32_t>(open_arena) << ARENA_SHIFT);
    } else {
        void *raw = std::malloc(bytes);
        if (!raw) memory_exhausted(size);
        block = finish_block(raw, size);
    }
    count_made(size);
    track_set_note(block, -1);
    return block;
}

// A new counted block of size bytes; null for size 0. The caller releases it with track_free.
void *track_malloc(int size) { return new_block(size, false, size); }

void *track_malloc_lasting(int size) { return new_block(size, true, size); }

// A block of room bytes that the counters see as size bytes, for records that grew wider than
// the size the run's memory figures have always shown for them. It must not be resized.
void *track_malloc_counted_as(int room, int size) {
    if (room < size) memory_exhausted(room);
    return new_block(size, false, room);
}

// Gives a counted block back; null is ignored.
void track_free(void *block) {
    if (!block) return;
    char *raw = raw_of(block);
    const uint32_t word = size_word_of(raw);
    count_released(size_in(word));
    if ((word & ARENA_BLOCK) != 0)
        release_arena_block(word);
    else
        std::free(raw);
}

// The block at its new size (it may move); null is allocated as by track_malloc. Growth counts
// as allocated bytes and shrinking as freed bytes.
void *track_realloc(void *block, int size) {
    if (!block) return track_malloc(size);
    if (size < 0) memory_exhausted(size);
    const uint32_t word = size_word_of(raw_of(block));
    const int old_size = size_in(word);
    void *raw;
    if ((word & ARENA_BLOCK) != 0) {
        // An arena block moves to the system allocator, header and note included.
        raw = std::malloc(static_cast<size_t>(size) + HEADER_SIZE);
        if (!raw) memory_exhausted(size);
        const int kept = old_size < size ? old_size : size;
        std::memcpy(raw, raw_of(block), static_cast<size_t>(kept) + HEADER_SIZE);
        release_arena_block(word);
    } else {
        raw = std::realloc(raw_of(block), static_cast<size_t>(size) + HEADER_SIZE);
        if (!raw) memory_exhausted(size);
    }
    count_resized(old_size, size);
    return finish_block(raw, size);
}

// The block behind room bytes; an arena block moves to the system allocator (as track_realloc
// moves it). Its size word, note and the counters stay.
void *track_reserve_room(void *block, int64_t room) {
    const uint32_t word = size_word_of(raw_of(block));
    const int size = size_in(word);
    if (room < size) room = size;
    if (room > INT32_MAX) memory_exhausted(room);
    const size_t bytes = static_cast<size_t>(room) + HEADER_SIZE;
    void *raw;
    if ((word & ARENA_BLOCK) != 0) {
        raw = std::malloc(bytes);
        if (!raw) memory_exhausted(room);
        std::memcpy(raw, raw_of(block), static_cast<size_t>(size) + HEADER_SIZE);
        release_arena_block(word);
    } else {
        raw = std::realloc(raw_of(block), bytes);
        if (!raw) memory_exhausted(room);
    }
    return finish_block(raw, size);
}

// The block's room must already hold size bytes.
void track_count_resize(void *block, int size) {
    char *raw = raw_of(block);
    count_resized(size_in(size_word_of(raw)), size);
    finish_block(raw, size);
}

void get_memory_stats(int *allocated, int *freed, int *max_allocated, int *mallocs,
                      int *reallocs, int *frees) {
    *allocated = bytes_allocated;
    *freed = bytes_freed;
    *max_allocated = peak_bytes_in_use;
    *mallocs = malloc_blocks;
    *reallocs = realloc_blocks;
    *frees = free_blocks;
}

// A counted copy of text; the caller releases it with track_free.
char *track_strdup(const char *text) {
    const size_t length = std::strlen(text);
    char *copy = static_cast<char *>(
        track_malloc(track_array_bytes(static_cast<int64_t>(length) + 1, 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}
