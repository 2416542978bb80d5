// The root prior as the control file's "root" line and the session's
// "root" command give it, and as reports name it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "records/root_prior.h"
#include "records/settings.h"

namespace varnic {

struct ProgramState;

// The words of a "root" line after the word "root" (blanks and '=' part
// them; '#' starts a comment).
std::vector<std::string> root_words(const std::string& line);

// What is wrong with a "root" line, in one line; empty when nothing is.
std::string root_prior_problem(const RootPriorRead& read, int num_states);

// The note on given probabilities that did not add up to 1; empty when
// they did.
std::string root_prior_note(const RootPriorRead& read);

// The prior as the control file writes it: "stationary", "given 0.3 0.7".
std::string root_prior_text(const RootPrior& prior, int num_states);

// The session's "root": alone it says the prior in force; with a choice it
// sets it for the analyses that follow.
void root_command(ProgramState& state, const std::string& line);

// Says, on standard output and in the results file, when the stored
// analysis has no likelihood because the prior is stationary and its rates
// give the rate matrix no unique stationary distribution.
void say_if_no_stationary(const ProgramState& state, std::FILE* results);

}  // namespace varnic
