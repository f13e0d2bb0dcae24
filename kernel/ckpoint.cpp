// ravex kernel: checkpoint files and the restart of a run.
//
// A checkpoint holds the whole state of a run after the evaluation and reports of one
// generation: the random state, the parameters, the constants, every subpopulation, the
// application's section and the run statistics with the saved best individuals. Exact values
// travel as hex blocks of their little-endian bytes. Every reader of outside input ends the run
// through checkpoint_corrupt when the text is malformed.
//
// Parameters read:
//   checkpoint.compress   absent   any value: report that compression is unavailable

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app.h"
#include "kernel.h"

static_assert(std::endian::native == std::endian::little,
              "hex blocks are written in the host's byte order, which must be little-endian");

// ---------------------------------------------------------------------------------------------
// Names of the files being read, for the corruption report
// ---------------------------------------------------------------------------------------------

constexpr int INPUT_NAME_SLOTS = 16;

struct input_name {
    FILE *file;
    const char *name;  // not owned; lives while the file is open
};

static input_name input_names[INPUT_NAME_SLOTS];

void note_input_file(FILE *file, const char *name) {
    for (input_name &slot : input_names) {
        if (slot.file == file) {
            slot.file = name ? file : nullptr;
            slot.name = name;
            return;
        }
    }
    if (!name) return;
    for (input_name &slot : input_names) {
        if (!slot.file) {
            slot.file = file;
            slot.name = name;
            return;
        }
    }
}

static const char *input_file_name(FILE *file) {
    for (const input_name &slot : input_names)
        if (slot.file && slot.file == file) return slot.name;
    return "input file";
}

// The 1-based line holding the file's read position: one more than the line feeds before it.
// 0 when the file cannot be repositioned (a pipe). Only used on the way to a fatal error.
static long line_reached(FILE *file) {
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 0;
    long line = 1;
    for (long i = 0; i < position; ++i) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    return line;
}

// Ends the run: names the file, the line reached and what was wrong.
void checkpoint_corrupt(FILE *file, const char *what) {
    const char *name = input_file_name(file);
    const long line = line_reached(file);
    const size_t length = std::strlen(what);
    const char *stop = (length > 0 && what[length - 1] == '.') ? "" : ".";
    if (line > 0) fatal("error reading \"%s\" at line %ld: %s%s", name, line, what, stop);
    fatal("error reading \"%s\": %s%s", name, what, stop);
}

// Bytes left between the read position and the end of the file; -1 when unknown.
static long bytes_left(FILE *file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end < here ? 0 : end - here;
}

// Largest item count accepted from a stream whose length is unknown.
constexpr long UNSEEKABLE_COUNT_LIMIT = 1L << 24;

void checkpoint_check_count(FILE *file, int count, int min_bytes, const char *what) {
    if (count < 0) checkpoint_corrupt(file, what);
    const long left = bytes_left(file);
    const long limit = left < 0 ? UNSEEKABLE_COUNT_LIMIT : left / (min_bytes > 0 ? min_bytes : 1);
    if (count > limit) checkpoint_corrupt(file, what);
}

// ---------------------------------------------------------------------------------------------
// Hex blocks
// ---------------------------------------------------------------------------------------------

// Writes size bytes as 2 * size lowercase hex digits, no separators.
void write_hex_block(const void *data, int size, FILE *file) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (int i = 0; i < size; ++i) {
        std::fputc(digits[bytes[i] >> 4], file);
        std::fputc(digits[bytes[i] & 15], file);
    }
}

static int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads 2 * size hex digits into size bytes; anything but 0-9 and a-f is refused.
void read_hex_block(void *data, int size, FILE *file) {
    unsigned char *bytes = static_cast<unsigned char *>(data);
    for (int i = 0; i < size; ++i) {
        const int high = std::fgetc(file);
        if (high == EOF) checkpoint_corrupt(file, "file ends inside a hex block");
        const int low = std::fgetc(file);
        if (low == EOF) checkpoint_corrupt(file, "file ends inside a hex block");
        const int h = hex_digit_value(high);
        const int l = hex_digit_value(low);
        if (h < 0 || l < 0) checkpoint_corrupt(file, "bad digit in a hex block");
        bytes[i] = static_cast<unsigned char>(h * 16 + l);
    }
}

// ---------------------------------------------------------------------------------------------
// The checkpoint file name pattern
// ---------------------------------------------------------------------------------------------

constexpr int FILENAME_FLAGS = 4;         // flag characters among "-", "+", " " and "0"
constexpr int FILENAME_WIDTH_DIGITS = 2;  // widths up to 99

// Length of the integer conversion that starts at pattern[0] == '%' ("%", flags, width, "d"),
// 0 when it is not one.
static int integer_conversion_length(const char *pattern) {
    int i = 1;
    while (pattern[i] && std::strchr("-+ 0", pattern[i])) {
        ++i;
        if (i - 1 > FILENAME_FLAGS) return 0;
    }
    int digits = 0;
    while (pattern[i] >= '0' && pattern[i] <= '9') {
        ++i;
        if (++digits > FILENAME_WIDTH_DIGITS) return 0;
    }
    return pattern[i] == 'd' ? i + 1 : 0;
}

// Number of integer conversions in the pattern, or -1 when it holds anything else after a '%'.
static int count_integer_conversions(const char *pattern) {
    int conversions = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const int length = integer_conversion_length(p);
        if (length == 0) return -1;
        ++conversions;
        p += length - 1;
    }
    return conversions;
}

void check_checkpoint_filename(const char *pattern) {
    if (!pattern || count_integer_conversions(pattern) != 1)
        fatal("\"checkpoint.filename\" must hold exactly one integer conversion (such as "
              "\"gp%%06d.ckp\"), not \"%s\".",
              pattern ? pattern : "");
}

// The pattern with "%%" as '%' and its one conversion replaced by the generation, formatted
// from the checked flags and width alone. The caller track_frees the result.
char *expand_checkpoint_filename(const char *pattern, int generation) {
    check_checkpoint_filename(pattern);
    char number[128];
    const char *conversion = nullptr;
    int conversion_length = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        conversion = p;
        conversion_length = integer_conversion_length(p);
        break;
    }
    // The spec is at most "%", four flags, two digits and "d", and was checked above.
    char spec[16];
    std::memcpy(spec, conversion, conversion_length);
    spec[conversion_length] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(number, sizeof number, spec, generation);
#pragma GCC diagnostic pop
    const int total = static_cast<int>(std::strlen(pattern) + std::strlen(number)) + 1;
    char *name = static_cast<char *>(track_malloc(total));
    char *out = name;
    for (const char *p = pattern; *p; ++p) {
        if (p == conversion) {
            for (const char *n = number; *n; ++n) *out++ = *n;
            p += conversion_length - 1;
        } else if (*p == '%') {
            *out++ = '%';
            ++p;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return name;
}

// Not yet written.
#include <cstdlib>
#pragma GCC diagnostic ignored "-Wunused-parameter"
void write_checkpoint(int generation, multi_population *mpop, const char *filename) { std::abort(); }
void read_checkpoint(const char *filename, int *start_generation, multi_population **mpop) { std::abort(); }
void write_population(const population *pop, const numbering_entry *table, FILE *file) { std::abort(); }
population *read_population(ephem_const **constant_map, int constant_count, FILE *file) { std::abort(); }
void write_individual(const individual *ind, const numbering_entry *table, FILE *file) { std::abort(); }
void read_individual(individual *ind, ephem_const **constant_map, int constant_count, FILE *file) { std::abort(); }
void write_tree_recurse(const tree_node **cursor, const numbering_entry *table, FILE *file) { std::abort(); }
