/*
 * Turns a probability file into a tab-separated table for R and spreadsheets, and works out the
 * node numbers that ape's read.tree would give. ApeNumbers reads the Newick text and gives each
 * tree node a span: the first and last tip places it covers. It then matches every data-file node
 * to the tree node with the same span. NodeTable writes one row per trait, node and state.
 * PredictedTip decides which tips get rows and whether the tip column appears, and cell and value
 * format the names and numbers.
 */
#include "companions/plot/node_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "companions/common/names.h"
#include "companions/common/newick.h"

namespace companion {

namespace {

// A cell as R's read.delim and spreadsheets read it: as it is, or in
// double quotes (each inner one doubled) when it holds one.
std::string cell(const std::string& text) {
  const std::string line = OneLine(text);
  // A cell without a double quote is written unchanged. With one, as in a"b, every quote is
  // doubled and the whole is wrapped in quotes, giving "a""b".
  if (line.find('"') == std::string::npos) return line;
  std::string out = "\"";
  for (char c : line) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string value(double v) {
  char buffer[32];
  // %g keeps six significant digits and drops trailing zeros, so 0.25 prints as 0.25 and 0.0000001
  // as 1e-07.
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

}  // namespace

bool ApeNumbers(const DataFile& data, const std::string& newick_text,
                const std::unordered_map<std::string, std::string>& tree_names, std::vector<int>& number,
                std::string& error) {
  NewickTree tree;
  if (!ReadNewick(newick_text, tree, error)) return false;
  const std::string not_this = ": it is not the tree the data file was made from";

  // Tips in the order of the text, and every node's first and last tip.
  const std::size_t n = tree.nodes.size();
  // first and last are tip places in text order; -1 marks an internal node whose children have not
  // yet been folded in.
  std::vector<int> first(n, -1), last(n, -1);
  std::unordered_map<std::string, int> tip_at;
  int tips = 0;
  for (std::size_t k = 0; k < n; k++)
    if (tree.nodes[k].children.empty()) {
      first[k] = last[k] = tips++;
      tip_at.emplace(tree.nodes[k].label, first[k]);
    }
  // Children open after their parent, so a backward sweep sees them first.
  for (std::size_t k = n; k-- > 0;) {
    for (int c : tree.nodes[k].children) {
      const std::size_t i = static_cast<std::size_t>(c);
      // For ((A,B),C) the tips get places 0, 1 and 2, the inner node spans 0 to 1, and the root
      // spans 0 to 2.
      first[k] = first[k] < 0 ? first[i] : std::min(first[k], first[i]);
      last[k] = std::max(last[k], last[i]);
    }
  }
  // Internal nodes by their tips; of a chain of nodes with one child, the
  // lowest, which varnic-prepare keeps.
  std::map<std::pair<int, int>, int> internal;
  // Every internal node takes a number in text order, so one-child nodes use up numbers as ape
  // does. For a shared span the map keeps the last, lowest node. With ((A,B),C) the root becomes 4
  // and (A,B) becomes 5.
  int next = tips + 1;
  for (std::size_t k = 0; k < n; k++)
    if (!tree.nodes[k].children.empty()) internal[{first[k], last[k]}] = next++;

  if (tips != data.species) {
    error = "the tree has " + std::to_string(tips) + " tips and the data file " + std::to_string(data.species) + not_this;
    return false;
  }
  // Each data-file tip's place among the tree's tips.
  std::vector<int> place(data.nodes.size(), -1);
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const DataNode& node = data.nodes[k];
    // Only tips are placed here; internal data-file nodes keep -1 until the postorder pass below.
    if (node.child1 >= 0) continue;
    // Names are tried in this order: the data file's name as it is, then its tree name from
    // tree_names, then the name with underscores turned into blanks.
    auto found = tip_at.find(node.name);
    if (found == tip_at.end()) {
      auto renamed = tree_names.find(node.name);
      if (renamed != tree_names.end()) found = tip_at.find(renamed->second);
    }
    if (found == tip_at.end()) {
      std::string blanks(node.name);
      std::replace(blanks.begin(), blanks.end(), '_', ' ');
      found = tip_at.find(blanks);
    }
    if (found == tip_at.end()) {
      error = "tip '" + OneLine(node.name) + "' of the data file is not in the tree (--names gives the tree names of "
              "renamed tips)" + not_this;
      return false;
    }
    place[k] = found->second;
  }
  // Every internal node's tips as the lowest and highest place and their count.
  std::vector<int> low(data.nodes.size()), high(data.nodes.size()), count(data.nodes.size());
  const std::vector<int> order = DataPreorder(data);
  // Walking the preorder backward visits children before their parent, so both children's low,
  // high and count are ready.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const std::size_t k = static_cast<std::size_t>(*it);
    const DataNode& node = data.nodes[k];
    if (node.child1 < 0) {
      low[k] = high[k] = place[k];
      count[k] = 1;
      continue;
    }
    const std::size_t a = static_cast<std::size_t>(node.child1), b = static_cast<std::size_t>(node.child2);
    low[k] = std::min(low[a], low[b]);
    high[k] = std::max(high[a], high[b]);
    count[k] = count[a] + count[b];
  }
  number.assign(data.nodes.size(), -1);
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    if (data.nodes[k].child1 < 0) {
      // Tips are numbered 1 to n by their place in the Newick text.
      number[k] = place[k] + 1;
      continue;
    }
    // A node whose tips are not contiguous cannot be a tree node. With the tree (A,B,C), a node
    // made for A and C spans 0 to 2 but holds only 2 tips, so it keeps -1. A contiguous span that
    // the tree lacks, such as A and B there, also stays -1 because the lookup fails.
    if (count[k] != high[k] - low[k] + 1) continue;
    auto found = internal.find({low[k], high[k]});
    if (found != internal.end()) number[k] = found->second;
  }
  return true;
}

bool PredictedTip(const DataFile& data, const ProbFile& probs, const ProbRow& row, std::size_t k) {
  const DataNode& node = data.nodes[k];
  if (node.child1 >= 0 || row.trait < 0 || static_cast<std::size_t>(row.trait) >= node.values.size() ||
      node.values[static_cast<std::size_t>(row.trait)] >= 0)
    return false;
  // A tip counts only when the trait index is in range and its value for that trait is negative.
  // With two states one probability per node is stored, so a nonzero global or local value means a
  // prediction.
  if (probs.states == 2) return row.global[k] != 0 || (probs.has_local && row.local[k] != 0);
  for (std::size_t s = 0; s < row.global_states[k].size(); s++)
    if (row.global_states[k][s] != 0 || (probs.has_local && row.local_states[k][s] != 0)) return true;
  return false;
}

std::string NodeTable(const DataFile& data, const ProbFile& probs, const std::vector<TraitStates>& traits,
                      const std::vector<int>& ape) {
  // The column 'tip' tells the predicted tips from the internal nodes, in
  // the tables that have them.
  bool tips = false;
  for (const ProbRow& row : probs.rows)
    for (std::size_t k = 0; k < data.nodes.size(); k++) tips = tips || PredictedTip(data, probs, row, k);
  std::string out = std::string("trait\ttrait_name\tnode\tape_node\tstate\tlabel\tglobal\tlocal") +
                    (tips ? "\ttip\n" : "\n");
  for (const ProbRow& row : probs.rows) {
    const TraitStates* states = nullptr;
    for (const TraitStates& t : traits)
      if (t.column == row.trait) states = &t;
    const std::string trait = std::to_string(row.trait) + "\t" + (states ? cell(states->name) : "NA") + "\t";
    for (std::size_t k = 0; k < data.nodes.size(); k++) {
      const bool tip = data.nodes[k].child1 < 0;
      // Internal nodes always get rows; tips get rows only when they are predicted.
      if (tip && !PredictedTip(data, probs, row, k)) continue;
      const std::string mark = !tips ? "\n" : tip ? "\tTRUE\n" : "\tFALSE\n";
      const std::string node = cell(data.nodes[k].name) + "\t" +
                               (k < ape.size() && ape[k] > 0 ? std::to_string(ape[k]) : std::string("NA")) + "\t";
      for (int s = 0; s < probs.states; s++) {
        const std::size_t i = static_cast<std::size_t>(s);
        const std::string label =
            states && i < states->labels.size() && !states->labels[i].empty() ? cell(states->labels[i]) : "NA";
        out += trait + node + std::to_string(s) + "\t" + label + "\t" + value(row.global_states[k][i]) + "\t" +
               (probs.has_local ? value(row.local_states[k][i]) : std::string("NA")) + mark;
      }
    }
  }
  return out;
}

}  // namespace companion
