// Job start decoding, the cleaning of an add's extension, and expiry by the
// registry's single timer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/text.h"
#include "files/output.h"
#include "jobs/jobs.h"
#include "platform/files.h"

namespace pv {

TEST(DecodeJobStart, Table) {
  struct Case {
    std::string body;
    std::string folder, outDir;
    bool zip;
    std::string err;  // part of the error text; empty when the body is accepted
  };
  const Case cases[] = {
      {R"({"folder":"doc - images","zip":true,"outDir":"/x"})", "doc - images", "/x", true, ""},
      {R"({})", "", "", false, ""},
      {R"({"folder":null,"zip":null,"extra":[1,2]})", "", "", false, ""},
      {R"({"zip":1})", "", "", false, "\"zip\" must be true or false, not number"},
      {R"({"zip":"true"})", "", "", false, "\"zip\" must be true or false, not string"},
      {R"({"folder":5})", "", "", false, "\"folder\" must be text, not number"},
      {R"({"outDir":["a"]})", "", "", false, "\"outDir\" must be text, not array"},
      {R"(["folder"])", "", "", false, "must be a JSON object, not array"},
      {"", "", "", false, "unexpected end of input"},
      {R"({"zip":true} {})", "", "", false, "parse error"},
      {R"({"folder":"a)", "", "", false, "parse error"},
      {"{\"folder\":\"\xff\"}", "", "", false, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = decodeJobStart(c.body);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().text();
      EXPECT_EQ(r->folder, c.folder);
      EXPECT_EQ(r->outDir, c.outDir);
      EXPECT_EQ(r->zip, c.zip);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_NE(r.error().text().find(c.err), std::string::npos) << r.error().text();
      EXPECT_EQ(r.error().text().find("[json.exception"), std::string::npos);
    }
  }
}

TEST(CleanExt, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {".png", ".png"},
      {".PNG", ".PNG"},
      {".png:evil", ".png_evil"},  // an alternate data stream on NTFS
      {".a<b>c\"d|e?f*", ".a_b_c_d_e_f_"},
      {std::string(".p\0g", 4), ".p_g"},
      {".png\x7f", ".png\x7f"},
      {".png. .", ".png"},
      {".", ""},
      {". ", ""},
      {"", ""},
      {".\xff", ".\xEF\xBF\xBD"},
      {".ペ", ".ペ"},
      {"." + std::string(300, 'a'), "." + std::string(15, 'a')},  // cut to a length a name has room for
      {".aaaaaaaaaaaaaaペ", ".aaaaaaaaaaaaaa"},                    // never inside a character
      {".aaaaaaaaaaaaa. x", ".aaaaaaaaaaaaa"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanExt(c.in), c.want) << c.in;
}

// One timer thread ends every job, each at its own deadline, and takes its
// staging folder with it.
TEST(JobRegistry, ExpiresJobsAndTheirFolders) {
  auto out = makeTempDir("pagevane-test-");
  ASSERT_TRUE(out.ok());
  {
    const auto lifetime = std::chrono::milliseconds(300);
    JobRegistry reg(lifetime, std::chrono::hours(1), *out);
    std::vector<std::pair<std::string, std::string>> started;  // id, staging folder
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; i++) {
      auto id = reg.start("f", false, "");
      ASSERT_TRUE(id.ok()) << id.error().text();
      auto j = reg.getJob(*id);
      ASSERT_TRUE(j.ok());
      EXPECT_EQ(id->size(), 24u);
      EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(lastElement((*j)->dir).rfind("pagevane-job-", 0), 0u);
      EXPECT_EQ((*j)->outDir, *out);
      ASSERT_TRUE(writeFile(joinPath((*j)->dir, "00000.png"), "x"));
      started.emplace_back(*id, (*j)->dir);
    }
    // All three live, unless a busy machine took the first one's lifetime to start them.
    if (std::chrono::steady_clock::now() - begun < lifetime) EXPECT_EQ(reg.size(), 3u);
    // A job leaves the map before its folder is deleted: wait for both.
    auto anyLeft = [&] {
      for (const auto& s : started)
        if (exists(s.second)) return true;
      return reg.size() > 0;
    };
    for (int waited = 0; anyLeft() && waited < 100; waited++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& [id, dir] : started) {
      auto j = reg.getJob(id);
      ASSERT_FALSE(j.ok());
      EXPECT_EQ(j.error().text(), "this conversion was cancelled or has expired. Please try again");
      EXPECT_FALSE(exists(dir));
    }
    reg.dropJob(started[0].first);  // a second end of the same job does nothing
  }
  removeAll(*out);
}

}  // namespace pv
