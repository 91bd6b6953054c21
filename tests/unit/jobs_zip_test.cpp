// The zip writer against real readers (Python's zipfile, unzip), the ZIP64
// records of archives past 4 GiB, and archives that must not survive a failure.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "temp_folder.h"
#include <unistd.h>

#include <cstdlib>

#include "jobs/zip.h"
#include "platform/files.h"

namespace pv {

namespace {

class ZipTest : public TempFolder {
 protected:
  std::string put(const std::string& name, const std::string& bytes) const {
    EXPECT_TRUE(writeFile(path(name), bytes));
    return path(name);
  }
};

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Python checks: every entry reads back with its CRC, and `check` holds.
int pyCheck(const std::string& archive, const std::string& check) {
  std::string script = "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "infos = z.infolist()\n" + check + "\n";
  std::string file = archive + ".py";
  EXPECT_TRUE(writeFile(file, script));
  return run("/usr/bin/python3 '" + file + "' '" + archive + "'");
}

}  // namespace

// Offsets past 4 GiB need ZIP64 in the central directory and the end records.
// The archive starts 4 GiB into a sparse file, so no 4 GiB is ever written.
TEST_F(ZipTest, OffsetsPastFourGiBUseZip64) {
  const uint64_t start = (uint64_t{1} << 32) + 100;
  std::string archive = path("big.zip");
  int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  uint64_t at = start;
  {
    ZipWriter w([&](const char* data, size_t n) -> Status {
      if (::pwrite(fd, data, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return Error("pwrite");
      at += n;
      return ok;
    }, start);
    ASSERT_TRUE(addToZip(w, put("a.txt", std::string(100000, 'a')), "a.txt"));
    ASSERT_TRUE(addToZip(w, put("b.txt", "bee"), "b.txt"));
    ASSERT_TRUE(w.close());
  }
  ::close(fd);
  EXPECT_EQ(pyCheck(archive, "assert [i.header_offset > 2**32 for i in infos] == [True, True]\n"
                             "assert z.read('a.txt') == b'a' * 100000 and z.read('b.txt') == b'bee'"),
            0);
  EXPECT_EQ(run("unzip -tq '" + archive + "' >/dev/null"), 0);
}

// A small archive carries no ZIP64 record at all.
TEST_F(ZipTest, SmallArchiveHasNoZip64) {
  std::string archive = path("small.zip");
  ASSERT_TRUE(buildZip(archive, {{put("1.png", "one"), "one.png"}, {put("2.png", "two"), "two.png"}}));
  auto bytes = readFile(archive);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->find("PK\x06\x06"), std::string::npos);
  EXPECT_EQ(bytes->find("PK\x06\x07"), std::string::npos);
  EXPECT_EQ(pyCheck(archive, "assert all(i.extract_version == 20 for i in infos)\n"
                             "assert all(b'\\x01\\x00' != i.extra[:2] for i in infos)"),
            0);
}

// Any failure leaves no archive behind, and says which file was at fault.
TEST_F(ZipTest, FailureLeavesNoArchive) {
  struct Case {
    std::vector<jobFile> files;
    std::string archive;
    std::string want;  // part of the error text
  };
  std::string good = put("good.png", "data");
  std::string empty = put("empty.png", "");
  const Case cases[] = {
      {{{good, "a.png"}, {path("missing.png"), "b.png"}}, path("x.zip"), "missing.png"},
      {{{good, "a.png"}, {empty, "b - page 2.png"}}, path("x.zip"), "b - page 2.png is empty"},
      {{{good, "a.png"}}, path("no such folder/x.zip"), "no such folder"},
  };
  for (const auto& c : cases) {
    Status st = buildZip(c.archive, c.files);
    ASSERT_FALSE(st) << c.want;
    EXPECT_NE(st.error().text().find(c.want), std::string::npos) << st.error().text();
    EXPECT_FALSE(exists(c.archive)) << c.want;
  }
}

// An entry whose own size passes 4 GiB gets ZIP64 sizes. Slow (it deflates
// 4.3 GB), so it runs only on request: --gtest_also_run_disabled_tests.
TEST_F(ZipTest, DISABLED_EntryPastFourGiBUsesZip64) {
  std::string staged = path("huge.bin");
  int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (int64_t{1} << 32) + 300000000), 0);
  ::close(fd);
  std::string archive = path("huge.zip");
  ASSERT_TRUE(buildZip(archive, {{put("s.txt", "small"), "s.txt"}, {staged, "huge.bin"}, {put("t.txt", "tail"), "t.txt"}}));
  EXPECT_EQ(pyCheck(archive, "assert infos[1].file_size == 2**32 + 300000000\n"
                             "assert z.read('t.txt') == b'tail'"),
            0);
  EXPECT_EQ(run("unzip -tq '" + archive + "' >/dev/null"), 0);
}

}  // namespace pv
