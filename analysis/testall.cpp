#include "analysis/testall.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "analysis/node_jobs.h"
#include "analysis/report.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "parallel/ordered.h"
#include "records/fatal.h"
#include "records/lineio.h"

namespace varnic {

LMat AllocLMat(int ntraits, int nnodes) {
  std::array<double, MAX_STATES> zeros{};
  return LMat(ntraits, std::vector<std::array<double, MAX_STATES>>(nnodes, zeros));
}

void FreeLmat(LMat& table) {
  LMat().swap(table);
}

double get_node_p0(double a, double b) { return std::exp(-a - AddLog(-a, -b)); }

double node_state_probability(const std::array<double, MAX_STATES>& stored, int n, int s) {
  // log sum_k L_k, from the logarithms -stored[k]; a state whose analysis
  // scored the penalty adds e^-1e7, nothing.
  double total = -stored[0];
  for (int k = 1; k < n; k++) total = AddLog(total, -stored[k]);
  return std::exp(-stored[s] - total);
}

namespace {

// The value written for a node and state: the probability of the state for
// an internal node, and 1 or 0 for a terminal node by its observed state.
// Two states write state 0's alone, by get_node_p0.
double node_value(const Tree& tree, int num_states, const LMat& table, int t, int k, int s) {
  const Node& node = tree.nodes[k];
  if (!node.child1) return node.state == s ? 1.0 : 0.0;
  if (num_states == 2) return get_node_p0(table[t][k][0], table[t][k][1]);
  return node_state_probability(table[t][k], num_states, s);
}

// The states that have a column of their own in the file: state 0 alone for
// two states, every state for more.
int states_written(int num_states) { return num_states == 2 ? 1 : num_states; }

// Parameter values of the unrestricted analysis of the trait in use: every
// rate, then "scale".
using Estimates = std::vector<double>;

void restrict_to(ParamTable& table, const Estimates& e) {
  for (int k = 0; k < table.num_params; k++)
    if (Restrict(table, k, -1, e[static_cast<std::size_t>(k)]) != 0)
      abt("internal error: failed restriction in TestAll");
}

void back_to_user_restrictions(ParamTable& table) {
  ClearQij(table);
  ClearScale(table);
  AddSavedRestrictions(table);
}

// Nodes done of the total and the time left, on standard error while it is
// a terminal: a long run shows where it is, and scripted runs see nothing.
struct Progress {
  bool shown = isatty(STDERR_FILENO) != 0;
  long total = 0, done = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last;

  void step() {
    done++;
    if (!shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total && now - last < std::chrono::milliseconds(500)) return;
    last = now;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double left = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
    std::fprintf(stderr, "\rtestall: %ld of %ld node analyses done, about %.0f s left   ", done, total, left);
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
};

// Appends text to the stream in one write of its descriptor, after what the
// stream holds.
void write_whole(std::FILE* stream, const std::string& text) {
  if (std::fflush(stream) != 0) abt("error writing results file");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fileno(stream), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) abt("error writing results file");
    done += static_cast<std::size_t>(n);
  }
}

void test_trait(TestallInput in, int t, std::uint64_t base, LMat& global, LMat& local,
                Progress& progress) {
  SelectTrait(in.tree, t, in.traits);
  NoFossils(in.tree);
  back_to_user_restrictions(in.table);
  std::printf("\n\nTesting for trait %d\n", t);
  std::printf("\nGetting unrestricted parameters for global model\n\n");
  const Settings& settings = in.settings;
  Analysis whole{in.tree, in.table, in.work, settings.shape, settings.search};
  const AnalysisResult estimates = Test(whole, stdout, in.results);
  const Estimates e(estimates.xdc.begin(), estimates.xdc.begin() + settings.shape.num_params);

  std::vector<NodeJob> jobs = node_jobs(in.tree, settings.shape.num_states);

  // The tables of the two approaches, by the steps that the program's own
  // table takes between them: the user's restrictions with every parameter
  // fixed to the estimates, then the user's again.
  TraitModel model;
  model.settings = settings;
  model.tree = &in.tree;
  model.fixed = in.table;
  restrict_to(model.fixed, e);
  model.user = model.fixed;
  back_to_user_restrictions(model.user);
  model.base = base ^ (static_cast<std::uint64_t>(t) << 40);

  const auto commit = [&](int k) {
    NodeJob& job = jobs[k];
    std::fwrite(job.out.data(), 1, job.out.size(), stdout);
    // Each completed report is in the file whatever ends the run, and whole:
    // one write, which no signal cuts in two.
    write_whole(in.results, job.results);
    global[t][job.node][job.state] = job.global;
    local[t][job.node][job.state] = job.local;
    std::string().swap(job.out);
    std::string().swap(job.results);
    progress.step();
  };
  std::fflush(stdout);
  if (in.distribute) {
    (*in.distribute)(write_trait_model(model), static_cast<int>(jobs.size()), [&](int k, const std::string& result) {
      read_job_result(result, jobs[k]);
      commit(k);
    });
  } else {
    const int threads = threads_for(settings.threads, static_cast<long>(jobs.size()));
    const auto workers = node_workers(threads);
    const auto run = [&](int w, int k) { run_node_job(model, *workers[w], jobs[k]); };
    run_ordered(static_cast<int>(jobs.size()), threads, run, commit);
  }
  in.table = model.user;
}

// Why trait column t cannot be analysed; kind none when it can.
TestallRefusal column_fault(const Tree& tree, const TraitTable& traits, int num_states, int t) {
  TestallRefusal refusal;
  refusal.trait = t;
  for (int k = 0; k < tree.size(); k++) {
    const Node& node = tree.nodes[k];
    const int value = traits[k][t];
    if (node.child1) {
      if (value >= 0) refusal.kind = TestallRefusal::internal_node_has_data;
    } else if (value < 0) {
      refusal.kind = TestallRefusal::terminal_node_has_no_data;
    } else if (value > num_states - 1) {
      refusal.kind = TestallRefusal::terminal_node_has_invalid_data;
    }
    if (refusal.kind != TestallRefusal::none) {
      refusal.node = node.name;
      break;
    }
  }
  return refusal;
}

}  // namespace

TestallRefusal testall_refusal(const Tree& tree, const TraitTable& traits, const Settings& settings,
                               const std::string& filename) {
  for (int t = 0; t < trait_count(traits); t++) {
    const TestallRefusal fault = column_fault(tree, traits, settings.shape.num_states, t);
    if (fault.kind != TestallRefusal::none) return fault;
  }
  const RunFiles& files = settings.files;
  TestallRefusal refusal;
  if (same_file(filename, files.outfile))
    refusal.kind = TestallRefusal::file_is_results_file;
  else if (same_file(filename, files.infile))
    refusal.kind = TestallRefusal::file_is_data_file;
  else if (same_file(filename, files.ctlfile))
    refusal.kind = TestallRefusal::file_is_control_file;
  return refusal;
}

bool testall_write(const LMat& global, const LMat& local, Tree& tree, const TraitTable& traits,
                   const ParamTable& table, const ModelShape& shape, std::FILE* stream) {
  const int n = shape.num_states;
  for (int t = 0; t < trait_count(traits); t++) {
    SelectTrait(tree, t, traits);
    std::fprintf(stream, "%d", t);
    for (const LMat* approach : {&global, &local})
      for (int k = 0; k < tree.size(); k++)
        for (int s = 0; s < states_written(n); s++)
          std::fprintf(stream, "\t%g", node_value(tree, n, *approach, t, k, s));
    std::fprintf(stream, "\n");
  }
  std::fprintf(stream, "\n");
  std::fprintf(stream, "user_defined_restrictions\n");
  return WriteRestrictions(table, shape, stream);
}

namespace {

// "trait", then a column per node (two states) or per node and state
// (more), global before local: "A_glob" or "A_glob_0", "A_glob_1", ...
void write_probability_header(const Tree& tree, int num_states, std::FILE* file) {
  std::fprintf(file, "trait");
  for (const char* suffix : {"_glob", "_loc"})
    for (const Node& node : tree.nodes) {
      if (num_states == 2) {
        std::fprintf(file, "\t%s%s", node.name.c_str(), suffix);
        continue;
      }
      for (int s = 0; s < num_states; s++) std::fprintf(file, "\t%s%s_%d", node.name.c_str(), suffix, s);
    }
  std::fprintf(file, "\n");
}

long internal_nodes(const Tree& tree) {
  long count = 0;
  for (const Node& node : tree.nodes) count += node.child1 != nullptr;
  return count;
}

}  // namespace

void Testall(TestallInput in, const std::string& filename) {
  const ModelShape& shape = in.settings.shape;
  const int num_states = shape.num_states;
  const int ntraits = trait_count(in.traits);
  LMat local = AllocLMat(ntraits, in.tree.size());
  LMat global = AllocLMat(ntraits, in.tree.size());
  std::FILE* file = std::fopen(filename.c_str(), "w");
  if (!file) File_abt(filename, 1);
  write_probability_header(in.tree, num_states, file);

  // One draw of the program's generator, which the "seed" keyword fixes,
  // gives every analysis its own stream.
  const auto base = static_cast<std::uint64_t>(ignlgi(in.work.random));
  Progress progress;
  progress.total = static_cast<long>(ntraits) * internal_nodes(in.tree) * num_states;
  SaveRestrictState(in.table);
  for (int t = 0; t < ntraits; t++) test_trait(in, t, base, global, local, progress);

  if (!testall_write(global, local, in.tree, in.traits, in.table, shape, file))
    abt("write error when writing restrictions");
  if (std::fclose(file) != 0) abt("error writing probabilities file");
  // Every analysis report of the procedure is in the results file now.
  std::fflush(in.results);
  std::printf("\n%s probabilities written to '%s', global model before local\n",
              num_states == 2 ? "State 0" : "State", filename.c_str());

  ClearAll(in.table);
  AddSavedRestrictions(in.table);
  std::printf("\nProbabilities were calculated with the following user-defined\n");
  std::printf("restrictions in force:\n\n");
  if (!WriteRestrictions(in.table, shape, stdout)) abt("write error when writing restrictions");
  SelectTrait(in.tree, 0, in.traits);
  std::printf("\nWarning: user fossils are ignored by 'testall' and have been cleared\n");
  std::printf("Warning: using trait 0 until next 'testall' command\n");
  FreeLmat(local);
  FreeLmat(global);
}

}  // namespace varnic
