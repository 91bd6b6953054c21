// Tables for intake names, version relaxation and unique output names.
#include <gtest/gtest.h>

#include "temp_folder.h"

#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "files/output.h"
#include "files/sweep.h"
#include "files/upload.h"
#include "platform/claim.h"
#include "platform/files.h"

namespace pv {

namespace fs = std::filesystem;

TEST(BaseName, Table) {
  struct Case { std::string in; std::string want; };
  const Case cases[] = {
      {"C:\\Work\\Report 2024.PDF", "Report 2024"},
      {"ab:c?.txt", "ab_c_"},
      {"d:e.txt", "e"},
      {"x.tar.gz", "x.tar"},
      {"report. .pdf", "report"},
      {"...pdf", "document"},
      {"", "document"},
      {"dir.old\\notes", "notes"},
      {"photos.2024 - images", "photos"},
      {"/home/u/scan.png", "scan"},
      {"\\\\server\\share\\deep\\file.pdf", "file"},
      {"a\x01" "b.pdf", "a_b"},
      {"bad\xff.pdf", "bad\xEF\xBF\xBD"},
      {"  lead.pdf", "  lead"},
      {"Отчёт.pdf", "Отчёт"},
      {"C:\\", "_"},
      // Windows device names would open a device, not a file.
      {"CON.png", "CON_"},
      {"nul", "nul_"},
      {"com1.txt.pdf", "com1_.txt"},
      {"Lpt9.pdf", "Lpt9_"},
      {"console.pdf", "console"},
      {"com10.pdf", "com10"},
      {"COM¹.pdf", "COM¹_"},
      {"lpt³.txt.pdf", "lpt³_.txt"},
      {"com⁴.pdf", "com⁴"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.in), c.want) << c.in;
}


using UniquePath = TempFolder;

TEST_F(UniquePath, CountsUpFromTwo) {
  EXPECT_EQ(*uniquePath(dir, "report.pdf"), path("report.pdf"));
  touch("report.pdf");
  EXPECT_EQ(*uniquePath(dir, "report.pdf"), path("report (2).pdf"));
  touch("report (2).pdf");
  EXPECT_EQ(*uniquePath(dir, "report.pdf"), path("report (3).pdf"));
  EXPECT_EQ(*uniquePath(dir, "photos - split"), path("photos - split"));
  ASSERT_TRUE(makeDirs(path("photos - split")));
  EXPECT_EQ(*uniquePath(dir, "photos - split"), path("photos - split (2)"));
}

// Linux counts a name's bytes: the cut goes into the base, never inside a
// character, and the tool's suffix and the counter stay whole.
TEST(FitName, Table) {
  std::string ascii(300, 'a'), cjk;
  for (int i = 0; i < 100; i++) cjk += "日";
  struct Case { std::string stem, rest, want; };
  const Case cases[] = {
      {"short - merged", ".pdf", "short - merged"},
      {std::string(251, 'a'), ".pdf", std::string(251, 'a')},
      {ascii + " - merged", ".pdf", std::string(255 - 13, 'a') + " - merged"},
      {ascii + " - merged", " (12).pdf", std::string(255 - 18, 'a') + " - merged"},
      {cjk + " - compressed", ".pdf", cjk.substr(0, 3 * 79) + " - compressed"},
      {cjk + " + 3 more", ".pdf", cjk.substr(0, 3 * 80) + " + 3 more"},
      {ascii, ".zip", std::string(251, 'a')},
      // A suffix longer than the room: the whole stem is cut.
      {"a - " + ascii, ".pdf", "a - " + std::string(247, 'a')},
      {std::string(100, 'a') + std::string(200, ' ') + " - merged", ".pdf", std::string(100, 'a') + " - merged"},
  };
  for (const auto& c : cases) {
    std::string got = fitName(c.stem, c.rest);
    EXPECT_EQ(got, c.want) << c.stem;
    EXPECT_LE(got.size() + c.rest.size(), kMaxNameLength);
  }
}

TEST_F(UniquePath, LongNamesFitWithTheirCounter) {
  std::string base(300, 'x');
  auto first = uniquePath(dir, base + " - merged.pdf");
  ASSERT_TRUE(first);
  EXPECT_EQ(lastElement(*first), std::string(255 - 13, 'x') + " - merged.pdf");
  touch(lastElement(*first));
  auto second = uniquePath(dir, base + " - merged.pdf");
  ASSERT_TRUE(second);
  EXPECT_EQ(lastElement(*second), std::string(255 - 17, 'x') + " - merged (2).pdf");
}

TEST_F(UniquePath, OnlyTheSecondTakenGivesTheFirst) {
  touch("report (2).pdf");
  EXPECT_EQ(*uniquePath(dir, "report.pdf"), path("report.pdf"));
}

using RelaxVersion = TempFolder;

TEST_F(RelaxVersion, Table) {
  struct Case { std::string head; size_t offset; bool raised; };
  const Case cases[] = {
      {"%PDF-1.4", 0, true},   {"%PDF-1.0", 0, true},     {"%PDF-1.6", 0, true},
      {"%PDF-1.7", 0, false},  {"%PDF-2.0", 0, false},    {"%PDF-1.9", 0, false},
      {"%PDF-1.4", 1016, true}, {"%PDF-1.4", 1017, false}, {"%PDF-1.", 0, false},
  };
  for (const auto& c : cases) {
    std::string content = std::string(c.offset, 'j') + c.head + "\nrest of file\n";
    std::string p = path("x.pdf");
    ASSERT_TRUE(writeFile(p, content));
    ASSERT_TRUE(relaxPDFVersion(p));
    std::string want = content;
    if (c.raised) want[c.offset + 7] = '7';
    EXPECT_EQ(*readFile(p), want) << c.head << " at " << c.offset;
  }
}

using WriteFileFrom = TempFolder;

TEST_F(WriteFileFrom, FailureLeavesNoFile) {
  int calls = 0;
  Status st = writeFileFrom(path("half"), [&](char* buf, size_t) -> Result<size_t> {
    if (calls++ == 0) {
      buf[0] = 'a';
      return size_t{1};
    }
    return Error("stream broke");
  });
  ASSERT_FALSE(st);
  EXPECT_FALSE(exists(path("half")));
  EXPECT_FALSE(writeFileFrom(path("no/such/folder/f"), [](char*, size_t) -> Result<size_t> { return size_t{0}; }));
}

}  // namespace pv

namespace pv {

using Sweep = TempFolder;

TEST_F(Sweep, RemovesUnclaimedWorkFoldersWhateverTheirAge) {
  for (const char* d : {"pagevane-1", "pagevane-job-2", "pagevane-3", "pagevane-4", "other-5", "pagevane-test-6",
                        "pagevane-7x", "pagevane-swept-8", "pagevane-swept-job-9", "pagevane-swept-x"})
    ASSERT_TRUE(makeDirs(path(d)));
  touch("pagevane-1/fresh.pdf");  // just changed: no matter
  touch("pagevane-file");         // not a folder
  // Held by this process: never taken, even by its own sweep.
  bool held = false;
  auto mine = platform::claimFolder(path("pagevane-3"), held);
  ASSERT_TRUE(mine);
  // A claim given up, as by a process that died: taken.
  ASSERT_TRUE(platform::claimFolder(path("pagevane-4"), held));
  // Left half-deleted by a sweep that stopped: taken.
  touch("pagevane-swept-8/page.pdf");
  EXPECT_EQ(sweepUnownedWorkFolders(dir), 5);
  for (const char* gone : {"pagevane-1", "pagevane-job-2", "pagevane-4", "pagevane-swept-8", "pagevane-swept-job-9"})
    EXPECT_FALSE(exists(path(gone))) << gone;
  EXPECT_TRUE(exists(path("pagevane-3")));
  for (const char* other : {"other-5", "pagevane-test-6", "pagevane-7x", "pagevane-file", "pagevane-swept-x"})
    EXPECT_TRUE(exists(path(other))) << other;
  // A second claim on a held folder fails as held.
  EXPECT_FALSE(platform::claimFolder(path("pagevane-3"), held));
  EXPECT_TRUE(held);
}

// Another copy's start-up sweep may list a folder this copy has just made and
// not yet claimed. Whichever of the two claims it first, the maker must never
// end up with a folder that the sweep then deletes under it.
TEST_F(Sweep, NeverTakesAFolderItsMakerClaimed) {
  std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", dir.c_str(), 1);
  std::atomic<bool> stop{false};
  std::thread sweeper([&] {
    while (!stop) sweepUnownedWorkFolders(dir);
  });
  int lost = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; std::chrono::steady_clock::now() < until; i++) {
    auto d = makeTempDir(i % 2 ? "pagevane-" : "pagevane-job-");
    EXPECT_TRUE(d);
    if (!d) break;  // the sweeper must be stopped before the test ends
    if (!writeFile(joinPath(*d, "a.pdf"), "x") || !exists(joinPath(*d, platform::kClaimMarker))) lost++;
    removeAll(*d);
  }
  stop = true;
  sweeper.join();
  if (oldTmp.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", oldTmp.c_str(), 1);
  EXPECT_EQ(lost, 0);
}

TEST(TempDir, ClaimedUntilRemoved) {
  auto d = makeTempDir("pagevane-test-");
  ASSERT_TRUE(d);
  bool held = false;
  EXPECT_FALSE(platform::claimFolder(*d, held));
  EXPECT_TRUE(held);
  removeAll(*d);
  EXPECT_FALSE(exists(*d));
}

}  // namespace pv

namespace pv {

// An abort sweeps a staging folder while the finish it raced may still be
// writing into it and cleaning up after itself; the sweep must not stop at the
// first entry that comes or goes under it.
TEST(RemoveAll, FinishesWhileEntriesComeAndGo) {
  for (int round = 0; round < 50; round++) {
    auto d = makeTempDir("pagevane-test-");
    ASSERT_TRUE(d);
    for (int i = 0; i < 50; i++) ASSERT_TRUE(writeFile(joinPath(*d, std::to_string(i)), "x"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; !stop; i++) {
        std::string f = joinPath(*d, "w" + std::to_string(i % 4));
        if (!writeFile(f, "y")) break;  // the folder is gone
        removeFile(f);
      }
    });
    removeAll(*d);
    bool gone = !exists(*d);
    stop = true;
    writer.join();
    if (!gone) removeAll(*d);
    ASSERT_TRUE(gone) << "round " << round;
  }
}

}  // namespace pv
