#include "session/session.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/summary.h"
#include "analysis/checkpoint.h"
#include "analysis/node_jobs.h"
#include "analysis/testall.h"
#include "analysis/simmap.h"
#include "model/fossil.h"
#include "session/testall_columns.h"
#include "model/changes.h"
#include "model/joint.h"
#include "model/likelihood.h"
#include "records/fatal.h"
#include "records/lineio.h"
#include "records/output_file.h"
#include "records/parse.h"
#include "records/settings.h"
#include "session/files.h"
#include "session/root.h"

namespace varnic {

const char* const icommands[] = {"quit",     "help",    "test",   "status",  "restrict", "clear",
                                 "scaling",  "fossil",  "testall", "compare", "joint",  "changes", "simmap", "root",
                                 nullptr};

namespace {

enum Command { QUIT, HELP, TEST, STATUS, RESTRICT, CLEAR, SCALING, FOSSIL, TESTALL, COMPARE, JOINT, CHANGES, SIMMAP, ROOT };

constexpr std::size_t SESSION_PIECE = 255;
constexpr std::size_t SESSION_LINE_MAX = 254;

// One parsed command line.
struct Request {
  int command, param1, param2;
  double value;
  std::string word;
  std::string line;  // as typed, up to any '#'
};

// The blank-separated words of the request's line.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos || line[at] == '#') return words;
    const std::size_t end = line.find_first_of(" \t\r#", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return words;
    at = end;
  }
}

// The value truncated toward zero, -1 when none was given.
int whole_value(double value) {
  if (value < 0) return -1;
  if (!(value < static_cast<double>(INT_MAX))) return INT_MAX;
  return static_cast<int>(value);
}

// Asks for confirmation; end of input counts as yes.
bool confirm_quit() {
  std::printf("\n*** Are you sure you want to quit ?\n");
  std::fflush(stdout);
  std::string answer;
  if (!read_piece(stdin, answer, SESSION_PIECE)) return true;
  return answer[0] == 'Y' || answer[0] == 'y';
}

void help() {
  std::printf("\nquit    : terminates interactive session\n");
  std::printf("help    : displays this message\n");
  std::printf("\nstatus  : print information on current restrictions\n");
  std::printf("scaling [0|1]        : set/unset branch length scaling\n");
  std::printf("clear [<parameter>]  : removes restrictions on parameters\n");
  std::printf("restrict <parameter> = <value | parameter>  : restrict a parameter\n");
  std::printf("\ntest    : calculate likelihood\n");
  std::printf("testall <filename>     : write state probabilities at each node to <filename>\n");
  std::printf("fossil [<state> <node>]: sets fossil at given node to given state\n");
  std::printf("compare : compare the models fitted so far (AIC, likelihood-ratio tests)\n");
  std::printf("joint <filename>       : write the joint maximum-likelihood states of the nodes to <filename>\n");
  std::printf("changes <filename>     : write the expected changes on every branch to <filename>\n");
  std::printf("simmap <n> <filename>  : write n stochastic character maps to <filename>\n");
  std::printf("root [flat|equal|stationary|fitzjohn|given <p0> <p1> ...] : show or set the prior on the root's states\n");
}

void status(const ProgramState& state) {
  const ModelShape& shape = state.settings.shape;
  const int num_states = shape.num_states;
  Param_Status(state.params, shape, stdout);
  std::printf("\nlikelihood : ");
  if (tested(state)) {
    const AnalysisResult& r = state.stored;
    std::printf("%12f\n", r.like);
    const int rates = num_states * num_states - num_states;
    for (int k = 0; k < rates + shape.scaling; k++) std::printf("  %s = %12f\n", shape.pname[k].c_str(), r.xdc[k]);
    std::printf("\nRoot probabilities");
    for (int i = 0; i < num_states; i++) std::printf("  [%i] %f", i, r.rootprobd[i]);
    std::printf("\n");
  } else {
    std::printf("unknown\n");
  }
  std::printf("\nBranch length scaling is %s\n", shape.scaling ? "on" : "off");
  if (shape.root.kind != RootKind::flat)
    std::printf("Root prior is %s\n", root_prior_text(shape.root, num_states).c_str());
  if (state.tree.trait != 0) std::printf("Trait %d is in use\n", state.tree.trait);
}

void restrict_command(ProgramState& state, const Request& r) {
  if (r.param1 < 0 || (r.param2 < 0 && r.value < 0)) {
    std::printf("\n*** Error : 'restrict' requires two parameters");
    return;
  }
  if (Restrict(state.params, r.param1, r.param2, r.value) == RESTRICT_NEGATIVE)
    std::printf("\n*** Error : you can only restrict to non-negative numbers\n");
  else
    std::printf("\nOk\n");
}

void clear_command(ProgramState& state, const Request& r) {
  if (!r.word.empty()) {
    std::printf("\n*** Error : That does not look correct\n");
    return;
  }
  if (r.param1 < 0) {
    ClearAll(state.params);
    std::printf("\nOk\n");
    return;
  }
  if (Clear(state.params, r.param1) == 0)
    std::printf("\nOk\n");
  else
    std::printf("\nThere were no restrictions to clear.\n");
}

void scaling_command(ProgramState& state, const Request& r) {
  const int v = whole_value(r.value);
  if (v != 0 && v != 1) {
    std::printf("\n*** Error :  Branch length scaling can be set to 0 (off) or 1 (on)\n");
    return;
  }
  int& scaling = state.settings.shape.scaling;
  if (v != scaling) {
    scaling = v;
    // The counted parameters change with it: an analysis would see
    // another table.
    state.params.revision++;
  }
  std::printf("\nBranch length scaling is now %s\n", scaling ? "on" : "off");
}

void fossil_command(ProgramState& state, const Request& r) {
  const int v = whole_value(r.value);
  const int num_states = state.settings.shape.num_states;
  if ((v < 0 || v >= num_states) && v != NO_FOSSIL) {
    std::printf("\n*** Error : Can only set fossils in range 0 to %d or to 127 (off)\n", num_states - 1);
    return;
  }
  bool found = false;
  for (int k = 0; k < state.tree.size(); k++) {
    const Node& node = state.tree.nodes[k];
    if (node.name != r.word) continue;
    Fossil(state.tree, state.settings.shape, k, v);
    std::printf("\nnode %s fossil set to %d\n", node.name.c_str(), node.fossil);
    found = true;
  }
  if (!found) std::printf("\n*** Error : Node '%s' not found\n", r.word.c_str());
}

void say_refusal(const TestallRefusal& refusal, const std::string& filename, int num_states) {
  const char* file_role = nullptr;
  switch (refusal.kind) {
    case TestallRefusal::none: return;
    case TestallRefusal::internal_node_has_data:
    case TestallRefusal::terminal_node_has_no_data:
    case TestallRefusal::terminal_node_has_invalid_data:
    case TestallRefusal::states_without_tips: break;
    case TestallRefusal::file_is_results_file: file_role = "results file"; break;
    case TestallRefusal::file_is_data_file: file_role = "data file"; break;
    case TestallRefusal::file_is_control_file: file_role = "control file"; break;
    case TestallRefusal::file_is_sets_file: file_role = "sets file"; break;
    case TestallRefusal::file_is_checkpoint: file_role = "checkpoint of an interrupted 'testall'"; break;
    case TestallRefusal::checkpoint_is_run_file:
      std::printf("\n*** Error : '%s', where 'testall %s' keeps its checkpoint, is the %s;"
                  " choose another name for the probabilities\n",
                  checkpoint_path(filename).c_str(), filename.c_str(), run_file_name(refusal.file));
      return;
  }
  if (file_role) {
    std::printf("\n*** Error : '%s' is the %s; choose another name for the probabilities\n", filename.c_str(),
                file_role);
    return;
  }
  // A state beyond the model's is the number of states, not the tree.
  const bool states = refusal.kind == TestallRefusal::terminal_node_has_invalid_data && refusal.value >= num_states;
  std::printf("\n*** Error : trait %d does not fit the %s (%s); nothing was computed\n", refusal.trait,
              states ? "model" : "tree", column_fault_text(refusal, num_states).c_str());
}

enum class CheckpointResume { start, resume, refused };

// Whether testall of `filename` starts afresh or goes on from the checkpoint
// an interrupted run left (read into checkpoint); says why a checkpoint of
// other work is refused, and what a resumed run takes from it.
CheckpointResume resume_check(ProgramState& state, const std::string& filename, Checkpoint& checkpoint) {
  const std::string path = checkpoint_path(filename);
  const CheckpointLoad load = read_checkpoint(path, checkpoint);
  if (load == CheckpointLoad::absent) return CheckpointResume::start;
  const CheckpointIdentity now =
      checkpoint_identity(state.settings, state.tree, state.traits, state.params, state.work.random);
  const CheckpointMismatch mismatch =
      load == CheckpointLoad::damaged
          ? CheckpointMismatch::damaged
          : checkpoint_mismatch(checkpoint, now, state.tree, state.traits, state.settings.shape);
  const char* why = nullptr;
  switch (mismatch) {
    case CheckpointMismatch::none: break;
    case CheckpointMismatch::build:
      why = "was made by another build of varnic, whose searches may end elsewhere";
      break;
    case CheckpointMismatch::settings: why = "was made with other settings (the control file's keywords differ)"; break;
    case CheckpointMismatch::data: why = "was made from other data (the tree or the trait values differ)"; break;
    case CheckpointMismatch::restrictions: why = "was made with other restrictions"; break;
    case CheckpointMismatch::random_numbers:
      // Without a seed the generator has nothing to match: the interrupted
      // run's draws are taken up where it left them.
      if (!state.settings.seedflag) break;
      why = "drew other random numbers (another seed, or other analyses before 'testall')";
      break;
    case CheckpointMismatch::damaged: why = "is damaged, or not a checkpoint of 'testall'"; break;
  }
  if (why) {
    std::printf("\n*** Error : the checkpoint '%s' of an interrupted 'testall' %s; nothing was computed.\n"
                "    Run it as before to go on from it, or remove it to start afresh\n",
                path.c_str(), why);
    return CheckpointResume::refused;
  }
  const long done = static_cast<long>(checkpoint.jobs.size());
  long total = 0;
  for (int t = 0; t < trait_count(state.traits); t++)
    total += job_count(state.tree, state.traits, t, state.settings.shape.num_states);
  std::fprintf(stderr, "testall: going on from '%s': %ld of %ld node analyses were done\n", path.c_str(), done,
               total);
  if (checkpoint.cut) std::fprintf(stderr, "testall: its last record was cut short and is done again\n");
  if (mismatch == CheckpointMismatch::random_numbers)
    std::fprintf(stderr,
                 "testall: no seed was set, so the interrupted run's random numbers are taken up where it left"
                 " them\n");
  return CheckpointResume::resume;
}

void testall_command(ProgramState& state, const Request& r, std::FILE* results) {
  if (r.word.empty()) {
    std::printf("\n*** Error :  'testall' requires a filename parameter\n");
    return;
  }
  const std::vector<std::string> words = words_of(r.line);
  if (!testall_words(words, r.word)) return;
  const int n = state.settings.shape.num_states;
  std::vector<int> columns;
  if (state.settings.traitflag) {
    // The file first, as without "trait N": a table of no column.
    const TestallRefusal file_refusal = testall_refusal(state.tree, TraitTable(), state.settings, r.word);
    if (file_refusal.kind != TestallRefusal::none) {
      say_refusal(file_refusal, r.word, n);
      return;
    }
    if (!choose_columns(state, columns)) {
      state.exit_status = 1;
      return;
    }
    // Every column fits: the whole table, as without "trait N".
    if (columns.size() == static_cast<std::size_t>(trait_count(state.traits))) columns.clear();
  }
  const TestallScope scope(state, columns);
  const TestallRefusal refusal = testall_refusal(state.tree, state.traits, state.settings, r.word);
  if (refusal.kind != TestallRefusal::none) {
    say_refusal(refusal, r.word, n);
    if (refusal.trait >= 0) state.exit_status = 1;
    return;
  }
  if (!results_writable(state.settings.files.outfile, results)) return;
  // "testall FILE global": the global probabilities alone, in one pass
  // down the tree per trait, which needs no checkpoint.
  if (words.size() >= 3 && words[1] == r.word && words[2] == "global") {
    TestallInput in{state.settings, state.tree, state.traits, state.params, state.work, results, nullptr};
    in.columns = scope.analysed();
    in.best_fits = &state.best_fits;
    TestallGlobal(in, r.word);
    return;
  }
  // Two runs of one testall would mix their work in the checkpoint and the
  // files: the second is refused at once.
  CheckpointFile locked;
  if (!lock_for_testall(r.word, locked)) return;
  const std::string path = checkpoint_path(r.word);
  Checkpoint checkpoint;
  const CheckpointResume resume = resume_check(state, r.word, checkpoint);
  if (resume == CheckpointResume::refused) {
    release_checkpoint(path, locked);
    return;
  }
  TestallInput in{state.settings, state.tree, state.traits, state.params, state.work, results,
                  state.distribute ? &state.distribute : nullptr};
  in.columns = scope.analysed();
  in.best_fits = &state.best_fits;
  in.results_start = state.results_start;
  in.checkpoint = &locked;
  if (resume == CheckpointResume::resume) {
    in.resume = &checkpoint;
    const ResultsRewind rewind =
        state.results_start >= 0
            ? rewind_results(results, state.settings.files.outfile, state.results_start, checkpoint)
            : ResultsRewind::rewound;
    if (rewind == ResultsRewind::not_held)
      std::fprintf(stderr,
                   "testall: the results file holds none of the interrupted run's reports (it is new or was"
                   " emptied); this run writes all of its own\n");
    if (rewind == ResultsRewind::other_output)
      std::fprintf(stderr,
                   "testall: the results file holds other output after the interrupted run's reports;"
                   " they stay, and this run's follow\n");
  }
  in.checkpoint_lost = [path] {
    std::fprintf(stderr, "testall: cannot write the checkpoint '%s'; the run goes on without one\n", path.c_str());
  };
  Testall(in, r.word);
}

// The file a command writes: the word the parser kept, or, when a name
// starts as a number does ("1j.tsv", "./j.tsv", "."), which the parser reads
// as one, the first word but the command's own (and its count).
std::string output_name(const Request& r, int numbers) {
  if (!r.word.empty()) return r.word;
  // As the parser sees the line: nothing after a NUL byte.
  const std::vector<std::string> words = words_of(std::string(r.line.c_str()));
  bool command_seen = false;
  for (const std::string& w : words) {
    if (!command_seen && w == icommands[r.command]) {
      command_seen = true;
      continue;
    }
    if (numbers-- > 0) continue;
    return w;
  }
  return std::string();
}

// The expected changes of each kind and times in each state on every
// branch, given the data, at the last analysis's estimates, to a
// tab-separated file: a comment line, a header ("node", "length", N_ij for
// every change, T_i for every state), a row per branch in record order
// (named by the node below it), and the totals.
void changes_command(ProgramState& state, const Request& r, std::FILE* results) {
  const std::string name = output_name(r, 0);
  if (!may_write_at_estimates(state, name, "changes")) return;
  const int n = state.settings.shape.num_states;
  TransitionWorkspace transition;
  const ExpectedChanges e =
      expected_changes(state.tree, state.settings.shape, state.stored.xdc.data(), transition);
  if (!e.found) {
    std::printf("\n*** Error : the data have no likelihood at these estimates\n");
    return;
  }
  OutputFile out;
  if (!open_for_writing(name, out)) return;
  std::FILE* file = out.stream;
  std::fprintf(file, "# expected changes and times in each state given the data, trait %d\nnode\tlength",
               state.tree.trait);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j) std::fprintf(file, "\tN_%d%d", i, j);
  for (int i = 0; i < n; i++) std::fprintf(file, "\tT_%d", i);
  std::fprintf(file, "\n");
  const auto row = [&](const char* name, double length, const StateMatrix& changes, const StateVector& time) {
    std::fprintf(file, "%s\t%g", name, length);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++)
        if (i != j) std::fprintf(file, "\t%g", changes[i][j]);
    for (int i = 0; i < n; i++) std::fprintf(file, "\t%g", time[i]);
    std::fprintf(file, "\n");
  };
  double length = 0.0;
  for (int k = 0; k < state.tree.size(); k++) {
    const Node& node = state.tree.nodes[k];
    if (&node == state.tree.root) continue;
    const BranchChanges& b = e.branch[static_cast<std::size_t>(k)];
    row(node.name.c_str(), b.length, b.changes, b.time);
    length += b.length;
  }
  row("total", length, e.total_changes, e.total_time);
  if (!closed_whole(out)) return;
  write_both(stdout, results, "\nExpected changes of trait %d given the data (written to '%s'):\n",
             state.tree.trait, name.c_str());
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j) write_both(stdout, results, "  %d -> %d : %f\n", i, j, e.total_changes[i][j]);
  for (int i = 0; i < n; i++) write_both(stdout, results, "  time in %d : %f\n", i, e.total_time[i]);
  results_writable(state.settings.files.outfile, results);
}

// N stochastic character maps of the trait in use, drawn given the data at
// the last analysis's estimates with the program's generator (so "seed"
// repeats them), one per line of FILE in the text form of SIMMAP 1.0; then
// the mean and the central 95% of the number of each change over the maps.
void simmap_command(ProgramState& state, const Request& r, std::FILE* results) {
  const long count = r.value >= 1 && r.value < 1e9 ? static_cast<long>(r.value) : 0;
  if (count < 1) {
    std::printf("\n*** Error :  'simmap' requires a number of maps (1 or more) and a filename\n");
    return;
  }
  const std::string name = output_name(r, 1);
  if (!may_write_at_estimates(state, name, "simmap")) return;
  const int n = state.settings.shape.num_states;
  TransitionWorkspace transition;
  const MapModel model = map_model(state.tree, state.settings.shape, state.stored.xdc.data(), transition);
  if (!model.usable) {
    std::printf("\n*** Error : the data have no likelihood at these estimates\n");
    return;
  }
  OutputFile out;
  if (!open_for_writing(name, out)) return;
  std::vector<StateMatrix> counts;
  counts.reserve(static_cast<std::size_t>(count));
  for (long k = 0; k < count; k++) {
    const CharacterMap map = draw_map(state.tree, model, state.work.random);
    std::fprintf(out.stream, "%s\n", simmap_text(state.tree, map).c_str());
    counts.push_back(map_changes(map, n));
  }
  if (!closed_whole(out)) return;
  write_both(stdout, results, "\n%ld stochastic maps of trait %d written to '%s'\n", count, state.tree.trait,
             name.c_str());
  if (model.saturated > 0)
    write_both(stdout, results,
               "  %d saturated branches (over %g expected jumps): each drawn as its expected time in each state "
               "between its ends, its changes counted at their expected numbers\n",
               model.saturated, SATURATED);
  write_both(stdout, results, "  change      mean   2.5%%  97.5%%\n");
  std::vector<double> values(static_cast<std::size_t>(count));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (i == j) continue;
      double sum = 0.0;
      for (long k = 0; k < count; k++) sum += values[static_cast<std::size_t>(k)] = counts[static_cast<std::size_t>(k)][i][j];
      std::sort(values.begin(), values.end());
      const auto quantile = [&](double q) {
        return values[static_cast<std::size_t>(std::floor(q * static_cast<double>(count - 1) + 0.5))];
      };
      write_both(stdout, results, "  %d -> %d  %9.3f %6.0f %6.0f\n", i, j, sum / static_cast<double>(count),
                 quantile(0.025), quantile(0.975));
    }
  results_writable(state.settings.files.outfile, results);
}

// The joint maximum-likelihood states of the trait in use at the estimates
// of the last analysis, to a tab-separated file: a comment line with the
// joint log-likelihood, then "node" and "state" for every internal node
// (and every tip whose value is missing or a set) in record order.
void joint_command(ProgramState& state, const Request& r, std::FILE* results) {
  const std::string name = output_name(r, 0);
  if (!may_write_at_estimates(state, name, "joint")) return;
  TransitionWorkspace transition;
  const JointReconstruction joint =
      joint_reconstruction(state.tree, state.settings.shape, state.stored.xdc.data(), transition);
  if (!joint.found) {
    std::printf("\n*** Error : no assignment of states has a probability above 0 at these estimates\n");
    return;
  }
  OutputFile out;
  if (!open_for_writing(name, out)) return;
  std::fprintf(out.stream, "# joint log-likelihood %f, trait %d\nnode\tstate\n", joint.log_likelihood,
               state.tree.trait);
  for (int k = 0; k < state.tree.size(); k++)
    if (joint.state[static_cast<std::size_t>(k)] >= 0)
      std::fprintf(out.stream, "%s\t%d\n", state.tree.nodes[k].name.c_str(),
                   joint.state[static_cast<std::size_t>(k)]);
  if (!closed_whole(out)) return;
  write_both(stdout, results, "\nJoint reconstruction of trait %d: log-likelihood %f, states written to '%s'\n",
             state.tree.trait, joint.log_likelihood, name.c_str());
  results_writable(state.settings.files.outfile, results);
}

// Carries out one command; returns true when the session is to end.
bool carry_out(ProgramState& state, const Request& r, std::FILE* results) {
  // The word slot holds as much as a control-file name; a longer word would
  // be cut into some other name or node, so the command is refused.
  if (r.word.size() > WORD_MAX) {
    std::printf("\n*** Error : '%.20s...' is too long (%zu characters at most)\n", r.word.c_str(), WORD_MAX);
    return false;
  }
  switch (r.command) {
    case QUIT:
      if (confirm_quit()) {
        std::printf("\nTerminating interactive session\n");
        return true;
      }
      return false;
    case HELP: help(); break;
    case TEST: test_and_store(state, results); break;
    case STATUS: status(state); break;
    case RESTRICT: restrict_command(state, r); break;
    case CLEAR: clear_command(state, r); break;
    case SCALING: scaling_command(state, r); break;
    case FOSSIL: fossil_command(state, r); break;
    case TESTALL: testall_command(state, r, results); break;
    case COMPARE:
      write_comparison(state.fitted, state.tree.trait, stdout, results);
      results_writable(state.settings.files.outfile, results);
      break;
    case JOINT: joint_command(state, r, results); break;
    case CHANGES: changes_command(state, r, results); break;
    case SIMMAP: simmap_command(state, r, results); break;
    case ROOT: root_command(state, r.line); break;
    default: std::printf("Error IC%d - Please report this error\n", r.command);
  }
  return false;
}

// Says, on standard output and in the results file, when the data of the
// trait in use say nothing of the rates (see data_inform_rates).
bool say_if_uninformative(const ProgramState& state, std::FILE* results) {
  if (data_inform_rates(state.tree, state.settings.shape.num_states)) return false;
  write_both(stdout, results,
             "\nTrait %d: no tip has a value or a set that rules out a state, so the data say nothing of the"
             " rates: nothing was estimated\n",
             state.tree.trait);
  std::fflush(results);
  return true;
}

}  // namespace

bool tested(const ProgramState& state) {
  return state.stored_tree_revision == state.tree.revision && state.stored_params_revision == state.params.revision;
}

void test_and_store(ProgramState& state, std::FILE* results) {
  if (say_if_uninformative(state, results)) return;
  Analysis a{state.tree, state.params, state.work, state.settings.shape, state.settings.search};
  // A report says its trait when it is not the first column.
  if (state.tree.trait != 0) {
    std::printf("Trait %d\n", state.tree.trait);
    std::fprintf(results, "\nAnalysis of trait %d\n", state.tree.trait);
  }
  const KnownFit known =
      best_known(state.best_fits, fitted_model(0, state.tree, state.params, state.settings.shape, AnalysisResult{}));
  a.known = &known;
  state.stored = Test(a, stdout, results);
  warn_states_without_tips(state.tree, state.settings.shape.num_states, stdout, results);
  say_if_no_stationary(state, results);
  state.stored_tree_revision = state.tree.revision;
  state.stored_params_revision = state.params.revision;
  const int number = static_cast<int>(state.fitted.size()) + 1;
  state.fitted.push_back(fitted_model(number, state.tree, state.params, state.settings.shape, state.stored));
  remember_fit(state.best_fits, state.fitted.back());
  if (state.settings.summary) write_summary(a, state.stored, state.seed, stdout, results);
  // Each finished analysis is in the file, whatever ends the session.
  results_writable(state.settings.files.outfile, results);
}

void IntSession(ProgramState& state, std::FILE* results) {
  std::string line;
  for (;;) {
    std::printf("\n>> ");
    std::fflush(stdout);
    if (!read_piece(stdin, line, SESSION_PIECE)) {
      // End of input ends the session as a confirmed quit does.
      std::printf("\nTerminating interactive session\n");
      return;
    }
    if (line.size() > SESSION_LINE_MAX) {
      std::printf("input line too long\n");
      end_run(1);
    }
    if (line.back() == '\n') line.pop_back();
    Request r;
    r.line = line;
    switch (Parse(line, icommands, state.settings.shape, r.command, r.param1, r.param2, r.value, r.word)) {
      case 0: break;
      case 1:
      case 2: std::printf("\n*** Command not understood - ('Help' lists valid commands)\n"); break;
      default:
        if (carry_out(state, r, results)) return;
    }
  }
}

}  // namespace varnic
