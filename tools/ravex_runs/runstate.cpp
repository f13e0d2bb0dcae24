// The runs of an experiment as the driver records them: their states in runs.csv, the reason a
// failed run gave, and what experiment.txt says.
#include "runs.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

const char *const run_state_names[4] = {"unstarted", "finished", "failed", "interrupted"};

run_state state_of_status(const int status) {
    if (status < 0) return RUN_UNSTARTED;
    if (status == 0) return RUN_FINISHED;
    // ravex ends with 130 or 143 after a SIGINT or SIGTERM, and so does a run killed by one.
    if (status == 128 + 2 || status == 128 + 15) return RUN_INTERRUPTED;
    return RUN_FAILED;
}

std::string run_folder_name(const int index, const int runs) {
    const int width = runs > 9999 ? 6 : 4;
    char name[32];
    std::snprintf(name, sizeof name, "run-%0*d", width, index);
    return name;
}

bool write_run_list(const std::vector<run_slot> &slots, const std::string &dir) {
    const std::string path = dir + "/runs.csv", temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        out << "run,folder,seed,exit_status,state\n";
        for (size_t i = 0; i < slots.size(); i++) {
            const run_slot &slot = slots[i];
            out << i + 1 << ',' << slot.folder << ',' << slot.seed << ',';
            if (slot.status >= 0) out << slot.status;
            out << ',' << run_state_names[state_of_status(slot.status)] << '\n';
        }
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // Replaced whole, so an interrupted write never leaves half a list.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Splits a CSV line at commas (folders with commas are the user's own trouble: the last four
// fields are taken from the right).
static bool split_run_line(const std::string &line, std::string *folder, std::string *status) {
    std::vector<size_t> commas;
    for (size_t i = 0; i < line.size(); i++)
        if (line[i] == ',') commas.push_back(i);
    if (commas.size() < 3) return false;
    const size_t first = commas.front();
    // run,folder...,seed,exit_status[,state]: the state column is new, older lists lack it.
    const bool with_state = commas.size() >= 4;
    const size_t status_end = with_state ? commas[commas.size() - 1] : line.size();
    const size_t status_start = commas[commas.size() - (with_state ? 2 : 1)] + 1;
    const size_t seed_start = commas[commas.size() - (with_state ? 3 : 2)];
    *folder = line.substr(first + 1, seed_start - first - 1);
    *status = line.substr(status_start, status_end - status_start);
    return true;
}

std::vector<std::pair<std::string, run_record>> read_run_list(const std::string &dir) {
    std::vector<std::pair<std::string, run_record>> records;
    std::ifstream in(dir + "/runs.csv");
    std::string line;
    if (!std::getline(in, line)) return records;  // the header
    while (std::getline(in, line)) {
        std::string folder, status;
        if (!split_run_line(line, &folder, &status)) continue;
        run_record record;
        record.known = true;
        char *end = nullptr;
        const long value = std::strtol(status.c_str(), &end, 10);
        record.status = status.empty() || *end != '\0' ? -1 : static_cast<int>(value);
        record.state = state_of_status(record.status);
        records.emplace_back(folder, record);
    }
    return records;
}

static std::string fatal_line_in(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("FATAL ERROR");
        if (at == std::string::npos) continue;
        line = line.substr(at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        return line;
    }
    return "";
}

std::string run_failure_line(const std::string &folder) {
    bool many = false;
    const std::string sys = find_run_file(folder, ".sys", &many);
    std::string line = sys.empty() ? "" : fatal_line_in(sys);
    if (line.empty()) line = fatal_line_in(folder + "/console.log");
    return line;
}

std::string run_failure_text(const std::string &folder, const int status) {
    const std::string line = run_failure_line(folder);
    return "failed (status " + std::to_string(status) + ")" + (line.empty() ? "" : ": " + line);
}

std::string manifest_value(const std::string &dir, const std::string &name) {
    std::ifstream in(dir + "/experiment.txt");
    std::string line;
    const std::string label = name + " = ";
    while (std::getline(in, line))
        if (line.compare(0, label.size(), label) == 0) return line.substr(label.size());
    return "";
}

bool lock_experiment(const std::string &dir) {
    // Kept open to the end of the driver; not handed to the runs, so that a run outliving its
    // driver does not hold the experiment (its own .sys lock shows it is going).
    const int fd = open((dir + "/experiment.txt").c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}
