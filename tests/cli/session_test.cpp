// The interactive session driven through standard input, and testall's
// state-probability file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"
#include "tests/support/output.h"

namespace {

using cli::fmt;
using cli::Outcome;
using cli::p2;
using cli::Scratch;
using cli::TWO_LEAVES;

// The reply to any word the session does not take as a command; the table below shows matching is
// case-sensitive, since "Help" gets it while "help" lists the commands.
const char* const NOT_UNDERSTOOD = "\n*** Command not understood - ('Help' lists valid commands)\n";
// Every prompt the session prints; answers() splits the transcript at it and hard-codes its length
// of 4 when cutting each answer, so a change here needs that subtraction changed too.
const char* const PROMPT = "\n>> ";

// Runs a session (interactive 2: no analysis first) on the given data with
// the given extra control lines; the commands are typed one per line.
Outcome session(Scratch& s, const std::string& data, const std::string& control,
                const std::string& commands) {
  // Each call rewrites both files, so one Scratch can serve several sessions in turn, as
  // LineLengthLimit does.
  s.write("d.txt", data);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\n" + control);
  // The first input line, 2, is read before the first prompt and so never shows in the transcript;
  // the three-state test below sends 3 there instead.
  return s.run({"c.ctl"}, "2\n" + commands);
}

// What the session printed: everything from its first prompt on.
std::string transcript(const Outcome& r) {
  // Everything before the first prompt, header and setup, is dropped; with no prompt at all the
  // result is empty, so answers() then yields nothing.
  std::size_t at = r.out.find(PROMPT);
  return at == std::string::npos ? "" : r.out.substr(at);
}

// The answers to each command: the transcript split at the prompts.
std::vector<std::string> answers(const Outcome& r) {
  std::vector<std::string> parts;
  std::string t = transcript(r);
  std::size_t at = 0;
  // One part per prompt, each running from just past that prompt to the start of the next, or to
  // the end of the text. Example: "\n>> \nOk\n\n>> x" finds prompts at 0 and 8, giving "\nOk\n"
  // (from 4, length 8 - 0 - 4) and then "x".
  while ((at = t.find(PROMPT, at)) != std::string::npos) {
    std::size_t next = t.find(PROMPT, at + 1);
    parts.push_back(t.substr(at + std::string(PROMPT).size(),
                             next == std::string::npos ? std::string::npos : next - at - 4));
    // Stepping one character on is enough: the next search still skips the rest of this prompt,
    // because "\n>> " cannot begin inside itself.
    at += 1;
  }
  return parts;
}

// One command typed (with the answer to a question it asks, if any) and
// what the session answers before its next prompt.
struct Exchange {
  // Text sent to standard input; it may hold a second line answering a question the command asks,
  // as "quit" does.
  const char* typed;
  // The exact text expected between this command's prompt and the next; an empty string means the
  // session printed nothing but a new prompt.
  const char* answer;
};

TEST(Session, CommandsAndTheirMessages) {
  // Some entries pin behaviour that is easy to miss: blank and comment-only lines print nothing,
  // "restrict q01 q10" without '=' is accepted, "scaling 0.5" switches scaling off, and fossil
  // takes its state and node in either order.
  const Exchange exchanges[] = {
      {"\n", ""},
      {"   = =  # only a comment\n", ""},
      {"Help\n", NOT_UNDERSTOOD},
      {"q01\n", NOT_UNDERSTOOD},
      {"restrict q01 -1\n", "\n*** Error : 'restrict' requires two parameters"},
      {"restrict\n", "\n*** Error : 'restrict' requires two parameters"},
      {"restrict q01 = 0.5\n", "\nOk\n"},
      {"restrict q01 q10\n", "\nOk\n"},
      {"restrict q10 = q01\n", "\nOk\n"},
      {"clear q01 q10\n", "\nOk\n"},
      {"clear q01\n", "\nThere were no restrictions to clear.\n"},
      {"clear nonsense\n", "\n*** Error : That does not look correct\n"},
      {"clear\n", "\nOk\n"},
      {"scaling 1\n", "\nBranch length scaling is now on\n"},
      {"scaling 1\n", "\nBranch length scaling is now on\n"},
      {"scaling 0.5\n", "\nBranch length scaling is now off\n"},
      {"scaling 2\n", "\n*** Error :  Branch length scaling can be set to 0 (off) or 1 (on)\n"},
      {"scaling\n", "\n*** Error :  Branch length scaling can be set to 0 (off) or 1 (on)\n"},
      {"fossil 1 A\n", "\nnode A fossil set to 1\n"},
      {"fossil A 127\n", "\nnode A fossil set to 127\n"},
      {"fossil 2 A\n", "\n*** Error : Can only set fossils in range 0 to 1 or to 127 (off)\n"},
      {"fossil 1 nowhere\n", "\n*** Error : Node 'nowhere' not found\n"},
      {"fossil 1\n", "\n*** Error : Node '' not found\n"},
      {"testall\n", "\n*** Error :  'testall' requires a filename parameter\n"},
      {"quit\nno\n", "\n*** Are you sure you want to quit ?\n"},
      {"quit\nyes\n", "\n*** Are you sure you want to quit ?\n\nTerminating interactive session\n"},
  };
  std::string typed;
  for (const Exchange& e : exchanges) typed += e.typed;
  Scratch s;
  Outcome r = session(s, TWO_LEAVES, "", typed);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = answers(r);
  // Exactly one prompt per exchange: the answer to the quit question is read without a new prompt
  // and none follows the final quit, so the sizes match only if every command is answered once.
  ASSERT_EQ(got.size(), std::size(exchanges)) << transcript(r);
  for (std::size_t k = 0; k < got.size(); k++)
    EXPECT_EQ(got[k], exchanges[k].answer) << "after typing: " << exchanges[k].typed;
}

TEST(Session, HelpListsTheCommands) {
  Scratch s;
  Outcome r = session(s, TWO_LEAVES, "", "help\nquit\ny\n");
  // Two answers: the help list and the quit question, after which "y" ends the session without
  // another prompt.
  ASSERT_EQ(answers(r).size(), 2u);
  EXPECT_EQ(answers(r)[0],
            "\nquit    : terminates interactive session\n"
            "help    : displays this message\n"
            "\nstatus  : print information on current restrictions\n"
            "scaling [0|1]        : set/unset branch length scaling\n"
            "clear [<parameter>]  : removes restrictions on parameters\n"
            "restrict <parameter> = <value | parameter>  : restrict a parameter\n"
            "\ntest    : calculate likelihood\n"
            "testall <filename>     : write state probabilities at each node to <filename>\n"
            "fossil [<state> <node>]: sets fossil at given node to given state\n"
            "compare : compare the models fitted so far (AIC, likelihood-ratio tests)\n"
            "joint <filename>       : write the joint maximum-likelihood states of the nodes to <filename>\n"
            "changes <filename>     : write the expected changes on every branch to <filename>\n"
            "simmap <n> <filename>  : write n stochastic character maps to <filename>\n"
            "root [flat|equal|stationary|fitzjohn|given <p0> <p1> ...] : show or set the prior on the root's"
            " states\n");
}

TEST(Session, StatusBeforeAndAfterTestAndAfterRestrict) {
  Scratch s;
  Outcome r = session(s, TWO_LEAVES, "restrict q01 = 1\nrestrict q10 = 2\n",
                      "status\ntest\nstatus\nscaling 1\nstatus\nrestrict q10 = 2\nstatus\nquit\ny\n");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> a = answers(r);
  // One answer per command: status, test, status, scaling, status, restrict, status, quit.
  ASSERT_EQ(a.size(), 8u);
  const std::string restrictions = "\nParameter restrictions :\n  q01 = 1.000000\n  q10 = 2.000000\n";
  EXPECT_EQ(a[0], restrictions + "\nlikelihood : unknown\n\nBranch length scaling is off\n");

  // The worked example: q01 = 1, q10 = 2 on the two-leaf tree.
  const cli::RootLikelihoods w = cli::two_leaves_worked_example();
  // The worked example's root terms; the flat prior weights each root state 1, so -lnL is -ln(L0 +
  // L1) and each root probability is that state's share of the sum.
  const double L0 = w.given0, L1 = w.given1;
  const double like = -std::log(L0 + L1);
  EXPECT_EQ(a[2], restrictions + "\nlikelihood : " + fmt("%12f\n", like) + "  q01 =     1.000000\n" +
                      "  q10 =     2.000000\n" + "\nRoot probabilities" + fmt("  [0] %f", L0 / (L0 + L1)) +
                      fmt("  [1] %f", L1 / (L0 + L1)) + "\n\nBranch length scaling is off\n");
  // Switching scaling on makes the stored results stale; scale is counted now.
  EXPECT_EQ(a[4], "\nParameter restrictions :\n  q01 = 1.000000\n  q10 = 2.000000\n"
                  "\nlikelihood : unknown\n\nBranch length scaling is on\n");
  // Restricting q10 again, even to the value it already has, answers Ok and leaves the stored
  // likelihood unknown, as the next status shows.
  EXPECT_EQ(a[5], "\nOk\n");
  EXPECT_NE(a[6].find("\nlikelihood : unknown\n"), std::string::npos);
}

TEST(Session, TestAppendsItsReportToTheResultsFile) {
  Scratch s;
  Outcome r = session(s, TWO_LEAVES, "restrict q01 = 1\nrestrict q10 = 2\n", "test\ntest\nquit\ny\n");
  ASSERT_EQ(r.status, 0);
  // Each test appends one report, so two tests leave two likelihood lines in the results file and
  // two analysis headers on screen.
  EXPECT_EQ(cli::count_of(s.read("r.txt"), "\nLikelihood = "), 2);
  EXPECT_EQ(cli::count_of(r.out, "Analysis\n"), 2);
}

// Rates fixed more than 20 orders of magnitude apart are evaluated (once
// they gave the penalty): with q01 = 1e99 state 0 is left for state 1 at
// once, so that the chain is that of states 1 and 2 alone, 1 -> 2 at rate
// q12 = 1 and 2 -> 1 at q21 + q20 = 2, and a root in state 0 is one in
// state 1. The next analysis is sound too.
TEST(Session, RatesFarApartAreEvaluatedAndTheSessionGoesOn) {
  Scratch s;
  s.write("d.txt", "2 1\nA root 0.5 1\nB root 1.0 2\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\n");
  const std::string others = "restrict q02 = 1\nrestrict q10 = 1\nrestrict q12 = 1\n"
                             "restrict q20 = 1\nrestrict q21 = 1\n";
  Outcome r = s.run({"c.ctl"}, "3\n" + others + "restrict q01 = 1e99\ntest\n" +
                                   "restrict q01 = 2\ntest\nquit\ny\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string results = s.read("r.txt");
  const std::size_t first = results.find("\nLikelihood = ");
  ASSERT_NE(first, std::string::npos) << results;
  const cli::RootLikelihoods chain = cli::two_leaves_worked_example();
  // States 1 and 2 here play 0 and 1 of the worked example, so a root in state 0 or 1 each
  // contributes given0 and a root in 2 contributes given1: the first report must read -ln(2·given0
  // + given1), to 2e-6.
  EXPECT_NEAR(std::stod(results.substr(first + 14)), -std::log(2 * chain.given0 + chain.given1), 2e-6) << results;
  const std::size_t second = results.find("\nLikelihood = ", first + 1);
  ASSERT_NE(second, std::string::npos) << results;
  const double sound = std::stod(results.substr(second + 14));
  // The analysis after q01 returns to 2 must give a finite -lnL between 0 and 100, so the huge
  // rate left the session still evaluating normally.
  EXPECT_GT(sound, 0.0);
  EXPECT_LT(sound, 100.0);
}

TEST(Session, FossilOnTheRootFixesItsState) {
  Scratch s;
  Outcome r = session(s, TWO_LEAVES, "restrict q01 = 1\nrestrict q10 = 2\n",
                      "fossil root 1\ntest\nfossil 127 root\ntest\nquit\ny\n");
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> a = answers(r);
  // a[1] is the first test: with the root fixed at 1, all of the root's probability falls on state
  // 1.
  EXPECT_EQ(a[0], "\nnode root fossil set to 1\n");
  EXPECT_NE(a[1].find("\nRoot Probabilities\n[0]  0.000000\n[1]  1.000000\n"), std::string::npos) << a[1];
  // a[3] is the test after "fossil 127 root" lifts the fossil, so the root no longer has all its
  // weight on state 1.
  EXPECT_EQ(a[3].find("\n[1]  1.000000\n"), std::string::npos) << a[3];
}

TEST(Session, EndOfInputEndsTheSessionLikeQuit) {
  // Input ending right after a command, and input ending while the quit question awaits its
  // answer: both must end with the farewell line and exit 0.
  for (const std::string& typed : {std::string("status"), std::string("status\nquit\n")}) {
    Scratch s;
    Outcome r = session(s, TWO_LEAVES, "", typed);
    EXPECT_EQ(r.status, 0) << typed;
    const std::string t = transcript(r);
    // 33 is the length of the farewell line with both its line ends.
    EXPECT_EQ(t.substr(t.size() - 33), "\nTerminating interactive session\n") << typed;
    // One status line shows the command ran once before input ran out.
    EXPECT_EQ(cli::count_of(t, "likelihood : "), 1) << typed;
  }
}

TEST(Session, LineLengthLimit) {
  Scratch s;
  // 253 characters and the line end are accepted; one more ends the run.
  Outcome ok = session(s, TWO_LEAVES, "", "status" + std::string(247, ' ') + "\nquit\ny\n");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(cli::count_of(ok.out, "likelihood : unknown"), 1);
  Outcome r = session(s, TWO_LEAVES, "", "status" + std::string(248, ' ') + "\nquit\ny\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(transcript(r), std::string(PROMPT) + "input line too long\n");
}

TEST(Session, OverlongWordIsRefused) {
  Scratch s;
  const std::string name(60, 'p');
  // A 60-character file name is refused with an error, the session still reaches quit with status
  // 0, and no file of that name appears.
  Outcome r = session(s, TWO_LEAVES, "", "testall " + name + "\nquit\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(answers(r)[0].find("\n*** Error : "), std::string::npos);
  EXPECT_FALSE(s.exists(name));
}

// testall on the two-leaf tree with both rates fixed: no search runs, and
// the probability at the root is worked out by hand.
TEST(Testall, FileLayoutOnARootOnlyTree) {
  Scratch s;
  // A file already present is replaced, not appended to, as the exact comparison below shows.
  s.write("p.tsv", "an older file that testall replaces\n");
  Outcome r = session(s, TWO_LEAVES, "restrict q01 = 1\nrestrict q10 = 2\n",
                      "fossil 1 A\ntestall p.tsv\nstatus\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const cli::RootLikelihoods w = cli::two_leaves_worked_example();
  const double L0 = w.given0, L1 = w.given1;
  // The root's state-0 probability, formatted with %g as testall writes it.
  const std::string p0 = fmt("%g", L0 / (L0 + L1));
  // Tip columns hold each tip's observed state as 1 or 0 (A 1, B 0); global and local agree on
  // this one-internal-node tree, and the fossil set on A does not show since testall clears it.
  EXPECT_EQ(s.read("p.tsv"),
            "trait\tA_glob\tB_glob\troot_glob\tA_loc\tB_loc\troot_loc\n"
            "0\t1\t0\t" + p0 + "\t1\t0\t" + p0 + "\n"
            "\n"
            "user_defined_restrictions\n"
            "param\tequals\nq01\t1\nq10\t2\n");
  const std::vector<std::string> a = answers(r);
  // a[0] answers the fossil, a[1] is testall's whole output, a[2] the status after it.
  const std::string& t = a[1];
  EXPECT_EQ(t.rfind("\n\nTesting for trait 0\n\nGetting unrestricted parameters for global model\n\nAnalysis\n", 0), 0u) << t;
  // Five analyses: the unrestricted one, then four for the single internal node, the root.
  EXPECT_EQ(cli::count_of(t, "Analysis\n"), 5);
  EXPECT_EQ(cli::count_of(t, "\nTesting for node root, state 0\n"), 1);
  EXPECT_EQ(cli::count_of(t, "\nUsing restricted parameters for 'global' approach\n\n"), 2);
  EXPECT_EQ(cli::count_of(t, "\nUsing unrestricted parameters for 'local' approach\n\n"), 2);
  const std::string ending =
      "\nState 0 probabilities written to 'p.tsv', global model before local\n"
      "\nProbabilities were calculated with the following user-defined\n"
      "restrictions in force:\n\n"
      "param\tequals\nq01\t1\nq10\t2\n"
      "\nWarning: user fossils are ignored by 'testall' and have been cleared\n"
      "Warning: using trait 0 until next 'testall' command\n";
  // The trailer lists the user's restrictions, then the fossil warning, since a fossil on A was in
  // force.
  EXPECT_EQ(t.substr(t.size() - ending.size()), ending);
  // Afterwards: the user's restrictions stand, nothing is stored as tested.
  EXPECT_EQ(a[2], "\nParameter restrictions :\n  q01 = 1.000000\n  q10 = 2.000000\n"
                  "\nlikelihood : unknown\n\nBranch length scaling is off\n");
  // Every analysis went into the results file: 1 + 4 per internal node.
  EXPECT_EQ(cli::count_of(s.read("r.txt"), "\nLikelihood = "), 5);
}

// The warning on fossils only when the user had set one: testall clears
// them; without one there is nothing to warn of.
TEST(Testall, WarnsOfClearedFossilsOnlyWhenOneWasSet) {
  // Each case records whether a fossil was still in force when testall ran; "fossil 127 A" lifts
  // the one set before it.
  const struct {
    const char* commands;
    bool warned;
  } cases[] = {
      {"fossil 1 A\ntestall p.tsv\nquit\ny\n", true},
      {"testall p.tsv\nquit\ny\n", false},
      {"fossil 1 A\nfossil 127 A\ntestall p.tsv\nquit\ny\n", false},
      {"fossil 1 A\ntestall p.tsv global\nquit\ny\n", true},
      {"testall p.tsv global\nquit\ny\n", false},
  };
  for (const auto& c : cases) {
    Scratch s;
    const Outcome r = session(s, TWO_LEAVES, "restrict q01 = 1\nrestrict q10 = 2\n", c.commands);
    ASSERT_EQ(r.status, 0) << r.out;
    // The fossil warning comes only when a fossil was in force; the second count checks the other
    // side, since without that warning the restrictions table runs straight into the trait
    // warning.
    EXPECT_EQ(cli::count_of(r.out, "Warning: user fossils are ignored by 'testall' and have been cleared\n"),
              c.warned ? 1 : 0)
        << c.commands;
    EXPECT_EQ(cli::count_of(r.out, "param\tequals\nq01\t1\nq10\t2\n\nWarning: using trait 0 until next 'testall' command\n"),
              c.warned ? 0 : 1)
        << c.commands << r.out;
  }
}

TEST(Testall, NoRestrictionsGiveTheNoneTrailer) {
  Scratch s;
  // No restrictions at all: the file's last 33 characters are a blank line, the heading and
  // "none".
  Outcome r = session(s, TWO_LEAVES, "number 2\n", "testall p.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0);
  const std::string file = s.read("p.tsv");
  EXPECT_EQ(file.substr(file.size() - 33), "\n\nuser_defined_restrictions\nnone\n");
}

// Likelihood of the five-tip tree with internal node `fixed` in state
// `state` (-1: none), summing over every other internal assignment.
struct Five {
  // 0 A, 1 B, 2 C, 3 n1, 4 D, 5 n2, 6 n3, 7 E, 8 root
  std::vector<int> parent{3, 3, 5, 5, 6, 8, 8, 6, -1};
  // Branch lengths by the same node index; the root's 0.0 is never read, since only nodes with a
  // parent are multiplied in.
  std::vector<double> len{0.5, 0.5, 1.0, 0.3, 0.8, 0.4, 0.6, 0.7, 0.0};
  // The internal nodes n1, n2, n3 and root, in the bit order five_likelihood's mask uses.
  std::vector<int> internal{3, 5, 6, 8};
};

// Enumerates all 16 states of the four internal nodes, bit i of mask giving internal[i]'s state,
// with tips held at their observed states in the order A, B, C, D, E; each kept assignment adds
// the product of p2 over the eight branches. Example: mask 5 puts n1 and n3 in state 1, n2 and the
// root in 0.
double five_likelihood(const std::vector<int>& tips, double a, double b, int fixed, int state) {
  Five f;
  double total = 0;
  for (int mask = 0; mask < 16; mask++) {
    std::vector<int> st(9, -1);
    for (int k = 0; k < 5; k++) st[std::vector<int>{0, 1, 2, 4, 7}[k]] = tips[k];
    for (int i = 0; i < 4; i++) st[f.internal[i]] = (mask >> i) & 1;
    // With fixed at -1 every assignment counts; otherwise only those with that node in state, so
    // l0 / (l0 + l1) is the node's state-0 probability.
    if (fixed >= 0 && st[fixed] != state) continue;
    // No factor for the root's state, which matches the flat prior's weight of 1 per state.
    double prod = 1;  // each root state weighted 1
    for (int k = 0; k < 9; k++)
      if (f.parent[k] >= 0) prod *= p2(st[f.parent[k]], st[k], a, b, f.len[k]);
    total += prod;
  }
  return total;
}

TEST(Testall, GlobalValuesMatchAnIndependentSumAndEveryTraitHasItsRow) {
  Scratch s;
  s.write("d.txt",
          "5 2\n"
          "A    n1   0.5   0  1\n"
          "B    n1   0.5   0  1\n"
          "C    n2   1.0   1  0\n"
          "n1   n2   0.3\n"
          "D    n3   0.8   1  0\n"
          "n2   root 0.4\n"
          "n3   root 0.6\n"
          "E    n3   0.7   0  1\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\n");
  Outcome r = s.run({"c.ctl"}, "2\ntestall p.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string file = s.read("p.tsv");
  EXPECT_EQ(file.substr(0, file.find('\n')),
            "trait\tA_glob\tB_glob\tC_glob\tn1_glob\tD_glob\tn2_glob\tn3_glob\tE_glob\troot_glob"
            "\tA_loc\tB_loc\tC_loc\tn1_loc\tD_loc\tn2_loc\tn3_loc\tE_loc\troot_loc");
  const std::vector<std::vector<std::string>> rows = test_support::probability_rows(file);
  // Tip states per trait in the order A, B, C, D, E; trait 1 is trait 0 with every state flipped.
  const std::vector<std::vector<int>> tips = {{0, 0, 1, 1, 0}, {1, 1, 0, 0, 1}};
  // The estimates of each trait's unrestricted analysis, from the transcript.
  std::regex estimate("Getting unrestricted parameters for global model\n\nAnalysis\n[^L]*"
                      "Likelihood = [0-9.]+\n\nq01 = ([0-9.]+)\nq10 = ([0-9.]+)\n");
  // The regex captures q01 and q10 of each trait's unrestricted global analysis; the loop relies
  // on trait 0's match coming before trait 1's.
  auto it = std::sregex_iterator(r.out.begin(), r.out.end(), estimate);
  for (int t = 0; t < 2; t++, ++it) {
    ASSERT_NE(it, std::sregex_iterator()) << r.out;
    const double a = std::stod((*it)[1]), b = std::stod((*it)[2]);
    ASSERT_LT(static_cast<std::size_t>(t), rows.size()) << file;
    const std::vector<std::string>& cells = rows[static_cast<std::size_t>(t)];
    // The trait number, then nine global and nine local values in node order, A first and root
    // last.
    ASSERT_EQ(cells.size(), 19u) << file;
    EXPECT_EQ(cells[0], std::to_string(t));
    for (int k = 0; k < 9; k++) {
      const double value = std::stod(cells[1 + k]);
      // Internal nodes are checked against the independent sum to 1e-4; their local values only
      // need to lie within [0, 1].
      if (k == 3 || k == 5 || k == 6 || k == 8) {
        const double l0 = five_likelihood(tips[t], a, b, k, 0), l1 = five_likelihood(tips[t], a, b, k, 1);
        EXPECT_NEAR(value, l0 / (l0 + l1), 1e-4) << "trait " << t << " node " << k;
        const double local = std::stod(cells[10 + k]);
        EXPECT_GE(local, 0.0);
        EXPECT_LE(local, 1.0);
      } else {
        // Maps a node index to its place in the tip vector; -1 marks internal nodes, which never
        // reach this branch.
        const int tip = std::vector<int>{0, 1, 2, -1, 3, -1, -1, 4, -1}[k];
        EXPECT_EQ(value, tips[t][tip] == 0 ? 1.0 : 0.0);
        EXPECT_EQ(cells[10 + k], cells[1 + k]);
      }
    }
  }
  EXPECT_NE(r.out.find("\n\nTesting for trait 1\n"), std::string::npos);
}

TEST(Testall, UserRestrictionsAreKeptAndListed) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "d.txt");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\nrestrict q10 = 0.25\n");
  Outcome r = s.run({"c.ctl"}, "2\nfossil 1 n1\ntestall p.tsv\nstatus\nquit\ny\n");
  ASSERT_EQ(r.status, 0);
  const std::string file = s.read("p.tsv");
  // 50 characters: the blank line, the heading and a table listing only q10 at 0.25.
  EXPECT_EQ(file.substr(file.size() - 50), "\n\nuser_defined_restrictions\nparam\tequals\nq10\t0.25\n");
  // Every analysis kept q10 at 0.25.
  EXPECT_EQ(cli::count_of(r.out, "\nq10 = 0.250000\n"), 1 + 4 * 2 * 2);
  EXPECT_EQ(cli::count_of(r.out, "\nq10 = "), 1 + 4 * 2 * 2);
  // After testall the user's restriction still stands and no result is stored as tested.
  EXPECT_NE(r.out.find("\nParameter restrictions :\n  q10 = 0.250000\n\nlikelihood : unknown\n"),
            std::string::npos);
}

TEST(Testall, RefusesAFileThatIsOneOfTheInputsOrTheResults) {
  // The results file, the data file and the control file are each refused with an error starting
  // "'name' is the"; the data stays unchanged and the results file keeps its header once, with no
  // likelihood written.
  for (const std::string name : {"r.txt", "d.txt", "c.ctl"}) {
    Scratch s;
    Outcome r = session(s, TWO_LEAVES, "", "testall " + name + "\nquit\ny\n");
    const std::string before_d = TWO_LEAVES;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(answers(r)[0].rfind("\n*** Error : '" + name + "' is the ", 0), 0u) << answers(r)[0];
    EXPECT_EQ(s.read("d.txt"), before_d);
    EXPECT_EQ(cli::count_of(s.read("r.txt"), "datafile : d.txt"), 1);
    EXPECT_EQ(s.read("r.txt").find("Likelihood"), std::string::npos);
  }
}

TEST(Testall, ATraitColumnThatDoesNotFitIsRefusedBeforeAnything) {
  Scratch s;
  // B's -1 in trait 1 counts as no data, so the whole command is refused before any analysis,
  // trait 0's included, and p.tsv is never made; the run still ends with status 1.
  Outcome r = session(s, "2 2\nA root 0.5 0 1\nB root 1.0 1 -1\n", "", "fossil 1 A\ntestall p.tsv\nstatus\nquit\ny\n");
  // The session goes on, and its end says that a command computed nothing.
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> a = answers(r);
  // a[0] answers the fossil; a[1] is testall's refusal.
  EXPECT_EQ(a[1], "\n*** Error : trait 1 does not fit the tree (terminal node B has no data); nothing was computed\n");
  EXPECT_FALSE(s.exists("p.tsv"));
  EXPECT_EQ(r.out.find("Analysis"), std::string::npos);
}

}  // namespace

namespace {

TEST(Session, AFatalErrorKeepsEverythingWrittenToTheResultsFile) {
  Scratch s;
  // testall cannot open its file (no such folder): the run ends through the
  // fatal-error path after two analyses.
  Outcome r = session(s, TWO_LEAVES, "restrict q01 = 1\nrestrict q10 = 2\n",
                      "test\ntest\ntestall missing/p.tsv\nquit\ny\n");
  // Exit status 100 marks the fatal-error path, yet both reports written before the failed open
  // remain in the results file.
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "Couldn't open file missing/p.tsv for writing\n\n");
  EXPECT_EQ(cli::count_of(s.read("r.txt"), "\nLikelihood = "), 2);
}

}  // namespace
