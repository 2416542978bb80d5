// varnic's data file written from a tree: the line of counts, then a node
// line for every node but the root (name, ancestor, branch length and, for
// a tip, its value in each trait column); the root is the ancestor that no
// line defines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/random_tree.h"

namespace test_support {

struct DataLine {
  std::string name, ancestor;
  double length = 0.0;
  std::vector<int> values;  // one per trait column for a tip; none for an internal node
};

// The file's text, the lines in the order given; lengths written with the
// printf format given (a double's).
inline std::string data_file_text(const std::vector<DataLine>& lines, int traits, const char* length_format) {
  int tips = 0;
  for (const DataLine& line : lines) tips += !line.values.empty();
  std::string text = std::to_string(tips) + " " + std::to_string(traits) + "\n";
  for (const DataLine& line : lines) {
    char length[64];
    std::snprintf(length, sizeof length, length_format, line.length);
    text += line.name + " " + line.ancestor + " " + length;
    for (int v : line.values) text += " " + std::to_string(v);
    text += "\n";
  }
  return text;
}

// The shape's node lines in node order (the root left out): node k named
// names[k], a tip with the values columns[c][k].
inline std::vector<DataLine> data_lines(const TreeShape& shape, const std::vector<std::string>& names,
                                        const std::vector<std::vector<int>>& columns) {
  const std::vector<int> parent = parents_of(shape);
  std::vector<DataLine> lines;
  lines.reserve(shape.size());
  for (std::size_t k = 0; k + 1 < shape.size(); k++) {
    DataLine line{names[k], names[static_cast<std::size_t>(parent[k])], shape[k].length, {}};
    if (is_tip(shape[k]))
      for (const std::vector<int>& column : columns) line.values.push_back(column[k]);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Names by index: tips t<k>, internal nodes n<k>, the root "root".
inline std::vector<std::string> indexed_names(const TreeShape& shape) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < shape.size(); k++)
    names.push_back(k + 1 == shape.size() ? std::string("root") : (is_tip(shape[k]) ? "t" : "n") + std::to_string(k));
  return names;
}

// Each node's state: one trait column.
inline std::vector<int> states_of(const TreeShape& shape) {
  std::vector<int> states;
  for (const ShapeNode& node : shape) states.push_back(node.state);
  return states;
}

}  // namespace test_support
