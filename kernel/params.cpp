// The parameter database and parameter files: every setting of a run is a named text value.
// Symbols of the %define/%ifdef directives live here too, as "__define:SYMBOL" = "1".
//
// Parameters read: none of its own; it serves every other module.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"

static constexpr int PARAM_INITIAL_ROOM = 31;
static constexpr int PARAM_GROWTH = 16;
static constexpr char DEFINE_PREFIX[] = "__define:";
// Longest line of a parameter file, and longest setting joined from continued lines (64 MiB):
// far beyond any real setting, far below what lengths and counted blocks can hold.
static constexpr int MAX_PARAMETER_LINE = 1 << 26;
// A checkpoint's entry holds a setting's name and value with " = " and its "+" marks.
static constexpr int MAX_CHECKPOINT_ENTRY = 2 * MAX_PARAMETER_LINE;

parameter *param;
int param_size;
int param_alloc;

// ---------------------------------------------------------------------------------------------
// small text helpers
// ---------------------------------------------------------------------------------------------

// Blank, tab and line feed: what trimming removes.
static bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The wider white space of comment lines and directives.
static bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A growable counted text; file-local (another module has its own text_buffer).
namespace {
struct text_buffer {
    char *text;
    size_t length;
    size_t room;
};
}  // namespace

// Appends the piece; the room starts at 255 bytes and doubles, so a long line costs a few
// reallocations, not one per 255 bytes. Callers keep texts within their bound, far below the
// largest block.
static void text_append(text_buffer *buf, const char *piece, size_t piece_length) {
    if (buf->length + piece_length + 1 > buf->room) {
        size_t room = buf->room > 0 ? buf->room : 255;
        while (buf->length + piece_length + 1 > room) room *= 2;
        buf->text = static_cast<char *>(
            track_realloc(buf->text, track_array_bytes(static_cast<int64_t>(room), 1)));
        buf->room = room;
    }
    std::memcpy(buf->text + buf->length, piece, piece_length);
    buf->length += piece_length;
    buf->text[buf->length] = '\0';
}

static void text_clear(text_buffer *buf) {
    buf->length = 0;
    if (buf->text) buf->text[0] = '\0';
}

static void text_release(text_buffer *buf) {
    track_free(buf->text);
    buf->text = nullptr;
    buf->length = buf->room = 0;
}

// What read_physical_line found.
constexpr int LINE_AT_END = 0;    // the end of the file, nothing read
constexpr int LINE_READ = 1;
constexpr int LINE_TOO_LONG = 2;  // more than the limit: the rest of the line was skipped
constexpr int LINE_ENDLESS = 3;   // twice the limit and still no line feed: reading stopped there

// Reads one physical line whole, its line feed included, into buf (replacing what was there).
// A line of more than limit bytes is read to its end but not kept, up to twice the limit: a
// line that never ends (a device, a pipe) must not keep the run reading forever. A NUL byte read
// from the file ends the line's text there but not the line, so line numbers still count
// physical lines.
static int read_physical_line(FILE *file, text_buffer *buf, size_t limit) {
    text_clear(buf);
    char chunk[256];
    size_t used = 0, total = 0;
    int read_any = 0;
    for (int c; (c = std::getc(file)) != EOF;) {
        read_any = 1;
        if (++total > 2 * limit) return LINE_ENDLESS;
        if (total <= limit) chunk[used++] = static_cast<char>(c);
        if (used > 0 && (c == '\n' || used == sizeof chunk)) {
            text_append(buf, chunk, used);
            used = 0;
        }
        if (c == '\n') break;
    }
    if (used > 0) text_append(buf, chunk, used);
    buf->length = std::strlen(buf->text ? buf->text : "");
    if (total > limit) return LINE_TOO_LONG;
    return read_any ? LINE_READ : LINE_AT_END;
}

// ---------------------------------------------------------------------------------------------
// the database
// ---------------------------------------------------------------------------------------------

// Prints the start-up line and makes the empty database with room for 31 records.
void initialize_parameters() {
    oputs(STREAM_SYS, 30, "    parameter database.\n");
    param = track_new_array<parameter>(PARAM_INITIAL_ROOM);
    param_alloc = PARAM_INITIAL_ROOM;
    param_size = 0;
}

// Releases every owned text and the array; the database is empty and has no room afterwards.
void free_parameters() {
    for (int i = 0; i < param_size; ++i) {
        if (param[i].copy & PARAM_COPY_NAME) track_free(param[i].name);
        if (param[i].copy & PARAM_COPY_VALUE) track_free(param[i].value);
    }
    track_free(param);
    param = nullptr;
    param_size = 0;
    param_alloc = 0;
}

static int find_parameter(const char *name) {
    for (int i = 0; i < param_size; ++i)
        if (std::strcmp(param[i].name, name) == 0) return i;
    return -1;
}

// Whether text points into a text that the record owns (a caller re-adding a stored text).
static bool owned_by(const parameter *record, const char *text) {
    if (!text) return false;
    if ((record->copy & PARAM_COPY_NAME) && text >= record->name &&
        text <= record->name + std::strlen(record->name))
        return true;
    if ((record->copy & PARAM_COPY_VALUE) && text >= record->value &&
        text <= record->value + std::strlen(record->value))
        return true;
    return false;
}

// Stores the pair at the end of the storage order, replacing any record of that name. With
// bit 1 of copy the database keeps its own copy of the name, with bit 2 of the value; otherwise
// the caller's text must outlive the record.
void add_parameter(const char *name, const char *value, int copy) {
    // A name or value taken from the record being replaced would die with it: copy it first.
    char *held_name = nullptr, *held_value = nullptr;
    const int existing = find_parameter(name);
    if (existing >= 0) {
        if (owned_by(&param[existing], name)) name = held_name = track_strdup(name);
        if (owned_by(&param[existing], value)) value = held_value = track_strdup(value);
    }
    delete_parameter(name);
    while (param_alloc < param_size + 1) {
        param_alloc += PARAM_GROWTH;
        param = track_resize_array(param, param_alloc);
    }
    parameter *record = &param[param_size];
    record->name = (copy & PARAM_COPY_NAME) ? track_strdup(name) : const_cast<char *>(name);
    record->value = (copy & PARAM_COPY_VALUE) ? track_strdup(value) : const_cast<char *>(value);
    record->copy = copy;
    ++param_size;
    track_free(held_name);
    track_free(held_value);
}

// Removes the first record of that name; the last record takes its place. 1 if one was removed.
int delete_parameter(const char *name) {
    const int i = find_parameter(name);
    if (i < 0) return 0;
    if (param[i].copy & PARAM_COPY_NAME) track_free(param[i].name);
    if (param[i].copy & PARAM_COPY_VALUE) track_free(param[i].value);
    if (i != param_size - 1) param[i] = param[param_size - 1];
    --param_size;
    return 1;
}

// A parameter read while the watch was on, and its value when the watch ended.
struct watched_parameter {
    std::string name;
    bool present;
    std::string value;
};

static bool watching_reads = false;
static std::vector<watched_parameter> watched;

// The stored value, or null; valid until the record is replaced or deleted.
const char *get_parameter(const char *name) {
    const int i = find_parameter(name);
    if (watching_reads) {
        bool known = false;
        for (const watched_parameter &w : watched) known = known || w.name == name;
        if (!known) watched.push_back({name, false, ""});
    }
    return i < 0 ? nullptr : param[i].value;
}

// On a restart the function sets are built from the checkpoint's parameters, and the trees read
// under them; the settings after -c come later. Every name read while the sets are built is
// noted with the value it had, so that a later setting cannot change what the sets were made of
// (the run would go on under sets its parameters do not describe, and its checkpoints would not
// read back).
void watch_parameter_reads(int on) {
    watching_reads = on != 0;
    if (on) {
        watched.clear();
        return;
    }
    for (watched_parameter &w : watched) {
        const char *value = get_parameter(w.name.c_str());
        w.present = value != nullptr;
        w.value = value ? value : "";
    }
}

// Reports each watched parameter whose value is no longer the noted one; returns their number
// and forgets them.
int changed_watched_parameters() {
    int changed = 0;
    for (const watched_parameter &w : watched) {
        const char *value = get_parameter(w.name.c_str());
        if ((value != nullptr) == w.present && (!value || w.value == value)) continue;
        const std::string was = w.present ? "\"" + w.value + "\"" : "none";
        const std::string now = value ? "\"" + std::string(value) + "\"" : "none";
        error(LEVEL_ERROR,
              "\"%s\" shapes the function sets and cannot change on a restart (the checkpoint "
              "has %s, now %s).",
              w.name.c_str(), was.c_str(), now.c_str());
        ++changed;
    }
    watched.clear();
    return changed;
}

// Leading blanks and a sign, then decimal digits up to the first other character; text without
// digits gives 0, values beyond the int range are held at its limits.
int get_parameter_int(const char *name, int fallback) {
    const char *value = get_parameter(name);
    if (!value || value[0] == '\0') return fallback;
    const long long number = std::strtoll(value, nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

// ---------------------------------------------------------------------------------------------
// settings and parameter files
// ---------------------------------------------------------------------------------------------

// Removes leading and trailing blanks, tabs and line feeds in place; returns the new length.
int trim_string(char *text) {
    int length = static_cast<int>(std::strlen(text));
    while (length > 0 && is_trim_space(text[length - 1])) --length;
    int start = 0;
    while (start < length && is_trim_space(text[start])) ++start;
    std::memmove(text, text + start, static_cast<size_t>(length - start));
    text[length - start] = '\0';
    return length - start;
}

// Stores "name = value" (the value is everything after the first '='). 0 on success or for
// blank text, 1 for a setting without '=' or with an empty name or value.
int parse_one_parameter(const char *text) {
    const char *equals = std::strchr(text, '=');
    if (!equals) {
        for (const char *c = text; *c; ++c)
            if (!is_trim_space(*c)) return 1;
        return 0;
    }
    char *name = track_strdup(text);
    name[equals - text] = '\0';
    char *value = name + (equals - text) + 1;
    int result = 1;
    if (trim_string(name) > 0 && trim_string(value) > 0) {
        add_parameter(name, value, PARAM_COPY_BOTH);
        result = 0;
    }
    track_free(name);
    return result;
}

// Drops one final line feed and the comment from the first '#' or ';'. 1 when nothing but white
// space is left, so the line is skipped.
int delete_comment(char *line) {
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    line[std::strcspn(line, "#;")] = '\0';
    for (const char *c = line; *c; ++c)
        if (!is_white(*c)) return 0;
    return 1;
}

// A setting goes on to the next line when its last character other than white space is a
// backslash: that backslash becomes a line feed and the rest of the line is dropped.
int check_continuation(char *line) {
    int length = static_cast<int>(std::strlen(line));
    while (length > 0 && is_white(line[length - 1])) --length;
    if (length == 0 || line[length - 1] != '\\') return 0;
    line[length - 1] = '\n';
    line[length] = '\0';
    return 1;
}

// "__define:" and the symbol, without the white space around the symbol; the caller frees it.
static char *symbol_name(const char *symbol) {
    while (*symbol && is_white(*symbol)) ++symbol;
    const size_t prefix_length = sizeof DEFINE_PREFIX - 1, symbol_length = std::strlen(symbol);
    char *name = static_cast<char *>(track_malloc(static_cast<int>(prefix_length + symbol_length + 1)));
    std::memcpy(name, DEFINE_PREFIX, prefix_length);
    std::memcpy(name + prefix_length, symbol, symbol_length + 1);
    size_t length = prefix_length + symbol_length;
    while (length > prefix_length && is_white(name[length - 1])) --length;
    name[length] = '\0';
    return name;
}

void define_directive(const char *symbol) {
    char *name = symbol_name(symbol);
    add_parameter(name, "1", PARAM_COPY_NAME);
    track_free(name);
}

void undefine_directive(const char *symbol) {
    char *name = symbol_name(symbol);
    delete_parameter(name);
    track_free(name);
}

int test_directive(const char *symbol) {
    char *name = symbol_name(symbol);
    const int defined = get_parameter(name) ? 1 : 0;
    track_free(name);
    return defined;
}

static bool keyword_at(const char *line, const char *keyword) {
    return std::strncmp(line + 1, keyword, std::strlen(keyword)) == 0;
}

// The conditional directives, obeyed whether or not lines are being taken. Returns 1 when the
// line was one of them.
static int conditional_directive(const char *line, int *taking) {
    if (keyword_at(line, "ifdef")) {
        *taking = test_directive(line + 1 + 5);
        return 1;
    }
    if (keyword_at(line, "ifndef")) {
        *taking = !test_directive(line + 1 + 6);
        return 1;
    }
    if (keyword_at(line, "endif")) {
        *taking = 1;
        return 1;
    }
    return 0;
}

// A carriage return before the line feed belongs to the line break.
static void drop_carriage_return(text_buffer *line) {
    if (line->length >= 2 && line->text[line->length - 2] == '\r' &&
        line->text[line->length - 1] == '\n') {
        line->text[line->length - 2] = '\n';
        line->text[--line->length] = '\0';
    }
}

// Reading one parameter file: where it is, whether lines are being taken, the setting being
// continued and whether a syntax error was seen.
struct parameter_reading {
    const char *filename;
    int line_number;
    int errors;
    int taking;
    text_buffer pending;
};

static void obey_directive(const parameter_reading *r, const char *text) {
    if (keyword_at(text, "define"))
        define_directive(text + 1 + 6);
    else if (keyword_at(text, "undefine"))
        undefine_directive(text + 1 + 8);
    else
        error(LEVEL_ERROR, "%s line %d: unknown directive.", r->filename, r->line_number);
}

// One physical line without its comment: a directive, or part or end of a setting.
static void read_parameter_line(parameter_reading *r, char *text) {
    if (text[0] == '%' && conditional_directive(text, &r->taking)) return;
    if (!r->taking) return;
    if (text[0] == '%') {
        obey_directive(r, text);
        return;
    }
    const int continues = check_continuation(text);
    const size_t length = std::strlen(text);
    if (r->pending.length + length > MAX_PARAMETER_LINE) {
        r->errors = 1;
        error(LEVEL_ERROR, "%s line %d: setting continued beyond %d bytes.", r->filename,
              r->line_number, MAX_PARAMETER_LINE);
        text_clear(&r->pending);
        return;
    }
    text_append(&r->pending, text, length);
    if (continues) return;
    if (parse_one_parameter(r->pending.text)) {
        r->errors = 1;
        error(LEVEL_ERROR, "%s line %d: syntax error.", r->filename, r->line_number);
    }
    text_clear(&r->pending);
}

// Reads a parameter file: settings of the form name = value, comments, backslash continuations
// and the directives. Every fault is reported with the file name and line number; any syntax
// error ends the run once the whole file has been read. Lines of any length are read whole, and
// a carriage return before a line feed belongs to the line break.
void read_parameter_file(const char *filename) {
    FILE *file = std::fopen(filename, "r");
    if (!file) fatal("can't open parameter file \"%s\".", filename);
    parameter_reading r = {filename, 0, 0, 1, {}};
    text_buffer line = {};
    for (int found; (found = read_physical_line(file, &line, MAX_PARAMETER_LINE)) != LINE_AT_END;) {
        ++r.line_number;
        if (found == LINE_TOO_LONG || found == LINE_ENDLESS) {
            r.errors = 1;
            error(LEVEL_ERROR, "%s line %d: line longer than %d bytes.", filename, r.line_number,
                  MAX_PARAMETER_LINE);
            text_clear(&r.pending);
            if (found == LINE_ENDLESS) break;
            continue;
        }
        drop_carriage_return(&line);
        if (delete_comment(line.text)) continue;
        read_parameter_line(&r, line.text);
    }
    std::fclose(file);
    if (r.pending.length > 0) {
        r.errors = 1;
        error(LEVEL_ERROR, "unexpected EOF.");
    }
    text_release(&line);
    text_release(&r.pending);
    if (r.errors) fatal("some syntax errors occurred parsing \"%s\".", filename);
}

// ---------------------------------------------------------------------------------------------
// on/off parameters
// ---------------------------------------------------------------------------------------------

// 1 for a true word, 0 for a false word, -1 for anything else; the whole text must match.
int translate_binary(const char *text) {
    static const char *const true_words[] = {"true", "t", "on", "yes", "y", "1", nullptr};
    static const char *const false_words[] = {"false", "f", "off", "no", "n", "0", nullptr};
    for (int i = 0; true_words[i]; ++i)
        if (std::strcmp(text, true_words[i]) == 0) return 1;
    for (int i = 0; false_words[i]; ++i)
        if (std::strcmp(text, false_words[i]) == 0) return 0;
    return -1;
}

// Rewrites an on/off parameter as "0" or "1"; an absent parameter or an unknown word (reported)
// takes the default.
void binary_parameter(const char *name, int default_value) {
    int result = default_value;
    const char *value = get_parameter(name);
    if (value) {
        char *lower = track_strdup(value);
        for (char *c = lower; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        result = translate_binary(lower);
        if (result == -1) {
            error(LEVEL_ERROR, "\"%s\" is not a legal value for \"%s\"; assuming default.", lower,
                  name);
            result = default_value;
        }
        track_free(lower);
    }
    add_parameter(name, result ? "1" : "0", PARAM_COPY_BOTH);
}

// ---------------------------------------------------------------------------------------------
// the parameter section of a checkpoint
// ---------------------------------------------------------------------------------------------

// Writes text with a "+" after every line feed, so each continuation line of an entry opens
// with "+".
static void write_entry_text(const char *text, FILE *file) {
    for (const char *c = text; *c; ++c) {
        std::fputc(*c, file);
        if (*c == '\n') std::fputc('+', file);
    }
}

// "parameter-count: N", then "#name = value" per record in storage order.
void write_parameter_database(FILE *file) {
    std::fprintf(file, "parameter-count: %d\n", param_size);
    for (int i = 0; i < param_size; ++i) {
        std::fputc('#', file);
        write_entry_text(param[i].name, file);
        std::fputs(" = ", file);
        write_entry_text(param[i].value, file);
        std::fputc('\n', file);
    }
}

// Skips one word and the white space after it, then reads a decimal count (0 or more) and the
// white space after that.
static int read_section_count(FILE *file) {
    int c = std::fgetc(file);
    while (c != EOF && is_white(static_cast<char>(c))) c = std::fgetc(file);
    while (c != EOF && !is_white(static_cast<char>(c))) c = std::fgetc(file);
    while (c != EOF && is_white(static_cast<char>(c))) c = std::fgetc(file);
    long long count = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
        count = count * 10 + (c - '0');
        if (count > INT_MAX) checkpoint_corrupt(file, "parameter count out of range");
        ++digits;
        c = std::fgetc(file);
    }
    if (digits == 0) checkpoint_corrupt(file, "parameter count missing");
    while (c != EOF && is_white(static_cast<char>(c))) c = std::fgetc(file);
    if (c != EOF) std::ungetc(c, file);
    return static_cast<int>(count);
}

// Reads the parameter section back: each entry "#name = value" with its "+" continuation lines,
// read whole whatever its length, stored with copy bits 3. The first character after the last
// entry is pushed back for the next section.
void read_parameter_database(FILE *file) {
    const int count = read_section_count(file);
    if (count == 0) return;
    if (std::fgetc(file) != '#') checkpoint_corrupt(file, "error in parameter section of checkpoint file");
    text_buffer entry = {}, line = {};
    int next = EOF;
    for (int i = 0; i < count; ++i) {
        text_clear(&entry);
        for (;;) {
            const int found = read_physical_line(file, &line, MAX_CHECKPOINT_ENTRY);
            if (found == LINE_TOO_LONG || found == LINE_ENDLESS ||
                entry.length + line.length > MAX_CHECKPOINT_ENTRY)
                checkpoint_corrupt(file, "parameter entry too long");
            if (found == LINE_AT_END || line.length == 0 || line.text[line.length - 1] != '\n')
                checkpoint_corrupt(file, "parameter section ends inside an entry");
            text_append(&entry, line.text, line.length);
            next = std::fgetc(file);
            if (next != '+') break;
        }
        if (i + 1 < count && next != '#')
            checkpoint_corrupt(file, "error in parameter section of checkpoint file");
        entry.text[--entry.length] = '\0';
        char *separator = std::strstr(entry.text, " = ");
        if (!separator) checkpoint_corrupt(file, "parameter entry without \" = \"");
        *separator = '\0';
        add_parameter(entry.text, separator + 3, PARAM_COPY_BOTH);
    }
    if (next != EOF) std::ungetc(next, file);
    text_release(&entry);
    text_release(&line);
}
