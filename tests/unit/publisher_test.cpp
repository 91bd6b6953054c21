// The publisher: checked results, rollback, and moves that never leave a partial file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "files/journal.h"
#include "files/output.h"
#include "pdf/check.h"
#include "platform/files.h"
#include "platform/state.h"

namespace pv {

namespace {

// A minimal one-page PDF, written by hand so the test needs no tool.
std::string onePagePDF() {
  // Position fixes the object number: objs[0] becomes object 1, and so on. The references "2 0 R"
  // and "3 0 R" and the trailer's /Root 1 rely on this order.
  std::string objs[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (int i = 0; i < 3; i++) {
    // Taken before the object is appended, so the offset points at its "N 0 obj" line. The first
    // is 9, the length of the header line with its newline.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objs[i]);
  }
  size_t xref = out.size();
  // The table covers objects 0 to 3, with entry 0 as the head of the free list. Each entry must be
  // exactly 20 bytes, which is why there is a space before the newline: 10 digits, space, 5
  // digits, space, letter, space, newline.
  out += "xref\n0 4\n0000000000 65535 f \n";
  for (size_t o : offsets) out += fmt::format("{:010d} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  return out;
}

// Gives each test a work folder for staged input and journals, and a separate output folder, so a
// listing of the output shows just what a publisher put there or left behind.
class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    work = *makeTempDir("pagevane-test-work-");
    root = *makeTempDir("pagevane-test-out-");
    out = joinPath(root, "out");  // an output folder holds only what was published
    ASSERT_TRUE(makeDirs(out));
    journals = joinPath(work, "journals");
    // Must come before a test creates a publisher or calls recoverJournals, so that both use this
    // test's folder. The folder is named here but not created; the recovery test, which writes a
    // journal by hand, makes it itself.
    setJournalFolder(journals);
  }
  void TearDown() override {
    removeAll(work);
    removeAll(root);
  }
  // Writes a file into the work folder to play a converter's result and returns its path, ready to
  // be the first argument of add. It uses EXPECT because ASSERT can't be used in a function that
  // returns a value.
  std::string stage(const std::string& name, const std::string& content) {
    std::string p = joinPath(work, name);
    EXPECT_TRUE(writeFile(p, content));
    return p;
  }
  // Lists the names directly inside a folder, hidden ones included, without descending. Sorting is
  // needed because directory_iterator promises no order. A missing folder makes the iterator
  // throw, which fails the test.
  static std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string work, root, out, journals;
};

}  // namespace

// Mixes a file placed directly in the output with one inside a new folder, so rollback has to deal
// with both kinds before the output is empty again.
TEST_F(Publish, RollbackRemovesFilesThenFolders) {
  publisher pub(pdfPassesCheck);
  ASSERT_TRUE(pub.add(stage("a.png", "png"), *uniquePath(out, "a.png")));
  std::string sub = *uniquePath(out, "doc - images");
  ASSERT_TRUE(pub.mkdir(sub));
  ASSERT_TRUE(pub.add(stage("b.pdf", onePagePDF()), *uniquePath(sub, "b.pdf")));
  EXPECT_EQ(pub.files.size(), 2u);
  pub.rollback();
  EXPECT_TRUE(pub.files.empty());
  EXPECT_TRUE(std::filesystem::is_empty(out));
  pub.rollback();  // a second rollback does nothing
}

TEST_F(Publish, ASubFolderAppearsWholeAtCommitUnderAFreeName) {
  publisher pub(pdfPassesCheck);
  std::string sub = *uniquePath(out, "parts");
  ASSERT_TRUE(pub.mkdir(sub));
  ASSERT_TRUE(pub.add(stage("x.txt", "x"), joinPath(sub, "x.txt")));
  ASSERT_TRUE(pub.add(stage("y.txt", "y"), joinPath(sub, "y.txt")));
  // Built out of sight; meanwhile the user makes a folder of that name.
  EXPECT_FALSE(exists(sub));
  // The one entry is the hidden folder that stands in for "parts" until commit; both added files
  // are in it, although they were added under the final path.
  ASSERT_EQ(entries(out).size(), 1u);
  // rfind with position 0 is a prefix test: it gives 0 when the name starts with the text and npos
  // otherwise.
  EXPECT_EQ(entries(out)[0].rfind(".pagevane-", 0), 0u);
  ASSERT_TRUE(makeDirs(sub));
  ASSERT_TRUE(writeFile(joinPath(sub, "user.txt"), "mine"));
  ASSERT_TRUE(pub.commit());
  std::string placed = joinPath(out, "parts (2)");
  // After commit, dirs and files hold the paths really used: the files were added under "parts"
  // but are reported under "parts (2)".
  EXPECT_EQ(pub.dirs, std::vector<std::string>{placed});
  EXPECT_EQ(pub.files, (std::vector<std::string>{joinPath(placed, "x.txt"), joinPath(placed, "y.txt")}));
  // The user's folder was neither merged into nor replaced.
  EXPECT_EQ(entries(sub), std::vector<std::string>{"user.txt"});
  EXPECT_EQ(*readFile(joinPath(placed, "y.txt")), "y");
  EXPECT_EQ(entries(journals), std::vector<std::string>{});
}

// A journal left by a copy that died: what it placed goes, as long as it is
// still the very file placed; a name the user took since is left alone.
TEST_F(Publish, RecoveryUndoesADeadCopysJournal) {
  ASSERT_TRUE(makeDirs(journals));
  std::string placed = joinPath(out, "placed.pdf"), users = joinPath(out, "users.pdf");
  std::string hidden = joinPath(out, ".pagevane-00112233445566ff"), part = joinPath(out, ".pagevane-0123456789abcdef.part");
  ASSERT_TRUE(writeFile(placed, "ours"));
  ASSERT_TRUE(writeFile(users, "the user's"));
  ASSERT_TRUE(makeDirs(joinPath(hidden, "inner")));
  ASSERT_TRUE(writeFile(part, "half"));
  auto id = *platform::fileId(placed);
  // The user's file is recorded with an identity that is not its own, as when
  // the file placed there was replaced since.
  std::string text = fmt::format("building\t{}\ncopying\t{}\nplacing\t{}\t{}\t{}\nplacing\t{}\t{}\t{}\nplacing\t1\t2\t{}",
                                 hidden, part, id.volume, id.file, placed, id.volume, id.file, users, users);
  // The journal has one record per line with tab-separated fields; a placing record holds volume,
  // file id and path. The first placing record carries the true identity of placed.pdf. The two
  // for users.pdf carry placed.pdf's identity and the made-up pair 1 and 2, so neither matches the
  // file there. The last record has no newline at its end.
  ASSERT_TRUE(writeFile(joinPath(journals, ".pagevane-aaaaaaaaaaaaaaaa.journal"), text));
  // A journal whose writer lives is left alone.
  {
    publisher live(pdfPassesCheck);
    ASSERT_TRUE(live.add(stage("live.png", "png"), joinPath(out, "live.png")));
    recoverJournals();
    // Two journals were there before recovery. The one left belongs to the live publisher, which
    // can still commit below.
    EXPECT_EQ(entries(journals).size(), 1u);
    // Gone are placed.pdf, the hidden folder with its inner folder, and the .part file.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"live.png", "users.pdf"}));
    ASSERT_TRUE(live.commit());
  }
  EXPECT_EQ(*readFile(users), "the user's");
  EXPECT_EQ(entries(journals), std::vector<std::string>{});
}

// Covers three ways out of a publisher's scope: a plain end without commit, an exception, and an
// end after commit. The first two must leave the output empty, the last keeps the file.
TEST_F(Publish, NothingStaysUnlessCommitted) {
  {
    publisher pub(pdfPassesCheck);
    ASSERT_TRUE(pub.add(stage("a.png", "png"), *uniquePath(out, "a.png")));
    ASSERT_TRUE(pub.mkdir(joinPath(out, "sub")));
    ASSERT_TRUE(pub.add(stage("b.png", "png"), joinPath(out, "sub/b.png")));
    // One journal serves the whole publisher, however many files and folders it has taken on.
    EXPECT_EQ(entries(journals).size(), 1u);
  }
  EXPECT_EQ(entries(out), std::vector<std::string>{});
  EXPECT_EQ(entries(journals), std::vector<std::string>{});
  try {
    publisher pub(pdfPassesCheck);
    ASSERT_TRUE(pub.add(stage("c.png", "png"), *uniquePath(out, "c.png")));
    // Unwinding destroys the publisher before the handler runs, so the check after the catch sees
    // the output as the destructor left it.
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(entries(out), std::vector<std::string>{});
  {
    publisher pub(pdfPassesCheck);
    ASSERT_TRUE(pub.add(stage("d.png", "png"), *uniquePath(out, "d.png")));
    ASSERT_TRUE(pub.commit());
  }
  EXPECT_EQ(entries(out), std::vector<std::string>{"d.png"});
  EXPECT_EQ(entries(journals), std::vector<std::string>{});
}

TEST_F(Publish, ChecksComeFirst) {
  publisher pub(pdfPassesCheck);
  struct Case { std::string staged; std::string dest; std::string want; };
  // Never created, so add meets a staged path with no file behind it.
  std::string missing = joinPath(work, "missing.pdf");
  const Case cases[] = {
      {missing, "r.pdf", "the converter produced no output for r.pdf"},
      {stage("empty.pdf", ""), "r.pdf", "the converter produced an empty file for r.pdf"},
      {stage("text.pdf", "just text"), "scan.PDF", "the result for scan.PDF didn't pass a PDF check, so it wasn't saved"},
  };
  // The same publisher takes all the cases and the valid file afterwards, so a refused add must
  // not stop later ones. The name "scan.PDF" shows that the PDF check ignores the case of the
  // extension.
  for (const auto& c : cases) {
    Status st = pub.add(c.staged, joinPath(out, c.dest));
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
  }
  // Only PDFs are checked for content.
  EXPECT_TRUE(pub.add(stage("text.png", "just text"), joinPath(out, "page 1.png")));
  EXPECT_TRUE(std::filesystem::exists(joinPath(out, "page 1.png")));
}

TEST_F(Publish, UnwritableFolderGivesTheSaveMessage) {
  publisher pub(pdfPassesCheck);
  // Nobody, not even root, can create files in /proc.
  Status st = pub.add(stage("a.txt", "x"), "/proc/a.txt");
  ASSERT_FALSE(st);
  // Just the start is compared, since the text after the opening bracket depends on the system's
  // error.
  EXPECT_EQ(st.error().text().rfind("couldn't save to /proc. Check that the folder exists, you can write to it and the disk isn't full. (", 0), 0u) << st.error().text();
  EXPECT_FALSE(pub.mkdir("/proc/pagevane-sub"));
}

TEST_F(Publish, CrossDeviceMoveCopiesAndLeavesNoPart) {
  struct stat a, b;
  // The order matters: the device numbers are read only once both stat calls have succeeded. Equal
  // numbers mean one file system, where a plain rename would do and the copying path would not be
  // tested.
  if (::stat("/dev/shm", &b) != 0 || ::stat(work.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  std::string dest = "/dev/shm/pagevane-test-move.pdf";
  ::unlink(dest.c_str());
  publisher pub(pdfPassesCheck);
  ASSERT_TRUE(pub.add(stage("m.pdf", onePagePDF()), dest));
  EXPECT_EQ(*readFile(dest), onePagePDF());
  for (const auto& name : entries("/dev/shm")) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  // The target lies outside the fixture's folders, so TearDown doesn't reach it; this rollback is
  // also what cleans it up.
  pub.rollback();
  EXPECT_FALSE(exists(dest));
}

TEST_F(Publish, NeverReplacesANameTakenAfterItWasChosen) {
  publisher pub(pdfPassesCheck);
  std::string dest = *uniquePath(out, "report.pdf");
  ASSERT_TRUE(writeFile(dest, "the user's own file"));  // appears between choice and move
  // A taken name is not an error: add succeeds and moves on to the next free name.
  ASSERT_TRUE(pub.add(stage("r.pdf", onePagePDF()), dest));
  EXPECT_EQ(*readFile(dest), "the user's own file");
  ASSERT_EQ(pub.files.size(), 1u);
  // The list holds the name really used, not the one asked for, so a later rollback would not aim
  // at the user's file.
  EXPECT_EQ(pub.files[0], joinPath(out, "report (2).pdf"));
}

}  // namespace pv
