// ephem: the store of ephemeral random constants.
//
// Records are carved from blocks (1000 records first, then 500 a block) and live on one of two
// singly linked lists: active (handed out) or free. Trees hold references; the collector, run
// once per generation, moves unreferenced active records back to the free list. Blocks are
// released only at the end of the run.
//
// Parameters read: none.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <algorithm>
#include <bit>

#include "kernel.h"

constexpr int FIRST_BLOCK_RECORDS = 1000;
constexpr int LATER_BLOCK_RECORDS = 500;
constexpr int BLOCK_LIST_GROWTH = 10;

ephem_const *active_head = nullptr;
ephem_const *free_head = nullptr;
int active_count = 0;
int free_count = 0;
ephem_const **block_list = nullptr;
int block_count = 0;
int block_list_size = 0;
int ercused = 0;
int ercfree = 0;
int ercalloc = 0;

// A list head that is never itself on a list.
static ephem_const *new_sentinel() {
    ephem_const *s = track_new_lasting_array<ephem_const>(1);
    s->references = 1;
    s->next = nullptr;
    s->value = 0;
    s->entry = nullptr;
    return s;
}

// A block of records linked in order, the last one to `tail`. Owned by block_list.
static ephem_const *new_block(int records, ephem_const *tail) {
    // Constants live as long as a tree refers to them, past the generation being bred.
    ephem_const *block = track_new_lasting_array<ephem_const>(records);
    for (int i = 0; i < records; ++i) {
        block[i].references = 0;
        block[i].next = i + 1 < records ? &block[i + 1] : tail;
        block[i].value = 0;
        block[i].entry = nullptr;
    }
    return block;
}

// Registers a block, making room in block_list 10 entries at a time.
static void register_block(ephem_const *block) {
    if (block_count == block_list_size) {
        block_list_size += BLOCK_LIST_GROWTH;
        block_list = track_resize_array<ephem_const *>(block_list, block_list_size);
    }
    block_list[block_count++] = block;
}

// Sets up an empty store with one block of 1000 free records; free_ephem_const releases it.
void initialize_ephem_const() {
    oputs(STREAM_SYS, 30, "    ephemeral random constants.\n");
    active_head = new_sentinel();
    free_head = new_sentinel();
    block_list_size = BLOCK_LIST_GROWTH;
    block_list = track_new_lasting_array<ephem_const *>(block_list_size);
    block_count = 0;
    register_block(new_block(FIRST_BLOCK_RECORDS, nullptr));
    free_head->next = block_list[0];
    ercalloc = FIRST_BLOCK_RECORDS;
    free_count = FIRST_BLOCK_RECORDS;
    active_count = 0;
    ercused = 0;
    ercfree = 0;
}

// Collects, then releases every block, the block list and the sentinels. The counters keep
// their values for the closing statistics.
void free_ephem_const() {
    ephem_const_gc();
    for (int i = 0; i < block_count; ++i)
        track_free(block_list[i]);
    track_free(block_list);
    track_free(active_head);
    track_free(free_head);
    block_list = nullptr;
    active_head = nullptr;
    free_head = nullptr;
}

// Adds a block of 500 records in front of the free list.
void enlarge_ephem_space() {
    ephem_const *block = new_block(LATER_BLOCK_RECORDS, free_head->next);
    register_block(block);
    free_head->next = block;
    free_count += LATER_BLOCK_RECORDS;
    ercalloc += LATER_BLOCK_RECORDS;
}

// A free record for the row with no references yet, put on the active list; its value is the
// caller's to fill. The store keeps ownership.
static ephem_const *take_free_record(function_entry *row) {
    while (free_count <= 0)
        enlarge_ephem_space();
    ephem_const *c = free_head->next;
    free_head->next = c->next;
    --free_count;
    c->entry = row;
    c->references = 0;
    c->next = active_head->next;
    active_head->next = c;
    ++active_count;
    ++ercused;
    return c;
}

// A record for an occurrence of the ERC row, its value drawn by the row's ephem_gen (whatever
// that draws).
ephem_const *new_ephemeral_const(function_entry *row) {
    ephem_const *c = take_free_record(row);
    row->ephem_gen(&c->value);
    return c;
}

ephem_const *new_ephemeral_const_valued(function_entry *row, value_type value) {
    ephem_const *c = take_free_record(row);
    c->value = value;
    return c;
}

// Moves every active record with no references to the front of the free list, in one pass.
void ephem_const_gc() {
    ephem_const *before = active_head;
    ephem_const *c = before->next;
    while (c) {
        ephem_const *const after = c->next;
        if (c->references == 0) {
            before->next = after;
            c->next = free_head->next;
            free_head->next = c;
            ++free_count;
            ++ercfree;
            --active_count;
        } else {
            before = c;
        }
        c = after;
    }
}

// Only active records hold references: the collector frees a record only at 0.
void clear_constant_counts() {
    for (ephem_const *c = active_head->next; c; c = c->next) c->references = 0;
}

// Bisection over a numbering table sorted by address; an address between entries gives the
// number of the nearest entry below it.
int lookup_ephem(const numbering_entry *table, const ephem_const *address) {
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
    int lo = 0;
    int hi = ercused - ercfree;
    while (lo < hi - 1) {
        const int mid = (lo + hi) / 2;
        if (wanted < reinterpret_cast<uintptr_t>(table[mid].address))
            hi = mid;
        else
            lo = mid;
    }
    return table[lo].number;
}

// Order of a numbering table: by address, as unsigned numbers.
int ephem_index_comp(const numbering_entry *a, const numbering_entry *b) {
    return reinterpret_cast<uintptr_t>(a->address) < reinterpret_cast<uintptr_t>(b->address) ? -1
                                                                                             : 1;
}

void get_ephem_stats(int *used, int *freed, int *blocks, int *allocated) {
    *used = ercused;
    *freed = ercfree;
    *blocks = block_count;
    *allocated = ercalloc;
}

// A constant's value as its little-endian bytes, whatever the machine's byte order: 4 bytes of
// two's complement in the integer flavour, the 8 bytes of the double (as fitness values are
// written) in the real one.
constexpr int VALUE_BYTES = static_cast<int>(sizeof(value_type));
using value_bits = std::conditional_t<REAL_VALUES, uint64_t, uint32_t>;
static_assert(sizeof(value_bits) == sizeof(value_type));

static void value_to_bytes(value_type value, unsigned char bytes[VALUE_BYTES]) {
    const value_bits u = std::bit_cast<value_bits>(value);
    for (int i = 0; i < VALUE_BYTES; ++i)
        bytes[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xffu);
}

static value_type bytes_to_value(const unsigned char bytes[VALUE_BYTES]) {
    value_bits u = 0;
    for (int i = 0; i < VALUE_BYTES; ++i)
        u |= static_cast<value_bits>(bytes[i]) << (8 * i);
    return std::bit_cast<value_type>(u);
}

// Writes the constant section: the count, then one line per active record in list order,
// numbered from 0. Returns the numbering table sorted by address (active_count entries; the
// caller releases it with track_free).
numbering_entry *write_ephem_list(FILE *file) {
    std::fprintf(file, "erc-count: %d\n", active_count);
    numbering_entry *table = track_new_array<numbering_entry>(std::max(active_count, 1));
    int number = 0;
    for (ephem_const *c = active_head->next; c; c = c->next, ++number) {
        std::fprintf(file, "%d %d ", number, c->references);
        unsigned char bytes[VALUE_BYTES];
        value_to_bytes(c->value, bytes);
        write_hex_block(bytes, VALUE_BYTES, file);
        // Every record has a row (the reader refuses a name no ERC row bears); a dash keeps
        // the line readable should one ever lack it.
        if (c->entry)
            std::fprintf(file, " %s %s\n", c->entry->name, c->entry->ephem_str(c->value));
        else
            std::fprintf(file, " - -\n");
        table[number].number = number;
        table[number].address = c;
    }
    std::stable_sort(table, table + number, [](const numbering_entry &a, const numbering_entry &b) {
        return ephem_index_comp(&a, &b) < 0;
    });
    return table;
}

// Skips the human-readable rest of a constant line.
static void skip_line(FILE *file) {
    int ch;
    do
        ch = std::getc(file);
    while (ch != '\n' && ch != EOF);
}

// The ERC row named on the rest of a constant line (" name printed-value"), which is skipped.
// A constant that no restored tree uses gets its row only from here, so that a checkpoint of
// the restarted run still names it. A name that no ERC row of any set bears is refused: the
// constant would have no row to print it or to make its tree's kind.
static function_entry *constant_row_named(FILE *file) {
    char name[64];
    int length = 0;
    bool fits = true;
    int ch = std::getc(file);
    if (ch == ' ')
        ch = std::getc(file);
    while (ch != EOF && ch != ' ' && ch != '\n') {
        if (length + 1 < static_cast<int>(sizeof name))
            name[length++] = static_cast<char>(ch);
        else
            fits = false;
        ch = std::getc(file);
    }
    name[length] = '\0';
    if (ch == '\n')
        std::ungetc(ch, file);  // the line is named as the constant's own
    if (fits && length > 0)
        for (int s = 0; fset && s < fset_count; ++s)
            for (int r = 0; r < fset[s].row_count; ++r)
                if (fset[s].rows[r].kind == KIND_CONSTANT &&
                    std::strcmp(fset[s].rows[r].name, name) == 0) {
                    skip_line(file);
                    return &fset[s].rows[r];
                }
    if (!fits)
        checkpoint_corrupt(file, "constant section: a constant's name is longer than any name");
    const std::string what =
        std::string("constant section: \"") + name + "\" is the name of no constant primitive";
    checkpoint_corrupt(file, what.c_str());
}

// The section's count of constants, refused when missing, negative or beyond what it can hold.
static int read_constant_count(FILE *file) {
    int n = 0;
    if (std::fscanf(file, " erc-count: %d", &n) != 1)
        checkpoint_corrupt(file, "missing erc-count in constant section");
    if (n < 0)
        checkpoint_corrupt(file, "negative erc-count in constant section");
    // Each constant line holds at least its number, count and value digits.
    checkpoint_check_count(file, n, 4 + 2 * VALUE_BYTES,
                           "erc-count larger than the constant section");
    if (n > INT_MAX / static_cast<int>(sizeof(ephem_const)))
        checkpoint_corrupt(file, "erc-count too large in constant section");
    skip_line(file);
    return n;
}

// One constant line into *record, which map[number] then points at.
static void read_constant_line(FILE *file, int n, ephem_const **map, ephem_const *record) {
    int number = 0;
    int references = 0;
    if (std::fscanf(file, "%d %d ", &number, &references) != 2)
        checkpoint_corrupt(file, "malformed constant line");
    if (number < 0 || number >= n)
        checkpoint_corrupt(file, "constant number out of range");
    if (map[number])
        checkpoint_corrupt(file, "constant number repeated");
    unsigned char bytes[VALUE_BYTES];
    read_hex_block(bytes, VALUE_BYTES, file);
    record->references = references;
    record->value = bytes_to_value(bytes);
    map[number] = record;
    record->entry = constant_row_named(file);
}

// Reads the constant section into one new block of exactly the section's count, put in front
// of the active list. Returns the map from constant number to record (the caller releases it
// with track_free; the records stay in the store), null when there are none. Refuses a
// missing or negative count, and a constant number that is out of range or repeated.
ephem_const **read_ephem_list(FILE *file, int *count) {
    const int n = read_constant_count(file);
    *count = n;
    if (n == 0)
        return nullptr;

    ephem_const **map = track_new_array<ephem_const *>(n);
    for (int i = 0; i < n; ++i)
        map[i] = nullptr;
    ephem_const *block = new_block(n, active_head->next);
    register_block(block);
    ercalloc += n;
    for (int i = 0; i < n; ++i)
        read_constant_line(file, n, map, &block[i]);
    // new_block chained the records in file order in front of the old active list.
    active_head->next = block;
    active_count += n;
    ercused += n;
    return map;
}
