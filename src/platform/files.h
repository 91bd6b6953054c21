// File helpers: writes that are whole or absent, sizes, temporary folders.
// The face is portable: files.cpp holds what the standard library does alike
// on every OS, files_<os>.cpp the rest. In namespace pv, not pv::platform:
// every floor above uses them as plain helpers.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pv {

// Whether creating a file may take over one that is already there.
enum class Create { replace, exclusive };

// Paths are UTF-8 all through the program. The standard library's narrow
// paths (std::filesystem::path from a std::string, fopen) are read in the
// OS's code page, which on Windows is not UTF-8: paths cross to the library
// and to C's stdio through these.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);
// fopen with a UTF-8 path; null and errno set on failure, as fopen.
std::FILE* openFile(const std::string& path, const char* mode);

// A new file that either receives the whole stream or disappears: created 0666
// (cut to 0 if it exists, or refused when `exclusive` and it exists), written
// in pieces, fsynced and closed by finish(). Destroying it unfinished, or any
// failed step, deletes the file.
class FileWriter {
 public:
  static Result<FileWriter> create(const std::string& path, Create how = Create::replace);
  FileWriter(FileWriter&& o) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();

  Status write(const char* data, size_t n);
  // `sync` false leaves the flush to a later syncFiles over many files.
  Status finish(bool sync = true);
  const std::string& path() const { return path_; }

 private:
  FileWriter(std::string path, intptr_t fd) : path_(std::move(path)), fd_(fd) {}
  void abandon();
  std::string path_;
  intptr_t fd_ = -1;  // the OS's file descriptor or handle
};

// Flushes files that were closed without their own sync to the disk. Many
// small files sync far faster this way, after all of them were written,
// than each as it is closed.
Status syncFiles(const std::vector<std::string>& paths);

// A file's bytes mapped read-only into memory, for readers that seek about
// a lot (PDF parsing): reads become plain memory access instead of system
// calls. Only for files this program owns while mapped: a file cut short by
// someone else would fault on access.
class MappedFile {
 public:
  // Fails for files that cannot be mapped, empty ones included.
  static Result<MappedFile> open(const std::string& path);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// Pulls the next piece of a stream into buf; returns its length, 0 at the end.
using Reader = std::function<Result<size_t>(char* buf, size_t cap)>;

// writeFileFrom: the stream into a new file at path; on failure no file is left.
Status writeFileFrom(const std::string& path, const Reader& read, Create how = Create::replace);
// Streams the file at `from` into a new file at `to` with writeFileFrom.
Status copyFile(const std::string& from, const std::string& to, Create how = Create::replace);
Status writeFile(const std::string& path, std::string_view bytes);
Result<std::string> readFile(const std::string& path);

Result<int64_t> fileSize(const std::string& path);
bool isDir(const std::string& path);  // follows links
bool exists(const std::string& path);  // does not follow links

// What a status query (not following links) says of a path: nothing there,
// something there, or the query failed for another reason (access denied...).
enum class PathState { missing, present, unknown };
PathState pathState(const std::string& path);

void removeFile(const std::string& path);      // errors ignored
void removeEmptyDir(const std::string& path);  // only when empty; errors ignored

// Up to n bytes from the start of a file (fewer when it is shorter).
Result<std::string> readHead(const std::string& path, size_t n);
// Overwrites bytes in place at offset; the file keeps its length otherwise.
Status writeAt(const std::string& path, int64_t offset, std::string_view bytes);
Status makeDirs(const std::string& path);  // 0755, with missing parents
Status makeOneDir(const std::string& path);  // the OS's step: one folder, 0755
void removeAll(const std::string& path);  // errors ignored; empty path does nothing

std::string joinPath(std::string_view dir, std::string_view name);
std::string dirOf(std::string_view path);
std::string lastElement(std::string_view path);

// A new empty folder "<prefix><random decimal>" in the system temp folder,
// claimed by this process until removeAll removes it, so that another copy's
// start-up sweep can tell it from the litter of a dead process. Its only
// entry at first is the hidden claim marker.
Result<std::string> makeTempDir(std::string_view prefix);

// Removes a folder with everything in it when it goes out of scope.
class TempDirGuard {
 public:
  explicit TempDirGuard(std::string path = {}) : path_(std::move(path)) {}
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  ~TempDirGuard() { removeAll(path_); }
  void reset(std::string path) { removeAll(path_); path_ = std::move(path); }
  const std::string& path() const { return path_; }
  // Hands the folder over to the caller, who removes it.
  std::string release() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
};

}  // namespace pv
