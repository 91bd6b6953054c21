// The product's server with test-only routes and settings added:
// - a handler that throws (the recovery point answers and the server keeps serving),
//   and one that throws after it saved two results (sub=1: into a sub-folder);
// - a bare upload intake that reports what it staged;
// - Text to PDF pointed at a fake browser (PAGEVANE_TEST_BROWSER; empty means
//   none is found), a short print limit (PAGEVANE_TEST_PRINT_LIMIT_MS) and a
//   short wait for a browser's first answer on its pipe (PAGEVANE_TEST_PIPE_ANSWER_MS);
// - a short conversion time limit (PAGEVANE_TEST_CONV_LIMIT_MS);
// - its own temp folder (PAGEVANE_TEST_TEMP) and state folder for publish
//   journals (PAGEVANE_TEST_STATE), where the OS would not give one per
//   process (Wine sets every program's LOCALAPPDATA itself): a server that
//   shares journals with another test's may take over, and be killed in the
//   middle of, a rollback the other test waits for;
// - output jobs with a short lifetime (PAGEVANE_TEST_JOB_LIFETIME_MS) and a
//   short idle limit (PAGEVANE_TEST_JOB_IDLE_MS), so that their expiry can be
//   tested in seconds;
// - fewer connections at once (PAGEVANE_TEST_MAX_CONNECTIONS) and a shorter
//   idle limit (PAGEVANE_TEST_IDLE_LIMIT_MS);
// - the start URL on standard output with the window shown too
//   (PAGEVANE_TEST_PRINT_URL), so that tests can drive a windowed program.
// The product itself reads none of these variables.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "app.h"
#include "files/journal.h"
#include "files/output.h"
#include "files/upload.h"
#include "jobs/jobs.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/server.h"
#include "textpdf/textpdf_tool.h"

namespace {

pv::Result<pv::Reply> handleThrow(pv::Call&) { throw std::runtime_error("boom from a test route"); }

pv::Result<pv::Reply> handleThrowAfterAdds(const std::string& outDir, pv::Call& c) {
  auto dir = pv::makeTempDir("pagevane-");
  if (!dir) return dir.error();
  pv::TempDirGuard work(*dir);
  std::string target = pv::validDir("", outDir);
  pv::publisher pub([](const std::string&, const std::string&) { return true; });
  if (pv::queryValue(c, "sub") == "1") {
    target = *pv::uniquePath(target, "thrown - split");
    if (auto st = pub.mkdir(target); !st) return st.error();
  }
  for (int i = 1; i <= 2; i++) {
    std::string staged = pv::joinPath(work.path(), std::to_string(i) + ".txt");
    if (auto st = pv::writeFile(staged, "a result"); !st) return st.error();
    if (auto st = pub.add(staged, *pv::uniquePath(target, "result " + std::to_string(i) + ".txt")); !st)
      return st.error();
  }
  throw std::bad_alloc();
}

std::string joinLines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "\n") + s;
  return out;
}

// Replies with the staged names, the display names, each staged file's first
// bytes and the plain fields, so tests can see what intake did.
pv::Result<pv::Reply> handleUploadProbe(pv::Call& c) {
  pv::Upload up;
  if (auto st = pv::saveUploads(c, up); !st) return st.error();
  std::vector<std::string> staged, heads, fields;
  for (const auto& p : up.paths) {
    staged.push_back(pv::lastElement(p));
    std::ifstream in(p, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    heads.push_back(std::string(head, static_cast<size_t>(in.gcount())) + "|" +
                    std::to_string(pv::fileSize(p).ok() ? *pv::fileSize(p) : -1));
  }
  for (const auto& [k, vs] : up.fields)
    for (const auto& v : vs) fields.push_back(k + "=" + v);
  return pv::JsonObject{{"staged", joinLines(staged)},
                                {"names", joinLines(up.names)},
                                {"heads", joinLines(heads)},
                                {"fields", joinLines(fields)},
                                {"workDir", up.workDir()}};
}

std::string testBrowser() { return std::getenv("PAGEVANE_TEST_BROWSER"); }

// The product's configuration with the test-only overrides from the environment.
pv::AppConfig testConfig() {
  pv::AppConfig cfg = pv::configFromEnvironment();
  if (std::getenv("PAGEVANE_TEST_BROWSER")) cfg.text.findBrowser = testBrowser;
  if (const char* ms = std::getenv("PAGEVANE_TEST_PRINT_LIMIT_MS"))
    cfg.text.printLimit = std::chrono::milliseconds(std::atoll(ms));
  if (const char* ms = std::getenv("PAGEVANE_TEST_PIPE_ANSWER_MS"))
    cfg.text.pipeAnswerLimit = std::chrono::milliseconds(std::atoll(ms));
  if (const char* ms = std::getenv("PAGEVANE_TEST_JOB_LIFETIME_MS"); ms && *ms)
    cfg.jobLifetime = std::chrono::milliseconds(std::atoll(ms));
  if (const char* ms = std::getenv("PAGEVANE_TEST_JOB_IDLE_MS"); ms && *ms)
    cfg.jobIdle = std::chrono::milliseconds(std::atoll(ms));
  if (auto dir = pv::platform::envVar("PAGEVANE_TEST_TEMP"); !dir.empty()) cfg.tempDir = dir;
  if (auto dir = pv::platform::envVar("PAGEVANE_TEST_STATE"); !dir.empty())
    cfg.journalDir = pv::joinPath(pv::joinPath(dir, "Pagevane"), "journals");
  if (const char* ms = std::getenv("PAGEVANE_TEST_CONV_LIMIT_MS"); ms && *ms)
    cfg.conversionLimit = std::chrono::milliseconds(std::atoll(ms));
  if (const char* n = std::getenv("PAGEVANE_TEST_MAX_CONNECTIONS"); n && *n)
    cfg.server.maxConnections = static_cast<size_t>(std::atoll(n));
  if (const char* ms = std::getenv("PAGEVANE_TEST_IDLE_LIMIT_MS"); ms && *ms) cfg.server.idleMs = std::atoi(ms);
  if (const char* ms = std::getenv("PAGEVANE_TEST_HEADER_LIMIT_MS"); ms && *ms)
    cfg.server.headerLimit = std::chrono::milliseconds(std::atoll(ms));
  return cfg;
}

}  // namespace

int main() {
  pv::AppConfig cfg = testConfig();
  std::function<void(const std::string&)> listening;
  if (const char* v = std::getenv("PAGEVANE_TEST_PRINT_URL"); v && *v) {
    listening = [](const std::string& url) {
      std::printf("%s\n", url.c_str());
      std::fflush(stdout);
    };
  }
  std::string out = cfg.outDir;
  return pv::runApp(cfg,
                    {{"/api/test/throw", handleThrow},
                     {"/api/test/throw-after-adds", [out](pv::Call& c) { return handleThrowAfterAdds(out, c); }},
                     {"/api/test/upload", handleUploadProbe}},
                    listening);
}
