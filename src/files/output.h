// The output folder and the publisher: results are checked, moved in under
// names that never overwrite anything, and rolled back together on failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "files/journal.h"

namespace pv {

struct Upload;

// The default output folder as start-up works it out: PAGEVANE_OUT_DIR, else
// the documents folder (else home/Documents, else "Documents") joined with "Pagevane".
std::string defaultOutDir();

// A usable requested folder, else the default output folder (created).
std::string validDir(const std::string& folder, const std::string& defaultOutDir);
// The output folder of an upload request: validDir of its "outDir" field.
std::string targetDir(const Upload& up, const std::string& defaultOutDir);

// The most a file or folder name may hold, as platform::nameLength counts.
inline constexpr size_t kMaxNameLength = 255;

// `stem`, shortened where needed so that stem + rest fits kMaxNameLength:
// the cut goes inside the user's base name, at a character's boundary,
// keeping the tool's suffix (" - merged", " (2)").
std::string fitName(const std::string& stem, const std::string& rest);

// The first free path for a name in a folder: "name.ext", "name (2).ext", ...,
// each made to fit (fitName). Gives up with a save error after 10,000 candidates.
Result<std::string> uniquePath(const std::string& folder, const std::string& name);

// Told of each step of a move that leaves something in the target folder,
// before it is taken; a failure stops the move.
struct MoveLog {
  virtual ~MoveLog() = default;
  // A hidden copy of ours is about to be created.
  virtual Status copying(const std::string& part) = 0;
  // `from` is about to be renamed to `to`.
  virtual Status placing(const std::string& from, const std::string& to) = 0;
};

// Moves a staged file into place without ever replacing an existing file:
// a rename, else a copy through a hidden ".part" file of its own in the
// target folder. `taken` is set when `to` appeared meanwhile (nothing was
// moved then).
Status moveFile(const std::string& from, const std::string& to, bool* taken = nullptr, MoveLog* log = nullptr);

Error saveErr(const std::string& folder, const Error& cause);

// The check a result must pass before it is saved, given by the tool that
// made it: true when the file is sound. `password` opens a result that
// needs one.
using ResultCheck = bool (*)(const std::string& path, const std::string& password);

// A request's results, saved all together or not at all. A sub-folder is
// built under a hidden name and appears under its own name at commit; files
// saved straight into a folder are journaled (files/journal.h) before they
// are moved, so that even a crash cannot leave some of them behind. Unless
// the request commits, the publisher rolls back when it goes, whatever path
// (an error reply, an exception) leads out of the handler.
class publisher {
 public:
  // `pdfCheck` is what every result with a ".pdf" name passes.
  explicit publisher(ResultCheck pdfCheck) : pdfCheck(pdfCheck) {}
  publisher(const publisher&) = delete;
  publisher& operator=(const publisher&) = delete;
  ~publisher();

  ResultCheck pdfCheck;
  // The results, in order, and the sub-folders made, in order: final paths
  // once committed.
  std::vector<std::string> files;
  std::vector<std::string> dirs;

  // A new sub-folder at `folder` (from uniquePath), to be saved into with add.
  Status mkdir(const std::string& folder);
  // Checks the staged result and moves it to dest (from uniquePath). If another
  // file took dest meanwhile, the next free name is used instead. A tool that
  // made many PDFs side by side may have put each through the PDF check as it
  // was made (`pdfChecked`); the check is then not repeated. A result that
  // keeps its input's password is checked with it.
  Status add(const std::string& staged, const std::string& dest, bool pdfChecked = false,
             const std::string& password = {});
  // The request got to its reply: puts the sub-folders in place (under the
  // next free name if theirs was taken meanwhile) and keeps everything; from
  // then on nothing is rolled back.
  Status commit();
  // Deletes what was saved and the sub-folders; a second call does nothing.
  void rollback();

 private:
  struct Building {
    std::string hidden;  // where it is built inside its parent; where it is once placed
    std::string wanted;  // the path asked for in mkdir
    bool placed = false;
  };
  Status journaled(const std::function<Status(Journal&)>& step);
  const Building* buildingFor(const std::string& folder) const;

  std::vector<Building> building_;
  std::optional<Journal> journal_;
  bool committed_ = false;
};

}  // namespace pv
