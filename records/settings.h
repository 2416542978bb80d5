// The run settings as records that their callers own and pass: the shape of
// the model (states, parameters and their names, whether branch lengths are
// scaled), the settings of the search and its report, and the run's files.
// The driver fills one Settings at start-up from the prompts and the control
// file; the session changes its scaling between analyses; every analysis
// reads the copy it is given, so that analyses on other threads, or in other
// processes that received it as bytes, read the same values.
#pragma once

#include <string>
#include <vector>

namespace varnic {

constexpr int MAX_STATES = 6;
constexpr int MAX_PARAMS = MAX_STATES * MAX_STATES - MAX_STATES + 1;  // 31

// The weights of the root states ("root"): flat, 1 each (the default);
// equal, 1/n each; stationary, the stationary distribution of the rate
// matrix at the rates; fitzjohn, the root's conditional likelihoods divided
// by their sum; given, the probabilities in `given` (normalised, n of them).
enum class RootKind { flat, equal, stationary, fitzjohn, given };
struct RootPrior {
  RootKind kind = RootKind::flat;
  double given[MAX_STATES] = {};
};

// The prior's word in the control file ("flat", "equal", ...).
const char* root_prior_name(RootKind kind);

// What the likelihood evaluates: the number of states, the full parameter
// vector's length, its names, whether its last entry ("scale") is an
// exponent on every branch length, and the weights of the root states.
struct ModelShape {
  int num_states = 0;  // 2..MAX_STATES
  int num_params = 0;  // num_states^2 - num_states rates, then "scale"
  int scaling = 0;     // 1: "scale" applies and is a parameter of the model
  // Parameter names in parameter order: the rates q<i><j> (i outer, j
  // inner, j != i), then "scale", then one empty name at index num_params,
  // the end marker that name look-ups scan up to.
  std::vector<std::string> pname;
  RootPrior root;
};

// The shape of an n-state model (2 <= n <= MAX_STATES), without scaling.
ModelShape model_shape(int n);

// Index of the parameter named name, or -1.
int param_index(const ModelShape& shape, const std::string& name);

// The parameters an analysis uses: every rate, and "scale" while scaling is on.
int counted_params(const ModelShape& shape);

// How a search looks for the maximum, and what its report adds.
struct SearchSettings {
  double converge = 1e-7;  // the search stops once its threshold falls below
  double rate = 0.25;      // factor on the search's threshold per stage
  int number = 100;        // most minimiser runs in one search
  int caution = 1;         // the minimiser's patience
  int starts = 1;          // 1: the single search; N >= 2: searches from N starting points
  // "starts N adaptive": N is the least number of starts; more are drawn
  // until a second start reaches the best value (see Max_Like12_starts).
  bool adaptive = false;
  int partial = 0;         // 1: per-node partial log-likelihoods in reports
};

// The files of the run, as the control file or the prompts named them.
struct RunFiles {
  std::string ctlfile;  // control file name, as given
  std::string infile;   // data file name
  int inflag = 0;       // nonzero when the control file gave a usable one
  std::string outfile;  // results file name
  int outflag = 0;
  std::string setsfile;  // the sets of states of ambiguous tips ("sets"); empty: none
};

// Which of the run's own files a name is, symbolic and hard links included:
// the files no output may overwrite.
enum class RunFile { none, results, data, control, sets };
RunFile run_file(const RunFiles& files, const std::string& path);

// What the run does after its batch analysis ("interactive" in the control
// file, written as its number).
enum class Interactive {
  analysis_only = 0,         // the batch analysis alone
  analysis_then_session = 1, // the batch analysis, then the session
  session_only = 2,          // the session alone
};

// Everything the control file and the prompts set.
struct Settings {
  ModelShape shape;
  SearchSettings search;
  RunFiles files;
  double stepsize = 0.5;  // the control file's "step"; read by nothing else
  Interactive interactive = Interactive::analysis_only;
  int seed = 0;           // the generator's seed when seedflag is set
  bool seedflag = false;  // false: the generator is seeded from the clock
  int threads = 0;        // analyses testall runs at once in each process; 0: the default
                          // (one per core the process may use; one in each of varnic-mpi's workers)
  int summary = 0;        // 1: fit statistics and intervals after the batch analysis and every test
  bool ambiguous = false; // a tip may have no value (any state) or a set of states
  int trait = 0;          // the trait column of the batch analysis
  int traitflag = 0;      // 1: the control file named it ("trait N"), so the run is of that column's model
};

// Every field of Settings, once, in the order of its bytes: f is called
// with that field of each record given (one to write or read it, two to
// compare them). The shape's names and num_params follow from num_states
// and are not listed. A field added to Settings, or to a record in it, goes
// here: until it does, the field counts that records/settings.cpp checks
// fail the build.
template <typename F, typename... S>
void visit_settings(F&& f, S&... s) {
  f(s.shape.num_states...);
  f(s.shape.scaling...);
  f(s.search.converge...);
  f(s.search.rate...);
  f(s.search.number...);
  f(s.search.caution...);
  f(s.search.starts...);
  f(s.search.adaptive...);
  f(s.search.partial...);
  f(s.files.ctlfile...);
  f(s.files.infile...);
  f(s.files.inflag...);
  f(s.files.outfile...);
  f(s.files.outflag...);
  f(s.stepsize...);
  f(s.interactive...);
  f(s.seed...);
  f(s.seedflag...);
  f(s.threads...);
  f(s.summary...);
  f(s.files.setsfile...);
  f(s.ambiguous...);
  f(s.trait...);
  f(s.traitflag...);
  f(s.shape.root.kind...);
  for (int k = 0; k < MAX_STATES; k++) f(s.shape.root.given[k]...);
}

// The whole record as bytes and back, for a process that runs analyses of
// another's and for the checkpoint: every field of visit_settings travels
// (a bool or an enum as an int), so that none can be forgotten on the way.
// read_settings returns false on bytes that are not a whole record or give
// a shape, a flag or a kind out of range.
std::string write_settings(const Settings& settings);
bool read_settings(const std::string& bytes, std::size_t& at, Settings& settings);

// Every field of visit_settings equal (the shapes' names follow from their
// number of states).
bool operator==(const Settings& a, const Settings& b);
bool operator!=(const Settings& a, const Settings& b);

}  // namespace varnic
