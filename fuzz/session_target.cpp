// The interactive session's command loop on a fixed two-leaf tree. An input
// is one byte for the number of states followed by what the user types.
//
// An analysis is the one slow command, so the search runs no minimiser
// (number 0), an input gets at most a few `test` commands and one `testall`
// (the rest are dropped before the session sees them), and `testall` writes
// its file into a scratch folder of the harness instead of wherever the
// input says. With VARNIC_FUZZ_SESSION_ANALYSES=0 in the environment every
// `test` and `testall` is dropped: the commands alone, without the model.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/checkpoint.h"
#include "driver/control.h"
#include "records/settings.h"
#include "driver/data_messages.h"
#include "fuzz/harness.h"
#include "optimise/random.h"
#include "records/params.h"
#include "session/session.h"

namespace {

int max_tests = 2;
int max_testalls = 1;
const char* const TREE = "2 1\nA root 0.5 0\nB root 1.0 1\n";

enum { TEST = 2, TESTALL = 8, JOINT = 10, CHANGES = 11, SIMMAP = 12 };

std::string probabilities_path;

void make_scratch() {
  if (!probabilities_path.empty()) return;
  char dir[] = "/tmp/varnic-fuzz-XXXXXX";
  if (!mkdtemp(dir)) fuzz::fail("mkdtemp failed");
  probabilities_path = std::string(dir) + "/p";
  static std::string scratch = dir;
  std::atexit([] {
    unlink(probabilities_path.c_str());
    unlink(varnic::checkpoint_path(probabilities_path).c_str());
    rmdir(scratch.c_str());
  });
}

// The blank-separated words of a typed line, up to any '#' or NUL byte.
int words_in(const std::string& line) {
  int words = 0;
  bool in_word = false;
  for (const char c : line) {
    if (c == '#' || c == '\0') break;
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank && !in_word) words++;
    in_word = !blank;
  }
  return words;
}

// The typed lines as the session will see them, with the slow commands
// bounded and testall's file name replaced.
std::string bounded_commands(const char* text, std::size_t size) {
  std::string out, line, probe, word;
  int tests = 0, testalls = 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && text[end] != '\n') end++;
    if (end < size) end++;
    line.assign(text + at, end - at);
    at = end;
    probe = line;
    int command, p1, p2;
    double value;
    varnic::Parse(probe, varnic::icommands, fuzz::program().settings.shape, command, p1, p2, value, word);
    if (command == TEST && ++tests > max_tests) continue;
    if (command == TESTALL && !word.empty() && word.size() <= varnic::WORD_MAX) {
      if (++testalls > max_testalls) continue;
      line = "testall " + probabilities_path + "\n";
    }
    // The joint states go to the scratch folder too, never where the input
    // says; a name the parser takes for a number ("1j") is a name to them.
    if ((command == JOINT || command == CHANGES) && (!word.empty() || words_in(line) > 1) &&
        word.size() <= varnic::WORD_MAX)
      line = std::string(command == JOINT ? "joint " : "changes ") + probabilities_path + "\n";
    // At most a few maps, written to the scratch folder.
    if (command == SIMMAP && !word.empty() && word.size() <= varnic::WORD_MAX)
      line = "simmap " + std::to_string(value >= 1 && value < 3 ? static_cast<int>(value) : 2) + " " +
             probabilities_path + "\n";
    out += line;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setup();
  make_scratch();
  const char* analyses = std::getenv("VARNIC_FUZZ_SESSION_ANALYSES");
  if (analyses && std::string(analyses) == "0") max_tests = max_testalls = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::setup();
  make_scratch();
  using namespace varnic;
  // A testall that an earlier input ended leaves its checkpoint: every
  // input starts without one.
  unlink(varnic::checkpoint_path(probabilities_path).c_str());
  fuzz::fresh_model(fuzz::states_from(data[0]));
  ProgramState& state = fuzz::program();
  state.settings.search.number = 0;
  init_ran_with_seed(state.work.random, 1);
  try {
    fuzz::read_data_text(TREE);
  } catch (const fuzz::RunEnded&) {
    fuzz::fail("the fixed tree was refused");
  }
  UseTrait(state.tree, 0, state.traits, state.settings.shape.num_states);

  std::string typed = bounded_commands(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::FILE* input = typed.empty() ? std::fopen("/dev/null", "r")
                                   : fmemopen(&typed[0], typed.size(), "r");
  if (!input) fuzz::fail("cannot open the typed text");
  std::FILE* const terminal = stdin;
  stdin = input;
  try {
    IntSession(state, fuzz::null_stream());
  } catch (const fuzz::RunEnded& end) {
    // Only an overlong line ends the session from inside.
    fuzz::expect_status(end.status, {1});
  }
  stdin = terminal;
  std::fclose(input);

  fuzz::check_param_table();
  if (!fuzz::program_errors().empty()) fuzz::fail("a message on standard error");
  if (fuzz::impossible_state_reported()) fuzz::fail("a guard against an impossible state spoke");
  const ModelShape& shape = state.settings.shape;
  if (shape.scaling != 0 && shape.scaling != 1) fuzz::fail("scaling out of range");
  for (const Node& n : state.tree.nodes)
    if (n.fossil != NO_FOSSIL && (n.fossil < 0 || n.fossil >= shape.num_states)) fuzz::fail("a fossil out of range");
  return 0;
}
