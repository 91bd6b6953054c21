// A fixture with a fresh temp folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace pv {

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = makeTempDir("pagevane-test-");
    ASSERT_TRUE(d.ok());
    dir = *d;
  }
  void TearDown() override { removeAll(dir); }
  std::string path(const std::string& name) const { return joinPath(dir, name); }
  void touch(const std::string& name) const { ASSERT_TRUE(writeFile(path(name), "x")); }
  std::string dir;
};

}  // namespace pv
