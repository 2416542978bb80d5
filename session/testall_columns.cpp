/*
 * Prepares a testall run on the session's state. It checks the command's words, picks the trait
 * columns that fit the model and reports each column left out. For its lifetime, a TestallScope
 * narrows the trait table to the chosen columns. When the scope ends it restores the full table
 * and the selected trait. It re-stamps the stored results only if they were current before and the
 * parameter restrictions are unchanged.
 */
#include "session/testall_columns.h"

#include <cstdio>
#include <utility>

#include "analysis/report.h"

namespace varnic {

namespace {

// Where each parameter's value comes from, as the table applies it: its
// free variable, or its slot and fixed value.
std::vector<double> restrictions_of(const ParamTable& table) {
  std::vector<double> r;
  for (int k = 0; k < table.num_params; k++) {
    const int slot = table.remap[static_cast<std::size_t>(k)];
    // Each parameter adds two entries: a parameter at slot -2 with fixvec[1] = 0.5 gives -2, 0.5,
    // and one at slot 3 gives 3, 0.
    r.push_back(slot);
    r.push_back(slot < 0 ? table.fixvec[static_cast<std::size_t>(-slot - 1)] : 0.0);
  }
  return r;
}

bool has_fossils(const Tree& tree) {
  for (const Node& node : tree.nodes)
    if (node.fossil != NO_FOSSIL) return true;
  return false;
}

}  // namespace

bool testall_words(const std::vector<std::string>& words, const std::string& file) {
  // "testall global" meant the global probabilities of a file not named;
  // a file called "global" would be written instead.
  if (words.size() == 2 && file == "global") {
    std::printf("\n*** Error : 'testall global' names no file: write 'testall FILE global' for the global"
                " probabilities alone\n");
    return false;
  }
  // When a third word follows the file name, only 'global' is accepted there.
  if (words.size() >= 3 && words[1] == file && words[2] != "global") {
    std::printf("\n*** Error : 'testall' takes a file name, then 'global' or nothing ('%s' is neither);"
                " nothing was computed\n",
                words[2].c_str());
    return false;
  }
  return true;
}

std::string column_fault_text(const TestallRefusal& refusal, int num_states) {
  switch (refusal.kind) {
    case TestallRefusal::internal_node_has_data: return "internal node " + refusal.node + " has data";
    case TestallRefusal::terminal_node_has_no_data: return "terminal node " + refusal.node + " has no data";
    case TestallRefusal::terminal_node_has_invalid_data:
      // A value below the state count is reported plainly. One at or above it, such as 5 with four
      // states, names the state and the count.
      if (refusal.value < num_states) return "terminal node " + refusal.node + " has invalid data";
      return "terminal node " + refusal.node + " is in state " + std::to_string(refusal.value) +
             ", and the model has " + std::to_string(num_states) + " states";
    case TestallRefusal::states_without_tips:
      return "no tip is in " + states_named(refusal.states) + " of the model's " + std::to_string(num_states);
    default: return std::string();
  }
}

bool choose_columns(const ProgramState& state, std::vector<int>& columns) {
  std::vector<TestallRefusal> left_out;
  columns = testall_columns(state.tree, state.traits, state.settings, left_out);
  const int n = state.settings.shape.num_states;
  for (const TestallRefusal& fault : left_out)
    std::printf("\nTrait %d is left out of 'testall': %s\n", fault.trait, column_fault_text(fault, n).c_str());
  // Left-out columns are reported even when others remain; the command is refused only when no
  // column is chosen.
  if (!columns.empty()) return true;
  std::printf("\n*** Error : no trait column fits the model of %d states; nothing was computed\n", n);
  return false;
}

TestallScope::TestallScope(ProgramState& program, std::vector<int> analysed)
    : state(program), columns(std::move(analysed)) {
  // Decided before the trait table is swapped; results that were stale, or seen with fossils set,
  // are never re-stamped.
  stored_belongs = tested(state) && !has_fossils(state.tree);
  restrictions = restrictions_of(state.params);
  if (columns.empty()) return;
  whole = trait_columns(state.traits, columns);
  // The swap parks the full table in whole without copying it, until the destructor swaps it back.
  std::swap(whole, state.traits);
}

TestallScope::~TestallScope() {
  if (!columns.empty()) {
    std::swap(whole, state.traits);
    // With the full table back, the session's own trait is selected again.
    SelectTrait(state.tree, state.settings.trait, state.traits);
  }
  // The results are re-stamped with the current revisions only when every slot and fixed value
  // equals the constructor's snapshot.
  if (!stored_belongs || restrictions_of(state.params) != restrictions) return;
  state.stored_tree_revision = state.tree.revision;
  state.stored_params_revision = state.params.revision;
}

}  // namespace varnic
