#include "analysis/testall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis/checkpoint.h"
#include "analysis/node_jobs.h"
#include "analysis/report.h"
#include "model/fossil.h"
#include "model/gradient.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "parallel/ordered.h"
#include "records/fatal.h"
#include "records/lineio.h"
#include "records/memory_stream.h"
#include "records/output_file.h"

namespace varnic {

namespace {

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
  const auto failed = [] {
    abt(std::string("error writing results file: ") + std::strerror(errno ? errno : EIO));
  };
  errno = 0;
  if (std::fflush(stream) != 0) failed();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fileno(stream), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed();
    done += static_cast<std::size_t>(n);
  }
}

// The bytes in the stream's file, what it holds buffered included; -1 when
// it cannot tell.
std::int64_t stream_size(std::FILE* stream) {
  struct stat info {};
  if (std::fflush(stream) != 0 || fstat(fileno(stream), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

// Shows what a piece of the procedure wrote: on the screen, and in the
// results file, where each completed report is whole whatever ends the run
// (one write, which no signal cuts in two).
void show(std::FILE* results, const std::string& out, const std::string& for_results) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  write_whole(results, for_results);
}

// What testall keeps of its work as it goes (the checkpoint), and what an
// interrupted run kept, which is shown again instead of computed again.
struct Journal {
  const Checkpoint* resume = nullptr;
  std::size_t replayed_jobs = 0;  // the job records of resume shown so far
  CheckpointFile file;
  std::function<void()> lost;  // called once when the checkpoint cannot be written

  const TraitRecord* kept_trait(int t) const {
    if (!resume || t >= static_cast<int>(resume->traits.size())) return nullptr;
    return &resume->traits[static_cast<std::size_t>(t)];
  }
  const JobRecord* next_kept_job(int t) const {
    if (!resume || replayed_jobs >= resume->jobs.size()) return nullptr;
    const JobRecord& j = resume->jobs[replayed_jobs];
    return j.trait == t ? &j : nullptr;
  }
  template <typename Record, typename Append>
  void keep(const Record& record, Append append) {
    const bool was_failed = file.failed;
    if (!append(file, record) && !was_failed && file.failed && lost) lost();
  }
};

// The unrestricted analysis of trait t, whose estimates every node job of
// the trait starts from: run and kept, or shown again from the checkpoint
// with the generator as it left it.
TraitRecord trait_estimates(TestallInput& in, int t, Journal& journal) {
  if (const TraitRecord* kept = journal.kept_trait(t)) {
    show(in.results, kept->out, kept->results);
    in.work.random = kept->random;
    return *kept;
  }
  const Settings& settings = in.settings;
  MemoryStream out, results;
  std::fprintf(out.file, "\n\nTesting for trait %d\n", column_of(in.columns, t));
  TraitRecord record;
  record.trait = t;
  if (!tips_inform(in.tree, settings.shape.num_states)) {
    // Nothing to estimate: said instead, and kept with rates of 0, so that
    // a resumed run shows it again.
    const char* why = "\nTrait %d: no tip has a value or a set that rules out a state, so the data say nothing"
                      " of the rates: nothing was estimated, and the trait has no probabilities\n";
    std::fprintf(out.file, why, column_of(in.columns, t));
    std::fprintf(results.file, why, column_of(in.columns, t));
    record.estimates.assign(static_cast<std::size_t>(settings.shape.num_params), 0.0);
  } else {
    std::fprintf(out.file, "\nGetting unrestricted parameters for global model\n\n");
    Analysis whole{in.tree, in.table, in.work, settings.shape, settings.search};
    FittedModel model = fitted_model(0, in.tree, in.table, settings.shape, AnalysisResult{});
    model.trait = column_of(in.columns, t);
    const KnownFit known = in.best_fits ? best_known(*in.best_fits, model) : KnownFit{};
    whole.known = &known;
    const AnalysisResult estimates = Test(whole, out.file, results.file);
    if (in.best_fits) {
      model.like = estimates.like;
      model.xdc = estimates.xdc;
      remember_fit(*in.best_fits, model);
    }
    warn_states_without_tips(in.tree, settings.shape.num_states, out.file, results.file);
    record.estimates.assign(estimates.xdc.begin(), estimates.xdc.begin() + settings.shape.num_params);
    if (!estimates_have_point(in.tree, settings.shape, record.estimates)) {
      const char* why = "\nTrait %d: the model has no point (no rates of it can be evaluated with these data"
                        " and restrictions): its nodes are not analysed, and the trait has no probabilities\n";
      std::fprintf(out.file, why, column_of(in.columns, t));
      std::fprintf(results.file, why, column_of(in.columns, t));
    }
  }
  record.random = in.work.random;
  record.out = out.text();
  record.results = results.text();
  journal.keep(record, append_trait);
  show(in.results, record.out, record.results);
  return record;
}

// Whether trait t gets a row of probabilities, or why not (its analysis
// said so).
enum class TraitOutcome { written, uninformative, no_point };

// The trait's row of probabilities, or why it has none, once the trait's
// analysis has given its estimates e (with trait t in use).
TraitOutcome trait_outcome(TestallInput& in, const Estimates& e) {
  if (!tips_inform(in.tree, in.settings.shape.num_states)) return TraitOutcome::uninformative;
  if (!estimates_have_point(in.tree, in.settings.shape, e)) return TraitOutcome::no_point;
  return TraitOutcome::written;
}

TraitOutcome test_trait(TestallInput in, int t, std::uint64_t base, LMat& global, LMat& local, Progress& progress,
                        Journal& journal) {
  SelectTrait(in.tree, t, in.traits);
  NoFossils(in.tree);
  back_to_user_restrictions(in.table);
  const Settings& settings = in.settings;
  const Estimates e = trait_estimates(in, t, journal).estimates;
  const TraitOutcome outcome = trait_outcome(in, e);
  if (outcome != TraitOutcome::written) {
    // No jobs (node_jobs, checkpoint_mismatch): none to count down either.
    progress.total -= job_count(in.tree, in.traits, t, settings.shape.num_states);
    return outcome;
  }

  std::vector<NodeJob> jobs = node_jobs(in.tree, settings.shape.num_states);
  // The states a tip with a set cannot be in have no job: likelihood 0.
  for (int k = 0; k < in.tree.size(); k++) {
    const Node& node = in.tree.nodes[k];
    if (node.child1 || node.state >= 0) continue;
    const unsigned possible = possible_states(node.state, settings.shape.num_states);
    for (int s = 0; s < settings.shape.num_states; s++)
      if (!((possible >> s) & 1u)) global[t][k][s] = local[t][k][s] = HUGE_VAL;
  }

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

  const auto record_values = [&](int node, int state, double g, double l) {
    global[t][node][state] = g;
    local[t][node][state] = l;
    progress.step();
  };
  // The jobs an interrupted run committed, as it committed them.
  int first = 0;
  for (const JobRecord* kept; (kept = journal.next_kept_job(t)) != nullptr; first++, journal.replayed_jobs++) {
    show(in.results, kept->out, kept->results);
    record_values(kept->node, kept->state, kept->global, kept->local);
  }
  model.first_job = first;

  const auto commit = [&](int k) {
    NodeJob& job = jobs[k];
    // Kept before it is shown: what the results file shows is always in
    // the checkpoint.
    JobRecord record;
    record.trait = t;
    record.job = k;
    record.node = job.node;
    record.state = job.state;
    record.global = job.global;
    record.local = job.local;
    record.out.swap(job.out);
    record.results.swap(job.results);
    journal.keep(record, append_job);
    show(in.results, record.out, record.results);
    record_values(job.node, job.state, job.global, job.local);
  };
  std::fflush(stdout);
  const int remaining = static_cast<int>(jobs.size()) - first;
  if (in.distribute) {
    (*in.distribute)(write_trait_model(model), remaining, [&](int k, const std::string& result) {
      read_job_result(result, jobs[first + k]);
      commit(first + k);
    });
  } else {
    const int threads = threads_for(settings.threads, static_cast<long>(remaining));
    const auto workers = node_workers(threads);
    const auto run = [&](int w, int k) { run_node_job(model, *workers[w], jobs[first + k]); };
    run_ordered(remaining, threads, run, [&](int k) { commit(first + k); });
  }
  in.table = model.user;
  return outcome;
}

// Why trait column t cannot be analysed; kind none when it can. With
// ambiguous, a tip may have no value or a set of states.
TestallRefusal column_fault(const Tree& tree, const TraitTable& traits, int num_states, bool ambiguous, int t) {
  TestallRefusal refusal;
  refusal.trait = t;
  for (int k = 0; k < tree.size(); k++) {
    const Node& node = tree.nodes[k];
    const int value = traits[k][t];
    if (node.child1) {
      if (value >= 0) refusal.kind = TestallRefusal::internal_node_has_data;
    } else if (value < 0 && !ambiguous) {
      refusal.kind = TestallRefusal::terminal_node_has_no_data;
    } else if (value > num_states - 1 || possible_states(value, num_states) == 0) {
      refusal.kind = TestallRefusal::terminal_node_has_invalid_data;
      refusal.value = value;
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
    const TestallRefusal fault = column_fault(tree, traits, settings.shape.num_states, settings.ambiguous, t);
    if (fault.kind != TestallRefusal::none) return fault;
  }
  TestallRefusal refusal;
  switch (run_file(settings.files, filename)) {
    case RunFile::none: break;
    case RunFile::results: refusal.kind = TestallRefusal::file_is_results_file; return refusal;
    case RunFile::data: refusal.kind = TestallRefusal::file_is_data_file; return refusal;
    case RunFile::control: refusal.kind = TestallRefusal::file_is_control_file; return refusal;
    case RunFile::sets: refusal.kind = TestallRefusal::file_is_sets_file; return refusal;
  }
  if (holds_checkpoint(filename)) {
    refusal.kind = TestallRefusal::file_is_checkpoint;
  } else {
    refusal.file = run_file(settings.files, checkpoint_path(filename));
    if (refusal.file != RunFile::none) refusal.kind = TestallRefusal::checkpoint_is_run_file;
  }
  return refusal;
}

std::vector<int> testall_columns(const Tree& tree, const TraitTable& traits, const Settings& settings,
                                 std::vector<TestallRefusal>& left_out) {
  const int n = settings.shape.num_states;
  std::vector<int> columns;
  for (int t = 0; t < trait_count(traits); t++) {
    TestallRefusal fault = column_fault(tree, traits, n, settings.ambiguous, t);
    if (fault.kind == TestallRefusal::none) {
      unsigned shown = 0;
      for (int k = 0; k < tree.size(); k++)
        if (!tree.nodes[k].child1) shown |= shown_states(traits[k][t], n);
      fault.states = ~shown & ((1u << n) - 1u);
      if (fault.states) fault.kind = TestallRefusal::states_without_tips;
    }
    if (fault.kind == TestallRefusal::none)
      columns.push_back(t);
    else
      left_out.push_back(fault);
  }
  return columns;
}

TraitTable trait_columns(const TraitTable& traits, const std::vector<int>& columns) {
  TraitTable some(traits.size());
  for (std::size_t k = 0; k < traits.size(); k++)
    for (int t : columns) some[k].push_back(traits[k][static_cast<std::size_t>(t)]);
  return some;
}

namespace {

// Which traits have no row in the file (their analyses said why).
void say_traits_without_row(const std::vector<bool>& without_row, const std::vector<int>* columns,
                            const std::string& filename) {
  for (std::size_t t = 0; t < without_row.size(); t++)
    if (without_row[t])
      std::printf("Trait %d has no row in '%s': it has no probabilities (its analysis above says why)\n",
                  column_of(columns, static_cast<int>(t)), filename.c_str());
}

// The probability file, whole: the header, the rows and the trailer, beside
// its name and renamed into place; false, with nothing left of it and an
// older file as it was, when it could not be written.
bool write_probabilities(const LMat& global, const LMat& local, TestallInput& in, const std::string& filename,
                         const std::vector<bool>& without_row, OutputFile& file) {
  if (!open_output(filename, file)) return false;
  write_probability_header(in.tree, in.settings.shape.num_states, !local.empty(), file.stream);
  if (!testall_write(global, local, in.tree, in.traits, in.table, in.settings.shape, file.stream, in.columns,
                     without_row)) {
    // Restrictions that cannot be written leave the file without its trailer.
    file.error = errno ? errno : EIO;
    discard_output(file);
    return false;
  }
  return commit_output(file);
}

// Whether the user fixed a node when testall began: its analyses clear them.
bool user_fossils(const Tree& tree) {
  for (const Node& node : tree.nodes)
    if (node.fossil != NO_FOSSIL) return true;
  return false;
}

// What both forms of testall say at the end: the user's restrictions, back
// in force, the fossils it cleared if there were any, and that the run's
// trait (0 unless the control file named another) is in use again.
void say_restrictions_and_trait(TestallInput& in, bool fossils_cleared) {
  ClearAll(in.table);
  AddSavedRestrictions(in.table);
  std::printf("\nProbabilities were calculated with the following user-defined\n");
  std::printf("restrictions in force:\n\n");
  if (!WriteRestrictions(in.table, in.settings.shape, stdout)) abt("write error when writing restrictions");
  if (!in.columns) SelectTrait(in.tree, in.settings.trait, in.traits);
  if (fossils_cleared) std::printf("\nWarning: user fossils are ignored by 'testall' and have been cleared\n");
  else std::printf("\n");
  if (in.settings.trait == 0)
    std::printf("Warning: using trait 0 until next 'testall' command\n");
  else
    std::printf("Using trait %d again, the control file's\n", in.settings.trait);
}

}  // namespace

void Testall(TestallInput in, const std::string& filename) {
  const ModelShape& shape = in.settings.shape;
  const int num_states = shape.num_states;
  const int ntraits = trait_count(in.traits);
  const bool fossils = user_fossils(in.tree);
  const std::string checkpoint = checkpoint_path(filename);
  CheckpointFile own_checkpoint;
  CheckpointFile& kept = in.checkpoint ? *in.checkpoint : own_checkpoint;
  if (!can_write(filename)) {
    release_checkpoint(checkpoint, kept);
    File_abt(filename, 1);
  }
  LMat local = AllocLMat(ntraits, in.tree.size());
  LMat global = AllocLMat(ntraits, in.tree.size());

  Journal journal;
  journal.resume = in.resume;
  journal.lost = in.checkpoint_lost;
  journal.file = kept;
  if (in.resume) {
    // Its identity says the run started where this one starts, but for a
    // generator seeded from the clock, which the interrupted run's replaces.
    in.work.random = in.resume->identity.random;
    if (!continue_checkpoint(checkpoint, in.resume->whole_size, journal.file) && journal.lost) journal.lost();
  } else {
    CheckpointIdentity identity =
        checkpoint_identity(in.settings, in.tree, in.traits, in.table, in.work.random);
    identity.results_start = in.results_start;
    identity.testall_start = stream_size(in.results);
    if (!start_checkpoint(checkpoint, identity, journal.file) && journal.lost) journal.lost();
  }

  // One draw of the program's generator, which the "seed" keyword fixes,
  // gives every analysis its own stream.
  const auto base = static_cast<std::uint64_t>(ignlgi(in.work.random));
  Progress progress;
  for (int t = 0; t < ntraits; t++) progress.total += job_count(in.tree, in.traits, t, num_states);
  SaveRestrictState(in.table);
  std::vector<bool> without_row(static_cast<std::size_t>(ntraits), false);
  for (int t = 0; t < ntraits; t++)
    without_row[static_cast<std::size_t>(t)] =
        test_trait(in, t, base, global, local, progress, journal) != TraitOutcome::written;

  OutputFile file;
  if (write_probabilities(global, local, in, filename, without_row, file)) {
    // The file is complete: nothing is left to resume.
    remove_checkpoint(checkpoint, journal.file);
    // Every analysis report of the procedure is in the results file now.
    std::fflush(in.results);
    std::printf("\n%s probabilities written to '%s', global model before local\n",
                num_states == 2 ? "State 0" : "State", filename.c_str());
    say_traits_without_row(without_row, in.columns, filename);
  } else {
    // The work stays in the checkpoint, from which the same testall writes
    // the file without computing anything again; one that could not be
    // kept whole goes, as after a complete run.
    const bool whole = !journal.file.failed;
    if (whole)
      close_checkpoint(journal.file);
    else
      remove_checkpoint(checkpoint, journal.file);
    std::fflush(in.results);
    std::printf("\n*** Error : cannot write '%s' (%s)", filename.c_str(), std::strerror(file.error));
    if (whole)
      std::printf("; the work is kept in '%s', from which the same commands write it without computing it again",
                  checkpoint.c_str());
    std::printf("\n");
  }
  kept = journal.file;  // closed: the caller's copy must not be used again

  say_restrictions_and_trait(in, fossils);
  FreeLmat(local);
  FreeLmat(global);
}

namespace {

// -log of a probability, as testall keeps its values (of which only the
// differences between the states of a node matter); a probability 0 is
// likelihood 0.
double stored_value(double p) { return p > 0.0 ? -std::log(p) : HUGE_VAL; }

// The global values of trait t (in use) at its estimates e: every internal
// node's marginal probabilities from one pass up and one down; a tip whose
// value is missing or a set, by the likelihood with the tip fixed to each
// state it may be in, as the global analysis of a node computes it (one
// evaluation each). Where the estimates give no likelihood, every node is
// taken that way, which gives the penalty testall's own analyses give.
void global_by_marginals(TestallInput& in, int t, const Estimates& e, LMat& global) {
  const ModelShape& shape = in.settings.shape;
  const int n = shape.num_states;
  Tree& tree = in.tree;
  GradientWorkspace gradient;
  std::vector<double> posterior(static_cast<std::size_t>(tree.size() * n), 0.0);
  const bool passes = marginal_probabilities(tree, shape, e.data(), posterior.data(), gradient) < PENALTY;
  LikelihoodWorkspace& w = in.work.likelihood;
  for (int k = 0; k < tree.size(); k++) {
    const Node& node = tree.nodes[k];
    if (!node.child1 && node.state >= 0) continue;
    if (node.child1 && passes) {
      for (int s = 0; s < n; s++)
        global[t][k][s] = stored_value(posterior[static_cast<std::size_t>(k * n + s)]);
      continue;
    }
    const unsigned possible = node.child1 ? (1u << n) - 1u : possible_states(node.state, n);
    for (int s = 0; s < n; s++) {
      if (!((possible >> s) & 1u)) {
        global[t][k][s] = HUGE_VAL;
        continue;
      }
      Fossil(tree, shape, k, s);
      global[t][k][s] = Calc_Like12(tree, shape, e.data(), w);
      Fossil(tree, shape, k, NO_FOSSIL);
    }
  }
}

}  // namespace

void TestallGlobal(TestallInput in, const std::string& filename) {
  const ModelShape& shape = in.settings.shape;
  const int num_states = shape.num_states;
  const int ntraits = trait_count(in.traits);
  const bool fossils = user_fossils(in.tree);
  LMat global = AllocLMat(ntraits, in.tree.size());
  if (!can_write(filename)) File_abt(filename, 1);
  // No checkpoint: the whole procedure is an analysis per trait. The draw
  // that testall makes for its node analyses is made all the same, so that
  // each trait's analysis, and its estimates, are testall's.
  Journal journal;
  ignlgi(in.work.random);
  SaveRestrictState(in.table);
  std::vector<bool> without_row(static_cast<std::size_t>(ntraits), false);
  for (int t = 0; t < ntraits; t++) {
    SelectTrait(in.tree, t, in.traits);
    NoFossils(in.tree);
    back_to_user_restrictions(in.table);
    const Estimates e = trait_estimates(in, t, journal).estimates;
    if (trait_outcome(in, e) == TraitOutcome::written)
      global_by_marginals(in, t, e, global);
    else
      without_row[static_cast<std::size_t>(t)] = true;
  }
  OutputFile file;
  const bool written = write_probabilities(global, LMat(), in, filename, without_row, file);
  std::fflush(in.results);
  if (written) {
    std::printf("\n%s probabilities written to '%s', global model only\n", num_states == 2 ? "State 0" : "State",
                filename.c_str());
    say_traits_without_row(without_row, in.columns, filename);
  } else {
    std::printf("\n*** Error : cannot write '%s' (%s)\n", filename.c_str(), std::strerror(file.error));
  }
  say_restrictions_and_trait(in, fossils);
}

}  // namespace varnic
