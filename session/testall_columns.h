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

// The model before testall, which clears fixed nodes and puts everything
// else back as it was.
struct ModelMark {
  bool stored_belongs = false;  // stored results of the model, which has no fixed node
  std::vector<double> restrictions;
};
ModelMark mark_model(const ProgramState& state);

// After testall: the stored results belong to the model again when they
// did before and testall left it as it found it.
void keep_stored_results(ProgramState& state, const ModelMark& before);

}  // namespace varnic
