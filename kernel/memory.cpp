// Counted memory: every block of run data comes from here, so that SYSTEM STATISTICS can show
// what a run allocated, its peak and what it failed to give back.
//
// Parameters read: none.
//
// Each block carries an 8-byte header in front of the caller's memory; its first 4 bytes hold the
// requested size, the other 4 a note its owner may keep about the contents (-1 in a new block).
// The counters are 32-bit like the report that prints them; they are updated with wrap-around
// arithmetic so that a very long run cannot overflow them into undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

static void note_in_use(int delta) {
    bytes_in_use = wrap_add(bytes_in_use, delta);
    if (bytes_in_use > peak_bytes_in_use) peak_bytes_in_use = bytes_in_use;
}

static int header_size_of(const void *block) {
    int size;
    std::memcpy(&size, static_cast<const char *>(block) - HEADER_SIZE, sizeof size);
    return size;
}

static void *finish_block(void *raw, int size) {
    std::memcpy(raw, &size, sizeof size);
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
[[noreturn]] static void memory_exhausted(int size) {
    if (reporting_exhaustion) {
        std::fputs("FATAL ERROR: out of memory.\nexiting due to fatal error.\n", stderr);
        std::exit(1);
    }
    reporting_exhaustion = 1;
    fatal("out of memory: a request for %d bytes could not be satisfied.", size);
}

// A new counted block of size bytes; null for size 0. The caller releases it with track_free.
void *track_malloc(int size) {
    if (size == 0) return nullptr;
    if (size < 0) memory_exhausted(size);
    void *raw = std::malloc(static_cast<size_t>(size) + HEADER_SIZE);
    if (!raw) memory_exhausted(size);
    track_count_malloc(size);
    void *block = finish_block(raw, size);
    track_set_note(block, -1);
    return block;
}

// The figures of a track_malloc of size bytes, for a block that would be given back unread:
// counted, never made.
void track_count_malloc(int size) {
    if (size <= 0) return;
    malloc_blocks = wrap_add(malloc_blocks, 1);
    bytes_allocated = wrap_add(bytes_allocated, size);
    note_in_use(size);
}

// The figures of the track_free of such a block of size bytes.
void track_count_free(int size) {
    if (size <= 0) return;
    free_blocks = wrap_add(free_blocks, 1);
    note_in_use(-size);
    bytes_freed = wrap_add(bytes_freed, size);
}

// Gives a counted block back; null is ignored.
void track_free(void *block) {
    if (!block) return;
    track_count_free(header_size_of(block));
    std::free(static_cast<char *>(block) - HEADER_SIZE);
}

// The block at its new size (it may move); null is allocated as by track_malloc. Growth counts
// as allocated bytes and shrinking as freed bytes.
void *track_realloc(void *block, int size) {
    if (!block) return track_malloc(size);
    if (size < 0) memory_exhausted(size);
    void *raw = std::realloc(static_cast<char *>(block) - HEADER_SIZE,
                             static_cast<size_t>(size) + HEADER_SIZE);
    if (!raw) memory_exhausted(size);
    int old_size;
    std::memcpy(&old_size, raw, sizeof old_size);
    const int delta = static_cast<int>(static_cast<uint32_t>(size) - static_cast<uint32_t>(old_size));
    note_in_use(delta);
    if (size > old_size)
        bytes_allocated = wrap_add(bytes_allocated, delta);
    else
        bytes_freed = wrap_add(bytes_freed, old_size - size);
    realloc_blocks = wrap_add(realloc_blocks, 1);
    return finish_block(raw, size);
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
    char *copy = static_cast<char *>(track_malloc(static_cast<int>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}
