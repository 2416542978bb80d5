/*
 * Runs varnic's own data-file reader over text held in memory and turns its records into DataFile
 * nodes that link by index instead of by pointer. ReadDataFile opens the text as a stream, reads
 * the counts and node lines, checks the full lines against the species count and links the records
 * into a tree. Only then does it copy each record into a DataNode, with parent and children as
 * indices and the byte offset turned into a line number. Whatever varnic records is rephrased by
 * describe, starting from the first problem. DataPreorder then walks the finished nodes from the
 * root.
 */
#include "companions/common/datafile.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "records/datafile.h"

namespace companion {

namespace {

// varnic takes at most this many states, so a value above the last of them
// is refused whatever number of states the analysis used.
constexpr int MOST_STATES = 6;

using varnic::DataFault;
using varnic::DataProblem;
using varnic::DataRecord;

// The line holding a byte of the text: 1 + the line ends before it.
struct LineCounter {
  const std::string& text;
  // How far the text has been scanned, and the line that byte lies on.
  std::size_t at = 0;
  int line = 1;
  // Offsets must come in increasing order.
  int line_of(long offset) {
    const std::size_t end = std::min(text.size(), static_cast<std::size_t>(offset < 0 ? 0 : offset));
    for (; at < end; at++)
      if (text[at] == '\n') line++;
    return line;
  }
};

// A fresh counter scans from the start on each call, so any offset may be asked for, at the cost
// of one scan per message.
int line_of(const std::string& text, long offset) { return LineCounter{text}.line_of(offset); }

std::string at_line(const std::string& text, long offset) {
  return "line " + std::to_string(line_of(text, offset)) + ": ";
}

// The problem in the companions' words, for a message after the file's name.
std::string describe(const DataProblem& p, const std::string& text, const DataRecord& record, int ntraits) {
  const std::string node = "node '" + p.name + "'";
  switch (p.fault) {
    case DataFault::NoCounts:
      return "line 1 does not begin with the numbers of species and traits";
    case DataFault::NoTraitCount:
    case DataFault::NoTrait:
      return "line 1 does not give the numbers of species and traits";
    case DataFault::SecondSingleName:
      return at_line(text, p.offset) + "a second line holding a single name";
    case DataFault::NameTooLong:
      return at_line(text, p.offset) + "a name longer than " + std::to_string(varnic::MAX_NAME) + " characters";
    case DataFault::NoBranchLength:
      return at_line(text, p.offset) + "no branch length";
    case DataFault::NegativeLength:
      return at_line(text, p.offset) + "node '" + p.name + "' has a negative branch length (" + p.text + ")";
    case DataFault::SomeTraitValues: {
      std::string name;
      varnic::GetName(p.text.c_str(), &name);
      return at_line(text, p.offset) + "node '" + name + "' has " + std::to_string(p.count) +
             " trait values, but the file has " + std::to_string(ntraits) + " traits";
    }
    case DataFault::LineTooLong:
      return at_line(text, p.offset) + "longer than " + std::to_string(varnic::DATA_LINE_MAX) +
             " characters (the line end included)";
    case DataFault::ScientificNotation:
      return at_line(text, p.offset) + "a number in scientific notation (varnic reads plain decimals only)";
    case DataFault::Colon:
      return at_line(text, p.offset) + "a ':' before or between the trait values";
    case DataFault::Unrepeatable:
      return "the file could not be read twice";
    case DataFault::ThirdDescendant:
      return "node '" + p.other + "' has more than two descendants (varnic needs a binary tree)";
    case DataFault::AncestorNotFound:
      // The root is the last record, so its name is the one ancestor name no line defines.
      return node + " (line " + std::to_string(line_of(text, record.line_start[p.node])) +
             ") has the ancestor '" + p.other + "', which no line defines (the root is '" +
             record.nodes.back().name + "')";
    case DataFault::SecondRoot:
      return node + " has no ancestor, and neither has '" + p.other + "' (a tree has one root)";
    case DataFault::OneDescendant:
      // With no ancestor name left over, the root record takes its own
      // (empty) ancestor name and becomes its own descendant.
      if (p.node == static_cast<int>(record.nodes.size()) - 1 && p.name.empty())
        return "the tree has no root: every ancestor name is defined by a line";
      return node + " has only one descendant";
    case DataFault::NoData:
      return "terminal " + node +
             (record.carries_values[p.node] ? " has no value in trait 0" : " has no trait values");
    case DataFault::InvalidData:
      return "terminal " + node + " has the value " + std::to_string(record.traits[p.node][0]) +
             " in trait 0, above the last state varnic allows (" + std::to_string(MOST_STATES - 1) + ")";
    case DataFault::SubTerminalData:
      return node + " has descendants and a value in trait 0";
    case DataFault::NotConnected:
      return "some nodes are not below the root (their ancestors form a loop)";
  }
  return "unreadable";
}

// The text as a stream, for the reader that varnic reads its file with.
std::FILE* open_text(const std::string& text) {
  // fmemopen refuses an empty buffer on some systems; /dev/null is empty too.
  if (text.empty()) return std::fopen("/dev/null", "r");
  // The stream only reads, so the const cast does not change the text; the text must outlive the
  // stream.
  return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

}  // namespace

bool ReadDataFile(const std::string& text, DataFile& data, std::string& error, bool ambiguous) {
  data = DataFile();
  // fclose runs when file leaves scope, on every return below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_text(text), std::fclose);
  if (!file) {
    error = "the text could not be read";
    return false;
  }
  DataRecord record;
  int species = 0, ntraits = 0;
  int full = 0;
  // Node lines are read only once the counts are read; either step leaves its failures in
  // record.problems.
  if (varnic::ReadCounts(file.get(), species, ntraits, record.problems))
    full = varnic::ReadNodeLines(file.get(), ntraits, record);
  if (!record.problems.empty()) {
    error = describe(record.problems.front(), text, record, ntraits);
    return false;
  }
  // Even with no problem recorded, no full line at all, or a number of them other than the species
  // on the first line, is refused.
  if (full == 0) {
    error = "no line carries a full set of " + std::to_string(ntraits) + " trait values";
    return false;
  }
  if (full != species) {
    error = "the first line announces " + std::to_string(species) + " species, but " + std::to_string(full) +
            " lines carry trait values";
    return false;
  }
  varnic::Node* root = nullptr;
  std::vector<varnic::Node*> postorder;
  // Linking sets the parent and child pointers inside record.nodes; a non-zero result means
  // problems were recorded, and the first is described.
  if (varnic::LinkRecords(record.nodes, root, postorder, MOST_STATES, record.problems, ambiguous) != 0) {
    error = describe(record.problems.front(), text, record, ntraits);
    return false;
  }

  data.species = species;
  data.traits = ntraits;
  // Pointer differences turn the root and each link into indices into record.nodes, which are also
  // indices into data.nodes because nodes are copied in the same order.
  data.root = static_cast<int>(root - record.nodes.data());
  const varnic::Node* first = record.nodes.data();
  auto index = [first](const varnic::Node* n) { return n ? static_cast<int>(n - first) : -1; };
  // One counter serves every node, so it relies on line starts rising from record to record; it
  // never scans backwards.
  LineCounter lines{text};
  data.nodes.reserve(record.nodes.size());
  for (std::size_t k = 0; k < record.nodes.size(); k++) {
    varnic::Node& n = record.nodes[k];
    DataNode node;
    // The record is local and dropped after this loop, so its strings and values are moved, not
    // copied.
    node.name = std::move(n.name);
    node.ancestor = std::move(n.ancestor);
    node.length = n.length;
    if (record.carries_values[k]) node.values = std::move(record.traits[k]);
    node.line = record.line_start[k] < 0 ? 0 : lines.line_of(record.line_start[k]);
    node.parent = index(n.parent);
    node.child1 = index(n.child1);
    node.child2 = index(n.child2);
    data.nodes.push_back(std::move(node));
  }
  return true;
}

std::vector<int> DataPreorder(const DataFile& data) {
  std::vector<int> order;
  if (data.root < 0) return order;
  std::vector<int> stack{data.root};
  std::vector<bool> seen(data.nodes.size(), false);
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    // seen keeps a node that is reached twice from being listed twice.
    if (seen[n]) continue;
    seen[n] = true;
    order.push_back(n);
    // child2 is pushed first so child1 is popped first: with root 4 over 2 and 3, and 2 over 0 and
    // 1, the order is 4, 2, 0, 1, 3.
    if (data.nodes[n].child2 >= 0) stack.push_back(data.nodes[n].child2);
    if (data.nodes[n].child1 >= 0) stack.push_back(data.nodes[n].child1);
  }
  return order;
}

}  // namespace companion
