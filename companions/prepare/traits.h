// The trait columns of varnic-prepare's table: each tip's row, the columns
// to write, and each column's states, coded as the data file writes them.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "companions/prepare/table.h"
#include "companions/prepare/tree_work.h"

namespace companion {
namespace preparing {

// A trait column as the data file codes it.
struct Trait {
  std::size_t column;
  std::string title;
  std::vector<std::string> labels;  // index = state
  std::unordered_map<std::string, int> state;
  std::vector<std::string> missing;  // tips without a value, quoted, for notes
  std::vector<std::string> sets;     // tips with a set of states, quoted
  bool gaps() const { return !missing.empty() || !sets.empty(); }
};

// How messages name column c: by its header, or by its number when it has
// none.
std::string column_title(const Table& table, std::size_t c);

// Row of the table for every tip (index into table.rows).
void match_rows(const Work& w, const std::vector<int>& order, const Table& table, std::vector<int>& row_of,
                std::vector<std::string>& errors, std::vector<std::string>& notes);

// The labels of a cell that gives a set of possible states ("a&b", "0+2",
// "fruit & leaves"), trimmed, each once. False when the cell is one label
// (a leading '+' belongs to a number such as "+1"; before anything else, as
// in "+b", it joins nothing to "b" and makes a set the caller refuses). A
// set whose labels are all one label is that label: the caller sees one part.
bool split_set(const std::string& cell, std::vector<std::string>& parts);

// The states of a set's labels as a mask, by the column's coding.
unsigned set_mask(const Trait& t, const std::vector<std::string>& parts);

// Whether a mask of states holds one state at most.
bool one_state(unsigned mask);

// The trait columns to write (every one, or those `wanted` names), each
// coded from the cells of the tips with a row; refusals of the columns that
// cannot be used go to errors, and what the user should know to notes.
void build_traits(const Work& w, const std::vector<int>& order, const Table& table, const std::vector<int>& row_of,
                  const std::vector<std::string>& wanted, std::vector<Trait>& traits,
                  std::vector<std::string>& errors, std::vector<std::string>& notes);

}  // namespace preparing
}  // namespace companion
