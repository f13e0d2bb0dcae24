// Runs that meet faults on purpose: restarts in place, shared folders, checkpoints kept within a
// bound. Whatever happens, no earlier result is lost and no failure is reported as success.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_binary.h"

namespace {

// The seed is fixed, so a repeated run gives the same results and the tests can compare reports
// and checkpoints as text. No max_generations is set here; the tests give it on the command line.
const std::string small_run = with_ant_breeding(
    "app.trail = santafe.trl\n"
    "app.maxtime = 400\n"
    "pop_size = 50\n"
    "random_seed = 5\n");

// The restart test below matches these names by index with the texts it saved, so both must be
// walked in the same order.
const char *const report_extensions[] = {".sys", ".gen", ".prg", ".stt", ".bst", ".his"};

// A folder holding run.params and the trail.
std::string run_folder(const std::string &tag) {
    return make_params_dir(tag, small_run);
}

// The words of `more` are appended as they stand, so an option and its value are two entries, as
// in {"-p", "checkpoint.interval=3"}. The run is quiet (-q); the tests then look for its messages
// in the .sys file or on the error stream.
run_result run_small(const std::string &dir, int generations, const std::vector<std::string> &more) {
    std::vector<std::string> args = {"-q", "-f", "run.params", "-p",
                                     "max_generations=" + std::to_string(generations)};
    args.insert(args.end(), more.begin(), more.end());
    return run_ravex(dir, args);
}

// The checkpoint files present for generations 0..last.
std::vector<int> checkpoints_in(const std::string &dir, int last) {
    // Filled in ascending order, so a test can compare it with a literal such as {8, 10}. A `last`
    // well past the end of the run, such as 20 for a run of 10 generations, also catches
    // checkpoints that should not exist; one beyond `last` goes unseen.
    std::vector<int> present;
    for (int g = 0; g <= last; ++g)
        if (file_exists(dir + "/" + checkpoint_name(g))) present.push_back(g);
    return present;
}

// The run goes to generation 6 and is then restarted twice from its checkpoint of generation 3, in
// the same folder and under the same basename, so each restart finds reports already in its way.
TEST(Faults, ARestartInPlaceKeepsTheEarlierReportsUnderNumberedNames) {
    const std::string dir = run_folder("inplace");
    ASSERT_EQ(0, run_small(dir, 6, {"-p", "checkpoint.interval=3"}).status);
    std::vector<std::string> before;
    for (const char *extension : report_extensions)
        before.push_back(read_text(dir + "/ravex" + extension));

    // The same restart in a folder of its own is what the run's own files must show.
    const std::string apart = make_run_dir("inplace-apart");
    // Only the checkpoint is carried over, so this restart meets no earlier reports and its files
    // show what a restart alone writes.
    write_text(apart + "/start.ckp", read_text(dir + "/" + checkpoint_name(3)));
    ASSERT_EQ(0, run_ravex(apart, {"-q", "-c", "start.ckp"}).status);

    // Round 1 finds the original run's reports and keeps them as ".1"; round 2 finds those written
    // by round 1 and must take the next number, ".2".
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const run_result r = run_ravex(dir, {"-q", "-c", checkpoint_name(3)});
        ASSERT_EQ(0, r.status) << r.err;
        for (size_t i = 0; i < std::size(report_extensions); ++i) {
            const std::string name = std::string("ravex") + report_extensions[i];
            const std::string kept = name + "." + std::to_string(round);
            if (before[i].empty()) {  // nothing to lose: truncated as before
                EXPECT_FALSE(file_exists(dir + "/" + kept)) << kept;
                continue;
            }
            // What round 2 sets aside is the report of the first restart, not the original run's,
            // so only round 1 can be compared with `before`.
            if (round == 1) {
                EXPECT_EQ(before[i], read_text(dir + "/" + kept)) << kept;
            }
            EXPECT_NE(std::string::npos,
                      r.err.find("kept the earlier report \"" + name + "\" as \"" + kept + "\".\n"))
                << r.err;
        }
        // The .sys file is left out because it carries timings, which differ from run to run.
        for (const char *extension : {".stt", ".his", ".bst", ".prg", ".gen"})
            EXPECT_EQ(read_text(apart + "/ravex" + extension),
                      read_text(dir + "/ravex" + extension))
                << extension;
    }
}

// The counterpart of the test above: a run started from a parameter file, not from a checkpoint,
// overwrites the reports it finds, with no numbered copy and no message.
TEST(Faults, AFreshRunReplacesItsReportsAsBefore) {
    const std::string dir = run_folder("fresh-again");
    ASSERT_EQ(0, run_small(dir, 2, {}).status);
    const run_result again = run_small(dir, 2, {});
    ASSERT_EQ(0, again.status);
    EXPECT_EQ("", again.err);
    EXPECT_FALSE(file_exists(dir + "/ravex.stt.1"));
}

TEST(Faults, CheckpointKeepLeavesOnlyTheNewestCheckpoints) {
    const std::string dir = run_folder("keep");
    ASSERT_EQ(0, run_small(dir, 10, {"-p", "checkpoint.interval=2", "-p", "checkpoint.keep=2"}).status);
    // An interval of 2 gives checkpoints at 2, 4, 6, 8 and 10, and a bound of 2 leaves the last
    // two.
    EXPECT_EQ((std::vector<int>{8, 10}), checkpoints_in(dir, 20));
    // A restart counts the checkpoint it came from as one of the run's.
    const run_result r = run_ravex(dir, {"-q", "-c", checkpoint_name(8), "-p", "max_generations=15"});
    ASSERT_EQ(0, r.status) << r.err;
    // The restart's command line gives neither the interval nor the bound, so both come with the
    // checkpoint. Generation 15 is off the interval of 2 but is the last one, which gets a
    // checkpoint as well. The first run's 8 and 10 must both be gone.
    EXPECT_EQ((std::vector<int>{14, 15}), checkpoints_in(dir, 20));
    // Unset, every checkpoint stays.
    const std::string all = run_folder("keep-all");
    ASSERT_EQ(0, run_small(all, 6, {"-p", "checkpoint.interval=2"}).status);
    EXPECT_EQ((std::vector<int>{2, 4, 6}), checkpoints_in(all, 20));
}

// The values are zero, a negative number, a word, a number with a letter after it, which a lenient
// parse would take as 2, and one too large for a 32-bit int.
TEST(Faults, CheckpointKeepMustBeAWholeNumberOfAtLeastOne) {
    for (const char *bad : {"0", "-1", "two", "2x", "99999999999"}) {
        SCOPED_TRACE(bad);
        const std::string dir = run_folder("keep-bad");
        const run_result r = run_small(dir, 2, {"-p", "checkpoint.interval=1", "-p",
                                                std::string("checkpoint.keep=") + bad});
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, read_text(dir + "/ravex.sys").find(
                                         "FATAL ERROR: \"checkpoint.keep\" must be a whole number"));
        // With an interval of 1, a run that had gone on would have left a checkpoint by generation
        // 2.
        EXPECT_TRUE(checkpoints_in(dir, 2).empty());
    }
}

// The test process plays the other run: it holds a lock on ravex.sys while ravex is started on the
// same basename.
TEST(Faults, ASecondRunOnALockedBasenameIsRefusedBeforeItWrites) {
    const std::string dir = run_folder("locked");
    const std::string sys = dir + "/ravex.sys";
    write_text(sys, "the other run's messages\n");
    write_text(dir + "/ravex.stt", "the other run's figures\n");
    // F_WRLCK needs a descriptor open for writing, so O_RDONLY would not do here.
    const int fd = open(sys.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed, l_start and l_len with SEEK_SET cover the file from its start to its end, however
    // long it grows. Such a lock belongs to the process and is not inherited by a child, so ravex
    // meets it as another's.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));

    const run_result r = run_ravex(dir, {"-f", "run.params", "-p", "max_generations=2"});
    // This must come after the run. A process loses its fcntl locks on a file as soon as it closes
    // any descriptor of that file, so even reading ravex.sys with read_text before the run had
    // ended would have released the lock.
    close(fd);
    EXPECT_EQ(1, r.status);
    // This run has no -q, and the message is looked for on the standard output. The process it
    // names is the holder of the lock, here the test itself.
    EXPECT_NE(std::string::npos,
              r.out.find("FATAL ERROR: basename \"ravex\" is in use by another run (process " +
                         std::to_string(getpid()) + ").\n"))
        << r.out;
    EXPECT_EQ("the other run's messages\n", read_text(sys));
    EXPECT_EQ("the other run's figures\n", read_text(dir + "/ravex.stt"));
    EXPECT_FALSE(file_exists(dir + "/ravex.his"));
}

// The other run's file has the name that adding ".tmp" to this run's own checkpoint would give, so
// the run must write its temporary under some other name.
TEST(Faults, ACheckpointTemporaryOfAnotherRunIsLeftAlone) {
    const std::string dir = run_folder("tmpname");
    const std::string other = dir + "/" + checkpoint_name(1) + ".tmp";
    write_text(other, "another run's half-written checkpoint\n");
    const run_result r = run_small(dir, 1, {"-p", "checkpoint.interval=1"});
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("another run's half-written checkpoint\n", read_text(other));
    // rfind with position 0 tests the start of the text only: the finished checkpoint must open
    // with its own header line, not with the other run's text.
    EXPECT_EQ(0u, read_text(dir + "/" + checkpoint_name(1)).rfind("ravex1.0\n", 0));
}

}  // namespace

namespace {

TEST(Faults, AReportFolderThatCannotBeWrittenIsFatalAtTheStart) {
    const std::string dir = run_folder("nofolder");
    ASSERT_EQ(0, mkdir((dir + "/readonly").c_str(), 0555));
    const bool root = geteuid() == 0;  // root writes into a read-only folder anyway
    for (const std::string &base : {std::string("missing/run"), std::string("readonly/run")}) {
        if (root && base.rfind("readonly", 0) == 0) continue;
        SCOPED_TRACE(base);
        const run_result r = run_small(dir, 2, {"-p", "output.basename=" + base});
        EXPECT_EQ(1, r.status);
        // The .sys file is the one that can't be opened, so the message has to go to the error
        // stream.
        EXPECT_NE(std::string::npos,
                  r.err.find("FATAL ERROR: can't open output file \"" + base + ".sys\" ("))
            << r.err;
        // The run must not fall back on the default basename when the one it was given can't be
        // used.
        EXPECT_FALSE(file_exists(dir + "/ravex.sys"));
    }
}

// Quiet, a fatal error before the files open names its reason on the error stream.
TEST(Faults, AFatalErrorBeforeTheFilesOpenKeepsItsReasonWhenQuiet) {
    const std::string dir = make_run_dir("reason");
    const run_result r = run_ravex(dir, {"-q", "-f", "nosuch.params"});
    EXPECT_EQ(1, r.status);
    const std::string last = "exiting due to fatal error.\n";
    // Without this check a shorter text would make the subtraction below wrap round, and substr
    // would throw instead of the test failing with a message.
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(last, r.err.substr(r.err.size() - last.size()));
    EXPECT_NE(std::string::npos, r.err.find("FATAL ERROR: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("nosuch.params")) << r.err;
}

}  // namespace

namespace {

// A report file on a device that is always full: the run ends with status 1 naming the file and
// the reason, in the ".sys" file or, when that is the full one, on the error stream.
TEST(Faults, AReportFileThatCannotBeWrittenIsFatal) {
    for (const char *extension : report_extensions) {
        SCOPED_TRACE(extension);
        const std::string dir = run_folder("devfull");
        const std::string name = std::string("ravex") + extension;
        // Writes to /dev/full fail with "No space left on device", while opening it succeeds, so
        // the fault appears only when the report's text is written out.
        ASSERT_EQ(0, symlink("/dev/full", (dir + "/" + name).c_str()));
        // A report that gets no text can't meet the full device, so this run has to write
        // something to each of the six files for the message to appear.
        const run_result r = run_small(dir, 3, {"-p", "output.detail=90"});
        EXPECT_EQ(1, r.status);
        const std::string message =
            "FATAL ERROR: can't write output file \"" + name + "\" (No space left on device).\n";
        const bool sys = std::string(extension) == ".sys";
        EXPECT_NE(std::string::npos, (sys ? r.err : read_text(dir + "/ravex.sys")).find(message))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("SYSTEM STATISTICS"));
    }
}

// A small file system of its own, mounted for the test when running as root.
struct small_disk {
    std::string path;
    // Stays false when the process is not root, the folder can't be made or the mount fails; the
    // tests then skip.
    bool mounted = false;
    small_disk(const std::string &dir, long bytes) : path(dir + "/disk") {
        if (geteuid() != 0 || mkdir(path.c_str(), 0755) != 0) return;
        const std::string options = "size=" + std::to_string(bytes);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // Runs on each way out of a test, a skip or a failed ASSERT included. Unmounting discards what
    // the tmpfs holds, so files on the disk have to be read while the object is alive.
    ~small_disk() {
        if (mounted) umount(path.c_str());
    }
};

TEST(Faults, ReportsOnAFullDiskEndTheRunWithTheReason) {
    const std::string dir = run_folder("fulldisk");
    small_disk disk(dir, 8192);
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const run_result r = run_small(dir, 10, {"-p", "output.detail=90", "-p", "output.basename=disk/run"});
    EXPECT_EQ(1, r.status);
    // The .sys file is on the full disk too, so the reason may be there or on the error stream,
    // and both are searched. The name is matched only up to "run." because which report runs out
    // of room first is left open.
    const std::string said = r.err + read_text(disk.path + "/run.sys");
    EXPECT_NE(std::string::npos, said.find("FATAL ERROR: can't write output file \"disk/run."))
        << said;
    EXPECT_NE(std::string::npos, said.find("(No space left on device).\n")) << said;
}

// A checkpoint that does not fit is skipped with an ERROR; the run goes on, the previous
// checkpoint stays whole, and no temporary file is left.
TEST(Faults, ACheckpointOnAFullDiskIsSkippedAndThePreviousOneKept) {
    // The same run with room enough gives the checkpoints' sizes and the first one's text.
    const std::vector<std::string> settings = {"-p", "checkpoint.interval=1"};
    const std::string measure = run_folder("ckpsize");
    ASSERT_EQ(0, run_small(measure, 3, settings).status);
    const std::string first = read_text(measure + "/" + checkpoint_name(1));
    ASSERT_FALSE(first.empty());
    // The disk made below has one page of 4096 bytes to spare beside the first checkpoint, so
    // later ones larger than 8192 bytes can't fit next to it.
    for (int g = 2; g <= 3; ++g) ASSERT_GT(read_text(measure + "/" + checkpoint_name(g)).size(), 8192u);

    const std::string dir = run_folder("ckpfull");
    // Rounds the first checkpoint up to whole pages of 4096 bytes and adds one page. For 10000
    // bytes that is 18191 / 4096 = 4 pages, or 16384 bytes: three for the file and one free. The
    // reports stay in `dir`, outside the disk.
    small_disk disk(dir, static_cast<long>(first.size() + 4096 + 4095) / 4096 * 4096);
    if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    std::vector<std::string> on_disk = settings;
    on_disk.insert(on_disk.end(), {"-p", "checkpoint.filename=disk/gp%06d.ckp"});
    const run_result r = run_small(dir, 3, on_disk);
    EXPECT_EQ(0, r.status) << r.err;
    const std::string sys = read_text(dir + "/ravex.sys");
    EXPECT_NE(std::string::npos,
              sys.find("ERROR: couldn't write checkpoint \"disk/gp000002.ckp\"; skipping.\n"));
    // The closing report shows that the run went on to its end after the skipped checkpoint.
    EXPECT_NE(std::string::npos, sys.find("SYSTEM STATISTICS"));
    const std::string kept = read_text(disk.path + "/" + checkpoint_name(1));
    const std::string::size_type at = kept.find("section: erc");  // the evolving state
    // The two runs were given different checkpoint.filename settings, so the texts are compared
    // only from this section on.
    EXPECT_TRUE(at != std::string::npos &&
                kept.substr(at) == first.substr(first.find("section: erc")));
    // With -a names that begin with a dot are listed too, so a leftover temporary would show
    // whatever it was called. Generation 3 must have left nothing either.
    const run_result ls = run_program(disk.path, {"/bin/ls", "-a"}, dir + "/listing");
    EXPECT_EQ(".\n..\n" + checkpoint_name(1) + "\n", ls.out);
}

// The checkpoint's last section ends the file: a file with another's tail after it (what two
// runs writing one temporary file made) is refused.
TEST(Faults, ACheckpointWithDataAfterItsLastSectionIsRefused) {
    const std::string dir = run_folder("spliced");
    ASSERT_EQ(0, run_small(dir, 2, {"-p", "checkpoint.interval=1"}).status);
    const std::string one = read_text(dir + "/" + checkpoint_name(1));
    const std::string two = read_text(dir + "/" + checkpoint_name(2));
    // The untouched file is the control: it restarts, so the refusals come from the added text
    // alone. White space after the last section is accepted, but a single stray word is not.
    const struct {
        const char *tag;
        std::string text;
        bool accepted;
    } cases[] = {
        {"whole", one, true},
        {"blank lines after", one + "\n\n", true},
        {"another file's tail", one + two.substr(two.size() / 2), false},
        {"a stray word", one + "x\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string restart = make_run_dir("spliced-restart");
        write_text(restart + "/start.ckp", c.text);
        const run_result r = run_ravex(restart, {"-q", "-c", "start.ckp"});
        EXPECT_EQ(c.accepted ? 0 : 1, r.status) << r.err;
        if (!c.accepted) {
            EXPECT_NE(std::string::npos, r.err.find("data after the statistics section.")) << r.err;
        }
    }
}

}  // namespace
