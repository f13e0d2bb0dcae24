// runfiles: what a run claims in its folder before it writes a line. The run's ".sys" file
// carries an advisory lock on the basename for the run's lifetime, so a second run on the same
// basename is refused before it truncates anything; and a restart keeps an earlier run's
// report files under numbered names instead of truncating them.
//
// Parameters read: none (the basename is handed in by the output streams).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel.h"

int keep_earlier_reports;

// A whole-file write lock; the system drops it when the process ends, however it ends.
static struct flock whole_file_lock() {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Opens the run's system file without truncating it and locks it. Another run holding the lock
// is fatal, naming the basename and that run's process. Returns the descriptor, or -1 (errno
// set) when the file cannot be opened at all.
int claim_system_file(const char *name, const char *basename) {
    const int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct flock lock = whole_file_lock();
    if (fcntl(fd, F_SETLK, &lock) == 0) return fd;
    const int reason = errno;
    struct flock holder = whole_file_lock();
    const int known = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    close(fd);
    if (reason != EACCES && reason != EAGAIN) {
        fatal("can't lock output file \"%s\" (%s).", name, std::strerror(reason));
    }
    if (known)
        fatal("basename \"%s\" is in use by another run (process %ld).", basename,
              static_cast<long>(holder.l_pid));
    fatal("basename \"%s\" is in use by another run.", basename);
}

// The basename followed by the extension and, when number > 0, "." and the number. Kept out of
// the counted memory: the names are the folder's business, not the run's, and the closing
// statistics stay as they are.
static std::string report_file_name(const char *basename, const char *extension, int number) {
    std::string name = std::string(basename) + extension;
    if (number > 0) name += "." + std::to_string(number);
    return name;
}

static bool truncated_on_open(const output_stream *row) { return row->open_mode[0] == 'w'; }

// 1 when the file exists, is a regular file and holds something a truncation would lose.
static bool holds_results(const char *name) {
    struct stat info;
    return stat(name, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

static bool exists(const char *name) {
    struct stat info;
    return lstat(name, &info) == 0;
}

// The smallest number n from 1 for which no report file of the run has a kept copy ".n", so one
// restart keeps all its files under the same number.
static int free_keep_number(const char *basename) {
    for (int n = 1;; ++n) {
        bool taken = false;
        for (int i = 0; i < output_stream_count && !taken; ++i) {
            taken = exists(report_file_name(basename, streams[i].extension, n).c_str());
        }
        if (!taken) return n;
    }
}

// Copies what the locked system file holds into a new file; the lock stays on the file that
// keeps the run's own name.
static int copy_into(int from_fd, const char *to_name) {
    const int to_fd = open(to_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (to_fd < 0) return -1;
    char block[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(from_fd, block, sizeof block, at);
        if (got < 0) break;
        if (got == 0) return close(to_fd);
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to_fd, block + done, static_cast<size_t>(got - done));
            if (put < 0) {
                const int reason = errno;
                close(to_fd);
                errno = reason;
                return -1;
            }
            done += put;
        }
        at += got;
    }
    const int reason = errno;
    close(to_fd);
    errno = reason;
    return -1;
}

// Keeps every report file that opening the streams would truncate and that holds something:
// the system file (locked as sys_fd) is copied, the others are renamed, each to its name
// followed by ".n". Each is named on the standard error stream; a file that cannot be kept is
// fatal, since the run would otherwise destroy it.
void keep_reports_before_open(const char *basename, int sys_index, int sys_fd) {
    const int number = free_keep_number(basename);
    for (int i = 0; i < output_stream_count; ++i) {
        const output_stream *row = &streams[i];
        if (!truncated_on_open(row)) continue;
        const std::string name = report_file_name(basename, row->extension, 0);
        if (!holds_results(name.c_str())) continue;
        const std::string kept = report_file_name(basename, row->extension, number);
        const int failed = i == sys_index ? copy_into(sys_fd, kept.c_str())
                                          : std::rename(name.c_str(), kept.c_str());
        if (failed != 0)
            fatal("can't keep the earlier report \"%s\" as \"%s\" (%s).", name.c_str(),
                  kept.c_str(), std::strerror(errno));
        std::fprintf(stderr, "kept the earlier report \"%s\" as \"%s\".\n", name.c_str(),
                     kept.c_str());
    }
}
