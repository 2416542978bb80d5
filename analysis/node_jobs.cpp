/*
 * Turns one trait's analyses into jobs, one per node and state, and runs them. Each job fixes its
 * node to its state, then runs a global analysis and a local one in a per-thread worker, each
 * seeded from the job's identity. A trait's model can also be written as bytes; node_job_runner
 * reads it back, rebuilds the same job list and answers each job as bytes. read_job_result then
 * puts the answer back into the matching job.
 */
#include "analysis/node_jobs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/report.h"
#include "model/fossil.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "parallel/ordered.h"
#include "records/bytes.h"
#include "records/fatal.h"
#include "records/memory_stream.h"
#include "records/settings.h"

namespace varnic {

namespace {

// Raised wherever the reader's ok flag shows the message ended early.
const char* const TRUNCATED = "internal error: truncated message between processes";

// A generator seed of its own for every analysis, derived from the trait's
// base, the node, the state and the approach, so that what an analysis
// draws does not depend on which thread or process ran it, or when.
unsigned analysis_seed(std::uint64_t base, int node, int state, int approach) {
  // Node is shifted by 20 bits, state by 8, and the approach sits in the low bits. Example: node
  // 3, state 1, global (0) gives base ^ 0x300100.
  std::uint64_t z = base ^ (static_cast<std::uint64_t>(node) << 20) ^ (static_cast<std::uint64_t>(state) << 8) ^
                    static_cast<std::uint64_t>(approach);
  // splitmix64's finaliser: neighbouring keys give unrelated seeds.
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The high 32 bits of the mixed value become the seed.
  return static_cast<unsigned>(z >> 32);
}

// Links become indices into tree.nodes, with -1 for null. read_tree must read the fields in
// exactly this order: size, each node's fields, root, then the postorder count and indices.
void write_tree(ByteWriter& w, const Tree& tree) {
  const auto index = [&](const Node* n) { return n ? tree.index(n) : -1; };
  w.put(tree.size());
  for (const Node& n : tree.nodes) {
    w.put_text(n.name);
    w.put(n.length);
    w.put(n.state);
    w.put(n.fossil);
    w.put(index(n.child1));
    w.put(index(n.child2));
    w.put(index(n.parent));
  }
  w.put(index(tree.root));
  w.put(static_cast<int>(tree.postorder.size()));
  for (const Node* n : tree.postorder) w.put(index(n));
}

// Turns indices back into pointers. `at` rejects any index outside -1..size-1 before using it.
void read_tree(ByteReader& r, Tree& tree) {
  const int size = r.get<int>();
  if (size < 1) {
    // A truncated message reads as a size of 0.
    if (!r.ok) abt(TRUNCATED);
    abt("internal error: a tree without records between processes");
  }
  // The nodes are allocated in full before any link is read and never resized, so the pointers
  // `at` returns stay valid.
  tree.nodes.assign(static_cast<std::size_t>(size), Node{});
  const auto at = [&](int k) -> Node* {
    if (k < -1 || k >= size) abt("internal error: a link out of the tree between processes");
    return k < 0 ? nullptr : &tree.nodes[static_cast<std::size_t>(k)];
  };
  for (Node& n : tree.nodes) {
    n.name = r.get_text();
    n.length = r.get<double>();
    n.state = r.get<int>();
    n.fossil = r.get<int>();
    n.child1 = at(r.get<int>());
    n.child2 = at(r.get<int>());
    n.parent = at(r.get<int>());
  }
  tree.root = at(r.get<int>());
  tree.postorder.resize(static_cast<std::size_t>(r.get<int>()));
  for (Node*& n : tree.postorder) n = at(r.get<int>());
}

}  // namespace

// Example with 3 states: an internal node gets mask 0b111 and so 3 jobs. A tip with a known state
// gets mask 0 and no job.
std::vector<NodeJob> node_jobs(const Tree& tree, int num_states) {
  std::vector<NodeJob> jobs;
  // Nothing to estimate: the trait is not analysed (see tips_inform).
  if (!tips_inform(tree, num_states)) return jobs;
  for (int m = 0; m < tree.size(); m++) {
    const Node& node = tree.nodes[m];
    // A second descendant without a first is malformed, because the code tells tips by child1
    // alone.
    if (!node.child1 && node.child2) abt("error in tree structure");
    // A tip is tested only when its value is missing or a set (which an
    // analysis of ambiguous tips alone allows), for each state it may be in.
    const unsigned states = node.child1 ? (1u << num_states) - 1u
                            : node.state < 0 ? possible_states(node.state, num_states)
                                             : 0u;
    for (int s = 0; s < num_states; s++) {
      if (!((states >> s) & 1u)) continue;
      jobs.emplace_back();
      jobs.back().node = m;
      jobs.back().state = s;
    }
  }
  return jobs;
}

// Counts from the table without selecting trait t. The trait has no jobs unless some non-root tip
// has a value that rules out at least one state. When it does, each internal node adds num_states,
// and each tip with a negative value adds the number of states in its set.
long job_count(const Tree& tree, const TraitTable& traits, int t, int num_states) {
  long count = 0;
  bool informative = false;
  for (int k = 0; k < tree.size(); k++)
    informative = informative || (!tree.nodes[k].child1 && &tree.nodes[k] != tree.root &&
                                  possible_states(traits[static_cast<std::size_t>(k)][static_cast<std::size_t>(t)],
                                                  num_states) != (1u << num_states) - 1u);
  if (!informative) return 0;
  for (int k = 0; k < tree.size(); k++) {
    const int value = traits[static_cast<std::size_t>(k)][static_cast<std::size_t>(t)];
    if (tree.nodes[k].child1)
      count += num_states;
    else if (value < 0)
      count += __builtin_popcount(possible_states(value, num_states));
  }
  return count;
}

bool estimates_have_point(Tree& tree, const ModelShape& shape, const std::vector<double>& estimates) {
  // Writing !(e >= 0.0) also rejects NaN, and any negative or infinite estimate fails before the
  // likelihood is computed.
  for (double e : estimates)
    if (!(e >= 0.0) || !std::isfinite(e)) return false;
  LikelihoodWorkspace w;
  return Calc_Like12(tree, shape, estimates.data(), w) < PENALTY;
}

std::vector<std::unique_ptr<NodeWorker>> node_workers(int n) {
  std::vector<std::unique_ptr<NodeWorker>> workers;
  for (int t = 0; t < n; t++) workers.push_back(std::make_unique<NodeWorker>());
  return workers;
}

namespace {

// The trait's estimates as a point of the local analysis's free variables:
// with one node fixed the maximum often moves little from there, so the
// search from several starting points refines it too.
std::array<double, MAX_PARAMS + 1> estimates_as_free_variables(const TraitModel& model) {
  std::array<double, MAX_PARAMS + 1> point{};
  const ParamTable& user = model.user;
  const ParamTable& fixed = model.fixed;
  // Copies each parameter that the user's table leaves free but the fixed table fixes into its
  // free slot. fixvec is indexed by -remap-1, so remap -3 reads fixvec[2].
  for (int k = 0; k < counted_params(model.settings.shape); k++)
    if (user.remap[k] >= 0 && fixed.remap[k] < 0) point[user.remap[k]] = fixed.fixvec[-fixed.remap[k] - 1];
  return point;
}

}  // namespace

void run_node_job(const TraitModel& model, NodeWorker& worker, NodeJob& job) {
  // The worker copies the tree again only when the model's tree or its revision has changed, so
  // the jobs of one trait share one copy.
  if (worker.copied != model.tree || worker.copied_revision != model.tree->revision) {
    copy_tree(*model.tree, worker.tree);
    worker.copied = model.tree;
    worker.copied_revision = model.tree->revision;
  }
  const Settings& settings = model.settings;
  MemoryStream out, results;
  std::fprintf(out.file, "\nTesting for node %s, state %d\n", worker.tree.nodes[job.node].name.c_str(), job.state);
  Fossil(worker.tree, settings.shape, job.node, job.state);
  std::fprintf(out.file, "\nUsing restricted parameters for 'global' approach\n\n");
  // Reseeding before each analysis (approach 0 here, 1 for local) keeps the draws the same
  // whichever thread or process runs the job.
  init_ran_with_seed(worker.work.random, analysis_seed(model.base, job.node, job.state, 0));
  Analysis global{worker.tree, model.fixed, worker.work, settings.shape, settings.search};
  job.global = Test(global, out.file, results.file).like;
  std::fprintf(out.file, "\nUsing unrestricted parameters for 'local' approach\n\n");
  init_ran_with_seed(worker.work.random, analysis_seed(model.base, job.node, job.state, 1));
  const auto estimates = estimates_as_free_variables(model);
  Analysis local{worker.tree, model.user, worker.work, settings.shape, settings.search, estimates.data()};
  job.local = Test(local, out.file, results.file).like;
  Fossil(worker.tree, settings.shape, job.node, NO_FOSSIL);
  job.out = out.text();
  job.results = results.text();
}

// Order: settings, tree, fixed table, user table, base, first_job. node_job_runner reads them in
// the same order.
std::string write_trait_model(const TraitModel& model) {
  ByteWriter w;
  w.bytes = write_settings(model.settings);
  write_tree(w, *model.tree);
  write_param_table(w, model.fixed);
  write_param_table(w, model.user);
  w.put(model.base);
  w.put(model.first_job);
  return w.bytes;
}

// The lambda holds the model, jobs and workers through shared pointers, so they stay alive as long
// as the returned runner.
JobRunners node_job_runner(const std::string& model_bytes, int default_threads) {
  auto model = std::make_shared<TraitModel>();
  std::size_t at = 0;
  if (!read_settings(model_bytes, at, model->settings)) abt(TRUNCATED);
  ByteReader r{model_bytes, at};
  model->own_tree = std::make_shared<Tree>();
  read_tree(r, *model->own_tree);
  model->tree = model->own_tree.get();
  read_param_table(r, model->fixed);
  read_param_table(r, model->user);
  model->base = r.get<std::uint64_t>();
  model->first_job = r.get<int>();
  if (!r.ok) abt(TRUNCATED);
  const Settings& settings = model->settings;
  // Built from the received tree, so the jobs come in the same order as node_jobs gave the sender.
  auto jobs = std::make_shared<const std::vector<NodeJob>>(node_jobs(*model->tree, settings.shape.num_states));
  const int first = model->first_job;
  // first equal to the job count is allowed and leaves no jobs to run.
  if (first < 0 || first > static_cast<int>(jobs->size())) abt("internal error: a job out of range between processes");
  // The thread count is bounded by the jobs still left, not by all the trait's jobs.
  const int thread_count = threads_for(settings.threads > 0 ? settings.threads : default_threads,
                                       static_cast<long>(jobs->size()) - first);
  auto workers = std::make_shared<std::vector<std::unique_ptr<NodeWorker>>>(node_workers(thread_count));
  const auto run = [model, jobs, workers, first](int thread, int k) {
    if (k < 0 || k >= static_cast<int>(jobs->size()) - first || thread < 0 ||
        thread >= static_cast<int>(workers->size()))
      abt("internal error: a job out of range between processes");
    // A copy, so the shared job list is never written by the threads.
    NodeJob job = (*jobs)[static_cast<std::size_t>(first + k)];
    run_node_job(*model, *(*workers)[static_cast<std::size_t>(thread)], job);
    return write_job_result(job);
  };
  return {run, thread_count};
}

std::string write_job_result(const NodeJob& job) {
  ByteWriter w;
  w.put(job.node);
  w.put(job.state);
  w.put(job.global);
  w.put(job.local);
  w.put_text(job.out);
  w.put_text(job.results);
  return w.bytes;
}

void read_job_result(const std::string& bytes, NodeJob& job) {
  ByteReader r{bytes};
  const int node = r.get<int>(), state = r.get<int>();
  // The identity is checked only on a good read, so a truncated message is reported as TRUNCATED
  // at the end instead.
  if (r.ok && (node != job.node || state != job.state)) abt("internal error: a result for another job");
  job.global = r.get<double>();
  job.local = r.get<double>();
  job.out = r.get_text();
  job.results = r.get_text();
  if (!r.ok) abt(TRUNCATED);
}

}  // namespace varnic
