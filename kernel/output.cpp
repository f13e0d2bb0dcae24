// Output streams and error reporting: the six files under one basename, the text collected before
// they open, the detail rule, the console echo of the system stream, and error/fatal.
//
// Parameters read (by open_output_streams):
//   output.basename   default "ravex" (installed by the built-in defaults)
//   output.detail     default 50; 1..100, any other value leaves the level at 50
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "kernel.h"

// Rows 0..5 are the system's own; an application may append rows up to MAX_OUTPUT_STREAMS.
static constexpr int BUILTIN_STREAMS = 6;

// Pending text grows in steps of this many bytes.
static constexpr int PENDING_STEP = 1024;

// A closed reopenable file in mode "w" stays open here, cut to what was written, and is written
// again from its start at the next open: the same bytes as truncating it anew, without asking
// the file system to drop and flush its blocks every generation.
static FILE *parked_files[MAX_OUTPUT_STREAMS];
static long parked_lengths[MAX_OUTPUT_STREAMS];  // the file's length when it was parked

// clang-format off
// Rows: id, extension appended to the basename, reopenable, open mode, flush on every write;
// every file starts closed, collecting its text.
output_stream streams[MAX_OUTPUT_STREAMS] = {
    {.stream_id = STREAM_SYS, .extension = ".sys", .reopenable = 0, .open_mode = "w", .flush_each_write = 1, .file_handle = nullptr, .is_open = 0, .pending_text = nullptr, .pending_length = 0, .pending_alloc = 0},
    {.stream_id = STREAM_GEN, .extension = ".gen", .reopenable = 0, .open_mode = "w", .flush_each_write = 0, .file_handle = nullptr, .is_open = 0, .pending_text = nullptr, .pending_length = 0, .pending_alloc = 0},
    {.stream_id = STREAM_PRG, .extension = ".prg", .reopenable = 0, .open_mode = "w", .flush_each_write = 0, .file_handle = nullptr, .is_open = 0, .pending_text = nullptr, .pending_length = 0, .pending_alloc = 0},
    {.stream_id = STREAM_STT, .extension = ".stt", .reopenable = 0, .open_mode = "w", .flush_each_write = 0, .file_handle = nullptr, .is_open = 0, .pending_text = nullptr, .pending_length = 0, .pending_alloc = 0},
    {.stream_id = STREAM_BST, .extension = ".bst", .reopenable = 1, .open_mode = "w", .flush_each_write = 0, .file_handle = nullptr, .is_open = 0, .pending_text = nullptr, .pending_length = 0, .pending_alloc = 0},
    {.stream_id = STREAM_HIS, .extension = ".his", .reopenable = 0, .open_mode = "w", .flush_each_write = 0, .file_handle = nullptr, .is_open = 0, .pending_text = nullptr, .pending_length = 0, .pending_alloc = 0},
};
// clang-format on

int output_stream_count = BUILTIN_STREAMS;
int detail_level = 50;
char *global_basename;

static const char *const error_type[3] = {"WARNING: ", "ERROR: ", "FATAL ERROR: "};

// The shared formatting area. A message that does not fit is formatted into a counted block of
// its own length instead, so no message is ever cut or overruns the area.
static char buffer[4096];

// Formats into the shared area, or into a counted block when longer; *spill gets that block (or
// null) and the caller releases it with track_free once the text is written.
static const char *format_message(char **spill, const char *suffix, const char *format,
                                  va_list args) {
    va_list again;
    va_copy(again, args);
    const int suffix_length = static_cast<int>(std::strlen(suffix));
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    *spill = nullptr;
    if (length < 0) {
        va_end(again);
        buffer[0] = '\0';
        return buffer;
    }
    char *text = buffer;
    if (length + suffix_length + 1 > static_cast<int>(sizeof buffer)) {
        *spill = static_cast<char *>(track_malloc(length + suffix_length + 1));
        text = *spill;
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    std::memcpy(text + length, suffix, static_cast<size_t>(suffix_length) + 1);
    return text;
}

static void append_pending(output_stream *row, const char *text) {
    const int length = static_cast<int>(std::strlen(text));
    if (length == 0) return;
    const int needed = row->pending_length + length + 1;
    if (needed > row->pending_alloc) {
        const int room = (needed + PENDING_STEP - 1) / PENDING_STEP * PENDING_STEP;
        row->pending_text = static_cast<char *>(track_realloc(row->pending_text, room));
        row->pending_alloc = room;
    }
    std::memcpy(row->pending_text + row->pending_length, text, static_cast<size_t>(length) + 1);
    row->pending_length += length;
}

static void discard_pending(output_stream *row) {
    track_free(row->pending_text);
    row->pending_text = nullptr;
    row->pending_length = 0;
    row->pending_alloc = 0;
}

// The basename followed by the extension, in a counted block the caller releases.
static char *stream_file_name(const char *basename, const char *extension) {
    const size_t base_length = std::strlen(basename), ext_length = std::strlen(extension);
    char *name = static_cast<char *>(track_malloc(static_cast<int>(base_length + ext_length + 1)));
    std::memcpy(name, basename, base_length);
    std::memcpy(name + base_length, extension, ext_length + 1);
    return name;
}

// Set while a write failure is being reported: the report's own failing writes then only close
// their files, and its text is collected like any text for a closed file.
static int reporting_write_failure;

static int write_error_reason() { return errno != 0 ? errno : EIO; }

// Ends the run for a report file that did not take what was written to it (a full disk, a lost
// device), naming the file and the system's reason.
static void report_write_failure(const output_stream *row, int reason) {
    if (reporting_write_failure) return;
    reporting_write_failure = 1;
    char *name = stream_file_name(global_basename ? global_basename : "ravex", row->extension);
    fatal("can't write output file \"%s\" (%s).", name, std::strerror(reason));
}

// The row stops using its failed file, so what it is sent from now on is collected (and shown
// by the fatal exit when quiet), then the failure is reported.
static void write_failed(output_stream *row) {
    const int reason = write_error_reason();
    std::fclose(row->file_handle);
    row->file_handle = nullptr;
    row->is_open = 0;
    report_write_failure(row, reason);
}

// 0 when the text went to the row's file (and, for a row flushed on every write, through).
static int write_to_file(output_stream *row, const char *text, size_t length) {
    errno = 0;
    if (length > 0 && std::fwrite(text, 1, length, row->file_handle) != length) return -1;
    if (row->flush_each_write && std::fflush(row->file_handle) != 0) return -1;
    return std::ferror(row->file_handle) ? -1 : 0;
}

// Writes a row's collected text into its freshly opened file and forgets it.
static void write_pending(output_stream *row) {
    if (row->pending_length > 0 &&
        write_to_file(row, row->pending_text, static_cast<size_t>(row->pending_length)) != 0) {
        discard_pending(row);
        write_failed(row);
        return;
    }
    discard_pending(row);
}

// An application's rows name their files and modes with texts of the application's (literals,
// say). The kernel keeps copies of its own from the start on, outside the counted memory, so
// that nothing the application gave is released here and the closing statistics show none of it.
static constexpr int MAX_EXTENSION_LENGTH = 49;
static constexpr int MAX_OPEN_MODE_LENGTH = 15;
static char kept_extensions[MAX_OUTPUT_STREAMS][MAX_EXTENSION_LENGTH + 1];
static char kept_open_modes[MAX_OUTPUT_STREAMS][MAX_OPEN_MODE_LENGTH + 1];

// Points *text at the kernel's copy of it in kept (room for max_length characters).
static void keep_stream_text(const char **text, char *kept, int max_length, int row,
                             const char *what) {
    if (*text == kept) return;
    if (*text == nullptr)
        fatal("output stream %d (stream id %d) has no %s.", row, streams[row].stream_id, what);
    const size_t length = std::strlen(*text);
    if (length > static_cast<size_t>(max_length))
        fatal("the %s of output stream %d (stream id %d) is longer than %d characters.", what, row,
              streams[row].stream_id, max_length);
    std::memcpy(kept, *text, length + 1);
    *text = kept;
}

// Empties every row's collected text and takes copies of the application rows' texts. A count
// of rows that leaves the table is refused before any row beyond it is looked at.
void initialize_output_streams() {
    if (output_stream_count < BUILTIN_STREAMS || output_stream_count > MAX_OUTPUT_STREAMS) {
        const int count = output_stream_count;
        output_stream_count = BUILTIN_STREAMS;
        fatal("output_stream_count is %d; the streams table holds %d to %d rows.", count,
              BUILTIN_STREAMS, MAX_OUTPUT_STREAMS);
    }
    for (int i = 0; i < output_stream_count; ++i) discard_pending(&streams[i]);
    for (int i = BUILTIN_STREAMS; i < output_stream_count; ++i) {
        keep_stream_text(&streams[i].extension, kept_extensions[i], MAX_EXTENSION_LENGTH, i,
                         "extension");
        keep_stream_text(&streams[i].open_mode, kept_open_modes[i], MAX_OPEN_MODE_LENGTH, i,
                         "open mode");
    }
}

// Claims the basename through the system file (locked before anything is truncated), keeps the
// earlier run's reports on a restart, and hands back the system file cut to nothing.
static FILE *open_system_file(int row, const char *basename, const char *name) {
    const int fd = claim_system_file(name, basename);
    if (fd < 0) fatal("can't open output file \"%s\" (%s).", name, std::strerror(errno));
    if (keep_earlier_reports) keep_reports_before_open(basename, row, fd);
    // Cut to nothing as opening in mode "w" would; a device (/dev/null) has nothing to cut.
    struct stat info;
    const int cut = fstat(fd, &info) == 0 && (!S_ISREG(info.st_mode) || ftruncate(fd, 0) == 0);
    FILE *file = cut ? fdopen(fd, streams[row].open_mode) : nullptr;
    if (!file) fatal("can't open output file \"%s\" (%s).", name, std::strerror(errno));
    return file;
}

// Opens every stream's file under the basename and writes what was collected for it; a file that
// cannot be created ends the run before it does any work. The system file is the first row, so
// the basename is claimed before any other file is touched. Sets the detail level last, so
// everything printed before this point was judged against the initial level.
void open_output_streams() {
    const char *basename = get_parameter("output.basename");
    if (!basename) basename = "ravex";
    // The basename outlives the closing statistics, so it is kept outside the counted memory:
    // a run that releases all its data reports nothing left unfreed.
    char *kept_basename = strdup(basename);
    std::free(global_basename);
    global_basename = kept_basename;
    basename = global_basename;
    for (int i = 0; i < output_stream_count; ++i) {
        output_stream *row = &streams[i];
        char *name = stream_file_name(basename, row->extension);
        row->file_handle = i == 0 && row->stream_id == STREAM_SYS
                               ? open_system_file(i, basename, name)
                               : std::fopen(name, row->open_mode);
        parked_lengths[i] = 0;
        if (!row->file_handle)
            fatal("can't open output file \"%s\" (%s).", name, std::strerror(errno));
        row->is_open = 1;
        write_pending(row);
        track_free(name);
    }
    set_detail_level(get_parameter_int("output.detail", 50));
}

// Closes every file; releases the basename and any text that never reached a file. The texts of
// application rows are the kernel's own copies and stay for a later run of the same table.
void close_output_streams() {
    for (int i = 0; i < output_stream_count; ++i) {
        output_stream *row = &streams[i];
        if (row->is_open) {
            errno = 0;
            const int failed = std::ferror(row->file_handle) != 0;
            const int closed = std::fclose(row->file_handle);
            row->file_handle = nullptr;
            row->is_open = 0;
            if (failed || closed != 0) report_write_failure(row, write_error_reason());
        }
        if (parked_files[i] != nullptr) {
            std::fclose(parked_files[i]);
            parked_files[i] = nullptr;
        }
        parked_lengths[i] = 0;
        discard_pending(row);
    }
    std::free(global_basename);
    global_basename = nullptr;
}

void flush_output_streams() {
    for (int i = 0; i < output_stream_count; ++i) {
        output_stream *row = &streams[i];
        if (!row->is_open) continue;
        errno = 0;
        if (std::fflush(row->file_handle) != 0 || std::ferror(row->file_handle)) write_failed(row);
    }
}

// Writes text on a stream: the system stream is echoed on the console first (unless quiet),
// whatever its detail; then, if detail passes, the text goes to the first open row of that id,
// and is collected by the closed rows met before it.
void oputs(int stream, int detail, const char *text) {
    if (stream == STREAM_SYS && !quietmode) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    if (detail > detail_level) return;
    for (int i = 0; i < output_stream_count; ++i) {
        output_stream *row = &streams[i];
        if (row->stream_id != stream) continue;
        if (row->is_open) {
            if (write_to_file(row, text, std::strlen(text)) == 0) return;
            write_failed(row);
        }
        append_pending(row, text);
    }
}

void oprintf(int stream, int detail, const char *format, ...) {
    if (detail > detail_level) return;
    va_list args;
    va_start(args, format);
    char *spill;
    const char *text = format_message(&spill, "", format, args);
    va_end(args);
    oputs(stream, detail, text);
    track_free(spill);
}

// Text for the system file that never reached it would be lost with the process: in quiet
// mode, where the console did not show it either, it goes to the standard error stream.
static void write_unwritten_system_text() {
    if (!quietmode) return;
    for (int i = 0; i < output_stream_count; ++i) {
        const output_stream *row = &streams[i];
        if (row->stream_id == STREAM_SYS && !row->is_open && row->pending_length > 0)
            std::fwrite(row->pending_text, 1, static_cast<size_t>(row->pending_length), stderr);
    }
}

[[noreturn]] static void exit_fatal() {
    write_unwritten_system_text();
    std::fputs("exiting due to fatal error.\n", stderr);
    std::exit(1);
}

// The level's prefix and the message with a line feed on the system stream at detail 0; a fatal
// error then leaves the program with status 1.
static void report(int level, const char *format, va_list args) {
    char *spill;
    const char *text = format_message(&spill, "\n", format, args);
    oputs(STREAM_SYS, 0, error_type[level]);
    oputs(STREAM_SYS, 0, text);
    track_free(spill);
}

// A fatal error met on several evaluating threads at once is reported by the first of them;
// the others wait here for its exit. The reporting thread itself goes on through any fatal error
// it meets while reporting (a report file that fails under the message).
static void claim_fatal_report() {
    static std::atomic<bool> claimed{false};
    static thread_local bool reporting = false;
    if (reporting) return;
    if (claimed.exchange(true))
        for (;;) pause();
    reporting = true;
}

void error(int level, const char *format, ...) {
    if (level == LEVEL_FATAL) claim_fatal_report();
    va_list args;
    va_start(args, format);
    report(level, format, args);
    va_end(args);
    if (level == LEVEL_FATAL) exit_fatal();
}

int count_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    report(LEVEL_ERROR, format, args);
    va_end(args);
    return 1;
}

void fatal(const char *format, ...) {
    claim_fatal_report();
    va_list args;
    va_start(args, format);
    report(LEVEL_FATAL, format, args);
    va_end(args);
    exit_fatal();
}

void set_detail_level(int level) {
    if (level >= 1 && level <= 100) detail_level = level;
}

int test_detail_level(int level) { return level <= detail_level ? 1 : 0; }

FILE *output_filehandle(int stream) {
    for (int i = 0; i < output_stream_count; ++i)
        if (streams[i].stream_id == stream && streams[i].is_open) return streams[i].file_handle;
    return nullptr;
}

static int rewritable(const output_stream *row) { return std::strcmp(row->open_mode, "w") == 0; }

// Cuts the file at its position, when the last report was longer, and parks it; 0 when that
// fails.
static int park_file(int i, FILE *file) {
    if (std::fflush(file) != 0) return 0;
    const long length = std::ftell(file);
    if (length < 0) return 0;
    if (length < parked_lengths[i] && ftruncate(fileno(file), static_cast<off_t>(length)) != 0)
        return 0;
    parked_files[i] = file;
    parked_lengths[i] = length;
    return 1;
}

// The parked file rewound to its start, or null.
static FILE *unpark_file(int i) {
    FILE *file = parked_files[i];
    parked_files[i] = nullptr;
    if (file != nullptr && std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// Reopens (truncating) the closed reopenable rows of this id; a failure is silent. Text sent to
// such a row while it was closed is written at the top of the new file.
void output_stream_open(int stream) {
    if (!global_basename) return;
    for (int i = 0; i < output_stream_count; ++i) {
        output_stream *row = &streams[i];
        if (row->stream_id != stream || !row->reopenable || row->is_open) continue;
        char *name = stream_file_name(global_basename, row->extension);
        row->file_handle = unpark_file(i);
        if (!row->file_handle) {
            row->file_handle = std::fopen(name, row->open_mode);
            parked_lengths[i] = 0;
        }
        track_free(name);
        if (!row->file_handle) continue;
        row->is_open = 1;
        write_pending(row);
    }
}

void output_stream_close(int stream) {
    for (int i = 0; i < output_stream_count; ++i) {
        output_stream *row = &streams[i];
        if (row->stream_id == stream && row->reopenable && row->is_open) {
            FILE *file = row->file_handle;
            row->file_handle = nullptr;
            row->is_open = 0;
            errno = 0;
            if (std::ferror(file) || (rewritable(row) && !park_file(i, file) && std::ferror(file))) {
                std::fclose(file);
                report_write_failure(row, write_error_reason());
            } else if (parked_files[i] != file && std::fclose(file) != 0) {
                report_write_failure(row, write_error_reason());
            }
            return;
        }
    }
}
