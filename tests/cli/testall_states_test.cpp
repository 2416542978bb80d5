// testall for three and six states, end to end: every probability in the
// file against the marginal worked out here, by the sum over every
// assignment of states to the internal nodes, at the rates each analysis
// reported (the global estimates for the global values, each node's and
// state's own re-estimates for the local ones).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/data_file.h"
#include "tests/support/output.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// A small rooted binary tree: node k's parent (-1 for the root), branch
// length and, for a tip, its state in each trait column. Tips come first,
// then the internal nodes, the root last, as the data file lists them.
struct SmallTree {
  std::vector<std::string> name;
  std::vector<int> parent;
  std::vector<double> length;
  std::vector<std::vector<int>> states;  // per node: empty for internal nodes
  int nodes() const { return static_cast<int>(name.size()); }
  bool tip(int k) const { return !states[static_cast<std::size_t>(k)].empty(); }
};

std::string data_file(const SmallTree& t) {
  std::vector<test_support::DataLine> lines;
  for (int k = 0; k + 1 < t.nodes(); k++)
    lines.push_back({t.name[k], t.name[static_cast<std::size_t>(t.parent[k])], t.length[k], t.states[k]});
  return test_support::data_file_text(lines, static_cast<int>(t.states[0].size()), "%g");
}

using Matrix = std::vector<std::vector<long double>>;

// exp(Q·t) by the Taylor series of Q·t/2^s in long double, squared s times.
Matrix expm(const std::vector<double>& rates, int n, double t) {
  Matrix q(n, std::vector<long double>(n, 0.0L));
  int o = 0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (j != i) {
        q[i][j] = rates[static_cast<std::size_t>(o++)] * t;
        q[i][i] -= q[i][j];
      }
  int squarings = 0;
  long double norm = 0.0L;
  for (int i = 0; i < n; i++) norm = std::max(norm, -2.0L * q[i][i]);
  while (norm > 0.5L) {
    norm /= 2;
    squarings++;
  }
  for (auto& row : q)
    for (auto& v : row) v = std::ldexp(v, -squarings);
  Matrix sum(n, std::vector<long double>(n, 0.0L)), term = sum;
  for (int i = 0; i < n; i++) sum[i][i] = term[i][i] = 1.0L;
  for (int k = 1; k <= 30; k++) {
    Matrix next(n, std::vector<long double>(n, 0.0L));
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        for (int l = 0; l < n; l++) next[i][j] += term[i][l] * q[l][j];
        next[i][j] /= k;
        sum[i][j] += next[i][j];
      }
    term = next;
  }
  for (int r = 0; r < squarings; r++) {
    Matrix next(n, std::vector<long double>(n, 0.0L));
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++)
        for (int l = 0; l < n; l++) next[i][j] += sum[i][l] * sum[l][j];
    sum = next;
  }
  return sum;
}

// The likelihood of trait column `trait`, each root state weighted 1, with
// internal node `fixed` in state `state`: the sum over every assignment of
// states to the other internal nodes.
long double likelihood(const SmallTree& t, int trait, const std::vector<double>& rates, int n, int fixed,
                       int state) {
  std::vector<Matrix> P;
  for (int k = 0; k < t.nodes(); k++) P.push_back(expm(rates, n, t.length[k]));
  std::vector<int> internal;
  for (int k = 0; k < t.nodes(); k++)
    if (!t.tip(k)) internal.push_back(k);
  std::vector<int> at(t.nodes(), 0);
  for (int k = 0; k < t.nodes(); k++)
    if (t.tip(k)) at[k] = t.states[k][static_cast<std::size_t>(trait)];
  long double total = 0.0L;
  std::vector<int> digit(internal.size(), 0);
  for (;;) {
    for (std::size_t m = 0; m < internal.size(); m++) at[internal[m]] = digit[m];
    if (at[fixed] == state) {
      long double product = 1.0L;
      for (int k = 0; k < t.nodes(); k++)
        if (t.parent[k] >= 0) product *= P[k][at[t.parent[k]]][at[k]];
      total += product;
    }
    std::size_t m = 0;
    while (m < digit.size() && ++digit[m] == n) digit[m++] = 0;
    if (m == digit.size()) break;
  }
  return total;
}

// The probability file's rows: per trait, the global and then the local
// values, n per node.
std::vector<std::vector<double>> file_rows(const std::string& file) {
  std::vector<std::vector<double>> rows;
  for (const std::vector<std::string>& cells : test_support::probability_rows(file)) {
    std::vector<double> row;
    for (std::size_t c = 1; c < cells.size(); c++) row.push_back(std::stod(cells[c]));  // after the trait
    rows.push_back(row);
  }
  return rows;
}

struct Case {
  const char* what;
  int n;
  SmallTree tree;
  std::string restrictions;  // control lines
};

// Ties every rate but q01 and q10 to one of them (3 states), or every rate
// to q01 (6 states), so that the searches are short and the estimates well
// defined.
std::string ties(int n) {
  std::string lines;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (i == j || (i == 0 && j == 1) || (n == 3 && i == 1 && j == 0)) continue;
      lines += "restrict q" + std::to_string(i) + std::to_string(j) + " = " + (n == 3 && i > j ? "q10" : "q01") + "\n";
    }
  return lines;
}

TEST(TestallStates, EveryStateOfEveryNodeAgainstTheSumOverAssignments) {
  const Case cases[] = {
      {"three states, two trait columns", 3,
       {{"A", "B", "C", "D", "E", "n1", "n2", "n3", "r"},
        {5, 5, 6, 7, 7, 6, 8, 8, -1},
        {0.4, 0.3, 0.6, 0.5, 0.2, 0.3, 0.25, 0.45, 0.0},
        {{0, 2}, {1, 2}, {2, 0}, {2, 1}, {0, 0}, {}, {}, {}, {}}},
       ties(3)},
      {"six states", 6,
       {{"A", "B", "C", "D", "n1", "n2", "r"},
        {4, 4, 5, 5, 6, 6, -1},
        {0.3, 0.5, 0.2, 0.4, 0.35, 0.15, 0.0},
        {{0}, {3}, {5}, {2}, {}, {}, {}}},
       ties(6)},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", data_file(c.tree));
    s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\n" + c.restrictions);
    Outcome r = s.run({"c.ctl"}, std::to_string(c.n) + "\ntestall p.tsv\nquit\ny\n");
    ASSERT_EQ(r.status, 0) << c.what << r.out << r.err;
    EXPECT_NE(r.out.find("\nState probabilities written to 'p.tsv', global model before local\n"),
              std::string::npos)
        << c.what;
    const std::string file = s.read("p.tsv");
    EXPECT_EQ(file.substr(0, file.find('\n') + 1), test_support::probability_header(c.tree.name, c.n) + "\n")
        << c.what;

    const int n = c.n, N = c.tree.nodes();
    const std::vector<std::vector<double>> reports = test_support::reported_rates(r.out, n);
    const std::vector<std::vector<double>> rows = file_rows(file);
    const int traits = static_cast<int>(c.tree.states[0].size());
    ASSERT_EQ(static_cast<int>(rows.size()), traits) << c.what;
    std::size_t next = 0;  // the next report: per trait the global one, then per node and state (global, local)
    for (int trait = 0; trait < traits; trait++) {
      ASSERT_EQ(rows[trait].size(), static_cast<std::size_t>(2 * N * n)) << c.what;
      const std::vector<double> global = reports.at(next++);
      for (int k = 0; k < N; k++) {
        const double* g = &rows[trait][static_cast<std::size_t>(k * n)];
        const double* l = &rows[trait][static_cast<std::size_t>((N + k) * n)];
        double g_sum = 0.0, l_sum = 0.0;
        for (int st = 0; st < n; st++) {
          g_sum += g[st];
          l_sum += l[st];
        }
        EXPECT_NEAR(g_sum, 1.0, 1e-5) << c.what << " node " << c.tree.name[k];
        EXPECT_NEAR(l_sum, 1.0, 1e-5) << c.what << " node " << c.tree.name[k];
        if (c.tree.tip(k)) {
          for (int st = 0; st < n; st++) {
            const double observed = c.tree.states[k][trait] == st ? 1.0 : 0.0;
            EXPECT_EQ(g[st], observed) << c.what;
            EXPECT_EQ(l[st], observed) << c.what;
          }
          continue;
        }
        std::vector<long double> at_global, at_own;
        long double global_total = 0.0L, own_total = 0.0L;
        for (int st = 0; st < n; st++) {
          next++;  // the global analysis with the node fixed: every rate held
          const std::vector<double> own = reports.at(next++);
          at_global.push_back(likelihood(c.tree, trait, global, n, k, st));
          at_own.push_back(likelihood(c.tree, trait, own, n, k, st));
          global_total += at_global.back();
          own_total += at_own.back();
        }
        for (int st = 0; st < n; st++) {
          EXPECT_NEAR(g[st], static_cast<double>(at_global[st] / global_total), 2e-5)
              << c.what << " trait " << trait << " node " << c.tree.name[k] << " state " << st;
          EXPECT_NEAR(l[st], static_cast<double>(at_own[st] / own_total), 2e-5)
              << c.what << " trait " << trait << " node " << c.tree.name[k] << " state " << st;
        }
      }
    }
    EXPECT_EQ(next, reports.size()) << c.what;
  }
}

}  // namespace
