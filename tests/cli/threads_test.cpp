// testall on several threads, end to end: with the same inputs and "seed",
// one thread and two give the same standard output, results file and
// probability file, byte for byte; the progress shows on standard error
// only when that is a terminal. Run under ThreadSanitizer too
// (scripts/tsan.sh), where, as under AddressSanitizer, the cases are smaller.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "simulate.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// Two characters simulated on one random tree of the given tips: a data
// file with two trait columns, terminal nodes t<k>, internal nodes n<k>.
std::string two_trait_file(int tips, int n, const std::vector<double>& rates, std::uint64_t seed) {
  cli::sim::Draws d(seed);
  std::vector<cli::sim::SimNode> nodes = cli::sim::random_tree(tips, 0.05, 0.6, d);
  cli::sim::simulate_character(nodes, n, rates, -1, d);
  std::vector<int> first;
  for (const auto& v : nodes) first.push_back(v.state);
  cli::sim::simulate_character(nodes, n, rates, -1, d);
  const auto name = [&](std::size_t k) {
    if (k + 1 == nodes.size()) return std::string("root");
    return (nodes[k].tip ? "t" : "n") + std::to_string(k);
  };
  std::string text = std::to_string(tips) + " 2\n";
  for (std::size_t k = 0; k + 1 < nodes.size(); k++) {
    char length[32];
    std::snprintf(length, sizeof length, "%.4f", nodes[k].length);
    text += name(k) + " " + name(static_cast<std::size_t>(nodes[k].parent)) + " " + length;
    if (nodes[k].tip) text += " " + std::to_string(first[k]) + " " + std::to_string(nodes[k].state);
    text += "\n";
  }
  return text;
}

// What one run gives: standard output and error, the status, the results
// file and the probability file.
struct Files {
  Outcome outcome;
  std::string results, probabilities;
};

// A session that fixes a node (released by testall), then runs testall.
Files run_testall(const Scratch& s, const std::string& settings, int states) {
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\n" + settings);
  std::remove(s.path("r.txt").c_str());
  Files f;
  f.outcome = s.run({"c.ctl"}, std::to_string(states) + "\nfossil 1 root\ntestall p.tsv\nstatus\nquit\ny\n");
  f.results = s.read("r.txt");
  f.probabilities = s.exists("p.tsv") ? s.read("p.tsv") : "";
  return f;
}

void expect_same_bytes(const Files& a, const Files& b, const std::string& what) {
  EXPECT_EQ(a.outcome.status, b.outcome.status) << what;
  EXPECT_EQ(a.outcome.out, b.outcome.out) << what;
  EXPECT_EQ(a.outcome.err, b.outcome.err) << what;
  EXPECT_EQ(a.results, b.results) << what;
  EXPECT_EQ(a.probabilities, b.probabilities) << what;
}

// Tips of the tree of the byte-for-byte cases: 24 in the plain build; under
// the sanitizers (AddressSanitizer with UndefinedBehaviorSanitizer, or
// ThreadSanitizer), whose builds run a search twenty to forty times slower,
// 6: five internal nodes, the root among them, in each of two traits, and
// two or three states, 20 or 30 node analyses, still many more than three
// threads.
#ifdef VARNIC_SANITIZED
constexpr int TIPS = 6;
#else
constexpr int TIPS = 24;
#endif

struct Case {
  int states;
  std::vector<double> rates;
  std::string restrictions;  // control-file lines
};

TEST(ThreadsTestall, OneAndTwoThreadsWriteTheSameBytes) {
  const Case cases[] = {
      {2, {0.6, 1.2}, "restrict q10 = 0.9\nscaling 1\n"},
      {3, {0.4, 0.2, 0.3, 0.5, 0.1, 0.6}, "restrict q20 = q02\n"},
      // The search from several starts: each thread's gradient passes and
      // the local analyses' starts at the trait's estimates.
      {3, {0.4, 0.2, 0.3, 0.5, 0.1, 0.6}, "starts 2\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", two_trait_file(TIPS, c.states, c.rates, 91 + c.states));
    const std::string what = std::to_string(c.states) + " states";
    const Files one = run_testall(s, c.restrictions + "seed 5\nthreads 1\n", c.states);
    ASSERT_EQ(one.outcome.status, 0) << what << one.outcome.out << one.outcome.err;
    EXPECT_EQ(one.outcome.err, "") << what;  // no progress without a terminal
    EXPECT_NE(one.outcome.out.find("node root fossil set to 1"), std::string::npos) << what;
    // Every node's analyses are there, in node order, for both traits.
    // Internal nodes are n<TIPS> up to n<2 TIPS - 3>, then the root.
    EXPECT_EQ(cli::count_of(one.outcome.out, "Testing for node "), 2 * (TIPS - 1) * c.states) << what;
    const std::size_t first = one.outcome.out.find("Testing for node n" + std::to_string(TIPS) + ", state 0");
    const std::size_t second = one.outcome.out.find("Testing for node n" + std::to_string(TIPS + 1) + ", state 0");
    EXPECT_NE(first, std::string::npos) << what;
    EXPECT_NE(second, std::string::npos) << what;
    EXPECT_LT(first, second) << what;
    EXPECT_EQ(one.results.find("threads"), std::string::npos) << what;  // the files do not tell
    EXPECT_NE(one.probabilities.find("user_defined_restrictions\n"), std::string::npos) << what;

    expect_same_bytes(one, run_testall(s, c.restrictions + "seed 5\nthreads 2\n", c.states), what + ", 2 threads");
    expect_same_bytes(one, run_testall(s, c.restrictions + "seed 5\nthreads 3\n", c.states), what + ", 3 threads");
    // Another seed takes other ways through the searches: the bytes above
    // agree because the streams are the analyses' own, not by chance.
    const Files other = run_testall(s, c.restrictions + "seed 6\nthreads 2\n", c.states);
    EXPECT_NE(other.outcome.out, one.outcome.out) << what;
  }
}

// Six states with rates at 0, as real six-state data lead the searches:
// states 4 and 5 absorbing, so that every evaluation on every thread
// decomposes matrices of two sizes (the four other states apart). It ended
// with a segmentation fault on two threads. The rates: a cycle 0 -> 1 ->
// 2 -> 3 -> 0 at one free rate and the ways out to 4 and 5 at another,
// every other rate fixed at 0.
TEST(ThreadsTestall, SixStatesWithAbsorbingStatesEndWithTheirFile) {
  const std::vector<std::pair<std::string, std::string>> tied = {
      {"q12", "q01"}, {"q23", "q01"}, {"q30", "q01"}, {"q15", "q04"}, {"q24", "q04"}, {"q35", "q04"}};
  std::vector<double> rates(30, 0.0);
  std::string restrictions;
  for (int from = 0; from < 6; from++)
    for (int to = 0; to < 6; to++) {
      if (from == to) continue;
      const std::string name = "q" + std::to_string(from) + std::to_string(to);
      const std::size_t k = static_cast<std::size_t>(from * 5 + (to < from ? to : to - 1));
      bool free = name == "q01" || name == "q04";
      for (const auto& t : tied)
        if (t.first == name) {
          restrictions += "restrict " + name + " = " + t.second + "\n";
          free = true;
        }
      if (free)
        rates[k] = name == "q04" || name == "q15" || name == "q24" || name == "q35" ? 0.3 : 0.8;
      else if (!(name == "q01" || name == "q04"))
        restrictions += "restrict " + name + " = 0\n";
    }
  // Six states cost more per node than the cases above: fewer tips.
#ifdef VARNIC_SANITIZED
  constexpr int SIX_STATE_TIPS = 4;
#else
  constexpr int SIX_STATE_TIPS = 8;
#endif
  Scratch s;
  s.write("d.txt", two_trait_file(SIX_STATE_TIPS, 6, rates, 3));
  // A few minimiser runs a search: the decompositions are the point here.
  restrictions += "number 3\n";
  const Files one = run_testall(s, restrictions + "seed 7\nthreads 1\n", 6);
  ASSERT_EQ(one.outcome.status, 0) << one.outcome.out << one.outcome.err;
  EXPECT_EQ(cli::count_of(one.outcome.out, "Testing for node "), 2 * (SIX_STATE_TIPS - 1) * 6);
  EXPECT_NE(one.probabilities.find("user_defined_restrictions\n"), std::string::npos);
  expect_same_bytes(one, run_testall(s, restrictions + "seed 7\nthreads 2\n", 6), "6 states, 2 threads");
}

TEST(ThreadsTestall, ProgressOnlyWhenStandardErrorIsATerminal) {
  Scratch s;
  // Six tips: five internal nodes, two traits, two states.
  s.write("d.txt", two_trait_file(6, 2, {0.6, 1.2}, 7));
  const Files plain = run_testall(s, "seed 3\n", 2);
  ASSERT_EQ(plain.outcome.status, 0) << plain.outcome.err;
  EXPECT_EQ(plain.outcome.err, "");
  // script(1) gives the program a terminal; its standard output still goes
  // to a file, so only standard error (and the typed input's echo) shows
  // on the terminal, whose transcript script writes to its own output.
  s.write("typed", "2\nfossil 1 root\ntestall p.tsv\nstatus\nquit\ny\n");
  std::remove(s.path("r.txt").c_str());
  const Outcome on_terminal = s.run_program(
      "script", {"-qec", std::string(VARNIC_BINARY) + " c.ctl < typed > out.txt", "/dev/null"}, "");
  ASSERT_EQ(on_terminal.status, 0) << on_terminal.out << on_terminal.err;
  EXPECT_NE(on_terminal.out.find("testall: 20 of 20 node analyses done"), std::string::npos) << on_terminal.out;
  EXPECT_EQ(s.read("out.txt"), plain.outcome.out);
  EXPECT_EQ(s.read("r.txt"), plain.results);
  EXPECT_EQ(s.read("p.tsv"), plain.probabilities);
}

}  // namespace
