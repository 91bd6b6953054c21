// The publish journal: what a request is about to put into an output folder,
// written to the program's state folder before it happens and removed when the
// request commits. A journal whose writer died is rolled back by the next run,
// so that a crash leaves a request's results all there or none.
#pragma once

#include <string>

#include "core/error.h"
#include "platform/state.h"

namespace pv {

// Where journals live: <state folder>/journals unless set (tests, start-up).
void setJournalFolder(std::string dir);
std::string journalFolder();

class Journal {
 public:
  // A new journal, held by this process until it is discarded.
  static Result<Journal> open();
  Journal(Journal&&) noexcept = default;
  Journal& operator=(Journal&&) noexcept = default;
  ~Journal() { discard(); }

  // A hidden folder of ours about to be created; all of it goes on rollback.
  Status building(const std::string& hidden);
  // A hidden copy of ours about to be created.
  Status copying(const std::string& part);
  // `from` is about to be renamed to `to`; on rollback `to` goes if it is
  // still the same file or folder.
  Status placing(const std::string& from, const std::string& to);
  // The request committed, or was rolled back: the journal goes.
  void discard();

 private:
  Journal(std::string path, platform::HeldFile file) : path_(std::move(path)), file_(std::move(file)) {}
  Status record(std::string line);
  std::string path_;
  platform::HeldFile file_;
};

// Rolls back the journals that no living process holds: removes what they
// recorded, then the journals. Run at start, before the server listens.
void recoverJournals();

}  // namespace pv
