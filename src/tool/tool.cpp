// What every tool shares beyond its own run: its inputs' passwords and
// secrets, and the note with its remarks.
#include "tool/tool.h"

namespace pv {

std::string withRemarks(std::string note, const std::vector<std::string>& remarks) {
  if (remarks.empty()) return note;
  note += " \u00b7 ";
  for (size_t i = 0; i < remarks.size(); i++) note += (i ? "; " : "") + remarks[i];
  return note;
}

const std::string& ToolInputs::password(size_t i) const {
  static const std::string none;
  return i < passwords.size() ? passwords[i].text() : none;
}

const std::string& ToolInputs::secret(const std::string& key) const {
  static const std::string none;
  auto it = secrets.find(key);
  return it == secrets.end() ? none : it->second.text();
}

}  // namespace pv
