// The job registry: live jobs by id, and one timer thread that ends each job
// at its deadline or once it has gone unused for too long. The map's lock covers only the short map operations; no
// file is touched under it except the output folder that validDir may create.
#include "jobs/registry.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <queue>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/text.h"
#include "files/output.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv {

namespace {

std::string newJobId() {
  auto id = platform::randomHex(12);
  if (!id) throw std::runtime_error(id.error().text());
  return *id;
}

}  // namespace

// One thread for all expiries: a queue of deadlines, earliest first. Timers
// are never cancelled; one that fires for a job already gone does nothing.
struct JobRegistry::Timer {
  using Clock = std::chrono::steady_clock;
  // The id is held inline: a small allocation that lives for the job's whole
  // lifetime, made on the short-lived thread of the request that started it,
  // would keep that thread's allocator pages from going back to the system.
  struct Item {
    Clock::time_point when;
    std::array<char, 32> id;
    size_t len;
    bool operator>(const Item& o) const { return when > o.when; }
  };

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

  void schedule(Clock::time_point when, const std::string& id) {
    Item item{when, {}, std::min(id.size(), size_t{32})};
    std::copy_n(id.data(), item.len, item.id.data());
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push(item);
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
      auto when = queue_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::string id(queue_.top().id.data(), queue_.top().len);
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

JobRegistry::JobRegistry(std::chrono::milliseconds lifetime, std::chrono::milliseconds idle, std::string defaultOutDir)
    : lifetime_(lifetime),
      idle_(idle),
      defaultOutDir_(std::move(defaultOutDir)),
      timer_(std::make_unique<Timer>([this](const std::string& id) { check(id); })) {}

void JobRegistry::check(const std::string& id) {
  std::shared_ptr<job> j;
  {
    std::lock_guard<std::mutex> lock(jobsMu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    j = it->second;
  }
  auto now = Timer::Clock::now();
  auto end = std::min(j->started + lifetime_, Timer::Clock::time_point(Timer::Clock::duration(j->lastUse.load())) + idle_);
  if (now >= end) dropJob(id);
  else timer_->schedule(end, id);
}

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
    j->started = Timer::Clock::now();
    j->lastUse = j->started.time_since_epoch().count();
    std::lock_guard<std::mutex> lock(jobsMu_);
    j->outDir = validDir(outDir, defaultOutDir_);
    jobs_.emplace(id, std::move(j));
  } catch (...) {
    removeAll(*dir);
    throw;
  }
  timer_->schedule(Timer::Clock::now() + std::min(lifetime_, idle_), id);
  return id;
}

Result<std::shared_ptr<job>> JobRegistry::getJob(const std::string& id) {
  std::lock_guard<std::mutex> lock(jobsMu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return Error(kExpiredText);
  it->second->lastUse = Timer::Clock::now().time_since_epoch().count();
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

void JobRegistry::dropAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(jobsMu_);
    for (const auto& entry : jobs_) ids.push_back(entry.first);
  }
  for (const auto& id : ids) dropJob(id);
}

size_t JobRegistry::size() {
  std::lock_guard<std::mutex> lock(jobsMu_);
  return jobs_.size();
}


}  // namespace pv
