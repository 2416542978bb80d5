// The words of a "root" line (control file or session) read into a
// RootPrior, with what was wrong with them as a record for the caller to
// word.
#pragma once

#include <string>
#include <vector>

#include "records/settings.h"

namespace varnic {

struct RootPriorRead {
  enum Problem {
    none,
    no_choice,       // "root" alone
    unknown_choice,  // word: the choice that is none of them
    extra_words,     // word: a word after a choice that takes none (prior.kind)
    given_count,     // count: the number of probabilities given
    given_negative,  // word: the negative value
    given_word,      // word: a value that is not a number
    given_zero,      // every probability given is 0
  } problem = none;
  RootPrior prior;
  std::string word;
  int count = 0;
  double sum = 1.0;         // the given probabilities' sum before they were divided by it
  bool normalised = false;  // they did not add up to 1 (to 1e-9)
};

// words: the line's words after "root"; num_states: the model's.
RootPriorRead read_root_prior(const std::vector<std::string>& words, int num_states);

}  // namespace varnic
