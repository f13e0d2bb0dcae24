// "ravex-runs resume": finishes an interrupted experiment. A run that finished is left alone, as
// is one that failed with a FATAL error (it would fail again); a run with a checkpoint its
// reports reach continues from its newest one, in a folder of its own (resume-N), and its
// reports are joined afterwards into one run from generation 0; every other run starts afresh.
#include "runs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

static const char resume_help[] =
    "usage: ravex-runs resume DIR [-j JOBS]\n"
    "\n"
    "Finishes the experiment in DIR that \"ravex-runs run\" began: finished runs and runs\n"
    "that failed with a FATAL error are left alone; a run with a checkpoint continues from\n"
    "its newest one (in DIR/run-NNNN/resume-N), and its reports are then joined into the\n"
    "run's own, which read as one run from generation 0; every other run starts afresh.\n"
    "The runs start from the folder the experiment was started in, J at a time (default:\n"
    "one per core). DIR/runs.csv is brought up to date; the exit status is as for \"run\".\n";

// ---------------------------------------------------------------------------------------------
// the experiment as experiment.txt records it

static experiment_plan recorded_plan(const std::string &dir, std::string *working) {
    if (access((dir + "/experiment.txt").c_str(), R_OK) != 0)
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" holds no experiment.txt: not an experiment of "
                  "ravex-runs", dir.c_str());
    experiment_plan plan;
    plan.params = manifest_value(dir, "parameters");
    plan.ravex = manifest_value(dir, "ravex");
    plan.dir = manifest_value(dir, "folder");
    plan.extra = shell_words(manifest_value(dir, "extra"));
    *working = manifest_value(dir, "working_folder");
    long count = 0;
    plan.runs = parse_long(manifest_value(dir, "runs").c_str(), 1, INT_MAX, &count)
                    ? static_cast<int>(count) : 0;
    char *end = nullptr;
    const std::string seed = manifest_value(dir, "first_seed");
    plan.first_seed = std::strtol(seed.c_str(), &end, 10);
    const std::string every = manifest_value(dir, "checkpoint_every");
    if (!every.empty()) plan.checkpoint_every = std::atoi(every.c_str());
    if (plan.params.empty() || plan.ravex.empty() || working->empty() || plan.runs == 0 ||
        seed.empty() || *end != '\0')
        runs_fail(EXIT_RUNS_FAILED, "\"%s/experiment.txt\" lacks what a resume needs "
                  "(parameters, runs, first_seed, working_folder, ravex)", dir.c_str());
    return plan;
}

// The folder as the runs name it, from the folder of the first run in runs.csv when
// experiment.txt is older than its "folder" line.
static std::string recorded_folder(const std::string &dir, const experiment_plan &plan) {
    if (!plan.dir.empty()) return plan.dir;
    const auto records = read_run_list(dir);
    if (records.empty())
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" has no runs.csv to tell its runs' folders",
                  dir.c_str());
    const std::string &first = records.front().first;
    return first.substr(0, first.rfind('/'));
}

// ---------------------------------------------------------------------------------------------
// one run's folder

// The process holding the lock of a run's .sys file, or 0 when none does.
static pid_t running_on(const std::string &sys) {
    const int fd = open(sys.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held ? lock.l_pid : 0;
}

// The run's earlier restarts (resume-1, resume-2, ...) by number.
static std::vector<std::pair<int, std::string>> restarts_of(const std::string &folder) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code failure;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 7, "resume-") != 0 || !entry.is_directory(failure)) continue;
        char *end = nullptr;
        const long number = std::strtol(name.c_str() + 7, &end, 10);
        if (*end == '\0' && number > 0 && number < INT_MAX)
            found.emplace_back(static_cast<int>(number), entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The generation of the run's newest checkpoint (gpNNNNNN.ckp, as the driver names them), or
// -1 when it has none.
static int newest_checkpoint(const std::string &folder, std::string *path) {
    int newest = -1;
    std::error_code failure;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        int generation = -1, used = 0;
        if (std::sscanf(name.c_str(), "gp%d.ckp%n", &generation, &used) != 1 ||
            used != static_cast<int>(name.size()) || generation <= newest)
            continue;
        newest = generation;
        *path = entry.path().string();
    }
    return newest;
}

static std::string restart_mark(const std::string &restart) { return restart + "/resumed-from"; }
static std::string joined_mark(const std::string &restart) { return restart + "/joined"; }

// Joins a restart whose driver ended before it could (killed outright, a power loss).
static void join_left_over(const std::string &folder) {
    for (const auto &[number, restart] : restarts_of(folder)) {
        if (access(joined_mark(restart).c_str(), F_OK) == 0) continue;
        std::ifstream mark(restart_mark(restart));
        int generation = -1;
        if (!(mark >> generation) || generation < 0) continue;  // never started
        std::string problem;
        if (!join_resumed_run(folder + "/run", restart, generation, &problem))
            runs_fail(EXIT_RUNS_FAILED, "%s", problem.c_str());
        std::ofstream(joined_mark(restart)) << "joined\n";
    }
}

// A run started afresh begins without the checkpoints and restarts of its earlier attempt.
static void clear_attempt(const std::string &folder) {
    std::error_code failure;
    for (const auto &restart : restarts_of(folder)) fs::remove_all(restart.second, failure);
    std::string path;
    while (newest_checkpoint(folder, &path) >= 0 && fs::remove(path, failure)) {}
}

// What resume does with one run.
enum resume_action { LEAVE_FINISHED, LEAVE_FAILED, CONTINUE, START };

// How a run stands by its own files, for a run runs.csv does not know (its commands were
// printed for another engine) or lists as unstarted (its driver was killed outright while the
// run went on): its .sys ends with the closing report of a run that was not interrupted, or
// holds a FATAL error; else it is to be continued or started.
static run_state state_by_files(const std::string &folder) {
    std::ifstream in(folder + "/run.sys", std::ios::binary);
    bool closed = false, interrupted = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("FATAL ERROR") != std::string::npos) return RUN_FAILED;
        closed = closed || line == "SYSTEM STATISTICS";
        interrupted = interrupted || line.rfind("run interrupted by ", 0) == 0;
    }
    return closed && !interrupted ? RUN_FINISHED : RUN_UNSTARTED;
}

static resume_action plan_run(run_slot *slot, run_record record) {
    if (!record.known || record.state == RUN_UNSTARTED) {
        record.state = state_by_files(slot->folder);
        record.status = record.state == RUN_FINISHED ? 0 : record.state == RUN_FAILED ? 1 : -1;
        record.known = true;
    }
    if (record.known && record.state == RUN_FINISHED) {
        slot->status = record.status;
        return LEAVE_FINISHED;
    }
    if (record.known && record.state == RUN_FAILED && !run_failure_line(slot->folder).empty()) {
        slot->status = record.status;
        return LEAVE_FAILED;
    }
    std::error_code failure;
    if (!fs::is_directory(slot->folder, failure)) return START;
    join_left_over(slot->folder);
    // A restart that ran to its end while no driver waited for it finished the run.
    if (state_by_files(slot->folder) == RUN_FINISHED) {
        slot->status = 0;
        return LEAVE_FINISHED;
    }
    std::string checkpoint;
    const int generation = newest_checkpoint(slot->folder, &checkpoint);
    if (generation < 0 || !reported_through(slot->folder + "/run", generation)) {
        clear_attempt(slot->folder);
        return START;
    }
    const auto restarts = restarts_of(slot->folder);
    const int number = restarts.empty() ? 1 : restarts.back().first + 1;
    slot->restart = slot->folder + "/resume-" + std::to_string(number);
    slot->restart_from = generation;
    fs::create_directories(slot->restart, failure);
    std::ofstream mark(restart_mark(slot->restart));
    mark << generation << "\n";
    if (failure || !mark)
        runs_fail(EXIT_RUNS_FAILED, "can't prepare \"%s\"", slot->restart.c_str());
    // The checkpoint brings the run's parameters; only the reports go elsewhere.
    slot->argv = {slot->argv[0], "-q", "-c", checkpoint, "-p",
                  "output.basename=" + slot->restart + "/run"};
    return CONTINUE;
}

static std::string console_of_attempt(const run_slot &slot) {
    return (slot.restart.empty() ? slot.folder : slot.restart) + "/console.log";
}

// ---------------------------------------------------------------------------------------------

int command_resume(int argc, char **argv) {
    std::string given;
    int jobs = 0, faults = 0;
    for (int i = 0; i < argc; i++) {
        const std::string word = argv[i];
        long number = 0;
        if (word == "-h" || word == "--help") {
            std::fputs(resume_help, stdout);
            return EXIT_RUNS_OK;
        } else if (word == "-j" && i + 1 < argc) {
            if (parse_long(argv[++i], 1, 10000, &number)) {
                jobs = static_cast<int>(number);
            } else {
                runs_error("-j wants a number of runs at a time from 1 to 10000, not \"%s\"",
                           argv[i]);
                faults++;
            }
        } else if (word[0] != '-' && given.empty()) {
            given = word;
        } else {
            runs_error("unknown argument \"%s\"", word.c_str());
            faults++;
        }
    }
    if (given.empty()) runs_error("no experiment folder given"), faults++;
    if (faults) runs_fail(EXIT_RUNS_USAGE, "see \"ravex-runs resume --help\"");

    std::string working;
    experiment_plan plan = recorded_plan(given, &working);
    plan.dir = recorded_folder(given, plan);
    std::error_code failure;
    const fs::path here = fs::absolute(given, failure);
    if (chdir(working.c_str()) != 0)
        runs_fail(EXIT_RUNS_FAILED, "can't go to the experiment's working folder \"%s\": %s",
                  working.c_str(), std::strerror(errno));
    if (!fs::equivalent(here, plan.dir, failure))
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" is not the experiment its experiment.txt records "
                  "(\"%s\" from the folder \"%s\"); was it moved?",
                  given.c_str(), plan.dir.c_str(), working.c_str());

    if (!lock_experiment(plan.dir))
        runs_fail(EXIT_RUNS_FAILED, "\"%s\" is in use by another ravex-runs (run or resume); "
                  "resume once it has ended", given.c_str());
    std::vector<run_slot> slots = plan_experiment(plan);
    const auto records = read_run_list(plan.dir);
    // A run still going (its driver killed outright) is not started a second time.
    for (const run_slot &slot : slots) {
        std::vector<std::string> systems = {slot.folder + "/run.sys"};
        for (const auto &restart : restarts_of(slot.folder))
            systems.push_back(restart.second + "/run.sys");
        for (const std::string &sys : systems)
            if (const pid_t pid = running_on(sys))
                runs_fail(EXIT_RUNS_FAILED, "%s is still running (process %ld); resume once it "
                          "has ended", slot.folder.c_str(), static_cast<long>(pid));
    }
    int counts[4] = {0, 0, 0, 0};
    for (run_slot &slot : slots) {
        run_record record;
        for (const auto &[folder, known] : records)
            if (folder == slot.folder) record = known;
        const resume_action action = plan_run(&slot, record);
        slot.pending = action == CONTINUE || action == START;
        counts[action]++;
        if (action == LEAVE_FAILED)
            runs_error("%s (seed %ld) left alone: it %s", slot.folder.c_str(), slot.seed,
                       run_failure_text(slot.folder, slot.status).c_str());
        if (action == CONTINUE)
            runs_error("%s (seed %ld) continues from generation %d", slot.folder.c_str(),
                       slot.seed, slot.restart_from);
    }
    runs_error("%d runs finished, %d failed left alone, %d to continue, %d to start",
               counts[LEAVE_FINISHED], counts[LEAVE_FAILED], counts[CONTINUE], counts[START]);
    if (counts[CONTINUE] + counts[START] == 0) {
        // Runs judged by their files (a restart joined now) are recorded as they stand.
        if (!write_run_list(slots, plan.dir))
            runs_error("can't write \"%s/runs.csv\"", plan.dir.c_str());
        return counts[LEAVE_FAILED] ? EXIT_RUNS_FAILED : EXIT_RUNS_OK;
    }
    if (jobs == 0) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        jobs = cores > 0 ? static_cast<int>(cores) : 1;
    }
    write_run_list(slots, plan.dir);
    const launch_outcome outcome = launch_runs(&slots, jobs, console_of_attempt, plan.dir);
    for (const run_slot &slot : slots) {
        if (slot.restart.empty() || slot.status < 0) continue;
        std::string problem;
        if (!join_resumed_run(slot.folder + "/run", slot.restart, slot.restart_from, &problem))
            runs_fail(EXIT_RUNS_FAILED, "%s", problem.c_str());
        std::ofstream(joined_mark(slot.restart)) << "joined\n";
    }
    if (!write_run_list(slots, plan.dir))
        runs_error("can't write \"%s/runs.csv\"", plan.dir.c_str());
    return report_launch(outcome, slots, given);
}
