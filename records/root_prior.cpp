/*
 * Reads the words after "root" into a RootPriorRead. A named kind must stand alone on the line.
 * "given" needs exactly one finite, non-negative number per state, and their sum must be positive.
 * The values are divided by that sum unless it is already 1 to within 1e-9. The first problem
 * found stops the reading and is recorded, with its word or count, for the caller to report.
 */
#include "records/root_prior.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace varnic {

namespace {

// A whole word that is a finite number, or false.
bool number_of(const std::string& word, double& value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(word.c_str(), &end);
  // The parse must end exactly at the terminator, so "0.5x" is refused. A range error sets errno
  // and is refused too. isfinite rejects "inf" and "nan".
  return *end == '\0' && errno == 0 && std::isfinite(value);
}

void read_given(const std::vector<std::string>& words, int num_states, RootPriorRead& r) {
  r.count = static_cast<int>(words.size()) - 1;
  double values[MAX_STATES] = {};
  for (int k = 1; k < static_cast<int>(words.size()); k++) {
    double v;
    if (!number_of(words[k], v)) {
      r.problem = RootPriorRead::given_word;
      r.word = words[k];
      return;
    }
    if (v < 0.0) {
      r.problem = RootPriorRead::given_negative;
      r.word = words[k];
      return;
    }
    // Values past MAX_STATES are still checked but not stored. The count test below then refuses
    // the line, for example 7 values for 6 states.
    if (k <= MAX_STATES) values[k - 1] = v;
  }
  if (r.count != num_states) {
    r.problem = RootPriorRead::given_count;
    return;
  }
  double sum = 0.0;
  for (int i = 0; i < num_states; i++) sum += values[i];
  if (!(sum > 0.0) || !std::isfinite(sum)) {
    r.problem = RootPriorRead::given_zero;
    return;
  }
  r.sum = sum;
  r.normalised = std::fabs(sum - 1.0) > 1e-9;
  r.prior.kind = RootKind::given;
  for (int i = 0; i < num_states; i++) r.prior.given[i] = r.normalised ? values[i] / sum : values[i];
}

}  // namespace

RootPriorRead read_root_prior(const std::vector<std::string>& words, int num_states) {
  RootPriorRead r;
  if (words.empty()) {
    r.problem = RootPriorRead::no_choice;
    return r;
  }
  const std::string& choice = words[0];
  if (choice == "given") {
    read_given(words, num_states, r);
    return r;
  }
  const RootKind kinds[] = {RootKind::flat, RootKind::equal, RootKind::stationary, RootKind::fitzjohn};
  for (const RootKind kind : kinds)
    if (choice == root_prior_name(kind)) {
      r.prior.kind = kind;
      if (words.size() > 1) {
        r.problem = RootPriorRead::extra_words;
        r.word = words[1];
        return r;
      }
      return r;
    }
  r.problem = RootPriorRead::unknown_choice;
  r.word = choice;
  return r;
}

}  // namespace varnic
