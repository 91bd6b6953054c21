// The output-job registry and its four handlers. A job's files are staged
// under neutral names and reach the output folder only through a publisher at
// finish, all of them or none. Abort and expiry never wait for a request that
// holds the job: they unregister it and sweep its folder, and that request
// notices the `gone` flag and answers as for an ended job.
#include "jobs/jobs.h"

#include <filesystem>

#include "core/text.h"
#include "files/output.h"
#include "files/upload.h"
#include "pdf/check.h"
#include "platform/files.h"

namespace pv {

namespace {

// Streams a request body into a new file at `path`, refusing a body longer
// than `limit` (by its declared length before a byte is read). On failure no
// file is left.
Status receiveBody(Call& c, const std::string& path, int64_t limit) {
  if (auto st = declaredBodyWithin(c, limit); !st) return st.error();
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
      return failure.ok();
    });
    if (!failure.ok()) return failure;
    if (!read) return Error("the connection broke off before the whole file arrived");
  }
  return w->finish();
}

Result<std::string> readSmallBody(Call& c, int64_t limit) {
  if (auto st = declaredBodyWithin(c, limit); !st) return st.error();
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
  if (!failure.ok()) return failure.error();
  if (!read) return Error("the connection broke off before the whole request arrived");
  return body;
}

// The body of a finish, under the job's lock: publish everything or nothing.
Result<result> publishJob(job& j) {
  if (j.files.empty()) return Error("nothing was produced");
  publisher pub(pdfPassesCheck);
  std::string target = j.outDir;
  result r;
  if (j.zip) {
    std::string archive = joinPath(j.dir, "bundle.zip");
    if (auto st = buildZip(archive, j.files); !st)
      return Error::wrap("couldn't create the zip: " + st.error().text(), st.error());
    auto dest = uniquePath(target, baseName(j.folder) + ".zip");
    if (!dest) return dest.error();
    if (auto st = pub.add(archive, *dest); !st) return st.error();
    r.note = fmt::format("{} file(s) zipped", j.files.size());
  } else {
    if (j.files.size() > 1 && !j.folder.empty()) {
      auto sub = uniquePath(target, baseName(j.folder));
      if (!sub) return sub.error();
      if (auto st = pub.mkdir(*sub); !st) return st.error();
      target = *sub;
    }
    for (const jobFile& f : j.files) {
      auto dest = uniquePath(target, f.name);
      if (!dest) return dest.error();
      if (auto st = pub.add(f.tmp, *dest); !st) return st.error();
    }
    r.note = fmt::format("{} file(s) saved", pub.files.size());
  }
  if (auto st = pub.commit(); !st) return st.error();
  r.files = pub.files;
  r.dir = pub.dirs.empty() ? target : pub.dirs[0];
  return r;
}

}  // namespace

Result<Reply> handleJobStart(JobRegistry& reg, Call& c) {
  auto body = readSmallBody(c, kJobStartLimit);
  if (!body) return body.error();
  auto req = decodeJobStart(*body);
  if (!req) return req.error();
  auto id = reg.start(req->folder, req->zip, req->outDir);
  if (!id) return id.error();
  return JsonObject{{"job", *id}};
}

Result<Reply> handleJobAdd(JobRegistry& reg, Call& c) {
  auto found = reg.getJob(queryValue(c, "job"));
  if (!found) return found.error();
  std::string name = queryValue(c, "name");
  std::string ext = cleanExt(extOf(name));
  if (name.empty() || ext.empty()) return Error("missing file name");

  job& j = **found;
  std::lock_guard<std::mutex> lock(j.mu);
  if (j.gone) return Error(kExpiredText);
  if (j.files.size() >= kMaxJobFiles)
    return errorf("too many files in one conversion (limit {}). Choose a page range", kMaxJobFiles);

  // A failed add records nothing, so the next add reuses this number.
  std::string staged = joinPath(j.dir, fmt::format("{:05d}{}", j.files.size(), ext));
  Status received = receiveBody(c, staged, kJobFileLimit);
  if (j.gone) {
    // Ended while the body came in: the sweep may have missed this file, and
    // any failure to store it is the sweep's doing, not the disk's.
    removeAll(j.dir);
    return Error(kExpiredText);
  }
  if (!received)
    return Error::wrap(fmt::format("couldn't store {}: {}", name, received.error().text()), received.error());
  auto size = fileSize(staged);
  if (!size || *size == 0) {
    removeFile(staged);
    return errorf("{} came through empty", name);
  }

  std::string stem = baseName(name);
  std::string final = stem + ext;
  for (int n = 2; j.seen.count(final); n++) final = fmt::format("{} ({}){}", stem, n, ext);
  j.seen.insert(final);
  j.files.push_back(jobFile{staged, final});
  return JsonObject{{"count", static_cast<int64_t>(j.files.size())}};
}

Result<Reply> handleJobFinish(JobRegistry& reg, Call& c) {
  std::string id = queryValue(c, "job");
  auto found = reg.getJob(id);
  if (!found) return found.error();
  // Whatever happens below, the job ends once its lock has been released;
  // the sweep also takes whatever an abort racing this finish left behind.
  struct DropAtEnd {
    JobRegistry& reg;
    const std::string& id;
    std::shared_ptr<job> j;
    ~DropAtEnd() {
      reg.dropJob(id);
      removeAll(j->dir);
    }
  } dropAtEnd{reg, id, *found};
  job& j = **found;
  std::lock_guard<std::mutex> lock(j.mu);
  if (j.gone) return Error(kExpiredText);
  // Marked ended before the lock goes, so a waiting add can't slip in
  // between this finish and the drop.
  j.gone = true;
  auto r = publishJob(j);
  if (r) return *r;
  else return r.error();
}

// The page's sign of life for its open job, between adds that may be far apart.
Result<Reply> handleJobAlive(JobRegistry& reg, Call& c) {
  auto found = reg.getJob(queryValue(c, "job"));
  if (!found) return found.error();
  return JsonObject{{"ok", true}};
}

Result<Reply> handleJobAbort(JobRegistry& reg, Call& c) {
  reg.dropJob(queryValue(c, "job"));
  return JsonObject{{"ok", true}};
}

std::vector<Route> jobRoutes(JobRegistry& reg) {
  auto on = [&reg](Result<Reply> (*h)(JobRegistry&, Call&)) { return [&reg, h](Call& c) { return h(reg, c); }; };
  return {{"/api/job/start", on(handleJobStart)},
          {"/api/job/add", on(handleJobAdd)},
          {"/api/job/finish", on(handleJobFinish)},
          {"/api/job/alive", on(handleJobAlive)},
          {"/api/job/abort", on(handleJobAbort)}};
}

}  // namespace pv
