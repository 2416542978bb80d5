#include "companions/common/traitcolumns.h"

#include "companions/common/names.h"
#include "companions/common/tsv.h"

namespace companion {

namespace {

const char* const HEAD = "# trait columns:";
const char* const STATES_TAIL = " (states in ";
const char* const CUT_TAIL = " ...";

}  // namespace

std::string TraitColumnsText(const std::vector<std::string>& names) {
  std::string text = "trait columns:";
  for (std::size_t t = 0; t < names.size(); t++) text += (t ? ", " : " ") + std::to_string(t) + " " + OneLine(names[t]);
  return text;
}

bool FindTraitColumns(const std::string& data_text, std::string& listed, bool& cut) {
  // varnic-prepare writes it among the comments right after the first line.
  const std::vector<std::string> lines = TextLines(data_text);
  for (std::size_t line = 1; line < lines.size() && line <= 8; line++) {
    std::string text = lines[line];
    if (text.compare(0, std::string(HEAD).size(), HEAD) != 0) continue;
    text.erase(0, 2);
    // A line cut to its 200 characters ends with " ...", wherever the cut
    // fell: in the names, in " (states in " or in the file name after it.
    const bool cut_short = text.size() >= 4 && text.compare(text.size() - 4, 4, CUT_TAIL) == 0;
    if (cut_short) text.erase(text.size() - 4);
    const std::size_t tail = text.rfind(STATES_TAIL);
    cut = cut_short || tail == std::string::npos;
    if (!cut) text.erase(tail);
    listed = text;
    return true;
  }
  return false;
}

bool ListsTraitColumns(const std::string& listed, bool cut, const std::vector<std::string>& names) {
  const std::string expected = TraitColumnsText(names);
  if (!cut) return expected == listed;
  // What the line holds before the states file's name, of which a cut line
  // keeps the start.
  const std::string whole = expected + STATES_TAIL;
  return listed.size() <= whole.size() ? whole.compare(0, listed.size(), listed) == 0
                                       : listed.compare(0, whole.size(), whole) == 0;
}

}  // namespace companion
