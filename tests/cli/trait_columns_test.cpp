// A data file whose trait columns differ in their number of states, as
// varnic-prepare writes it with a control file per column ("trait N"): the
// model of one column and the columns testall analyses under it, the
// warning for a state no tip shows, the trait kept for the session after
// testall, and testall's words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/data_file.h"
#include "tests/support/draws.h"
#include "tests/support/random_tree.h"
#include "tests/support/simulate.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// ((t1,t2)a,(t3,t4)b)c,(t5,t6)d: columns 0 and 1 of two states, column 2
// of three (t3 and t5 are in state 2).
const char* const MIXED =
    "6 3\n"
    "t1 a 0.20 0 1 0\n"
    "t2 a 0.25 0 1 1\n"
    "t3 b 0.40 1 0 2\n"
    "t4 b 0.35 1 1 0\n"
    "a c 0.50\n"
    "b c 0.45\n"
    "t5 d 0.90 0 0 2\n"
    "t6 d 0.80 1 0 1\n"
    "c top 0.30\n"
    "d top 0.60\n";

// The same tree with the given columns of MIXED alone.
std::string columns_of_mixed(const std::vector<int>& columns) {
  const std::vector<std::vector<int>> values = {{0, 1, 0}, {0, 1, 1}, {1, 0, 2}, {1, 1, 0}, {0, 0, 2}, {1, 0, 1}};
  const char* const tips[] = {"t1 a 0.20", "t2 a 0.25", "t3 b 0.40", "t4 b 0.35", "t5 d 0.90", "t6 d 0.80"};
  std::string text = "6 " + std::to_string(columns.size()) + "\n";
  for (int k = 0; k < 6; k++) {
    text += tips[k];
    for (int c : columns) text += " " + std::to_string(values[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]);
    text += "\n";
    if (k == 3) text += "a c 0.50\nb c 0.45\n";
  }
  return text + "c top 0.30\nd top 0.60\n";
}

const std::string SETTINGS = "datafile d.txt\noutfile r.txt\nseed 11\n";

Outcome run(const Scratch& s, const std::string& data, const std::string& control, int states,
            const std::string& typed) {
  s.write("d.txt", data);
  s.write("c.ctl", SETTINGS + control);
  return s.run({"--states", std::to_string(states), "c.ctl"}, typed);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The rows of a probability file without their trait numbers.
std::vector<std::string> rows_without_numbers(const std::string& table) {
  std::vector<std::string> rows;
  std::size_t at = table.find('\n') + 1;
  while (at < table.size() && table[at] != '\n') {
    const std::size_t end = table.find('\n', at);
    const std::string row = table.substr(at, end - at);
    rows.push_back(row.substr(row.find('\t')));
    at = end + 1;
  }
  return rows;
}

const char* const NO_STATE_2 = "\nWarning: no tip is in state 2 (by its value or its set of states): is the number"
                               " of states right?\n";

// varnic-prepare's "trait 0" control file with two states: testall used to
// refuse the whole file for column 2 ("does not fit the tree ... invalid
// data"), status 0. It now analyses the columns of two states, says which
// it left out and why, and writes what a file of those columns alone gives.
TEST(OneColumnsModel, TestallAnalysesTheColumnsItFitsAndSaysWhichItLeftOut) {
  Scratch s;
  const Outcome two = run(s, MIXED, "trait 0\ninteractive 2\n", 2, "testall p.tsv\n");
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_NE(two.out.find("No. traits = 3 (using trait 0)\n"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("\nTrait 2 is left out of 'testall': terminal node t3 is in state 2, and the model has 2"
                         " states\n"),
            std::string::npos)
      << two.out;
  EXPECT_EQ(two.out.find("Trait 0 is left out"), std::string::npos);
  EXPECT_EQ(two.out.find("Testing for trait 2"), std::string::npos);
  const std::string kept = s.read("p.tsv");

  Scratch alone;
  const Outcome plain = run(alone, columns_of_mixed({0, 1}), "interactive 2\n", 2, "testall p.tsv\n");
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(kept, alone.read("p.tsv"));

  // "trait 2" with three states: the two-state columns would have a state
  // no tip shows.
  const Outcome three = run(s, MIXED, "trait 2\ninteractive 2\n", 3, "testall q.tsv\n");
  ASSERT_EQ(three.status, 0) << three.out << three.err;
  for (const char* t : {"0", "1"})
    EXPECT_NE(three.out.find("\nTrait " + std::string(t) +
                             " is left out of 'testall': no tip is in state 2 of the model's 3\n"),
              std::string::npos)
        << three.out;
  EXPECT_NE(three.out.find("\n\nTesting for trait 2\n"), std::string::npos);
  const std::string table = s.read("q.tsv");
  const Outcome one = run(alone, columns_of_mixed({2}), "interactive 2\n", 3, "testall q.tsv\n");
  ASSERT_EQ(one.status, 0) << one.out;
  const std::string own = alone.read("q.tsv");
  EXPECT_EQ(first_line(table), first_line(own));
  EXPECT_EQ(rows_without_numbers(table), rows_without_numbers(own));
  ASSERT_EQ(rows_without_numbers(table).size(), 1u);
  EXPECT_EQ(table.substr(table.find('\n') + 1, 2), "2\t");
}

// Without "trait N" the model is of every column: a column of more states
// refuses testall as before, now naming the number of states, and the run
// ends with status 1 so that a piped run is seen to have failed. A model
// that no column fits is refused likewise.
TEST(OneColumnsModel, TestallThatComputesNothingForItsDataEndsTheRunWithStatus1) {
  Scratch s;
  const Outcome every = run(s, MIXED, "interactive 2\n", 2, "testall p.tsv\n");
  EXPECT_EQ(every.status, 1);
  EXPECT_NE(every.out.find("\n*** Error : trait 2 does not fit the model (terminal node t3 is in state 2, and the"
                           " model has 2 states); nothing was computed\n"),
            std::string::npos)
      << every.out;
  EXPECT_FALSE(s.exists("p.tsv"));

  const Outcome none = run(s, MIXED, "trait 0\ninteractive 2\n", 4, "testall p.tsv\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("\n*** Error : no trait column fits the model of 4 states; nothing was computed\n"),
            std::string::npos)
      << none.out;
  EXPECT_NE(none.out.find("\nTrait 2 is left out of 'testall': no tip is in state 3 of the model's 4\n"),
            std::string::npos);
  EXPECT_FALSE(s.exists("p.tsv"));
}

// "--states 3" on a two-state column fitted a third state without a word.
TEST(OneColumnsModel, AStateThatNoTipShowsIsWarnedOfInTheReport) {
  Scratch s;
  const Outcome three = run(s, columns_of_mixed({0}), "", 3, "");
  ASSERT_EQ(three.status, 0) << three.out;
  EXPECT_NE(three.out.find(NO_STATE_2), std::string::npos) << three.out;
  EXPECT_NE(s.read("r.txt").find(NO_STATE_2), std::string::npos);
  const Outcome four = run(s, columns_of_mixed({2}), "", 4, "");
  EXPECT_NE(four.out.find("\nWarning: no tip is in state 3 (by its value"), std::string::npos) << four.out;
  const Outcome five = run(s, columns_of_mixed({0}), "", 5, "");
  EXPECT_NE(five.out.find("\nWarning: no tip is in state 2, 3 or 4 (by its value"), std::string::npos) << five.out;
  // Each trait's analysis in testall says it too.
  const Outcome every = run(s, columns_of_mixed({0, 1}), "interactive 2\n", 3, "testall p.tsv\n");
  ASSERT_EQ(every.status, 0) << every.out;
  EXPECT_EQ(cli::count_of(every.out, NO_STATE_2), 2);

  for (const int states : {2, 3}) {
    const Outcome fits = run(s, columns_of_mixed(states == 2 ? std::vector<int>{0} : std::vector<int>{2}), "",
                             states, "");
    ASSERT_EQ(fits.status, 0);
    EXPECT_EQ(fits.out.find("Warning"), std::string::npos) << fits.out;
  }
  // A tip without a value shows no state; one whose set holds state 2 does.
  std::string missing = columns_of_mixed({2});
  missing.replace(missing.find("t3 b 0.40 2"), 11, "t3 b 0.40 -1");
  missing.replace(missing.find("t5 d 0.90 2"), 11, "t5 d 0.90 -1");
  EXPECT_NE(run(s, missing, "ambiguous 1\n", 3, "").out.find(NO_STATE_2), std::string::npos);
  s.write("sets.txt", "t5 0 1&2\n");
  const Outcome set = run(s, missing, "ambiguous 1\nsets sets.txt\n", 3, "");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(set.out.find("Warning"), std::string::npos) << set.out;
}

const std::string FIXED_RATES = "restrict q01 = 0.7\nrestrict q10 = 1.3\n";

std::string likelihood_lines(const std::string& out) {
  std::string lines;
  for (std::size_t at = 0; (at = out.find("\nLikelihood = ", at)) != std::string::npos; at++)
    lines += out.substr(at + 1, out.find('\n', at + 1) - at);
  return lines;
}

// "trait 1" was dropped by testall: test, joint, changes and simmap went on
// with trait 0. It holds for the session, and each output names it.
TEST(OneColumnsModel, TheControlFilesTraitHoldsAfterTestall) {
  Scratch s;
  const std::string typed = "testall p.tsv\ntest\njoint j.tsv\nchanges c.tsv\nsimmap 2 m.tsv\nstatus\n";
  const Outcome r = run(s, MIXED, "trait 1\ninteractive 1\n" + FIXED_RATES, 2, typed);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nUsing trait 1 again, the control file's\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("using trait 0 until"), std::string::npos);
  // Column 1 alone gives the same likelihood, before testall and after.
  Scratch alone;
  const Outcome own = run(alone, columns_of_mixed({1}), "interactive 0\n" + FIXED_RATES, 2, "");
  const std::string once = likelihood_lines(own.out);
  ASSERT_FALSE(once.empty());
  const std::string lines = likelihood_lines(r.out);
  EXPECT_EQ(lines.substr(0, once.size()), once);
  EXPECT_EQ(lines.substr(lines.size() - once.size()), once);
  EXPECT_NE(r.out.find(">> Trait 1\nAnalysis\n"), std::string::npos);
  EXPECT_EQ(cli::count_of(s.read("r.txt"), "\nAnalysis of trait 1\n"), 2);
  EXPECT_NE(r.out.find("\nJoint reconstruction of trait 1: "), std::string::npos);
  EXPECT_NE(first_line(s.read("j.tsv")).find(", trait 1"), std::string::npos);
  EXPECT_NE(r.out.find("\nExpected changes of trait 1 given the data"), std::string::npos);
  EXPECT_NE(r.out.find("\n2 stochastic maps of trait 1 written"), std::string::npos);
  EXPECT_NE(r.out.find("\nTrait 1 is in use\n"), std::string::npos);
  // Without "trait", nothing names trait 0.
  const Outcome plain = run(alone, columns_of_mixed({1}), "interactive 1\n" + FIXED_RATES, 2, "test\nstatus\n");
  EXPECT_EQ(plain.out.find("Trait 0"), std::string::npos);
  EXPECT_EQ(alone.read("r.txt").find("trait"), std::string::npos);
}

std::vector<std::string> answers(const std::string& out) {
  std::vector<std::string> parts;
  for (std::size_t at = out.find("\n>> "); at != std::string::npos;) {
    const std::size_t next = out.find("\n>> ", at + 4);
    parts.push_back(out.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4));
    at = next;
  }
  return parts;
}

// After testall, joint and changes said "the model has changed since: run
// 'test' first" although testall puts back everything it changes but fixed
// nodes, which it clears.
TEST(OneColumnsModel, TestallLeavesTheLastAnalysisInForce) {
  for (const char* form : {"testall p.tsv", "testall p.tsv global"}) {
    Scratch s;
    const Outcome r = run(s, columns_of_mixed({0, 1}), "interactive 1\nrestrict q10 = 0.25\n", 2,
                          std::string(form) + "\njoint j.tsv\nchanges c.tsv\nstatus\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> a = answers(r.out);
    ASSERT_EQ(a.size(), 5u) << r.out;
    EXPECT_EQ(a[1].rfind("\nJoint reconstruction of trait 0: ", 0), 0u) << form << a[1];
    EXPECT_EQ(a[2].rfind("\nExpected changes of trait 0 given the data", 0), 0u) << form << a[2];
    EXPECT_EQ(a[3].find("likelihood : unknown"), std::string::npos) << form << a[3];
  }
  // A fixed node that testall cleared did change the model.
  Scratch s;
  const Outcome r = run(s, columns_of_mixed({0}), "interactive 1\n", 2, "fossil 1 a\ntest\ntestall p.tsv\njoint j.tsv\n");
  const std::vector<std::string> a = answers(r.out);
  ASSERT_EQ(a.size(), 5u) << r.out;
  EXPECT_EQ(a[3], "\n*** Error : 'joint' uses the estimates of the last analysis, and the model has changed since:"
                  " run 'test' first\n");
}

// "testall X Global", "glob" or "local" ran the whole procedure into X,
// and "testall global" wrote a file named "global".
TEST(OneColumnsModel, TestallRefusesWordsItDoesNotTake) {
  struct Case {
    const char* typed;
    const char* answer;
    const char* file;
  };
  const Case cases[] = {
      {"testall p.tsv Global", "'testall' takes a file name, then 'global' or nothing ('Global' is neither)", "p.tsv"},
      {"testall p.tsv glob", "'testall' takes a file name, then 'global' or nothing ('glob' is neither)", "p.tsv"},
      {"testall p.tsv local", "'testall' takes a file name, then 'global' or nothing ('local' is neither)", "p.tsv"},
      {"testall global", "'testall global' names no file: write 'testall FILE global' for the global probabilities"
                         " alone",
       "global"},
  };
  for (const Case& c : cases) {
    Scratch s;
    const Outcome r = run(s, columns_of_mixed({0}), "interactive 2\n", 2, std::string(c.typed) + "\n");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> a = answers(r.out);
    ASSERT_EQ(a.size(), 2u) << r.out;
    EXPECT_EQ(a[0].rfind("\n*** Error : " + std::string(c.answer), 0), 0u) << a[0];
    EXPECT_FALSE(s.exists(c.file)) << c.typed;
    EXPECT_EQ(r.out.find("Analysis"), std::string::npos);
  }
}

// Columns 0 and 2 of two states simulated on a random tree of 14 tips;
// column 1 is column 0 with its first tip in state 2.
std::string three_columns(std::uint64_t seed) {
  test_support::BitDraws draws(seed);
  test_support::TreeShape shape = test_support::random_topology(14, draws);
  test_support::draw_lengths(shape, 0.05, 0.6, 4, draws);
  std::vector<std::vector<int>> columns;
  for (int c = 0; c < 2; c++) {
    test_support::simulate_jumps(shape, 2, {0.8, 1.1}, -1, draws);
    columns.push_back(test_support::states_of(shape));
  }
  std::vector<int> third = columns[0];
  for (std::size_t k = 0; k < shape.size(); k++)
    if (test_support::is_tip(shape[k])) {
      third[k] = 2;
      break;
    }
  columns.insert(columns.begin() + 1, third);
  return test_support::data_file_text(
      test_support::data_lines(shape, test_support::indexed_names(shape), columns), 3, "%.4f");
}

// The checkpoint of a testall that leaves a column out is of the columns it
// analyses: killed and run again, it goes on to the files of a run never
// interrupted.
TEST(OneColumnsModel, TestallLeavingAColumnOutGoesOnFromItsCheckpoint) {
  Scratch s;
  const std::string typed = "testall p.tsv\n";
  s.write("d.txt", three_columns(8));
  s.write("c.ctl", SETTINGS + "trait 0\ninteractive 2\nthreads 2\n");
  const auto files = [&] {
    return (s.exists("r.txt") ? s.read("r.txt") : "") + "|" + (s.exists("p.tsv") ? s.read("p.tsv") : "");
  };
  const Outcome whole = s.run({"--states", "2", "c.ctl"}, typed);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ASSERT_EQ(cli::count_of(whole.out, " is left out of 'testall': "), 1) << whole.out;
  ASSERT_NE(whole.out.find("\nTrait 1 is left out of 'testall': "), std::string::npos);
  const std::string whole_files = files();
  const long final_size = static_cast<long>(whole.out.size() + s.read("r.txt").size());
  int went_on = 0;
  for (const double fraction : {0.1, 0.45, 0.8}) {
    for (const char* name : {"r.txt", "p.tsv", "p.tsv.checkpoint"}) std::remove(s.path(name).c_str());
    {
      cli::LiveRun run(s, {"--states", "2", "c.ctl"});
      run.type(typed);
      run.read_while_not([&] {
        struct stat info {};
        return stat(s.path("p.tsv.checkpoint").c_str(), &info) == 0 && info.st_size >= fraction * final_size;
      });
      run.end_with(SIGKILL);
    }
    const bool left = s.exists("p.tsv.checkpoint");
    const Outcome resumed = s.run({"--states", "2", "c.ctl"}, typed);
    EXPECT_EQ(resumed.status, 0) << fraction << resumed.err;
    EXPECT_EQ(resumed.out, whole.out) << fraction;
    EXPECT_EQ(files(), whole_files) << fraction;
    if (left) {
      EXPECT_NE(resumed.err.find("testall: going on from 'p.tsv.checkpoint'"), std::string::npos) << fraction;
      went_on++;
    }
  }
  EXPECT_GE(went_on, 1);
}

}  // namespace
