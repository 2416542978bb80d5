/*
 * Builds varnic's control file as text: each setting is preceded by comment lines that explain it,
 * and the settings are data file, results file, an optional trait, ambiguity, search starts,
 * summary, root prior and interactive mode. of_one_column switches between a file shared by every
 * column, whose analysis uses column 0, and the file of one column, which adds a 'trait' line and
 * its own wording. gaps adds 'ambiguous 1', and a non-empty sets_file adds 'sets'.
 */
#include "companions/prepare/control_file.h"

#include "companions/common/names.h"
#include "companions/prepare/wording.h"

namespace companion {
namespace preparing {

std::string control_text(const PrepareRequest& request, std::size_t first, const std::string& header, int answer,
                         const std::string& outfile, bool gaps, const std::string& sets_file, bool of_one_column) {
  const std::string column = OneLine(header);
  std::string control;
  control += comment_line("varnic control file written by varnic-prepare from " + request.tree_file + " and " +
                          request.table_file);
  if (!of_one_column) {
    control += "# Answer " + std::to_string(answer) + " at the number-of-states prompt";
    // Any answer other than 2 is explained as the most states of any column.
    control += answer == 2 ? ".\n" : " (the most states of any trait column; testall needs 2).\n";
    control += "# The analysis uses trait column 0 (" + column + ").\n";
  } else {
    // The comment gives the command-line form that answers the prompt: varnic --states N followed
    // by base.traitN.ctl.
    control += "# Answer " + std::to_string(answer) + " at the number-of-states prompt (varnic --states " +
               std::to_string(answer) + " " + request.base + ".trait" + std::to_string(first) + ".ctl):\n";
    control += "# trait column " + std::to_string(first) + " (" + column + ") has " + std::to_string(answer) +
               " states, and the columns of " + request.base + ".txt differ in their\n"
               "# number of states, so each has a control file of its own.\n";
  }
  control += "datafile " + request.base + ".txt\n";
  control += "outfile  " + outfile + "\n";
  // Only a per-column file picks its column; the shared file leaves varnic at column 0.
  if (of_one_column) control += "trait " + std::to_string(first) + "\n";
  if (gaps) {
    // The wording depends on whether sets were written: without a sets file, only tips without a
    // value are described.
    control += sets_file.empty()
                   ? "# Some tips have no value in " + std::string(of_one_column ? "this column" : "the trait columns") +
                         ": 'ambiguous 1' lets such a\n# tip be in any state, and testall predicts its state. "
                         "Without it varnic\n# stops at the first such tip (\"has no data\").\n"
                   : "# Some tips have no value, or a set of possible states (listed in\n# " + sets_file +
                         "): 'ambiguous 1' lets a tip without a value be in any\n# state and one with a set in any "
                         "state of its set, and testall predicts\n# their states. Without it varnic stops at the "
                         "first such tip (\"has no data\").\n";
    control += "ambiguous 1\n";
    if (!sets_file.empty()) control += "sets " + sets_file + "\n";
  }
  // SEARCH_STARTS fills both the comments and the 'starts' setting, so the text and the setting
  // cannot disagree.
  control += "# The search looks for the maximum of the likelihood from at least " + std::to_string(SEARCH_STARTS) +
             " starting\n# points, and from more ('adaptive') until a second one ends at the best value.\n"
             "# 'starts " + std::to_string(SEARCH_STARTS) + "' stops at " + std::to_string(SEARCH_STARTS) +
             "; 'starts 1' makes a single search, which is quicker\n# but can end at a lesser maximum, or short of"
             " rates that are best at 0.\n";
  control += "starts " + std::to_string(SEARCH_STARTS) + " adaptive\n";
  control += "# After each analysis: the log-likelihood, the number of free parameters, AIC,\n"
             "# AICc and BIC, a 95% profile-likelihood interval for every free rate, and the\n"
             "# seed that repeats the run. Each interval costs a few dozen searches; 'summary 0'\n"
             "# leaves the block out. The session's 'compare' sets the models fitted side by side.\n";
  control += "summary 1\n";
  control += "# The prior on the root's states: 'flat' weighs every state 1 (as ape's ace does);\n"
             "# 'equal' (1/n each), 'stationary' (the rate matrix's stationary distribution),\n"
             "# 'fitzjohn' (weights from the data at the root) and 'given p0 p1 ...' are the others.\n";
  control += "root flat\n";
  // The shared file suggests testall with base.probs.tsv; a per-column file warns that testall
  // needs a data file of one column.
  if (!of_one_column) {
    control += "# After the analysis the session reads commands from standard input, such as\n";
    control += "# 'testall " + request.base + ".probs.tsv' (the state probabilities of every trait\n";
    control += "# column at every node) and 'quit'; the end of the input ends it too.\n";
  } else {
    control += "# After the analysis the session reads commands from standard input, such as\n"
               "# 'test', 'compare' and 'quit'; the end of the input ends it too. 'testall'\n"
               "# analyses every trait column of the data file with one number of states: for\n"
               "# the figure of this column, prepare it alone (varnic-prepare --columns).\n";
  }
  control += "interactive 1\n";
  return control;
}

}  // namespace preparing
}  // namespace companion
