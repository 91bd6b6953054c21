// The registry of live output jobs, each ended at its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "jobs/zip.h"

namespace pv {

inline constexpr std::chrono::hours kJobLifetime{2};
// A job no request has touched for this long belongs to a page that has gone
// (closed, crashed, asleep): the page touches its open job every 20 seconds.
inline constexpr std::chrono::minutes kJobIdle{3};
inline constexpr const char* kExpiredText =
    "this conversion was cancelled or has expired. Please try again";

struct job {
  std::mutex mu;  // held for the whole of an add and the whole of a finish
  std::string dir;     // the staging folder
  std::string folder;  // sub-folder or zip name as the page sent it (may be empty)
  bool zip = false;
  std::string outDir;  // fixed at start by validDir
  std::vector<jobFile> files;
  std::set<std::string> seen;  // final names already given
  // Set when the job has ended (finish, abort or expiry). Read without `mu`
  // by a request that finds its staging folder swept away under it.
  std::atomic<bool> gone{false};
  std::chrono::steady_clock::time_point started;
  // When a request last found the job (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> lastUse{0};
};

// The registry of live jobs. Its lock guards only the short map operations
// and is never held together with a job's lock, nor while a file is written.
// One timer thread ends each job `lifetime` after its start, or sooner once
// no request has found it for `idle`.
class JobRegistry {
 public:
  // Jobs that name no usable output folder save into `defaultOutDir`.
  JobRegistry(std::chrono::milliseconds lifetime, std::chrono::milliseconds idle, std::string defaultOutDir);
  ~JobRegistry();
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // A new job with its staging folder, registered under a new id.
  Result<std::string> start(const std::string& folder, bool zip, const std::string& outDir);
  // The job, which counts as used now.
  Result<std::shared_ptr<job>> getJob(const std::string& id);
  // Unregisters the job and deletes its staging folder, without waiting for a
  // request that holds the job. An unknown id does nothing.
  void dropJob(const std::string& id);
  // Ends every job as dropJob does: the program is closing.
  void dropAll();
  size_t size();

 private:
  struct Timer;
  // The timer's call for a job: ends it, or sets its next check.
  void check(const std::string& id);
  std::mutex jobsMu_;
  std::map<std::string, std::shared_ptr<job>> jobs_;
  std::chrono::milliseconds lifetime_;
  std::chrono::milliseconds idle_;
  std::string defaultOutDir_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace pv
