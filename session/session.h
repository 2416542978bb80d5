// The interactive command session: one command per line on standard input,
// on the program's state, which the driver owns and hands over.
#pragma once

#include <cstdint>
#include <cstdio>

#include "analysis/compare.h"
#include "analysis/report.h"
#include "analysis/search.h"
#include "analysis/testall.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// Command keywords in command-number order, closed by a null entry.
extern const char* const icommands[];

// What the program works on: the run settings, the data file's tree and
// trait table, the parameter table, the workspace of its analyses, and the
// results of the last analysis with the revisions of the model it saw.
struct ProgramState {
  Settings settings;
  Tree tree;
  TraitTable traits;
  ParamTable params;
  AnalysisWorkspace work;
  AnalysisResult stored;
  long stored_tree_revision = -1;
  long stored_params_revision = -1;
  // Where testall's node analyses run: none, on threads of this process.
  NodeDistributor distribute;
  // The seed the generator was started from (the clock's, or "seed"'s).
  unsigned seed = 0;
  // Every analysis of the batch run and the session, for "compare".
  std::vector<FittedModel> fitted;
  // The best fit of each model that an analysis of the session (testall's
  // included) found: a later analysis of the model reports it in place of
  // a search that ends lower.
  std::vector<FittedModel> best_fits;
  // The results file's size when the run opened it (-1: unknown).
  std::int64_t results_start = -1;
  // The run's exit status once the session ends: 1 after a testall that
  // computed nothing because the data do not fit the model, so that a run
  // of piped commands is seen to have failed.
  int exit_status = 0;
};

// Whether the stored results belong to the model as it stands: no trait,
// fixed node, restriction or scaling has changed since the analysis.
bool tested(const ProgramState& state);

// One analysis of the model as it stands, reported on standard output and
// in the results file (flushed; with "summary 1" the fit statistics and
// intervals follow), and stored.
void test_and_store(ProgramState& state, std::FILE* results);

// Runs the command loop until the user confirms quit or standard input ends.
void IntSession(ProgramState& state, std::FILE* results);

}  // namespace varnic
