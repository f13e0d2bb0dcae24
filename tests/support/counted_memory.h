// The base of the fixtures whose tests must give back every counted byte they take.
#pragma once

#include <gtest/gtest.h>

#include "fixtures.h"

// A fixture's SetUp calls remember_memory() once the state it does not own is in place, and its
// TearDown calls expect_memory_returned() after releasing what the test built: the counted
// allocator must then hold what it held before.
class counted_memory_test : public ::testing::Test {
  protected:
    void remember_memory() { memory_baseline_ = memory_in_use(); }
    void expect_memory_returned() const {
        EXPECT_EQ(memory_in_use(), memory_baseline_) << "counted memory not given back";
    }
    int memory_baseline() const { return memory_baseline_; }

  private:
    int memory_baseline_ = 0;
};
