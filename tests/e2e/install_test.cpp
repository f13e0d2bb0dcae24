// make install's kernel package: installed into a scratch prefix, it builds the template
// application and a shipped problem outside the project with CMake, and the template with
// pkg-config; the programs built so run to the end with every block given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "run_binary.h"

#ifndef RAVEX_CMAKE
#define RAVEX_CMAKE "cmake"
#endif
#ifndef RAVEX_BUILD_DIR
#define RAVEX_BUILD_DIR "."
#endif
#ifndef RAVEX_CXX
// This has to expand to a string literal, since it is pasted to its neighbours at compile time, as
// in "-DCMAKE_CXX_COMPILER=" RAVEX_CXX. A variable or a function call would not compile there. The
// same holds for RAVEX_BUILD_TYPE.
#define RAVEX_CXX "c++"
#endif
#ifndef RAVEX_BUILD_TYPE
#define RAVEX_BUILD_TYPE "RelWithDebInfo"
#endif

namespace {

// The padding before the 0 and the newline after it are part of the match, so a count such as 10
// does not pass for 0.
constexpr const char *NOT_FREED_0 = "           not freed:      0\n";

run_result run_in(const std::string &dir, const std::vector<std::string> &argv) {
    // The counter is shared by all calls in the process and goes up before use, giving dir/call1,
    // dir/call2 and so on. Two programs run in one folder therefore never get the same third
    // argument.
    static int calls = 0;
    return run_program(dir, argv, dir + "/call" + std::to_string(++calls));
}

// The project installed under dir/prefix; returns the prefix.
std::string install_into(const std::string &dir) {
    const std::string prefix = dir + "/prefix";
    const run_result r =
        run_in(dir, {RAVEX_CMAKE, "--install", RAVEX_BUILD_DIR, "--prefix", prefix});
    // An ASSERT needs a function returning void, so a failed install is only recorded here and the
    // caller goes on with the prefix. When several checks of a test fail, this one is the first to
    // look at.
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return prefix;
}

// Configures and builds the CMake project in source against the prefix; the build folder.
std::string build_with_cmake(const std::string &dir, const std::string &prefix,
                             const std::string &source, const std::string &name,
                             const std::vector<std::string> &settings = {}) {
    // The name keeps builds apart, so one dir can hold several without their CMake caches mixing.
    const std::string build = dir + "/build-" + name;
    // CMAKE_PREFIX_PATH is what lets find_package in the outside project reach
    // prefix/lib/cmake/ravex. The compiler and the build type are passed explicitly because a
    // fresh build folder would otherwise take CMake's own defaults.
    std::vector<std::string> configure = {RAVEX_CMAKE, "-S", source, "-B", build,
                                          "-DCMAKE_PREFIX_PATH=" + prefix,
                                          "-DCMAKE_CXX_COMPILER=" RAVEX_CXX,
                                          "-DCMAKE_BUILD_TYPE=" RAVEX_BUILD_TYPE};
    // The extra settings follow the fixed ones; the real-valued test uses this to add
    // -DRAVEX_FLAVOUR=kernel_real.
    configure.insert(configure.end(), settings.begin(), settings.end());
    run_result r = run_in(dir, configure);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The build is tried even when the configuration failed, as the check above does not leave the
    // function. Both then show up as failures, the first with the cause.
    r = run_in(dir, {RAVEX_CMAKE, "--build", build});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return build;
}

TEST(Install, PutsTheKernelItsHeadersAndBothPackageFilesUnderThePrefix) {
    const std::string dir = make_run_dir("install-files");
    const std::string prefix = install_into(dir);
    for (const char *file :
         {"include/ravex/kernel.h", "include/ravex/app.h", "include/ravex/platform_lock.h",
          "lib/libravex_kernel.a", "lib/libravex_main.a", "lib/cmake/ravex/ravexConfig.cmake",
          "lib/cmake/ravex/ravexConfigVersion.cmake", "lib/cmake/ravex/ravex-kernel-targets.cmake",
          "lib/pkgconfig/ravex.pc", "bin/ravex", "bin/ravex-regression", "bin/ravex-multiplexer",
          "bin/ravex-parity", "bin/ravex-lawnmower"})
        EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
    const std::string pc = read_text(prefix + "/lib/pkgconfig/ravex.pc");
    // pkg-config replaces ${pcfiledir} with the folder the .pc file lies in. From
    // prefix/lib/pkgconfig, two steps up give the prefix again, so no absolute path has to be
    // written into the file at install time.
    EXPECT_NE(pc.find("prefix=${pcfiledir}/../..\n"), std::string::npos)
        << "the .pc file must hold wherever the prefix was given: " << pc;
}

TEST(Install, BuildsTheTemplateOutsideTheProjectWithCMake) {
    const std::string dir = make_run_dir("install-template");
    const std::string prefix = install_into(dir);
    const std::string build =
        build_with_cmake(dir, prefix, source_path("examples/template"), "template");
    // The program is started in dir because its reports, template.bst and template.sys, are read
    // from there afterwards. The ASSERT below stops the test on a failed run, before reports that
    // may not exist are looked at.
    const run_result r = run_in(dir, {build + "/ravex-template", "-q", "-f",
                                      source_path("examples/template/template.params")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir + "/template.bst").find("cases right: 5/5\n"), std::string::npos);
    const std::string sys = read_text(dir + "/template.sys");
    EXPECT_NE(sys.find("user termination criterion met."), std::string::npos) << sys;
    EXPECT_NE(sys.find(NOT_FREED_0), std::string::npos) << sys;
}

// A shipped problem's folder builds on its own against the package as it builds in the project.
TEST(Install, BuildsAShippedProblemOutsideTheProject) {
    const std::string dir = make_run_dir("install-multiplexer");
    const std::string prefix = install_into(dir);
    const std::string build = build_with_cmake(dir, prefix, source_path("multiplexer"), "mux");
    // The program comes from the build folder while its parameter file comes from the source tree;
    // only the reports land in dir.
    const run_result r = run_in(dir, {build + "/ravex-multiplexer", "-q", "-f",
                                      source_path("examples/multiplexer.params")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir + "/multiplexer.bst").find("cases right: 64/64\n"), std::string::npos);
    EXPECT_NE(read_text(dir + "/multiplexer.sys").find(NOT_FREED_0), std::string::npos);
}

TEST(Install, BuildsTheTemplateWithPkgConfigAndAPlainCompilerCall) {
    // GTEST_SKIP returns from the test body, so nothing is installed or built on a machine without
    // pkg-config.
    if (!file_exists("/usr/bin/pkg-config")) GTEST_SKIP() << "pkg-config is not installed";
    const std::string dir = make_run_dir("install-pkgconfig");
    const std::string prefix = install_into(dir);
    // The variable is set and exported as a step of its own because the shell expands $(pkg-config
    // ...) before an assignment placed in front of the same command would take effect. The single
    // quotes let the paths hold spaces, though not a single quote. The --libs part comes after the
    // source file, since a linker commonly takes from a static archive only what earlier inputs
    // still need.
    const std::string command = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' && export " +
                                "PKG_CONFIG_PATH && " RAVEX_CXX " $(pkg-config --cflags ravex) " +
                                "-o app '" + source_path("examples/template/app.cpp") +
                                "' $(pkg-config --libs ravex)";
    // The command goes through /bin/sh because $(...) and && are shell syntax and would mean
    // nothing as plain arguments. The relative "-o app" is found again as dir/app below.
    run_result r = run_in(dir, {"/bin/sh", "-c", command});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_in(dir, {dir + "/app", "-q", "-f", source_path("examples/template/template.params")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir + "/template.sys").find(NOT_FREED_0), std::string::npos);
}

// The same template on the real-valued kernel, chosen by RAVEX_FLAVOUR with CMake and by the
// ravex-real package with pkg-config: it solves its cases in doubles and its checkpoints say so.
TEST(Install, BuildsTheTemplateOnTheRealValuedKernel) {
    const std::string dir = make_run_dir("install-real");
    const std::string prefix = install_into(dir);
    for (const char *file : {"lib/libravex_kernel_real.a", "lib/pkgconfig/ravex-real.pc",
                             "lib/cmake/ravex/ravex-kernel_real-targets.cmake", "bin/ravex-symreg"})
        EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
    const std::string build = build_with_cmake(dir, prefix, source_path("examples/template"),
                                               "template-real", {"-DRAVEX_FLAVOUR=kernel_real"});
    // The CMake build is tested in any case; the pkg-config build joins the list only where the
    // tool exists, so its absence shortens this test instead of skipping it.
    std::vector<std::string> programs = {build + "/ravex-template"};
    if (file_exists("/usr/bin/pkg-config")) {
        const std::string command = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' && export " +
                                    "PKG_CONFIG_PATH && " RAVEX_CXX " $(pkg-config --cflags " +
                                    "ravex-real) -o app-real '" +
                                    source_path("examples/template/app.cpp") +
                                    "' $(pkg-config --libs ravex-real)";
        const run_result r = run_in(dir, {"/bin/sh", "-c", command});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        programs.push_back(dir + "/app-real");
    }
    // Both programs run in the same dir and write the same report names, so each one's files have
    // to be read before the next program starts.
    for (const std::string &program : programs) {
        SCOPED_TRACE(program);
        const run_result r =
            run_in(dir, {program, "-q", "-f", source_path("examples/template/template.params"),
                         "-p", "checkpoint.interval=0", "-p", "checkpoint.filename=real%d.ckp"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(read_text(dir + "/template.bst").find("cases right: 5/5\n"), std::string::npos);
        EXPECT_NE(read_text(dir + "/template.sys").find(NOT_FREED_0), std::string::npos);
        bool found = false;
        // The generation the run ends at is not fixed here, so the names real0.ckp to real20.ckp
        // are tried in turn and the first one present is taken.
        for (int g = 0; g <= 20 && !found; ++g) {
            const std::string name = dir + "/real" + std::to_string(g) + ".ckp";
            if (!file_exists(name)) continue;
            found = true;
            // Calling rfind with position 0 can match only at the very start, so this asks that
            // the checkpoint begins with the line, not merely that it contains it.
            EXPECT_EQ(read_text(name).rfind("ravex1.0 real\n", 0), 0u);
            // Removing the file keeps the second program from passing on the checkpoint the first
            // one left.
            std::remove(name.c_str());
        }
        EXPECT_TRUE(found) << "the run should end with a checkpoint";
    }
}

// Each flavour of the kernel is a component; asking for one that is not installed fails the
// configuration with the package's own message.
TEST(Install, RefusesAComponentThatIsNotInstalled) {
    const std::string dir = make_run_dir("install-component");
    const std::string prefix = install_into(dir);
    // The probe asks for one component that is installed and one that is not. It needs no sources
    // or targets, because find_package already runs while CMake configures.
    write_text(dir + "/CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\nproject(probe LANGUAGES CXX)\n"
               "find_package(ravex CONFIG REQUIRED COMPONENTS kernel no_such_flavour)\n");
    const run_result r = run_in(dir, {RAVEX_CMAKE, "-S", dir, "-B", dir + "/build",
                                      "-DCMAKE_PREFIX_PATH=" + prefix,
                                      "-DCMAKE_CXX_COMPILER=" RAVEX_CXX});
    EXPECT_NE(r.status, 0);
    // A non-zero status alone could come from any configuration error, such as a missing compiler;
    // the component's name in the output ties the failure to the request.
    EXPECT_NE((r.out + r.err).find("no_such_flavour"), std::string::npos) << r.out << r.err;
}

// The commands of a manual page's EXAMPLES section, one per ".B" line of its inset (.RS)
// blocks, as a shell reads them.
std::vector<std::string> manual_examples(const std::string &page) {
    std::vector<std::string> commands;
    bool inset = false;
    const std::string text = read_text(page);
    const size_t start = text.find("\n.SH EXAMPLES\n");
    // A page without the heading gives an empty list, which the caller's minimum of three commands
    // turns into a failure.
    if (start == std::string::npos) return commands;
    // The heading with its two newlines is 14 characters long, so the text starts just after it.
    // The search for the next section begins at start + 1 to pass over this heading itself. When
    // EXAMPLES is the last section, find returns npos, the length becomes huge, and substr cuts it
    // at the end of the page.
    for (const std::string &line : lines_of(text.substr(start + 14, text.find("\n.SH ", start + 1) - start - 14))) {
        // Nesting is not counted: one .RE ends the inset however many .RS lines came before.
        if (line == ".RS" || line == ".RE") inset = line == ".RS";
        if (!inset || line.rfind(".B ", 0) != 0) continue;
        std::string command;
        // Starting at 3 skips ".B ". Of the escapes, only "\-" is turned back into a plain hyphen,
        // so ".B ravex \-q" becomes "ravex -q"; everything else is copied as it stands.
        for (size_t i = 3; i < line.size(); i++) {
            if (line.compare(i, 2, "\\-") == 0) {
                command += '-';
                i++;
            } else {
                command += line[i];
            }
        }
        commands.push_back(command);
    }
    return commands;
}

TEST(Install, PutsTheExamplesTheGuideAndEveryManualPageUnderThePrefix) {
    const std::string dir = make_run_dir("install-share");
    const std::string prefix = install_into(dir);
    for (const char *file :
         {"share/ravex/examples/santafe.params", "share/ravex/examples/santafe-classic.params",
          "share/ravex/examples/santafe.trl", "share/ravex/examples/experiment-quick.params",
          "share/ravex/examples/template/CMakeLists.txt", "share/ravex/docs/tutorial.md",
          "share/ravex/docs/parameters.md", "share/ravex/docs/experiments.md",
          "share/man/man1/ravex.1", "share/man/man1/ravex-runs.1", "share/man/man1/ravex-plot.1",
          "bin/ravex-runs", "bin/ravex-plot", "bin/ravex-plot-deps"})
        EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
    // The plot tools' installer goes by a name of ravex's own.
    EXPECT_FALSE(file_exists(prefix + "/bin/install-plot-deps"));
    // Installing a script as plain data would lose its execute permission, so that is asked for
    // besides the file's presence.
    EXPECT_EQ(access((prefix + "/bin/ravex-plot-deps").c_str(), X_OK), 0);
}

// The EXAMPLES of the installed manual pages, run in order in a folder of their own with the
// installed programs first on the path, all end well.
TEST(Install, TheManualPagesExamplesWorkFromAnyFolder) {
    const std::string dir = make_run_dir("install-examples");
    const std::string prefix = install_into(dir);
    for (const char *page : {"ravex.1", "ravex-runs.1"}) {
        const std::vector<std::string> commands =
            manual_examples(prefix + "/share/man/man1/" + page);
        // This guards commands[0] below and keeps a page with no examples from passing with an
        // empty script.
        ASSERT_GE(commands.size(), 3u) << page;
        EXPECT_NE(commands[0].find("share/ravex/examples"), std::string::npos) << commands[0];
        const std::string work = dir + "/" + page + "-work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        // One shell runs all commands of a page, so later ones find what earlier ones left in the
        // folder. With set -e the script stops at the first failure; without it, only the last
        // command would decide the status. $PATH stands outside the quotes so that it is expanded.
        std::string script = "PATH='" + prefix + "/bin':$PATH; export PATH; set -e";
        for (const std::string &command : commands) script += "; " + command + " >/dev/null";
        const run_result r = run_in(work, {"/bin/sh", "-c", script});
        EXPECT_EQ(r.status, 0) << page << "\n" << script << "\n" << r.err;
    }
    // A zero status does not show that anything was produced, so one output file from each page's
    // work folder is looked for.
    EXPECT_TRUE(file_exists(dir + "/ravex.1-work/continued.stt"));
    EXPECT_TRUE(file_exists(dir + "/ravex-runs.1-work/exp-quick/summary.csv"));
}

// "make run" builds ravex alone, with the JOBS it is given, before the run.
TEST(FrontDoor, MakeRunBuildsOnlyRavex) {
    const std::string dir = make_run_dir("make-run");
    // With -n make prints its commands instead of running them, so the test reads the recipe
    // without building. BUILD points into the scratch folder and JOBS=3 should come back as "-j
    // 3".
    const run_result r = run_in(dir, {"/usr/bin/env", "make", "-n", "-C", source_path(""), "run",
                                      "BUILD=" + dir + "/b", "JOBS=3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int builds = 0;
    for (const std::string &line : lines_of(r.out)) {
        if (line.find("cmake --build") == std::string::npos) continue;
        builds++;
        EXPECT_NE(line.find(" -j 3 --target ravex"), std::string::npos) << line;
        // The check before this would also accept "--target ravex-runs". "--target ravex" has 14
        // characters, so comparing the last 14 makes sure that the line ends there and names no
        // further target.
        EXPECT_EQ(line.substr(line.size() - 14), "--target ravex") << line;
    }
    // The loop checks nothing when no line matches, so the count has to be exactly one.
    EXPECT_EQ(builds, 1) << r.out;
    EXPECT_NE(r.out.find("/b/ravex -f examples/santafe.params"), std::string::npos) << r.out;
}

}  // namespace
