/*
 * Reads, words and applies the root prior. root_words splits the line and read_root_prior turns
 * the words into a RootPriorRead, whose problem or scaling root_prior_problem and root_prior_note
 * put into words. root_command installs a changed prior and raises params.revision, so that
 * tested() no longer holds for the stored analysis.
 */
#include "session/root.h"

#include <algorithm>
#include <cstdio>

#include "model/likelihood.h"
#include "model/root_prior.h"
#include "session/session.h"

namespace varnic {

std::vector<std::string> root_words(const std::string& line) {
  std::vector<std::string> words;
  // Text from the first '#' is dropped, and '=' separates words, so "root = given 0.3 0.7" and
  // "root given 0.3 0.7" give the same words.
  const std::string text = line.substr(0, line.find('#'));
  const char* const separators = " \t\r\n\f\v=";
  std::size_t at = 0;
  for (;;) {
    at = text.find_first_not_of(separators, at);
    if (at == std::string::npos) break;
    const std::size_t end = text.find_first_of(separators, at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  // The words after "root".
  std::size_t k = 0;
  while (k < words.size() && words[k] != "root") k++;
  // Only the first word equal to "root" counts. With none, k equals the size and the result is
  // empty, which root_command takes as asking to show the prior.
  return std::vector<std::string>(words.begin() + static_cast<long>(k < words.size() ? k + 1 : k), words.end());
}

std::string root_prior_problem(const RootPriorRead& read, int num_states) {
  const std::string choices = "'root' takes flat, equal, stationary, fitzjohn or given followed by a probability for"
                              " each state";
  switch (read.problem) {
    case RootPriorRead::none: return std::string();
    case RootPriorRead::no_choice: return choices;
    case RootPriorRead::unknown_choice: return choices + " ('" + read.word + "' is none of them)";
    case RootPriorRead::extra_words:
      return "'root " + std::string(root_prior_name(read.prior.kind)) + "' takes no values ('" + read.word + "')";
    // With 2 states and 3 numbers, this reads "'root given' takes 2 probabilities, one for each
    // state (3 given)".
    case RootPriorRead::given_count:
      return "'root given' takes " + std::to_string(num_states) + " probabilities, one for each state (" +
             std::to_string(read.count) + " given)";
    case RootPriorRead::given_negative: return "'root given': a probability cannot be negative (" + read.word + ")";
    case RootPriorRead::given_word: return "'root given': '" + read.word + "' is not a number";
    case RootPriorRead::given_zero: return "'root given': the probabilities add up to 0";
  }
  return choices;
}

std::string root_prior_note(const RootPriorRead& read) {
  // snprintf's bound cuts the note at 159 characters.
  if (read.problem != RootPriorRead::none || !read.normalised) return std::string();
  char text[160];
  std::snprintf(text, sizeof text, "the root probabilities given add up to %g; each is divided by that sum", read.sum);
  return text;
}

std::string root_prior_text(const RootPrior& prior, int num_states) {
  std::string text = root_prior_name(prior.kind);
  // Only the given kind lists values, and only the first num_states of them.
  if (prior.kind == RootKind::given)
    for (int i = 0; i < num_states; i++) {
      char value[32];
      std::snprintf(value, sizeof value, " %g", prior.given[i]);
      text += value;
    }
  return text;
}

void root_command(ProgramState& state, const std::string& line) {
  ModelShape& shape = state.settings.shape;
  const std::vector<std::string> words = root_words(line);
  if (words.empty()) {
    std::printf("\nRoot prior is %s\n", root_prior_text(shape.root, shape.num_states).c_str());
    return;
  }
  const RootPriorRead read = read_root_prior(words, shape.num_states);
  if (read.problem != RootPriorRead::none) {
    std::printf("\n*** Error : %s\n", root_prior_problem(read, shape.num_states).c_str());
    return;
  }
  const std::string note = root_prior_note(read);
  if (!note.empty()) std::printf("\nNote : %s\n", note.c_str());
  // All MAX_STATES entries are compared. When kind and every entry match, the revision stays and
  // the stored analysis still counts as tested.
  const bool same = read.prior.kind == shape.root.kind &&
                    std::equal(read.prior.given, read.prior.given + MAX_STATES, shape.root.given);
  if (!same) {
    shape.root = read.prior;
    // The likelihood changes with it: the stored analysis is of another
    // model.
    state.params.revision++;
  }
  std::printf("\nRoot prior is now %s\n", root_prior_text(shape.root, shape.num_states).c_str());
}

void say_if_no_stationary(const ProgramState& state, std::FILE* results) {
  const ModelShape& shape = state.settings.shape;
  // The check is made only for a stationary prior with a stored likelihood at PENALTY or above. Q
  // is rebuilt from the stored estimates.
  if (shape.root.kind != RootKind::stationary || state.stored.like < PENALTY) return;
  StateMatrix Q;
  build_rate_matrix(state.stored.xdc.data(), shape.num_states, Q);
  double pi[MAX_STATES];
  // If a stationary distribution is found, the prior was usable, and the function returns without
  // a word.
  if (stationary_distribution(Q, shape.num_states, pi)) return;
  write_both(stdout, results,
             "\nRoot prior stationary: the rates of 0 leave more than one closed set of states, so the rate matrix"
             " has no unique stationary distribution and the data no likelihood under this prior\n");
}

}  // namespace varnic
