#include "driver/driver.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "driver/control.h"
#include "driver/data_messages.h"
#include "model/fossil.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "records/datafile.h"
#include "records/fatal.h"
#include "records/lineio.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/state_sets.h"
#include "session/root.h"
#include "session/session.h"

namespace varnic {

namespace {

const char* const VERSION = "v0.8, 8 August 2003";
const char* const USAGE =
    "Usage: varnic [--states N] [CONTROL-FILE]\n"
    "       varnic --help | --version\n"
    "\n"
    "Fits a continuous-time Markov model of one categorical character (2 to 6\n"
    "states) to a rooted binary phylogeny by maximum likelihood. varnic asks for\n"
    "the number of states, then for the control file (unless it is named here),\n"
    "the data file and the results file (unless the control file names them);\n"
    "answers can be piped in:  printf '2\\n' | varnic analysis.ctl\n"
    "\n"
    "  --states N   answer the prompt for the number of states with N (2 to 6)\n"
    "\n"
    "The control file, the data file, the session commands and the companion\n"
    "programs varnic-prepare and varnic-plot are described in README.md, at the\n"
    "top of the source folder and installed as share/doc/varnic/README.md under\n"
    "the installation prefix (/usr/local by default).\n"
    "\n";
constexpr std::size_t STATES_PIECE = 2559;
constexpr std::size_t NAME_PIECE = 255;
constexpr std::size_t NAME_LINE_MAX = 254;

[[noreturn]] void input_ended(const char* what) {
  std::fprintf(stderr, "varnic: standard input ended before the %s was given\n", what);
  end_run(1);
}

// Strips one final line feed.
void chomp(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

// The number of states an answer gives: 0 for none (the prompt waits for
// the next line), INT_MAX for a number that is no count.
int states_in(const std::string& answer) {
  const double v = std::strtod(answer.c_str(), nullptr);
  if (std::isnan(v)) return INT_MAX;  // a number, but no state count
  // Beyond the int range is out of range, not a wrapped-around count.
  if (!(std::fabs(v) < 2147483648.0)) return INT_MAX;
  return static_cast<int>(v);
}

// The number of states: the first line whose number truncates to nonzero.
int read_number_of_states() {
  std::string line;
  for (;;) {
    if (!read_piece(stdin, line, STATES_PIECE)) input_ended("number of states");
    chomp(line);
    const int n = states_in(line);
    if (n != 0) return n;
  }
}

// A file name typed at the terminal. Blank lines are skipped without a new
// prompt; blanks inside the name stay part of it.
std::string read_name(const char* prompt, const char* what) {
  std::printf("%s", prompt);
  std::fflush(stdout);
  std::string line;
  for (;;) {
    if (!read_piece(stdin, line, NAME_PIECE)) input_ended(what);
    if (line.size() > NAME_LINE_MAX) {
      std::printf("input line too long\n");
      end_run(1);
    }
    chomp(line);
    if (!line.empty()) return line;
  }
}

// The results file accumulates every run, so it must never be one of the
// inputs: appending to the data or the control file would corrupt it.
std::FILE* open_results_file(const RunFiles& files) {
  const std::string& outfile = files.outfile;
  if (same_file(outfile, files.infile))
    abt("results file '" + outfile + "' is the data file; choose another name");
  if (same_file(outfile, files.ctlfile))
    abt("results file '" + outfile + "' is the control file; choose another name");
  if (run_file(files, outfile) == RunFile::sets)
    abt("results file '" + outfile + "' is the sets file; choose another name");
  std::FILE* results = std::fopen(outfile.c_str(), "a");
  if (!results) File_abt(outfile, 1);
  return results;
}

void write_header(const Settings& settings, const ParamTable& table, std::FILE* results) {
  const char* infile = settings.files.infile.c_str();
  std::printf("datafile : %s\n\n", infile);
  std::fprintf(results, "%s\n", std::string(63, '-').c_str());
  std::fprintf(results, "datafile : %s\n\n", infile);
  Param_Status(table, settings.shape, results);
  // A stored result says how it was found once the search differs from the
  // default one; a run without "starts" or "seed" writes what it always did.
  const int starts = settings.search.starts;
  if (starts != 1 || settings.search.adaptive || settings.seedflag) {
    const char* adaptive = settings.search.adaptive ? " adaptive" : "";
    if (settings.seedflag)
      std::fprintf(results, "Search : starts %d%s, seed %d\n", starts, adaptive, settings.seed);
    else
      std::fprintf(results, "Search : starts %d%s, seed from the clock\n", starts, adaptive);
  }
  if (settings.trait != 0) std::fprintf(results, "Trait : %d\n", settings.trait);
  if (settings.shape.root.kind != RootKind::flat)
    std::fprintf(results, "Root prior : %s\n", root_prior_text(settings.shape.root, settings.shape.num_states).c_str());
  if (settings.ambiguous) {
    std::fprintf(results, "Ambiguous tips : a tip without a value may be in any state");
    if (!settings.files.setsfile.empty())
      std::fprintf(results, "; sets of states from '%s'", settings.files.setsfile.c_str());
    std::fprintf(results, "\n");
  }
}

// The model's shape for the number of states typed; ends the run on a
// number the program cannot fit.
// Sets of states are for an analysis that takes ambiguous tips: read
// without it, they would be refused tip by tip as "no data", far from the
// cause.
void refuse_sets_without_ambiguous(const Settings& settings) {
  if (settings.files.setsfile.empty() || settings.ambiguous) return;
  std::printf("Error - the sets of states in '%s' need 'ambiguous 1' in the control file\n",
              settings.files.setsfile.c_str());
  end_run(1);
}

ModelShape shape_for(int n) {
  if (n < 2 || n > MAX_STATES) {
    std::printf("error: number of states must be between 2 and %d inclusive\n", MAX_STATES);
    end_run(1);
  }
  return model_shape(n);
}

}  // namespace

int load_data(std::FILE* file, Tree& tree, TraitTable& traits, int num_states) {
  Settings settings;
  settings.shape = model_shape(num_states);
  return load_data(file, tree, traits, settings);
}

namespace {

void say_sets_problem(const SetsProblem& p, const std::string& path) {
  std::string why;
  switch (p.kind) {
    case SetsProblem::unreadable_line: why = "is not a name, a trait column and states such as 0&2"; break;
    case SetsProblem::bad_state: why = "names a state that is no whole number from 0 to 5"; break;
    case SetsProblem::no_such_node: why = "names no node of the data file ('" + p.name + "')"; break;
    case SetsProblem::not_terminal: why = "names internal node " + p.name + "; only terminal nodes take sets"; break;
    case SetsProblem::no_such_trait:
      why = "names trait " + std::to_string(p.trait) + ", which the data file does not have";
      break;
    case SetsProblem::has_value:
      why = "gives a set to " + p.name + " in trait " + std::to_string(p.trait) +
            ", which has a value there in the data file (write a negative one)";
      break;
    case SetsProblem::beyond_states: why = "gives " + p.name + " a state beyond the number of states"; break;
    case SetsProblem::repeated: why = "gives " + p.name + " a second set in trait " + std::to_string(p.trait); break;
  }
  std::printf("Error - line %d of sets file '%s' %s\n", p.line, path.c_str(), why.c_str());
}

// Reads the sets file into the trait table; ends the run (status 1) on any
// problem, all of them said.
void load_sets(const std::string& path, const Tree& tree, TraitTable& traits, int num_states) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) File_abt(path, 0);
  std::vector<SetsProblem> problems;
  const std::vector<StateSet> sets = read_state_sets(file, problems);
  std::fclose(file);
  if (problems.empty()) apply_state_sets(sets, tree, traits, num_states, problems);
  for (const SetsProblem& p : problems) say_sets_problem(p, path);
  if (!problems.empty()) end_run(1);
}

}  // namespace

int load_data(std::FILE* file, Tree& tree, TraitTable& traits, const Settings& settings) {
  const int num_states = settings.shape.num_states;
  // Closed on every way out: the data fuzzer ends a run by throwing.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> data(file, std::fclose);
  int species = 0, ntraits = 0;
  DataProblems problems;
  if (!ReadCounts(data.get(), species, ntraits, problems)) ReportDataProblems(problems);
  const int ndata = ReadData(data.get(), ntraits, tree, traits);
  if (ndata == 0) end_run(1);
  if (ndata != species) abt("incorrect number of species in data file");
  if (std::fclose(data.release()) != 0) abt("file error on data file");
  // Fresh records have no fixed states; what the stored results of an
  // analysis said no longer applies.
  NoFossils(tree);
  // The tree is checked against the column the analysis uses.
  if (settings.trait != 0) {
    if (settings.trait >= ntraits) {
      std::printf("Error in argument - 'trait %d': the data file has trait columns 0 to %d\n", settings.trait,
                  ntraits - 1);
      end_run(1);
    }
    SelectTrait(tree, settings.trait, traits);
  }
  const bool ambiguous = settings.ambiguous;
  // Every negative value of the file is the same "no value" to an analysis
  // of ambiguous tips: none may pass for the code of a set of states.
  if (ambiguous) {
    for (std::vector<int>& row : traits)
      for (int& v : row) v = v < 0 ? NO_DATA : v;
    SelectTrait(tree, settings.trait, traits);
  }
  if (LinkTree(tree, num_states, ambiguous)) end_run(1);
  if (!settings.files.setsfile.empty()) {
    load_sets(settings.files.setsfile, tree, traits, num_states);
    if (UseTrait(tree, settings.trait, traits, num_states, ambiguous)) end_run(1);
  }
  return ndata;
}

int run(int argc, char** argv, const NodeDistributor& distribute) {
  // Only these two are answered before the prompts: any other first
  // argument names the control file, as it always has.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    if (std::strcmp(argv[1], "--help") == 0) std::fputs(USAGE, stdout);
    std::printf("varnic %s\n", VERSION);
    return 0;
  }
  install_out_of_memory_handler();

  // "--states N" answers the first prompt, which is shown all the same, so
  // that the output is that of the answer typed.
  // "--states=N" is the same answer, as other programs' options take it.
  int first_argument = 1;
  const char* states_answer = nullptr;
  if (argc > 1 && std::strncmp(argv[1], "--states=", 9) == 0) {
    if (argv[1][9] == '\0') {
      std::fprintf(stderr, "varnic: --states needs the number of states\n");
      return 2;
    }
    states_answer = argv[1] + 9;
    first_argument = 2;
  } else if (argc > 1 && std::strcmp(argv[1], "--states") == 0) {
    if (argc < 3) {
      std::fprintf(stderr, "varnic: --states needs the number of states\n");
      return 2;
    }
    states_answer = argv[2];
    first_argument = 3;
  }
  // A second --states would otherwise be taken for the control file's name.
  if (states_answer && argc > first_argument &&
      (std::strcmp(argv[first_argument], "--states") == 0 ||
       std::strncmp(argv[first_argument], "--states=", 9) == 0)) {
    std::fprintf(stderr, "varnic: --states is given twice; give it once\n");
    return 2;
  }

  std::printf("* varnic : %s *\n", VERSION);
  std::printf("Enter number of states\n");
  std::fflush(stdout);
  // The program's state lives as long as the run; the session works on it.
  auto state = std::make_unique<ProgramState>();
  Settings& settings = state->settings;
  RunFiles& files = settings.files;
  settings.shape = shape_for(states_answer ? states_in(states_answer) : read_number_of_states());
  const int num_states = settings.shape.num_states;
  state->distribute = distribute;
  init_param_table(state->params, settings.shape);

  files.ctlfile = argc > first_argument ? std::string(argv[first_argument])
                                        : read_name("Enter name of control file\n", "control file name");
  if (!ReadControl(files.ctlfile, settings, state->params)) end_run(1);

  if (!files.inflag) files.infile = read_name("Enter name of data file\n", "data file name");
  std::FILE* data = std::fopen(files.infile.c_str(), "r");
  if (!data) File_abt(files.infile, 0);
  refuse_sets_without_ambiguous(settings);
  const int ndata = load_data(data, state->tree, state->traits, settings);

  std::printf("File read in OK\n");
  std::printf("No. nodes = %d (%d terminal with data)\n", state->tree.size(), ndata);
  if (!settings.traitflag)
    std::printf("No. traits = %d (using trait 0 by default)\n", trait_count(state->traits));
  else
    std::printf("No. traits = %d (using trait %d)\n", trait_count(state->traits), settings.trait);
  UseTrait(state->tree, settings.trait, state->traits, num_states, settings.ambiguous);

  if (!files.outflag) files.outfile = read_name("Enter name of results file\n", "results file name");
  std::FILE* results = open_results_file(files);
  struct stat results_info {};
  if (fstat(fileno(results), &results_info) == 0) state->results_start = results_info.st_size;
  write_header(settings, state->params, results);

  // init_ran's own seeding, with the seed kept so that a summary can show it.
  state->seed = settings.seedflag ? static_cast<unsigned>(settings.seed) : static_cast<unsigned>(std::time(nullptr));
  init_ran_with_seed(state->work.random, state->seed);
  if (settings.interactive != Interactive::session_only) test_and_store(*state, results);
  if (settings.interactive != Interactive::analysis_only) IntSession(*state, results);

  // A write that failed was said when it failed; the status says it too.
  if (std::ferror(results) || std::fclose(results) != 0)
    abt("error writing results file '" + files.outfile + "': some of the run's output is not in it");
  end_run(state->exit_status);
}

}  // namespace varnic
