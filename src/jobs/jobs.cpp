// The output-job registry and its four handlers. A job's files are staged
// under neutral names and reach the output folder only through a publisher at
// finish, all of them or none. Abort and expiry never wait for a request that
// holds the job: they unregister it and sweep its folder, and that request
// notices the `gone` flag and answers as for an ended job.
#include "jobs/jobs.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <queue>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/text.h"
#include "files/output.h"
#include "files/upload.h"
#include "platform/platform.h"

namespace pv {

namespace {

constexpr const char* kExpiredText = "this conversion was cancelled or has expired. Please try again";

std::chrono::milliseconds g_lifetime = kJobLifetime;

std::string newJobId() {
  unsigned char bytes[12];
  if (auto e = platform::secureRandom(bytes, sizeof bytes)) throw std::runtime_error(e->text());
  static const char* digits = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  return id;
}

void removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Streams a request body into a new file at `path`, refusing a body longer
// than `limit` (by its declared length before a byte is read). On failure no
// file is left.
Status receiveBody(Call& c, const std::string& path, int64_t limit) {
  if (c.req.has_header("Content-Length")) {
    auto declared = std::strtoull(c.req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (declared > static_cast<uint64_t>(limit)) return Error::sizeLimit(limit);
  }
  auto w = FileWriter::create(path);
  if (!w) return w.error();
  if (c.body) {
    Status failure;
    int64_t seen = 0;
    bool read = (*c.body)([&](const char* data, size_t n) {
      seen += static_cast<int64_t>(n);
      if (seen > limit) {
        failure = Error::sizeLimit(limit);
        return false;
      }
      failure = w->write(data, n);
      return !failure;
    });
    if (failure) return failure;
    if (!read) return Error("the connection broke off before the whole file arrived");
  }
  return w->finish();
}

Result<std::string> readSmallBody(Call& c, int64_t limit) {
  if (c.req.has_header("Content-Length")) {
    auto declared = std::strtoull(c.req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (declared > static_cast<uint64_t>(limit)) return Error::sizeLimit(limit);
  }
  std::string body;
  if (!c.body) return body;
  Status failure;
  bool read = (*c.body)([&](const char* data, size_t n) {
    if (body.size() + n > static_cast<size_t>(limit)) {
      failure = Error::sizeLimit(limit);
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (failure) return *failure;
  if (!read) return Error("the connection broke off before the whole request arrived");
  return body;
}

// Rolls a publisher back unless the finish went through, also when an
// exception leaves the handler.
struct RollbackGuard {
  publisher& pub;
  bool keep = false;
  ~RollbackGuard() {
    if (!keep) pub.rollback();
  }
};

// The body of a finish, under the job's lock: publish everything or nothing.
Result<result> publishJob(job& j) {
  if (j.files.empty()) return Error("nothing was produced");
  publisher pub;
  RollbackGuard guard{pub};
  std::string target = j.outDir;
  result r;
  if (j.zip) {
    std::string archive = joinPath(j.dir, "bundle.zip");
    if (auto e = buildZip(archive, j.files))
      return Error::wrap("couldn't create the zip: " + e->text(), *e);
    auto dest = uniquePath(target, baseName(j.folder) + ".zip");
    if (!dest) return dest.error();
    if (auto e = pub.add(archive, *dest)) return *e;
    r.note = fmt::format("{} file(s) zipped", j.files.size());
  } else {
    if (j.files.size() > 1 && !j.folder.empty()) {
      auto sub = uniquePath(target, baseName(j.folder));
      if (!sub) return sub.error();
      if (auto e = pub.mkdir(*sub)) return *e;
      target = *sub;
    }
    for (const jobFile& f : j.files) {
      auto dest = uniquePath(target, f.name);
      if (!dest) return dest.error();
      if (auto e = pub.add(f.tmp, *dest)) return *e;
    }
    r.note = fmt::format("{} file(s) saved", pub.files.size());
  }
  guard.keep = true;
  r.files = pub.files;
  r.dir = target;
  return r;
}

}  // namespace

// One thread for all expiries: a queue of deadlines, earliest first. Timers
// are never cancelled; one that fires for a job already gone does nothing.
struct JobRegistry::Timer {
  using Clock = std::chrono::steady_clock;
  using Item = std::pair<Clock::time_point, std::string>;

  explicit Timer(std::function<void(const std::string&)> fire)
      : fire_(std::move(fire)), thread_([this] { run(); }) {}
  ~Timer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void schedule(Clock::time_point when, std::string id) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.emplace(when, std::move(id));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().first;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::string id = queue_.top().second;
      queue_.pop();
      lock.unlock();  // dropping takes the registry's lock and deletes files
      fire_(id);
      lock.lock();
    }
  }

  std::function<void(const std::string&)> fire_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue_;
  bool stop_ = false;
  std::thread thread_;  // last: starts after everything it uses exists
};

JobRegistry::JobRegistry(std::chrono::milliseconds lifetime)
    : lifetime_(lifetime), timer_(std::make_unique<Timer>([this](const std::string& id) { dropJob(id); })) {}

JobRegistry::~JobRegistry() {
  timer_.reset();  // no expiry may run into a half-destroyed registry
  for (auto& [id, j] : jobs_) removeAll(j->dir);
}

Result<std::string> JobRegistry::start(const std::string& folder, bool zip, const std::string& outDir) {
  auto dir = makeTempDir("pagevane-job-");
  if (!dir) return dir.error();
  std::string id;
  try {
    id = newJobId();
    auto j = std::make_shared<job>();
    j->dir = *dir;
    j->folder = folder;
    j->zip = zip;
    std::lock_guard<std::mutex> lock(jobsMu_);
    j->outDir = validDir(outDir);
    jobs_.emplace(id, std::move(j));
  } catch (...) {
    removeAll(*dir);
    throw;
  }
  timer_->schedule(Timer::Clock::now() + lifetime_, id);
  return id;
}

Result<std::shared_ptr<job>> JobRegistry::getJob(const std::string& id) {
  std::lock_guard<std::mutex> lock(jobsMu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return Error(kExpiredText);
  return it->second;
}

void JobRegistry::dropJob(const std::string& id) {
  std::shared_ptr<job> j;
  {
    std::lock_guard<std::mutex> lock(jobsMu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    j = std::move(it->second);
    jobs_.erase(it);
  }
  // The flag goes up before the sweep: a request that creates a file in the
  // folder and then finds the flag down knows the sweep will still see it.
  j->gone = true;
  removeAll(j->dir);
}

size_t JobRegistry::size() {
  std::lock_guard<std::mutex> lock(jobsMu_);
  return jobs_.size();
}

JobRegistry& jobRegistry() {
  // Never destroyed: requests may still run while the process exits.
  static JobRegistry* registry = new JobRegistry(g_lifetime);
  return *registry;
}

void setJobLifetime(std::chrono::milliseconds lifetime) { g_lifetime = lifetime; }

std::string cleanExt(std::string_view ext) {
  if (ext.empty() || ext[0] != '.') return "";
  std::string out = ".";
  for (size_t i = 1; i < ext.size();) {
    size_t len;
    int32_t cp = decodeUtf8(ext, i, len);
    if (cp < 0) {
      appendUtf8(out, 0xFFFD);
    } else if (cp < 32 || (cp < 128 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) !=
                                           std::string_view::npos)) {
      out += '_';
    } else {
      out.append(ext, i, len);
    }
    i += len;
  }
  // Windows drops trailing dots and spaces from names, which would make two
  // staged or final names one.
  while (out.size() > 1 && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.size() > 1 ? out : "";
}

void handleJobStart(Call& c) {
  auto body = readSmallBody(c, kJobStartLimit);
  if (!body) return jsonErr(c, body.error());
  auto req = decodeJobStart(*body);
  if (!req) return jsonErr(c, req.error());
  auto id = jobRegistry().start(req->folder, req->zip, req->outDir);
  if (!id) return jsonErr(c, id.error());
  jsonOut(c, JsonObject{{"job", *id}});
}

void handleJobAdd(Call& c) {
  auto found = jobRegistry().getJob(queryValue(c, "job"));
  if (!found) return jsonErr(c, found.error());
  std::string name = queryValue(c, "name");
  std::string ext = cleanExt(extOf(name));
  if (name.empty() || ext.empty()) return jsonErr(c, Error("missing file name"));

  job& j = **found;
  std::lock_guard<std::mutex> lock(j.mu);
  if (j.gone) return jsonErr(c, Error(kExpiredText));
  if (j.files.size() >= kMaxJobFiles)
    return jsonErr(c, errorf("too many files in one conversion (limit {}). Choose a page range", kMaxJobFiles));

  // A failed add records nothing, so the next add reuses this number.
  std::string staged = joinPath(j.dir, fmt::format("{:05d}{}", j.files.size(), ext));
  if (auto e = receiveBody(c, staged, kJobFileLimit))
    return jsonErr(c, Error::wrap(fmt::format("couldn't store {}: {}", name, e->text()), *e));
  if (j.gone) {
    // Ended while the body came in: the sweep may have missed this file.
    removeAll(j.dir);
    return jsonErr(c, Error(kExpiredText));
  }
  auto size = fileSize(staged);
  if (!size || *size == 0) {
    removeFile(staged);
    return jsonErr(c, errorf("{} came through empty", name));
  }

  std::string stem = baseName(name);
  std::string final = stem + ext;
  for (int n = 2; j.seen.count(final); n++) final = fmt::format("{} ({}){}", stem, n, ext);
  j.seen.insert(final);
  j.files.push_back(jobFile{staged, final});
  jsonOut(c, JsonObject{{"count", static_cast<int64_t>(j.files.size())}});
}

void handleJobFinish(Call& c) {
  std::string id = queryValue(c, "job");
  JobRegistry& reg = jobRegistry();
  auto found = reg.getJob(id);
  if (!found) return jsonErr(c, found.error());
  std::shared_ptr<job> j = *found;
  {
    std::lock_guard<std::mutex> lock(j->mu);
    if (j->gone) return jsonErr(c, Error(kExpiredText));
    // Marked ended before the lock goes, so a waiting add can't slip in
    // between this finish and the drop below.
    j->gone = true;
    auto r = publishJob(*j);
    if (r) jsonOut(c, *r);
    else jsonErr(c, r.error());
  }
  reg.dropJob(id);
  removeAll(j->dir);  // whatever an abort racing this finish left behind
}

void handleJobAbort(Call& c) {
  jobRegistry().dropJob(queryValue(c, "job"));
  jsonOut(c, JsonObject{{"ok", true}});
}

}  // namespace pv
