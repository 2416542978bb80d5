// Reading the expected changes that varnic's session command 'changes'
// writes: a comment line that ends with the trait ("# expected changes and
// times in each state given the data, trait 0"), a header "node", "length",
// N_ij for every change i -> j (i, then j, in order) and T_i for every
// state, one row per branch (named by the node below it, in the data file's
// order) and a last row "total".
#pragma once

#include <string>
#include <vector>

namespace companion {

struct ChangesRow {
  std::string node;
  double length = 0;
  std::vector<double> changes;  // N_ij in the header's order: i, then j != i
  std::vector<double> time;     // T_i
  int line = 0;
};

struct ChangesFile {
  int states = 2;
  int trait = -1;                // from the comment line; -1 when it names none
  std::vector<ChangesRow> rows;  // the branches, without the total
  ChangesRow total;
};

// The column of N_ij among a row's changes.
std::size_t ChangeColumn(int states, int from, int to);

// False, with a message naming the line, when the text is not such a file.
bool ReadChangesFile(const std::string& text, ChangesFile& changes, std::string& error);

}  // namespace companion
