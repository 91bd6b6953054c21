// The print URL, and the browser lookup's choice among installed browsers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/browser.h"
#include "platform/files.h"
#include "textpdf/print.h"

namespace pv {

// Checks three things: the text of file URLs, which program the browser lookup picks, and the
// environment and switches a browser is launched with. The lookup tests fill a fresh temporary
// folder with stub programs, point PATH at its subfolders and compare the path that comes back.
// PATH and the current folder belong to the whole process, so a test that changes them has to put
// them back or move away.
TEST(FileURL, Table) {
  struct Case { std::string path; std::string want; };
  const Case cases[] = {
      {"C:\\Temp\\a b\\t0.html", "file:///C:/Temp/a%20b/t0.html"},
      {"/tmp/pagevane-1/t0.html", "file:///tmp/pagevane-1/t0.html"},
      {"/tmp/100% #1?(x)/t.html", "file:///tmp/100%25%20%231%3F%28x%29/t.html"},
      {"/tmp/\xC3\xA9t\xC3\xA9/\xD7\xA9.html", "file:///tmp/%C3%A9t%C3%A9/%D7%A9.html"},
      {"/a-_.~$&+,:;=@/b", "file:///a-_.~$&+,:;=@/b"},
      {"/a'!*\"<>[]{}|^`\\b", "file:///a%27%21%2A%22%3C%3E%5B%5D%7B%7D%7C%5E%60/b"},
      {"\\\\server\\share\\t.html", "file:////server/share/t.html"},
      {"rel/t.html", "file:///rel/t.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileURL(c.path), c.want) << c.path;
}

class BrowserLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = makeTempDir("pagevane-test-");
    ASSERT_TRUE(d.ok());
    dir = *d;
    const char* p = std::getenv("PATH");
    savedPath = p ? p : "";
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    removeAll(dir);
  }
  // Returns the full path, so a test can compare it directly with the lookup's answer. The mode is
  // set by chmod after writing, which the umask doesn't alter: 0644 really leaves the file without
  // any execute bit.
  std::string program(const std::string& rel, mode_t mode = 0755) {
    std::string p = joinPath(dir, rel);
    EXPECT_TRUE(makeDirs(dirOf(p)));
    EXPECT_TRUE(writeFile(p, "#!/bin/sh\n"));
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string dir, savedPath;
};

TEST_F(BrowserLookup, EdgeBeforeChromeBeforeChromiumWhateverThePathOrder) {
  program("a/chromium");
  std::string chrome = program("b/google-chrome");
  std::string edge = program("c/microsoft-edge");
  ::setenv("PATH", (dir + "/a:" + dir + "/b:" + dir + "/c").c_str(), 1);
  // Edge sits in the last PATH entry, so a lookup that took the first match by folder would return
  // chromium.
  EXPECT_EQ(platform::findBrowser(), edge);
  ::unlink(edge.c_str());
  // The second call must look at the disk again; an answer remembered from the first would still
  // name the deleted file.
  EXPECT_EQ(platform::findBrowser(), chrome);
}

TEST_F(BrowserLookup, OnlyRunnableFilesOnAbsolutePathEntriesCount) {
  ASSERT_TRUE(makeDirs(joinPath(dir, "a/microsoft-edge")));  // a folder
  program("a/microsoft-edge-stable", 0644);                   // not executable
  std::string chrome = program("b/google-chrome-stable");
  // Makes the relative entries "" and "a" resolve inside the test folder.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  program("google-chrome");  // reachable only through the empty (current folder) entry
  ::setenv("PATH", (":a:" + dir + "/a:" + dir + "/b").c_str(), 1);
  EXPECT_EQ(platform::findBrowser(), chrome);
  // Leaves the folder before TearDown removes it.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(BrowserLookup, FileExists) {
  std::string file = program("f");
  // Links are judged by their target: one to a file counts, one to a folder doesn't.
  ASSERT_EQ(::symlink(file.c_str(), joinPath(dir, "link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.c_str(), joinPath(dir, "dirlink").c_str()), 0);
  EXPECT_TRUE(platform::fileExists(file));
  EXPECT_TRUE(platform::fileExists(joinPath(dir, "link")));
  EXPECT_FALSE(platform::fileExists(dir));
  EXPECT_FALSE(platform::fileExists(joinPath(dir, "dirlink")));
  EXPECT_FALSE(platform::fileExists(joinPath(dir, "missing")));
}

TEST(BrowserLaunch, TempFolderOnlyWhereTheBrowserCanUseIt) {
  // The browser's singleton socket lives under TMPDIR and must fit 107 bytes.
  std::string fits(59, 'a'), tooLong(60, 'a');
  // 59 bytes is the longest folder accepted, leaving 48 of the 107 for what follows it.
  EXPECT_EQ(platform::browserLaunchFor(fits).env.at("TMPDIR"), fits);
  EXPECT_EQ(platform::browserLaunchFor(tooLong).env.count("TMPDIR"), 0u);
  bool noSandbox = platform::browserLaunchFor(fits).switches ==
                   std::vector<std::string>{"--no-sandbox"};
  EXPECT_EQ(noSandbox, ::geteuid() == 0);
}

}  // namespace pv
