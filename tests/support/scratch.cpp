#include "scratch.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// The folders this process made. A death test's child that ends through exit() runs the same
// handlers, so only the process that made a folder removes it.
struct made_folders {
    pid_t maker = getpid();
    std::vector<std::string> paths;
    ~made_folders() {
        if (getpid() != maker) return;
        const char *keep = std::getenv("RAVEX_KEEP_SCRATCH");
        if (keep && *keep && *keep != '0') return;
        for (const std::string &path : paths)
            nftw(
                path.c_str(),
                [](const char *name, const struct stat *, int, struct FTW *) {
                    std::remove(name);  // what cannot go stays
                    return 0;
                },
                16, FTW_DEPTH | FTW_PHYS);
    }
};

made_folders &folders() {
    static made_folders made;
    return made;
}

}  // namespace

std::string new_scratch_folder(const std::string &prefix) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    folders().paths.push_back(pattern);
    return pattern;
}
