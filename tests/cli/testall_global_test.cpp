// "testall FILE global": the global probabilities of every node from one
// pass down the tree per trait, against the per-node global analyses of
// "testall FILE" on the same data (2, 3 and 6 states, tips without a value
// and with a set of states): the same header without the local columns,
// the same values to the six digits written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"
#include "simulate.h"

namespace {

using cli::Outcome;
using cli::Scratch;

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    cells.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return cells;
    at = tab + 1;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Every rate fixed, i·0.1 + j·0.05 + 0.2, so that no analysis searches.
std::string fixed_rates(int n) {
  std::string lines;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j)
        lines += "restrict q" + std::to_string(i) + std::to_string(j) + " = " +
                 cli::fmt("%.2f", 0.2 + 0.1 * i + 0.05 * j) + "\n";
  return lines;
}

TEST(TestallGlobal, GivesThePerNodeGlobalValues) {
  struct Case {
    int states;
    bool ambiguous;
  };
  for (const Case c : {Case{2, false}, Case{3, true}, Case{6, false}}) {
    const std::string what = std::to_string(c.states) + " states";
    Scratch s;
    std::vector<double> rates;
    for (int k = 0; k < c.states * (c.states - 1); k++) rates.push_back(0.3 + 0.05 * (k % 4));
    std::string data = cli::sim::simulated_data_file(10, c.states, rates, 0.05, 0.6, 300 + c.states);
    std::string settings = "datafile d.txt\noutfile r.txt\ninteractive 2\n" + fixed_rates(c.states);
    if (c.ambiguous) {
      // Tip t0 without a value, t1 in state 0 or 2.
      for (const char* tip : {"\nt0 ", "\nt1 "}) {
        const std::size_t at = data.find(tip);
        ASSERT_NE(at, std::string::npos) << data;
        const std::size_t end = data.find('\n', at + 1);
        data.replace(data.rfind(' ', end) + 1, end - data.rfind(' ', end) - 1, "-1");
      }
      s.write("sets.txt", "t1 0 0&2\n");
      settings += "ambiguous 1\nsets sets.txt\n";
    }
    s.write("d.txt", data);
    s.write("c.ctl", settings);
    const std::string states = std::to_string(c.states);
    const Outcome whole = s.run({"--states", states, "c.ctl"}, "testall p.tsv\nquit\ny\n");
    const Outcome global = s.run({"--states", states, "c.ctl"}, "testall g.tsv global\nquit\ny\n");
    ASSERT_EQ(whole.status, 0) << what << whole.out;
    ASSERT_EQ(global.status, 0) << what << global.out;
    EXPECT_NE(global.out.find(" probabilities written to 'g.tsv', global model only\n"), std::string::npos)
        << global.out;
    EXPECT_EQ(global.out.find("Testing for node"), std::string::npos) << what;

    const std::vector<std::string> w = lines_of(s.read("p.tsv")), g = lines_of(s.read("g.tsv"));
    ASSERT_EQ(w.size(), g.size()) << what;
    const std::vector<std::string> wh = split(w[0]), gh = split(g[0]);
    // The header: "trait" and the global half of testall's.
    ASSERT_EQ(gh.size(), (wh.size() - 1) / 2 + 1) << what;
    for (std::size_t k = 0; k < gh.size(); k++) EXPECT_EQ(gh[k], wh[k]) << what;
    const std::vector<std::string> wr = split(w[1]), gr = split(g[1]);
    ASSERT_EQ(gr.size(), gh.size());
    int predicted = 0;
    for (std::size_t k = 1; k < gr.size(); k++) {
      EXPECT_NEAR(std::atof(gr[k].c_str()), std::atof(wr[k].c_str()), 2e-6) << what << ", " << gh[k];
      const double v = std::atof(gr[k].c_str());
      predicted += gh[k].rfind("t1_", 0) == 0 && v > 0.0 && v < 1.0;
    }
    if (c.ambiguous) {
      EXPECT_EQ(predicted, 2) << "t1 in its two possible states";
    }
    // The footer: the same restrictions.
    for (std::size_t k = 2; k < w.size(); k++) EXPECT_EQ(g[k], w[k]) << what;
  }
}

}  // namespace
