// Files the program was opened with: given at start, or handed over by a
// later start. The page takes them in batches, one batch per tool; files that
// arrive for the same tool close together in time join one batch, since a
// file manager starts the program once per selected file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/http.h"

namespace pv {

// How long a batch stays open for more files of the same tool.
inline constexpr std::chrono::milliseconds kBatchQuiet{1000};

struct OpenedFile {
  int64_t id = 0;
  std::string path;  // absolute
  std::string name;
  int64_t size = 0;
};

struct OpenedBatch {
  int64_t id = 0;
  std::string tool;  // a catalogue id, or empty for the page to choose
  std::vector<OpenedFile> files;
  std::chrono::steady_clock::time_point last;  // when its last file came
};

class OpenedFiles {
 public:
  explicit OpenedFiles(std::chrono::milliseconds quiet = kBatchQuiet) : quiet_(quiet) {}

  // Adds the files that exist and are not folders; the others are named in
  // the returned messages.
  std::vector<std::string> add(const std::string& tool, const std::vector<std::string>& paths);
  // The batches after `after` that are complete (quiet long enough).
  std::vector<OpenedBatch> since(int64_t after);
  // The path of an opened file, or empty.
  std::string pathOf(int64_t id);

  // The page's calls count as a sign of life.
  void seen();
  std::chrono::steady_clock::time_point lastSeen();

 private:
  std::mutex mu_;
  std::chrono::milliseconds quiet_;
  std::vector<OpenedBatch> batches_;
  int64_t nextFile_ = 1;
  std::chrono::steady_clock::time_point seen_ = std::chrono::steady_clock::now();
};

// The three routes below; `raise` brings the program's window (or a new
// tab) up when files are handed over.
std::vector<Route> openedRoutes(OpenedFiles& opened, std::function<void()> raise);

// GET /api/opened?after=N: {"batches": [{"id", "tool", "files": [{"id", "name", "size"}]}]}.
Result<Reply> handleOpened(OpenedFiles& opened, Call& c);
// GET /api/opened/file?id=N: the file's bytes.
Result<Reply> handleOpenedFile(OpenedFiles& opened, Call& c);
// POST /api/hand-over {"tool", "files": [paths]}: a later start's files.
Result<Reply> handleHandOver(OpenedFiles& opened, const std::function<void()>& raise, Call& c);

}  // namespace pv
