// Joining a resumed run's files: the reports of the interrupted run up to the generation its
// checkpoint holds, then the restart's reports of the later generations, so that the run's
// .sys, .gen, .prg, .stt and .his read as one run from generation 0. The restart writes into
// a folder of its own and its files are only read; the run's earlier files stay there too (as
// before.EXT), and each joined file replaces the run's own in one rename.
#include "runs.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

// A piece of a report file: the lines of one generation, or (generation -1) what comes before
// the first generation.
struct report_block {
    int generation;
    std::string text;
};

// How a file marks where a generation's lines begin.
enum block_style { BLOCKS_SYS, BLOCKS_GENERATION, BLOCKS_HISTORY, BLOCKS_LINES };

static bool read_whole(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// The generation a line opens, or -1 when it opens none.
static int opened_generation(const std::string &line, const block_style style) {
    int generation = -1;
    char tail = 0;
    switch (style) {
    case BLOCKS_SYS:
        if (std::sscanf(line.c_str(), "=== generation %d%c", &generation, &tail) == 2 && tail == '.')
            return generation;
        return -1;
    case BLOCKS_GENERATION:
        if (std::sscanf(line.c_str(), "=== GENERATION %d %c", &generation, &tail) == 2 && tail == '=')
            return generation;
        return -1;
    case BLOCKS_HISTORY:
        return line == "=== BEST-OF-RUN ===" ? 0 : -1;  // the number comes on a later line
    case BLOCKS_LINES:
        if (line.find_first_not_of(" \t\r") == std::string::npos) return -1;
        return std::sscanf(line.c_str(), "%d", &generation) == 1 ? generation : -1;
    }
    return -1;
}

static std::vector<report_block> split_blocks(const std::string &whole, const block_style style) {
    // A line without its line feed was cut off by the interruption.
    const std::string text = whole.substr(0, whole.rfind('\n') + 1);
    std::vector<report_block> blocks = {{-1, ""}};
    bool numbered = false;  // the history's block has read its "current generation"
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, stop - start);
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
        const int generation = opened_generation(bare, style);
        if (generation >= 0) {
            blocks.push_back({generation, ""});
            numbered = false;
        } else if (style == BLOCKS_HISTORY && blocks.size() > 1 && !numbered) {
            const size_t at = bare.find("current generation:");
            if (at != std::string::npos) {
                blocks.back().generation = std::atoi(bare.c_str() + at + 19);
                numbered = true;
            }
        }
        blocks.back().text += line;
        start = stop;
    }
    return blocks;
}

// The closing report of an interrupted run does not belong in the middle of the whole run.
// The line the run writes once the checkpoint of the generation is safely in place; the
// generation's reports were all on disk before it.
static size_t after_checkpoint_line(const std::string &text) {
    const size_t at = text.find("    population checkpointed: \"");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return std::string::npos;
    const size_t end = text.find('\n', at);
    return end == std::string::npos ? std::string::npos : end + 1;
}

// The interval of the run's checkpoint schedule, from the plan its .sys states before the first
// generation; 0 when only the last generation is checkpointed.
static int checkpoint_interval(const std::string &preamble) {
    const char plan[] = "checkpointing will be done every ";
    const size_t at = preamble.find(plan);
    return at == std::string::npos ? 0 : std::atoi(preamble.c_str() + at + sizeof plan - 1);
}

// Where the lines of an interrupted run's last generation end: before the line saying it was
// interrupted and before its closing report.
static size_t before_closing(const std::string &text) {
    size_t cut = text.size();
    for (const char *closing : {"\nrun interrupted by ", "\nSYSTEM STATISTICS"}) {
        const size_t at = text.find(closing);
        if (at != std::string::npos) cut = std::min(cut, at + 1);
    }
    while (cut > 1 && text[cut - 1] == '\n' && text[cut - 2] == '\n') cut--;
    return cut;
}

// The checkpoint a restart read, as its .sys header names it; "" when it names none.
static std::string checkpoint_read(const std::string &header) {
    const std::string before = "reading from checkpoint \"";
    const size_t at = header.find(before);
    if (at == std::string::npos) return "";
    const size_t end = header.find("\".\n", at + before.size());
    return end == std::string::npos ? "" : header.substr(at + before.size(), end - at - before.size());
}

// The checkpointed generation's system lines: the run's own up to its checkpoint, then what
// the restart wrote of that generation after its opening line (the breeding of the next). A run
// stopped by a signal checkpoints the generation it stopped in; off its schedule, that line is
// not one the uninterrupted run writes. A run stopped outright while a scheduled checkpoint was
// put in place never said so; the line is the one it would have written, naming the
// checkpoint the restart read.
static std::string checkpointed_generation(const std::string &earlier, const std::string &restart,
                                           const int generation, const int interval,
                                           const std::string &checkpoint) {
    const size_t said = after_checkpoint_line(earlier);
    const bool scheduled = interval > 0 && generation % interval == 0;
    std::string out;
    if (said == std::string::npos) {
        out = earlier.substr(0, before_closing(earlier));
        if (scheduled && !checkpoint.empty())
            out += "    population checkpointed: \"" + checkpoint + "\".\n";
    } else if (!scheduled && earlier.find("\nrun interrupted by ", said - 1) != std::string::npos) {
        out = earlier.substr(0, earlier.find("    population checkpointed: \""));
    } else {
        out = earlier.substr(0, said);
    }
    const size_t opener = restart.find('\n');
    return out + (opener == std::string::npos ? "" : restart.substr(opener + 1));
}

static std::string joined(const std::vector<report_block> &earlier,
                          const std::vector<report_block> &restart, const int generation,
                          const block_style style) {
    std::string out = earlier[0].text;
    // Generations only grow through a file; a block that breaks that is a cut-off remnant.
    int previous = -1;
    for (size_t i = 1; i < earlier.size(); i++) {
        const report_block &block = earlier[i];
        if (block.generation > generation || block.generation < previous) break;
        previous = block.generation;
        if (style == BLOCKS_SYS && block.generation == generation) {
            std::string again;
            for (size_t j = 1; j < restart.size(); j++)
                if (restart[j].generation == generation) again = restart[j].text;
            out += checkpointed_generation(block.text, again, generation,
                                           checkpoint_interval(earlier[0].text),
                                           checkpoint_read(restart[0].text));
        } else {
            out += block.text;
        }
    }
    for (size_t i = 1; i < restart.size(); i++)
        if (restart[i].generation > generation) out += restart[i].text;
    return out;
}

static bool replace_file(const std::string &path, const std::string &text) {
    const std::string temporary = path + ".joining";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

struct report_file {
    const char *suffix;
    block_style style;
};

//   suffix   how its generations are marked
static const report_file report_files[] = {
    {".sys",  BLOCKS_SYS},
    {".gen",  BLOCKS_GENERATION},
    {".prg",  BLOCKS_GENERATION},
    {".stt",  BLOCKS_LINES},
    {".his",  BLOCKS_HISTORY},
    {nullptr, BLOCKS_LINES},
};

bool reported_through(const std::string &base, const int generation) {
    std::string text;
    if (!read_whole(base + ".sys", &text)) return false;
    for (const report_block &block : split_blocks(text, BLOCKS_SYS))
        if (block.generation == generation) return true;
    return false;
}

// Keeps the run's file as it was before the first join with this restart; the join is made
// from that copy, so a join cut short is made again the same.
static bool keep_earlier(const std::string &path, const std::string &kept) {
    if (access(kept.c_str(), F_OK) == 0) return true;
    if (access(path.c_str(), F_OK) != 0) return true;  // the run never wrote it
    if (link(path.c_str(), kept.c_str()) == 0) return true;
    std::string text;
    return read_whole(path, &text) && replace_file(kept, text);
}

bool join_resumed_run(const std::string &base, const std::string &restart_folder,
                      const int generation, std::string *problem) {
    const std::string restart_base = restart_folder + "/run";
    for (const report_file *file = report_files; file->suffix; file++) {
        const std::string kept = restart_folder + "/before" + file->suffix;
        if (!keep_earlier(base + file->suffix, kept)) {
            *problem = "can't keep \"" + base + file->suffix + "\" as \"" + kept + "\"";
            return false;
        }
        std::string earlier, restart;
        if (!read_whole(restart_base + file->suffix, &restart)) continue;  // not written
        read_whole(kept, &earlier);
        const std::string text = joined(split_blocks(earlier, file->style),
                                        split_blocks(restart, file->style), generation,
                                        file->style);
        if (!replace_file(base + file->suffix, text)) {
            *problem = "can't write \"" + base + file->suffix + "\"";
            return false;
        }
    }
    // The best-of-run report is the restart's: it is the run's latest.
    std::string best;
    if (read_whole(restart_base + ".bst", &best) && !replace_file(base + ".bst", best)) {
        *problem = "can't write \"" + base + ".bst\"";
        return false;
    }
    return true;
}
