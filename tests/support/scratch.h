// Scratch folders of the tests.
#pragma once

#include <string>

// A fresh empty folder under the system's temporary area (TMPDIR, else /tmp), named from prefix.
// It is removed with everything in it when the test program that made it ends normally, so
// that thousands of test runs do not fill the disk; RAVEX_KEEP_SCRATCH=1 keeps it for a look.
std::string new_scratch_folder(const std::string &prefix);
