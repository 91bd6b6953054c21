// File helpers that every OS shares, on the standard library. What needs the
// OS itself (UTF-8 paths, syncing writes, permission bits, temp folders) is
// in files_<os>.cpp.
#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/claim.h"

namespace fs = std::filesystem;

namespace pv {

static Error fsErr(std::string_view op, const std::string& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", op, path, ec.message()));
}

Status writeFileFrom(const std::string& path, const Reader& read, Create how) {
  auto w = FileWriter::create(path, how);
  if (!w) return w.error();
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return n.error();  // the writer deletes its file when it goes
    if (*n == 0) break;
    if (auto st = w->write(buf.data(), *n); !st) return st;
  }
  return w->finish();
}

Status copyFile(const std::string& from, const std::string& to, Create how) {
  std::ifstream in(fsPath(from), std::ios::binary);
  if (!in) return Error(fmt::format("open {}: cannot read the file", from));
  return writeFileFrom(to, [&](char* buf, size_t cap) -> Result<size_t> {
    in.read(buf, static_cast<std::streamsize>(cap));
    if (in.bad()) return Error(fmt::format("read {}: read error", from));
    return static_cast<size_t>(in.gcount());
  }, how);
}

Status writeFile(const std::string& path, std::string_view bytes) {
  auto w = FileWriter::create(path);
  if (!w) return w.error();
  if (auto st = w->write(bytes.data(), bytes.size()); !st) return st;
  return w->finish();
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return Error(fmt::format("open {}: cannot read the file", path));
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error(fmt::format("read {}: read error", path));
  return out;
}

Result<std::string> readHead(const std::string& path, size_t n) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return Error(fmt::format("open {}: cannot read the file", path));
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  if (in.bad()) return Error(fmt::format("read {}: read error", path));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

Status writeAt(const std::string& path, int64_t offset, std::string_view bytes) {
  std::fstream f(fsPath(path), std::ios::binary | std::ios::in | std::ios::out);
  if (!f) return Error(fmt::format("open {}: cannot write the file", path));
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (f.fail()) return Error(fmt::format("write {}: write error", path));
  return ok;
}

Result<int64_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fsPath(path), ec);
  if (ec) return fsErr("stat", path, ec);
  return static_cast<int64_t>(n);
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(fsPath(path), ec);
}

bool exists(const std::string& path) { return pathState(path) == PathState::present; }

PathState pathState(const std::string& path) {
  std::error_code ec;
  auto st = fs::symlink_status(fsPath(path), ec);
  if (!ec) return st.type() == fs::file_type::not_found ? PathState::missing : PathState::present;
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory
             ? PathState::missing
             : PathState::unknown;
}

void removeFile(const std::string& path) {
  std::error_code ec;
  if (!isDir(path)) fs::remove(fsPath(path), ec);
}

void removeEmptyDir(const std::string& path) {
  std::error_code ec;
  if (isDir(path)) fs::remove(fsPath(path), ec);  // refuses a folder that holds anything
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return Error("mkdir: empty path");
  if (isDir(path)) return ok;
  std::string parent = dirOf(path);
  if (!parent.empty() && parent != path && !isDir(parent)) {
    if (auto st = makeDirs(parent); !st) return st;
  }
  return makeOneDir(path);
}

namespace {

// fs::remove_all with our own walk. Where the library has no directory
// descriptors (the Windows runtime) its walk removes each entry by name, and
// an entry that vanished since it was listed (another sweep took it) makes
// that walk retry the same entry for ever. Here a vanished entry counts as
// removed; the first other failure is kept and the walk goes on, so that one
// pass takes all it can.
void removeTree(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> entries;
  {
    std::error_code listEc;
    fs::directory_iterator it(dir, listEc);
    // Windows lists a file deleted while still open until its last handle
    // closes; the folder stays open only while it is listed.
    for (const fs::directory_iterator end; !listEc && it != end; it.increment(listEc)) entries.push_back(it->path());
    if (listEc && listEc != std::errc::no_such_file_or_directory && !ec) ec = listEc;
  }
  for (const auto& entry : entries) {
    std::error_code one;
    auto st = fs::symlink_status(entry, one);
    if (!one && st.type() == fs::file_type::directory) removeTree(entry, one);
    else if (!one) fs::remove(entry, one);
    if (one && one != std::errc::no_such_file_or_directory && !ec) ec = one;
  }
  std::error_code self;
  fs::remove(dir, self);
  if (self && self != std::errc::no_such_file_or_directory && !ec) ec = self;
}

}  // namespace

void removeAll(const std::string& path) {
  if (path.empty()) return;
  // Windows deletes no file that is held open, so the claim goes first; a
  // sweep that takes the folder meanwhile only removes what is being removed
  // anyway.
  platform::dropClaim(path);
  // Two sweeps of one staging folder may run at once (an abort racing a
  // finish), and the finish may still create and delete files in it: either
  // makes a pass stop at an entry that vanished or at a folder that is not
  // empty. On Windows a file or folder that another thread still has open
  // cannot go yet (a deleted one lingers until the last handle closes), and
  // two sweeps that each hold the folder open while listing it stop each
  // other pass after pass. Passes go on while that is all that stops them,
  // with a growing pause between them, for a few seconds at most.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const fs::path root = fsPath(path);
  for (int pass = 0;; pass++) {
    std::error_code ec;
    auto st = fs::symlink_status(root, ec);
    if (ec || st.type() != fs::file_type::directory) {
      fs::remove(root, ec);
      return;
    }
    removeTree(root, ec);
    if (!ec) return;
    if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied &&
        ec != std::errc::device_or_resource_busy)
      return;
    if (Clock::now() > deadline) return;
    if (pass >= 8) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pass - 7, 20)));
  }
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return pathText((fsPath(dir) / fsPath(name)).lexically_normal());
}

std::string dirOf(std::string_view path) { return pathText(fsPath(path).parent_path()); }

std::string lastElement(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  auto slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace pv
