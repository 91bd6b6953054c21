// File helpers. Every file the program writes goes through FileWriter so that a
// failure (disk full, client gone) never leaves a partial file under a real name.
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace pv {

// The error number is a parameter because callers must save errno before clean-up calls that can
// overwrite it.
static Error sysErr(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

Result<FileWriter> FileWriter::create(const std::string& path) {
  // O_TRUNC empties an existing file at once, not at finish(), so the path must be one whose old
  // content may be lost.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sysErr("open", path, errno);
  return FileWriter(path, fd);
}

// The source gives up its descriptor; otherwise its destructor would close and delete the file
// that the new writer is still filling.
FileWriter::FileWriter(FileWriter&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
  o.fd_ = -1;
  o.path_.clear();
}

FileWriter::~FileWriter() { abandon(); }

void FileWriter::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    // A negative descriptor marks the writer as done, so a second call, or the destructor after
    // finish(), deletes nothing. The path stays for error messages.
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

Status FileWriter::write(const char* data, size_t n) {
  if (fd_ < 0) return Error("write " + path_ + ": file already closed");
  // The system may take fewer bytes than asked. If it takes 4 of 10, data moves on by 4 and the
  // loop offers the remaining 6.
  while (n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the close and unlink in abandon() can change errno.
      int e = errno;
      abandon();
      return sysErr("write", path_, e);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return ok;
}

Status FileWriter::finish() {
  if (fd_ < 0) return Error("close " + path_ + ": file already closed");
  // Synced before closing, so that a disk error that shows up late is reported while the file can
  // still be deleted.
  if (::fsync(fd_) != 0) {
    int e = errno;
    abandon();
    return sysErr("sync", path_, e);
  }
  int fd = fd_;
  // Cleared before the close so the destructor cannot close the number again, when another thread
  // may already own it. With it cleared, abandon() would do nothing, so a failed close has to
  // delete the file itself.
  fd_ = -1;
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path_.c_str());
    return sysErr("close", path_, e);
  }
  return ok;
}

Status writeFileFrom(const std::string& path, const Reader& read) {
  auto w = FileWriter::create(path);
  if (!w) return w.error();
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return n.error();  // the writer's destructor deletes the file
    if (*n == 0) break;
    if (auto e = w->write(buf.data(), *n)) return e;
  }
  return w->finish();
}

Status copyFile(const std::string& from, const std::string& to) {
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", from, errno);
  // Adapts the read system call to a Reader: zero bytes means the end of the input, and a call
  // interrupted by a signal is tried again instead of being reported.
  Status st = writeFileFrom(to, [&](char* buf, size_t cap) -> Result<size_t> {
    for (;;) {
      ssize_t r = ::read(fd, buf, cap);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return sysErr("read", from, errno);
    }
  });
  ::close(fd);
  return st;
}

Status writeFile(const std::string& path, std::string_view bytes) {
  auto w = FileWriter::create(path);
  if (!w) return w.error();
  if (auto e = w->write(bytes.data(), bytes.size())) return e;
  return w->finish();
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    // An interrupted read has delivered nothing, so it is simply repeated.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      ::close(fd);
      return sysErr("read", path, e);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

Result<int64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return sysErr("stat", path, errno);
  return static_cast<int64_t>(st.st_size);
}

bool isDir(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is gone still counts as a taken name.
  return ::lstat(path.c_str(), &st) == 0;
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return Error("mkdir: empty path");
  if (isDir(path)) return ok;
  std::string parent = dirOf(path);
  // A relative name such as "a" has an empty parent and goes straight to mkdir. The root is its
  // own parent, so comparing with path keeps the recursion from running forever.
  if (!parent.empty() && parent != path && !isDir(parent)) {
    if (auto e = makeDirs(parent)) return e;
  }
  // Another thread or process may create the folder after the check above; that counts as success,
  // but a plain file under that name does not.
  if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && isDir(path)))
    return sysErr("mkdir", path, errno);
  return ok;
}

void removeAll(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // The error_code form reports failures without a filesystem exception, and the code is then
  // dropped: callers are not told when something stays behind. A link is removed itself, not its
  // target.
  fs::remove_all(fs::path(path), ec);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  // An absolute name replaces dir altogether, and ".." is resolved in the text without looking at
  // the disk: "a/b" with "../c" gives "a/c". With an empty dir the name comes back as it was, not
  // normalised.
  return (fs::path(dir) / fs::path(name)).lexically_normal().string();
}

std::string dirOf(std::string_view path) { return fs::path(path).parent_path().string(); }

std::string lastElement(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  auto slash = p.find_last_of("/\\");
  // "a/b/" gives "b", while "/" alone gives an empty string.
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Result<std::string> makeTempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  uint64_t seed = 0;
  if (platform::secureRandom(&seed, sizeof seed)) seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = (tmp / fmt::format("{}{}", prefix, rng() % 10000000000ULL)).string();
    // mkdir fails if the name exists, so success means the folder is new and ours. Only a taken
    // name leads to another try; other errors end the search at once.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return sysErr("mkdir", path, errno);
  }
  return Error(fmt::format("mkdir {}: too many attempts", (tmp / prefix).string()));
}

}  // namespace pv
