// The analyses of one trait's nodes as jobs: node m fixed to state s, the
// global analysis (every parameter at the trait's estimates) and the local
// one (the user's restrictions), and what they write. A job reads only its
// trait's model and writes only its own worker and result, so that jobs run
// on any thread, or in another process to which the model is sent as bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/search.h"
#include "parallel/mpi_pool.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// One node fixed to one state, and what its two analyses wrote.
struct NodeJob {
  int node = 0;
  int state = 0;
  std::string out, results;          // the reports for standard output and for the results file
  double global = 0.0, local = 0.0;  // the two analyses' likelihood values `like`
};

// What every job of a trait reads: the run settings, the tree with the
// trait in use and no fixed node, and the parameter tables of the two
// approaches.
struct TraitModel {
  Settings settings;
  const Tree* tree = nullptr;
  ParamTable fixed;         // every parameter at the trait's estimates
  ParamTable user;          // the user's restrictions
  std::uint64_t base = 0;   // every analysis's random numbers derive from it
  int first_job = 0;        // the jobs before it are done: job k of a runner is job first_job + k
  std::shared_ptr<Tree> own_tree;  // the tree, when the model was read from bytes
};

// What one thread keeps from job to job: its copy of the trait's tree (whose
// fixed node and L its jobs change) and its workspace.
struct NodeWorker {
  Tree tree;
  AnalysisWorkspace work;
  const Tree* copied = nullptr;  // the trait's tree it copied, at
  long copied_revision = -1;     // this revision
};

// A worker for each of n threads, each allocated on its own, so that what
// one thread writes in its worker never shares a cache line with another's.
std::vector<std::unique_ptr<NodeWorker>> node_workers(int n);

// The jobs of a trait in the order their reports are written: internal
// nodes, and the tips whose value is missing or a set (an analysis of
// ambiguous tips), in record order; states 0..num_states-1 in order, a
// tip's only those it may be in. Ends the run ("error in tree structure") on
// a node with a second descendant but no first.
std::vector<NodeJob> node_jobs(const Tree& tree, int num_states);

// The number of jobs of trait column t (node_jobs of the tree with t in
// use), from the table.
long job_count(const Tree& tree, const TraitTable& traits, int t, int num_states);

// Whether the trait's estimates (every parameter, as testall keeps them) are
// a point of the model for the tree as it stands, fixed nodes and all: where
// they are not (the model has no point, and its search ended anywhere) the
// trait's nodes have nothing to be analysed at, and testall gives them no
// jobs.
bool estimates_have_point(Tree& tree, const ModelShape& shape, const std::vector<double>& estimates);

// Runs the job's two analyses in the worker.
void run_node_job(const TraitModel& model, NodeWorker& worker, NodeJob& job);

// The model as bytes, its settings included, for a process that runs the
// trait's jobs.
std::string write_trait_model(const TraitModel& model);

// Runs jobs of the trait whose model (and settings) the bytes give (job k
// being the trait's job first_job + k), and answers each job's result as
// bytes; on as many threads at once as the
// settings' `threads` says, or, where it says nothing (0), default_threads,
// never more than the cores or the jobs (threads_for); each thread with its
// own worker.
JobRunners node_job_runner(const std::string& model_bytes, int default_threads);

// A job's result as bytes, and back into the job.
std::string write_job_result(const NodeJob& job);
void read_job_result(const std::string& bytes, NodeJob& job);

}  // namespace varnic
