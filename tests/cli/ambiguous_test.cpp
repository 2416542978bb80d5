// Tips without a value or with a set of states ("ambiguous 1", "sets FILE"),
// one trait column at a time ("trait N"), and the number of states from the
// command line ("--states N"), end to end; without the keywords the program
// refuses such data as it always did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "expected.h"
#include "harness.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// ((A:0.5, C:0.3)x:0.2, B:1.0)root, two trait columns: C has no value in
// column 0, and every tip has one in column 1.
const char* const THREE_LEAVES =
    "3 2\n"
    "A x 0.5 0 1\n"
    "C x 0.3 -1 0\n"
    "x root 0.2\n"
    "B root 1.0 1 1\n";

const std::string FIXED = "restrict q01 = 1\nrestrict q10 = 2\n";

std::string likelihood_line(const std::string& out) {
  const std::size_t at = out.find("\nLikelihood = ");
  if (at == std::string::npos) return "";
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

double likelihood_in(const std::string& out) {
  const std::string line = likelihood_line(out);
  return line.empty() ? std::nan("") : std::atof(line.c_str() + 13);
}

Outcome run_batch(const Scratch& s, const std::string& data, const std::string& control, int states = 2) {
  s.write("d.txt", data);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 0\n" + control);
  return s.run({"c.ctl"}, std::to_string(states) + "\n");
}

TEST(AmbiguousRun, AMissingTipIsTheTreeWithoutIt) {
  Scratch s;
  const Outcome r = run_batch(s, THREE_LEAVES, "ambiguous 1\n" + FIXED);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Without C, A's branch runs 0.5 + 0.2 from the root.
  double sum = 0.0;
  for (int root = 0; root < 2; root++) sum += cli::p2(root, 0, 1, 2, 0.7) * cli::p2(root, 1, 1, 2, 1.0);
  EXPECT_EQ(likelihood_line(r.out), "Likelihood = " + cli::fmt("%f", -std::log(sum)));
  EXPECT_NE(s.read("r.txt").find("Ambiguous tips : a tip without a value may be in any state\n"), std::string::npos)
      << s.read("r.txt");
}

TEST(AmbiguousRun, WithoutTheKeywordTheDataAreRefusedAsAlways) {
  Scratch s;
  const Outcome r = run_batch(s, THREE_LEAVES, FIXED);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error - Terminal Node C has no data\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ambiguous"), std::string::npos) << r.out;
}

// Six tips of three states; tip D's value in column 0 is a set in sets.txt.
const char* const SIX_TIPS =
    "6 1\n"
    "A x 0.3 0\nB x 0.5 2\nC y 0.2 1\nD y 0.4 -1\nE z 0.6 0\nF z 0.1 2\n"
    "x w 0.2\ny w 0.3\nw root 0.1\nz root 0.5\n";
const std::string THREE_FIXED =
    "restrict q01 = 0.3\nrestrict q02 = 0.6\nrestrict q10 = 0.2\nrestrict q12 = 0.9\nrestrict q20 = 0.4\n"
    "restrict q21 = 0.5\n";

TEST(AmbiguousRun, ASetIsTheSumOverItsStates) {
  Scratch s;
  s.write("sets.txt", "# name trait states\nD 0 0&2   # seen in two states\n");
  const double with_set = likelihood_in(run_batch(s, SIX_TIPS, "ambiguous 1\nsets sets.txt\n" + THREE_FIXED, 3).out);
  std::string data = SIX_TIPS;
  const std::size_t at = data.find("D y 0.4 -1");
  double sum = 0.0;
  for (const char* state : {"0", "2"}) {
    std::string observed = data;
    observed.replace(at, 10, std::string("D y 0.4 ") + state);
    sum += std::exp(-likelihood_in(run_batch(s, observed, THREE_FIXED, 3).out));
  }
  EXPECT_NEAR(with_set, -std::log(sum), 2e-6);
  EXPECT_NE(s.read("r.txt").find("sets of states from 'sets.txt'"), std::string::npos);
}

TEST(AmbiguousRun, SetsFileProblemsAreNamed) {
  struct Case {
    std::string control, sets, message;
  };
  const Case cases[] = {
      {"", "D 0 0&2\n", "Error - the sets of states in 'sets.txt' need 'ambiguous 1' in the control file\n"},
      {"ambiguous 1\n", "D zero 0&2\n",
       "Error - line 1 of sets file 'sets.txt' is not a name, a trait column and states such as 0&2\n"},
      {"ambiguous 1\n", "D 0 0&7\n",
       "Error - line 1 of sets file 'sets.txt' names a state that is no whole number from 0 to 5\n"},
      {"ambiguous 1\n", "\nQ 0 0&1\n", "Error - line 2 of sets file 'sets.txt' names no node of the data file ('Q')\n"},
      {"ambiguous 1\n", "x 0 0&1\n",
       "Error - line 1 of sets file 'sets.txt' names internal node x; only terminal nodes take sets\n"},
      {"ambiguous 1\n", "D 1 0&1\n",
       "Error - line 1 of sets file 'sets.txt' names trait 1, which the data file does not have\n"},
      {"ambiguous 1\n", "A 0 0&1\n",
       "Error - line 1 of sets file 'sets.txt' gives a set to A in trait 0, which has a value there in the data "
       "file (write a negative one)\n"},
      {"ambiguous 1\n", "D 0 0&4\n",
       "Error - line 1 of sets file 'sets.txt' gives D a state beyond the number of states\n"},
      {"ambiguous 1\n", "D 0 0&1\nD 0 2\n", "Error - line 2 of sets file 'sets.txt' gives D a second set in trait 0\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("sets.txt", c.sets);
    const Outcome r = run_batch(s, SIX_TIPS, c.control + "sets sets.txt\n", 3);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Likelihood"), std::string::npos) << c.message;
  }
}

// A second "sets" line used to win silently, dropping the first file's
// sets; a byte-order mark made the first name "\xef\xbb\xbfD".
TEST(AmbiguousRun, OneSetsFileWithOrWithoutAByteOrderMark) {
  Scratch s;
  s.write("sets.txt", "D 0 0&2\n");
  s.write("other.txt", "D 0 1&2\n");
  const Outcome twice = run_batch(s, SIX_TIPS, "ambiguous 1\nsets sets.txt\nsets other.txt\n", 3);
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.out.find("Error - line 6 in 'c.ctl' names a second sets file ('other.txt' after 'sets.txt'); one"
                           " sets file holds the sets of every trait column\n"),
            std::string::npos)
      << twice.out;
  EXPECT_EQ(twice.out.find("Likelihood"), std::string::npos);
  const Outcome plain = run_batch(s, SIX_TIPS, "ambiguous 1\nsets sets.txt\n" + THREE_FIXED, 3);
  ASSERT_EQ(plain.status, 0) << plain.out;
  const Outcome same = run_batch(s, SIX_TIPS, "ambiguous 1\nsets sets.txt\nsets sets.txt\n" + THREE_FIXED, 3);
  EXPECT_EQ(likelihood_line(same.out), likelihood_line(plain.out));
  s.write("sets.txt", "\xef\xbb\xbf" "D 0 0&2\n");
  const Outcome marked = run_batch(s, SIX_TIPS, "ambiguous 1\nsets sets.txt\n" + THREE_FIXED, 3);
  ASSERT_EQ(marked.status, 0) << marked.out;
  EXPECT_EQ(likelihood_line(marked.out), likelihood_line(plain.out));
}

TEST(AmbiguousRun, TestallPredictsTheTipsWithoutAValue) {
  Scratch s;
  s.write("sets.txt", "D 0 0&2\n");
  s.write("d.txt", SIX_TIPS);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\nambiguous 1\nsets sets.txt\n" + THREE_FIXED);
  const Outcome r = s.run({"--states", "3", "c.ctl"}, "testall p.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Testing for node D, state 0\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Testing for node D, state 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("Testing for node D, state 2\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Testing for node A,"), std::string::npos);
  // D's columns hold its prediction: 0 for state 1, the two others adding
  // up to 1, the same globally and locally (every rate is fixed).
  const std::string table = s.read("p.tsv");
  const std::string header = table.substr(0, table.find('\n'));
  const std::string row = table.substr(table.find('\n') + 1, table.find('\n', table.find('\n') + 1) - table.find('\n') - 1);
  std::vector<std::string> names, values;
  for (std::size_t a = 0, b; a != std::string::npos; a = b == std::string::npos ? b : b + 1) {
    b = header.find('\t', a);
    names.push_back(header.substr(a, b == std::string::npos ? b : b - a));
  }
  for (std::size_t a = 0, b; a != std::string::npos; a = b == std::string::npos ? b : b + 1) {
    b = row.find('\t', a);
    values.push_back(row.substr(a, b == std::string::npos ? b : b - a));
  }
  ASSERT_EQ(names.size(), values.size());
  const auto value = [&](const std::string& name) {
    for (std::size_t k = 0; k < names.size(); k++)
      if (names[k] == name) return std::atof(values[k].c_str());
    ADD_FAILURE() << name << " not in " << header;
    return std::nan("");
  };
  EXPECT_EQ(value("D_glob_1"), 0.0);
  EXPECT_NEAR(value("D_glob_0") + value("D_glob_2"), 1.0, 1e-5);
  EXPECT_GT(value("D_glob_0"), 0.0);
  EXPECT_GT(value("D_glob_2"), 0.0);
  for (const char* state : {"0", "1", "2"})
    EXPECT_EQ(value(std::string("D_loc_") + state), value(std::string("D_glob_") + state)) << state;
  // The observed tips keep their 1 and 0.
  EXPECT_EQ(value("B_glob_2"), 1.0);
  EXPECT_EQ(value("B_glob_0"), 0.0);
}

TEST(OneColumnAtATime, TraitChoosesTheColumnOfTheAnalysis) {
  Scratch s;
  // Column 1 alone, as a data file of its own.
  const Outcome alone = run_batch(s, "3 1\nA x 0.5 1\nC x 0.3 0\nx root 0.2\nB root 1.0 1\n", FIXED);
  ASSERT_EQ(alone.status, 0) << alone.out;
  // Column 0 has a tip without a value: only the column analysed is checked.
  const Outcome chosen = run_batch(s, THREE_LEAVES, "trait 1\n" + FIXED);
  ASSERT_EQ(chosen.status, 0) << chosen.out;
  EXPECT_EQ(likelihood_line(chosen.out), likelihood_line(alone.out));
  EXPECT_NE(chosen.out.find("No. traits = 2 (using trait 1)\n"), std::string::npos) << chosen.out;
  EXPECT_NE(s.read("r.txt").find("Trait : 1\n"), std::string::npos);

  const Outcome missing = run_batch(s, THREE_LEAVES, "trait 2\n" + FIXED);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Error in argument - 'trait 2': the data file has trait columns 0 to 1\n"),
            std::string::npos)
      << missing.out;
  // A value that is no column used to be reported and the run went on with
  // trait 0 (1.5 was read as 1): it ends the run as a missing column does.
  for (const char* value : {" -1", " 2147483648", " 1.5", "", " one"}) {
    const Outcome bad = run_batch(s, THREE_LEAVES, "trait" + std::string(value) + "\nambiguous 1\n" + FIXED);
    EXPECT_EQ(bad.status, 1) << value;
    EXPECT_NE(bad.out.find("Error in argument - line 4 in 'c.ctl': 'trait' takes a trait column, a whole number"
                           " from 0\n"),
              std::string::npos)
        << bad.out;
    EXPECT_EQ(bad.out.find("Likelihood"), std::string::npos) << value;
  }
  const Outcome whole = run_batch(s, THREE_LEAVES, "trait 1.0\n" + FIXED);
  EXPECT_EQ(likelihood_line(whole.out), likelihood_line(alone.out));
}

TEST(OneColumnAtATime, StatesOnTheCommandLineAnswerThePrompt) {
  Scratch s;
  s.write("d.txt", SIX_TIPS);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 0\nambiguous 1\n" + THREE_FIXED);
  const Outcome typed = s.run({"c.ctl"}, "3\n");
  const Outcome given = s.run({"--states", "3", "c.ctl"}, "");
  ASSERT_EQ(typed.status, 0) << typed.out;
  EXPECT_EQ(given.status, 0);
  EXPECT_EQ(given.out, typed.out);
  // The prompt's checks.
  for (const char* bad : {"7", "1", "x"}) {
    const Outcome r = s.run({"--states", bad, "c.ctl"}, "");
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find("error: number of states must be between 2 and 6 inclusive\n"), std::string::npos) << bad;
  }
  const Outcome none = s.run({"--states"}, "");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "varnic: --states needs the number of states\n");
  // "--states=N" is the same answer; a second --states was taken for the
  // control file ("Couldn't open file --states"), and "--states=3" for its
  // name, with the prompt reading standard input.
  const Outcome joined = s.run({"--states=3", "c.ctl"}, "");
  EXPECT_EQ(joined.status, 0);
  EXPECT_EQ(joined.out, typed.out);
  for (const std::vector<std::string>& twice : std::vector<std::vector<std::string>>{
           {"--states", "3", "--states", "2", "c.ctl"}, {"--states=3", "--states=2"}, {"--states", "3", "--states"}}) {
    const Outcome r = s.run(twice, "3\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "varnic: --states is given twice; give it once\n");
    EXPECT_EQ(r.out, "");
  }
  const Outcome empty = s.run({"--states=", "c.ctl"}, "3\n");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "varnic: --states needs the number of states\n");
  // Without a control file named, the prompt for it follows.
  const Outcome asks = s.run({"--states", "3"}, "c.ctl\n");
  EXPECT_EQ(asks.status, 0);
  EXPECT_NE(asks.out.find("Enter name of control file\n"), std::string::npos);
}

}  // namespace
