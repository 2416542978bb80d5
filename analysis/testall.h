// Node state probabilities: for every trait column, the probability of the
// states at every internal node under the global and the local approach,
// written to a tab-separated file: of state 0 for a two-state character, of
// every state, one column each, for three to six states. The analyses of
// different nodes run on several threads; what they write comes out in the
// order, and with the content, of a run on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/checkpoint.h"
#include "analysis/compare.h"
#include "analysis/probability_file.h"
#include "analysis/search.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// Hands the jobs of a trait (analysis/node_jobs.h) to other processes: the
// trait's model as bytes, the number of jobs, and what to do with each job's
// result bytes, which it calls in job order.
using NodeDistributor = std::function<void(const std::string& model, int jobs,
                                           const std::function<void(int job, const std::string& result)>& commit)>;

// What testall works on: the run settings, the program's tree, trait table,
// parameter table and workspace (the analyses of each trait without a fixed
// node run in it), its results file, and where the jobs of the nodes run: on
// threads of this process, or handed out by a distributor.
struct TestallInput {
  const Settings& settings;
  Tree& tree;
  const TraitTable& traits;
  ParamTable& table;
  AnalysisWorkspace& work;
  std::FILE* results;
  const NodeDistributor* distribute = nullptr;
  // When traits holds some of the data file's columns (testall_columns):
  // the number of each, which the output names; the caller then selects
  // the trait in use afterwards. None: traits is the whole table.
  const std::vector<int>* columns = nullptr;
  // The results file's size when the run opened it (-1: unknown), which a
  // checkpoint keeps so that a resumed run can set the file straight.
  std::int64_t results_start = -1;
  // The checkpoint of an interrupted run of the same file to go on from,
  // checked by the caller (analysis/checkpoint.h); none: start afresh.
  const Checkpoint* resume = nullptr;
  // Told when the checkpoint cannot be written: the run goes on without it.
  std::function<void()> checkpoint_lost = nullptr;
  // The checkpoint, opened and locked by the caller (lock_checkpoint); none:
  // testall opens it.
  CheckpointFile* checkpoint = nullptr;
  // The session's best fit of each model: a trait's analysis reports the
  // best known fit of its model in place of a search that ends lower, and
  // keeps a fit that betters it. None: each analysis stands alone.
  std::vector<FittedModel>* best_fits = nullptr;
};

// The whole procedure, on the settings' threads (0: one per core the
// process may use; never more than the cores or a trait's jobs). Keeps a
// checkpoint beside the file (checkpoint_path) while it runs, and removes it
// once the file is complete. The file is written whole at the end, beside
// its name and renamed into place; when that fails the run says so, an
// older file stays, and so does the checkpoint with the work.
void Testall(TestallInput in, const std::string& filename);

// "testall FILE global": the global probabilities alone, of every node at
// once: for each trait its unrestricted analysis, then the marginal
// probabilities of every internal node's states from one pass up and one
// down the tree at the estimates (the values the per-node global analyses
// give). The file has testall's layout without the local columns; standard
// output and the results file hold the unrestricted analyses' reports.
void TestallGlobal(TestallInput in, const std::string& filename);

// Why testall cannot run with the file named, for the caller to word.
struct TestallRefusal {
  enum Kind {
    none,
    internal_node_has_data,   // in trait column `trait`, at `node`
    terminal_node_has_no_data,
    terminal_node_has_invalid_data,  // `value`: the node's
    states_without_tips,             // no tip of the column shows the states of `states` (a mask)
    file_is_results_file,     // the probability file would overwrite one of the run's files
    file_is_data_file,
    file_is_control_file,
    file_is_sets_file,
    file_is_checkpoint,       // of an interrupted testall
    checkpoint_is_run_file,   // the file's checkpoint would be one of the run's files (`file`)
  } kind = none;
  int trait = -1;
  int value = 0;        // terminal_node_has_invalid_data
  unsigned states = 0;  // states_without_tips
  std::string node;
  RunFile file = RunFile::none;
};

// Checks, before anything is touched, that testall can run with the file
// named: every trait column fits the tree, and neither the file nor its
// checkpoint is one of the program's own inputs, its results file or the
// checkpoint of an interrupted testall.
TestallRefusal testall_refusal(const Tree& tree, const TraitTable& traits, const Settings& settings,
                               const std::string& filename);

// The columns that testall analyses under the model of one column (a
// control file's "trait N"), which a data file of columns of another number
// of states may not fit: those that fit the tree and show every state of the
// model. Each column left out is appended to left_out with the reason.
std::vector<int> testall_columns(const Tree& tree, const TraitTable& traits, const Settings& settings,
                                 std::vector<TestallRefusal>& left_out);

// The table of the given columns of traits, in their order.
TraitTable trait_columns(const TraitTable& traits, const std::vector<int>& columns);

}  // namespace varnic
