// The program's own state on disk: its state folder, files held locked for
// as long as their writer lives (so that a later run can tell a live writer
// from a dead one), and the identity of a file, which survives a rename.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pv::platform {

// The program's state folder: $XDG_STATE_HOME/Pagevane, else
// ~/.local/state/Pagevane on Linux; %LOCALAPPDATA%\Pagevane on Windows.
// Empty when the OS gives no place for it.
std::string stateDir();

// A file this process created and holds locked until it is closed; the lock
// goes with the process, however it ends. Its writes reach the disk before
// append returns.
class HeldFile {
 public:
  HeldFile() = default;
  // Creates the file (failing when it exists) and takes its lock.
  static Result<HeldFile> create(const std::string& path);
  // Opens the file, creating it if missing, and takes its lock; `held` is
  // set, with no file returned, when another living process holds it.
  static Result<HeldFile> hold(const std::string& path, bool& held);
  // Opens an existing file and takes its lock; `held` is set, with no file
  // returned, when another living process holds it.
  static Result<HeldFile> takeOver(const std::string& path, bool& held);
  HeldFile(HeldFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  HeldFile& operator=(HeldFile&& o) noexcept {
    if (this != &o) {
      close();
      handle_ = o.handle_;
      o.handle_ = -1;
    }
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { close(); }

  Status append(std::string_view bytes);
  void close();
  bool isOpen() const { return handle_ != -1; }

 private:
  explicit HeldFile(intptr_t h) : handle_(h) {}
  static Result<HeldFile> openLocked(const std::string& path, bool create, bool& held);
  intptr_t handle_ = -1;
};

// Writes a file only its user may read (through a new file renamed over the old).
Status writePrivateFile(const std::string& path, std::string_view bytes);

// What tells two files apart on one machine: the volume and the file's
// number on it. A rename keeps it, a copy does not.
struct FileId {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && file == o.file; }
};
// The identity of what is at `path`, not following a link.
Result<FileId> fileId(const std::string& path);

}  // namespace pv::platform
