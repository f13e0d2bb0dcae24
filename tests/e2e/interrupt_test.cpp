// SIGINT and SIGTERM in every phase of a run: the first lets the generation finish with its
// checkpoint, reports and SYSTEM STATISTICS, and the run resumes from that checkpoint exactly as
// if it had never stopped; a second ends the run at once without leaving a temporary file.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_binary.h"

namespace {

const std::string small_run = with_ant_breeding(
    "app.trail = santafe.trl\n"
    "app.maxtime = 400\n"
    "pop_size = 400\n"
    "random_seed = 5\n");

// The ant never stops a run before max_generations, so a run this long is still going when
// signalled.
const char *const long_run = "max_generations=100000";
const int last_generation = 60;  // of the uninterrupted run the resumed ones are held to

std::string run_folder(const std::string &tag) {
    return make_params_dir(tag, small_run);
}

// The uninterrupted run every resumed run must give, made once.
const std::string &reference_run() {
    static const std::string dir = [] {
        const std::string made = run_folder("signal-reference");
        run_ravex(made, {"-q", "-f", "run.params", "-p",
                         "max_generations=" + std::to_string(last_generation)});
        return made;
    }();
    return dir;
}

// The ravex binary started in dir without waiting for it, its output in dir/.stdout and
// dir/.stderr; prepare runs in the child just before the program starts.
pid_t start_ravex(const std::string &dir, const std::vector<std::string> &args,
                  const std::function<void()> &prepare = nullptr) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    if (prepare) prepare();
    std::vector<std::string> words = {RAVEX_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The exit status, or -1 when the child was killed.
int wait_status(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (up to a minute) until the run has reported generation 1.
bool reached_generation_one(const std::string &dir) {
    for (int i = 0; i < 60000; ++i) {
        if (read_text(dir + "/ravex.stt").find("\n1 ") != std::string::npos) return true;
        usleep(1000);
    }
    return false;
}

bool temporary_left(const std::string &dir) {
    const run_result ls = run_program(dir, {"/bin/ls", "-a"}, dir + "/.listing");
    return ls.out.find(".tmp") != std::string::npos;
}

// The generation named by the first line an interrupted run prints, or -1.
int interrupted_generation(const std::string &err, const std::string &signal_name) {
    const std::string head = "interrupted by " + signal_name + " after generation ";
    if (err.rfind(head, 0) != 0) return -1;
    return std::stoi(err.substr(head.size()));
}

// What an interrupted run must have left in dir after stopping at generation g: its reports up
// to g, the line on .sys, SYSTEM STATISTICS, no temporary file, and the checkpoint of g named in
// the resume command. Resumed in place, it ends as the uninterrupted run does.
void expect_stopped_and_resumable(const std::string &dir, const std::string &signal_name, int g,
                                  const std::vector<std::string> &resume_settings = {}) {
    const std::string err = read_text(dir + "/.stderr");
    const std::string checkpoint = checkpoint_name(g);
    EXPECT_EQ("interrupted by " + signal_name + " after generation " + std::to_string(g) +
                  "; to resume: " + RAVEX_BINARY + " -c " + checkpoint + "\n",
              err);
    const std::string sys = read_text(dir + "/ravex.sys");
    EXPECT_NE(std::string::npos, sys.find("run interrupted by " + signal_name +
                                          " after generation " + std::to_string(g) + ".\n"));
    EXPECT_NE(std::string::npos, sys.find("SYSTEM STATISTICS"));
    EXPECT_FALSE(temporary_left(dir));
    ASSERT_TRUE(file_exists(dir + "/" + checkpoint));
    ASSERT_LT(g, last_generation);

    const std::string reference = reference_run() + "/ravex";
    const std::string stt = read_text(reference + ".stt");
    EXPECT_EQ(stt_between(stt, 0, g), read_text(dir + "/ravex.stt"));

    std::vector<std::string> args = {"-q", "-c", checkpoint, "-p",
                                     "max_generations=" + std::to_string(last_generation)};
    for (const std::string &setting : resume_settings) args.insert(args.end(), {"-p", setting});
    const run_result resumed = run_ravex(dir, args);
    ASSERT_EQ(0, resumed.status) << resumed.err;
    EXPECT_EQ(stt_between(stt, g + 1, last_generation), read_text(dir + "/ravex.stt"));
    EXPECT_EQ(his_after(read_text(reference + ".his"), g), read_text(dir + "/ravex.his"));
    EXPECT_EQ(read_text(reference + ".bst"), read_text(dir + "/ravex.bst"));
}

// Signals at moments spread over evaluation (on one thread and on four), breeding and
// checkpoint writing; wherever each lands, the run stops after a whole generation.
TEST(Interrupt, TheFirstSignalStopsAfterTheGenerationAndTheRunResumesExactly) {
    const struct {
        int signal_number;
        const char *name;
        const char *threads;
        const char *interval;
        int delay_us;
    } cases[] = {
        {SIGINT, "SIGINT", "1", "5000", 0},     {SIGTERM, "SIGTERM", "4", "5000", 300},
        {SIGINT, "SIGINT", "4", "1", 700},      {SIGTERM, "SIGTERM", "1", "1", 1100},
        {SIGINT, "SIGINT", "4", "3", 1900},     {SIGTERM, "SIGTERM", "4", "2", 2600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " threads " + c.threads + " interval " + c.interval +
                     " after " + std::to_string(c.delay_us) + "us");
        const std::string dir = run_folder("signal");
        const pid_t child =
            start_ravex(dir, {"-q", "-f", "run.params", "-p", long_run, "-p",
                              std::string("eval.threads=") + c.threads, "-p",
                              std::string("checkpoint.interval=") + c.interval});
        ASSERT_TRUE(reached_generation_one(dir));
        usleep(static_cast<useconds_t>(c.delay_us));
        kill(child, c.signal_number);
        EXPECT_EQ(128 + c.signal_number, wait_status(child));
        const int g = interrupted_generation(read_text(dir + "/.stderr"), c.name);
        ASSERT_GE(g, 1) << read_text(dir + "/.stderr");
        expect_stopped_and_resumable(dir, c.name, g);
    }
}

// A trail read through a named pipe holds the run in its start-up, after the handlers are in
// place and before generation 0 exists, until the test has sent its signal.
const char *const trail_pipe = "trail.pipe";

// Starts the run with the trail in the pipe, waits until the run opens it, signals, then hands
// over the trail.
pid_t start_held_run(const std::string &dir, const std::vector<std::string> &args,
                     int signal_number, const std::function<void()> &prepare = nullptr) {
    const std::string pipe = dir + "/" + trail_pipe;
    if (mkfifo(pipe.c_str(), 0644) != 0) return -1;
    const pid_t child = start_ravex(dir, args, prepare);
    int fd = -1;
    for (int i = 0; i < 60000 && fd < 0; ++i) {
        fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the run reads it
        if (fd < 0) usleep(1000);
    }
    if (fd < 0) return child;
    kill(child, signal_number);
    fcntl(fd, F_SETFL, 0);
    const std::string trail = read_text(dir + "/santafe.trl");
    const bool whole = write(fd, trail.data(), trail.size()) == static_cast<ssize_t>(trail.size());
    close(fd);
    return whole ? child : -1;
}

TEST(Interrupt, ASignalBeforeGenerationZeroStopsAfterIt) {
    const std::string dir = run_folder("signal-start");
    const pid_t child =
        start_held_run(dir, {"-q", "-f", "run.params", "-p", long_run, "-p",
                             std::string("app.trail=") + trail_pipe, "-p", "checkpoint.interval=10"},
                       SIGINT);
    ASSERT_GT(child, 0);
    EXPECT_EQ(130, wait_status(child));
    expect_stopped_and_resumable(dir, "SIGINT", 0, {"app.trail=santafe.trl"});
}

// A restarted run signalled before its first generation writes the checkpoint it came from once
// more, holding the same state.
TEST(Interrupt, ARestartedRunSignalledAtOnceWritesTheSameStateAgain) {
    const std::string dir = run_folder("signal-restart");
    ASSERT_EQ(0, run_ravex(dir, {"-q", "-f", "run.params", "-p", "max_generations=3", "-p",
                                 "checkpoint.interval=3"})
                     .status);
    const std::string before = read_text(dir + "/" + checkpoint_name(3));
    const pid_t child = start_held_run(
        dir, {"-q", "-c", checkpoint_name(3), "-p", long_run, "-p",
              std::string("app.trail=") + trail_pipe},
        SIGTERM);
    ASSERT_GT(child, 0);
    EXPECT_EQ(143, wait_status(child));
    const std::string after = read_text(dir + "/" + checkpoint_name(3));
    const auto state = [](const std::string &text) { return text.substr(text.find("section: erc")); };
    ASSERT_NE(std::string::npos, after.find("section: erc"));
    EXPECT_EQ(state(before), state(after));
    EXPECT_NE(std::string::npos,
              read_text(dir + "/.stderr").find("after generation 3; to resume: "));
}

// Restarted from its final checkpoint, a run's only generation is its last.
TEST(Interrupt, ASignalInTheLastGenerationLetsTheRunComplete) {
    const std::string dir = run_folder("signal-last");
    ASSERT_EQ(0, run_ravex(dir, {"-q", "-f", "run.params", "-p", "max_generations=3", "-p",
                                 "checkpoint.interval=1"})
                     .status);
    const pid_t child = start_held_run(
        dir, {"-q", "-c", checkpoint_name(3), "-p", std::string("app.trail=") + trail_pipe},
        SIGTERM);
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, wait_status(child));
    EXPECT_EQ(std::string::npos, read_text(dir + "/.stderr").find("interrupted"));
    const std::string sys = read_text(dir + "/ravex.sys");
    EXPECT_EQ(std::string::npos, sys.find("interrupted"));
    EXPECT_NE(std::string::npos, sys.find("SYSTEM STATISTICS"));
}

// A run started with SIGINT ignored (in the background of a script, say) leaves it ignored.
TEST(Interrupt, AnIgnoredSigintStaysIgnored) {
    const std::string dir = run_folder("signal-ignored");
    const pid_t child = start_held_run(
        dir, {"-q", "-f", "run.params", "-p", "max_generations=3", "-p",
              std::string("app.trail=") + trail_pipe},
        SIGINT, [] { signal(SIGINT, SIG_IGN); });
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, wait_status(child));
    EXPECT_EQ("", read_text(dir + "/.stderr"));
    EXPECT_EQ(std::string::npos, read_text(dir + "/ravex.sys").find("interrupted"));
}

TEST(Interrupt, ASignalWithoutCheckpointsSaysTheRunCannotBeResumed) {
    const std::string dir = run_folder("signal-nockp");
    const pid_t child = start_ravex(dir, {"-q", "-f", "run.params", "-p", long_run});
    ASSERT_TRUE(reached_generation_one(dir));
    kill(child, SIGINT);
    EXPECT_EQ(130, wait_status(child));
    const std::string err = read_text(dir + "/.stderr");
    const int g = interrupted_generation(err, "SIGINT");
    EXPECT_EQ("interrupted by SIGINT after generation " + std::to_string(g) +
                  "; no checkpoint was written, so the run cannot be resumed.\n",
              err);
    EXPECT_EQ(stt_between(read_text(reference_run() + "/ravex.stt"), 0, g),
              read_text(dir + "/ravex.stt"));
    EXPECT_NE(std::string::npos, read_text(dir + "/ravex.sys").find("SYSTEM STATISTICS"));
    EXPECT_FALSE(temporary_left(dir));
}

// A second signal at a moment spread over the run ends it at once; whatever it interrupted, no
// temporary file is left.
TEST(Interrupt, ASecondSignalEndsTheRunAtOnceWithoutATemporaryFile) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string dir = run_folder("signal-twice");
        const pid_t child = start_ravex(dir, {"-q", "-f", "run.params", "-p", long_run, "-p",
                                              "pop_size=3000", "-p", "checkpoint.interval=1"});
        ASSERT_TRUE(reached_generation_one(dir));
        kill(child, SIGTERM);
        usleep(static_cast<useconds_t>(round * 2000));
        kill(child, SIGTERM);
        EXPECT_EQ(143, wait_status(child));
        EXPECT_FALSE(temporary_left(dir));
    }
}

// The checkpoint temporary of generation 2 made a named pipe before the run starts: the run's
// checkpoint writing then goes exactly as fast as the test reads it.
std::string pipe_for_temporary(const std::string &dir, pid_t child) {
    return dir + "/" + checkpoint_name(2) + "." + std::to_string(child) + ".tmp";
}

// Opens the pipe without waiting for the run; never blocks.
int open_temporary_pipe(const std::string &pipe) {
    for (int i = 0; i < 60000; ++i) {
        if (file_exists(pipe)) return open(pipe.c_str(), O_RDWR | O_NONBLOCK);
        usleep(1000);
    }
    return -1;
}

// Reads what the run writes into the pipe until `bytes` arrived (0: until the run ends); a
// minute at most. Returns the bytes read.
long drain(int fd, pid_t child, long bytes, int *status) {
    long total = 0;
    char buffer[65536];
    for (int i = 0; i < 600; ++i) {
        struct pollfd wanted = {fd, POLLIN, 0};
        if (poll(&wanted, 1, 100) > 0) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) total += got;
        }
        if (bytes > 0 && total >= bytes) return total;
        if (bytes == 0) {
            int raw = 0;
            if (waitpid(child, &raw, WNOHANG) == child) {
                *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return total;
            }
        }
    }
    return total;
}

TEST(Interrupt, ASecondSignalWhileACheckpointIsWrittenRemovesItsTemporary) {
    const std::string dir = run_folder("signal-in-write");
    const pid_t child = start_ravex(
        dir, {"-q", "-f", "run.params", "-p", long_run, "-p", "checkpoint.interval=1"},
        [&dir] { mkfifo(pipe_for_temporary(dir, getpid()).c_str(), 0644); });
    const std::string pipe = pipe_for_temporary(dir, child);
    const int fd = open_temporary_pipe(pipe);
    ASSERT_GE(fd, 0);
    EXPECT_GE(drain(fd, child, 100000, nullptr), 100000);  // well inside the population section
    kill(child, SIGINT);
    kill(child, SIGTERM);
    const int status = wait_status(child);  // either may be the one that ends it
    EXPECT_TRUE(status == 130 || status == 143) << status;
    close(fd);
    EXPECT_FALSE(file_exists(pipe));
    EXPECT_FALSE(temporary_left(dir));
    EXPECT_EQ(std::string::npos, read_text(dir + "/ravex.sys").find("SYSTEM STATISTICS"));
    // The checkpoint before it is whole.
    const run_result resumed =
        run_ravex(dir, {"-q", "-c", checkpoint_name(1), "-p", "max_generations=2"});
    EXPECT_EQ(0, resumed.status) << resumed.err;
}

// A signal while a checkpoint is written that then fails: the run goes on to the next
// generation and stops there with that generation's checkpoint.
TEST(Interrupt, ASignalDuringAFailingCheckpointStopsAtTheNextGeneration) {
    const std::string dir = run_folder("signal-failed-write");
    const pid_t child = start_ravex(
        dir, {"-q", "-f", "run.params", "-p", long_run, "-p", "checkpoint.interval=1"},
        [&dir] { mkfifo(pipe_for_temporary(dir, getpid()).c_str(), 0644); });
    const int fd = open_temporary_pipe(pipe_for_temporary(dir, child));
    ASSERT_GE(fd, 0);
    EXPECT_GE(drain(fd, child, 100000, nullptr), 100000);
    kill(child, SIGINT);
    int status = -2;
    drain(fd, child, 0, &status);  // a pipe cannot be forced to a disk: the checkpoint fails
    close(fd);
    EXPECT_EQ(130, status);
    EXPECT_NE(std::string::npos, read_text(dir + "/ravex.sys")
                                     .find("ERROR: couldn't write checkpoint \"gp000002.ckp\"; "
                                           "skipping.\n"));
    expect_stopped_and_resumable(dir, "SIGINT", 3);
}

}  // namespace
