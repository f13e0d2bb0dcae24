// Every test is named in one style, CamelCase suite and CamelCase name (GoldenRun,
// GivesThePinnedFiles), so that a filter or a report reads the same everywhere.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

// The test sources below tests/, folder by folder.
std::vector<std::string> test_sources() {
    std::vector<std::string> files;
    const std::string root = std::string(RAVEX_SOURCE_DIR) + "/tests";
    DIR *top = opendir(root.c_str());
    // A missing tests/ folder gives an empty list, which the size check in the test below turns
    // into a failure.
    if (top == nullptr) return files;
    while (dirent *folder = readdir(top)) {
        const std::string name = folder->d_name;
        // Drops "." and ".." too; following ".." would list the folder above tests/.
        if (name.empty() || name[0] == '.') continue;
        DIR *inner = opendir((root + "/" + name).c_str());
        // A plain file directly below tests/ cannot be opened as a folder and is passed over here.
        if (inner == nullptr) continue;
        while (dirent *entry = readdir(inner)) {
            const std::string file = entry->d_name;
            // The suffix has 9 characters; the size test comes first so that size() - 9 cannot
            // wrap around on a shorter name.
            if (file.size() > 9 && file.substr(file.size() - 9) == "_test.cpp")
                files.push_back(root + "/" + name + "/" + file);
        }
        closedir(inner);
    }
    closedir(top);
    // readdir promises no order, so sorting keeps the failure text the same from one machine to
    // another.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TestNames, EverySuiteAndNameIsCamelCase) {
    const std::vector<std::string> files = test_sources();
    // Without a minimum, a wrong root would scan nothing and the test would pass.
    ASSERT_GT(files.size(), 20u);
    // The macro must start its line, so indented or commented ones are not matched; the space
    // allowed after the comma includes a line break.
    const std::regex test(R"rx((?:^|\n)(?:TEST|TEST_F|TEST_P)\(\s*(\w+),\s*(\w+)\))rx");
    const std::regex camel(R"rx([A-Z][A-Za-z0-9]*)rx");
    std::string other;
    for (const std::string &file : files) {
        const std::string text = read_text(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), test);
             it != std::sregex_iterator(); ++it) {
            const std::string suite = (*it)[1].str(), name = (*it)[2].str();
            if (!std::regex_match(suite, camel) || !std::regex_match(name, camel))
                other += "  " + file.substr(file.rfind("/tests/") + 1) + ": " + suite + ", " +
                         name + "\n";
        }
    }
    EXPECT_EQ(other, "") << "tests named in another style (rename them, e.g. "
                            "TEST(Restart, KeepsItsFiles)):\n"
                         << other;
}

}  // namespace
