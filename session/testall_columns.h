// What the session's "testall" checks before it runs and keeps after it:
// the words of the command, the trait columns that the model of one column
// ("trait N" in the control file) fits, and whether the stored results of
// the last analysis still belong to the model once testall is done.
#pragma once

#include <string>
#include <vector>

#include "analysis/testall.h"
#include "session/session.h"

namespace varnic {

// Whether the words of the line ("testall", the file, ...) are a file name
// and then "global" or nothing; says what is wrong when they are not.
bool testall_words(const std::vector<std::string>& words, const std::string& file);

// What is wrong with a trait column for the model (a refusal of the
// column's kind), in words.
std::string column_fault_text(const TestallRefusal& refusal, int num_states);

// The columns testall analyses under the model of one column: the others
// are said, each with the reason it is left out. False, said too, when no
// column is left.
bool choose_columns(const ProgramState& state, std::vector<int>& columns);

// What testall's command changes of the program's state, put back on every
// way out. Under "trait N" with columns left out, the table of the columns
// analysed stands for the program's while testall runs (its checkpoint is
// of them), and the whole table comes back with the control file's trait in
// use. The stored results of the last analysis belong to the model again
// when they did before and testall left the model as it found it (it
// clears fixed nodes).
struct TestallScope {
  TestallScope(ProgramState& state, std::vector<int> columns);
  ~TestallScope();
  TestallScope(const TestallScope&) = delete;
  TestallScope& operator=(const TestallScope&) = delete;
  // What TestallInput::columns takes: none when every column is analysed.
  const std::vector<int>* analysed() const { return columns.empty() ? nullptr : &columns; }

  ProgramState& state;
  std::vector<int> columns;  // the data file's number of each column analysed; empty: every one
  TraitTable whole;          // the program's table while the columns' stands for it
  bool stored_belongs = false;  // stored results of the model, which has no fixed node
  std::vector<double> restrictions;
};

}  // namespace varnic
