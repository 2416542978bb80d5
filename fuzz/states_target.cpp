// varnic-plot's reader of the states file that varnic-prepare writes, and
// its judgement of whether a states file belongs to a data file. An input is
// one byte that chooses the data file, then the text of a states file:
//   0  two trait columns, with the comment that names them as varnic-prepare
//      writes it ("# trait columns: 0 activity, 1 habitat (states in ...)")
//   1  the same without the comment, as a data file written by hand
//   2  one trait column of six states whose name is so long that the comment
//      is cut
//   3  the data file of 0 whose comment lists what the input's first line
//      says: "# trait columns:" and that line; the states file follows it
// (every byte counts modulo 4).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/common/names.h"
#include "companions/plot/states.h"
#include "fuzz/companion_harness.h"

namespace {

using namespace companion;
using fuzz_companion::fail;

const char* const NODES_TWO_TRAITS =
    "n1\troot\t0.4\n"
    "A\tn1\t0.5\t0\t1\n"
    "B\tn1\t0.5\t1\t0\n"
    "n2\troot\t0.6\n"
    "C\tn2\t0.8\t2\t-1\n"
    "D\tn2\t0.7\t1\t1\n";

const char* const NODES_SIX_STATES =
    "n1\troot\t1\n"
    "A\tn1\t1\t0\n"
    "B\tn1\t1\t1\n"
    "n2\troot\t1\n"
    "n3\tn2\t1\n"
    "C\tn3\t1\t2\n"
    "D\tn3\t1\t3\n"
    "n4\tn2\t1\n"
    "E\tn4\t1\t4\n"
    "F\tn4\t1\t5\n";

// The comment line as varnic-prepare writes it: cut to 200 characters.
std::string comment_line(const std::string& text) {
  std::string line = "# " + text;
  if (line.size() > 200) line = line.substr(0, 196) + " ...";
  return line + "\n";
}

std::string data_text(int choice, const std::string& listed) {
  const std::string first = "# written by varnic-prepare from tree.nwk and traits.csv\n";
  const std::string last = "# name, ancestor, branch length, then for tips one state per trait (-1: missing)\n";
  switch (choice) {
    case 0:
      return "4 2\n" + first + comment_line("trait columns: 0 activity, 1 habitat (states in t.states.tsv)") + last +
             NODES_TWO_TRAITS;
    case 1:
      return "4 2\n" + first + last + NODES_TWO_TRAITS;
    case 2:
      return "6 1\n" + first +
             comment_line("trait columns: 0 size class as the field guide of the region gives it, measured from "
                          "the snout to the tip of the tail in adults of either sex and rounded to the nearest of "
                          "the six classes that the guide tells apart (states in t.states.tsv)") +
             last + NODES_SIX_STATES;
    default:
      return "4 2\n" + first + "# trait columns:" + listed + "\n" + last + NODES_TWO_TRAITS;
  }
}

// A cell of the states file that the reader took for a number: the whole
// cell is one, and fits an int.
long number_of(const std::string& cell) {
  char* end;
  errno = 0;
  const long value = std::strtol(cell.c_str(), &end, 10);
  if (cell.empty() || *end != '\0' || errno == ERANGE || value > 2147483647L || value < -2147483647L)
    fail("a column or state '" + cell + "' read as a number");
  return value;
}

// What the reader promises of the traits it returns: each trait column once,
// with one to six states; every line after the header is one state of one
// column, whose numbers are those the line gives.
void check_traits(const std::string& text, const std::vector<TraitStates>& traits) {
  for (std::size_t i = 0; i < traits.size(); i++) {
    const TraitStates& t = traits[i];
    if (t.column < 0) fail("a negative trait column");
    if (t.labels.empty() || t.labels.size() > 6) fail("a trait column without states or with more than six");
    for (std::size_t j = 0; j < i; j++)
      if (traits[j].column == t.column) fail("a trait column twice");
  }
  std::size_t start = 0;
  for (int line_number = 1; start < text.size(); line_number++) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line_number == 1 || line.empty()) continue;
    const std::vector<std::string> cells = SplitTrimmed(line, '\t');
    if (cells.size() != 4) fail("a line of other than four cells accepted");
    const long column = number_of(cells[0]), state = number_of(cells[2]);
    bool found = false;
    for (const TraitStates& t : traits)
      found = found || (t.column == column && state >= 0 && state < static_cast<long>(t.labels.size()));
    if (!found) fail("line " + std::to_string(line_number) + " accepted but no trait column holds its state");
  }
}

// What the judgement promises when it accepts: the data file has every trait
// column; each state of a tip has a label, and each label is some tip's state.
void check_accepted(const DataFile& data, const std::vector<TraitStates>& traits) {
  for (const TraitStates& t : traits) {
    if (t.column >= data.traits) fail("states accepted for a trait column the data file lacks");
    std::vector<bool> used(t.labels.size(), false);
    // A tip without a value may hold a set of states: then a label may be
    // seen in sets alone.
    bool without_value = false;
    for (const DataNode& node : data.nodes) {
      if (node.child1 >= 0) continue;
      const int state = node.values[static_cast<std::size_t>(t.column)];
      if (state < 0) {
        without_value = true;
        continue;
      }
      if (static_cast<std::size_t>(state) >= t.labels.size() || t.labels[static_cast<std::size_t>(state)].empty())
        fail("accepted with a tip's state that has no label");
      used[static_cast<std::size_t>(state)] = true;
    }
    for (bool u : used)
      if (!u && !without_value) fail("accepted with a label that no tip's state has");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const int choice = bytes[0] % 4;
  std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string listed;
  if (choice == 3) {
    const std::size_t end = text.find('\n');
    listed = text.substr(0, end);
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  return fuzz_companion::guarded([&] {
    // The fixed data files are read once; the last choice's with every input.
    static std::string fixed_text[3];
    static DataFile fixed[3];
    std::string error;
    if (choice < 3 && fixed_text[choice].empty()) {
      fixed_text[choice] = data_text(choice, listed);
      if (!ReadDataFile(fixed_text[choice], fixed[choice], error)) fail("the fixed data file is refused: " + error);
    }
    const std::string data_file = choice < 3 ? fixed_text[choice] : data_text(choice, listed);
    DataFile own;
    // Its comment may be too long for varnic's reader.
    if (choice == 3 && !ReadDataFile(data_file, own, error)) return;
    const DataFile& data = choice < 3 ? fixed[choice] : own;
    std::vector<TraitStates> traits;
    if (!ReadStates(text, traits, error)) {
      fuzz_companion::check_message(error, "the states reader's refusal");
      return;
    }
    if (!error.empty()) fail("a states file read with a message");
    check_traits(text, traits);
    for (int column = 0; column < 3; column++) {
      std::string name;
      std::vector<std::string> labels;
      const TraitStates* t = nullptr;
      for (const TraitStates& s : traits)
        if (s.column == column) t = &s;
      if (ReadStatesFile(text, column, name, labels, error) != (t != nullptr))
        fail("the states of one trait column read otherwise than all of them");
      if (t && (name != t->name || labels != t->labels)) fail("the states of one trait column read otherwise");
      if (!t) fuzz_companion::check_message(error, "the refusal of a trait column");
    }
    if (CheckStates(data, data_file, traits, error)) check_accepted(data, traits);
    else fuzz_companion::check_message(error, "the refusal of the states file for the data file");
  });
}
