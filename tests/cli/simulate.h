// Characters simulated on random trees, for the tests of the search. The
// draws come from std::mt19937_64, whose sequence the C++ standard fixes,
// turned into numbers by plain arithmetic on its bits, so that a case is the
// same data file on every machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace cli::sim {

struct Draws {
  explicit Draws(std::uint64_t seed) : bits(seed) {}
  double unit() { return static_cast<double>(bits() >> 11) * 0x1.0p-53; }  // [0, 1)
  int below(int n) { return static_cast<int>(unit() * n); }
  std::mt19937_64 bits;
};

struct SimNode {
  int parent = -1;
  double length = 0.0;  // as written to the data file
  int state = 0;
  bool tip = false;
};

// A random rooted binary tree of the given tips (joined two at a time at
// random), branch lengths uniform on [shortest, longest) written with four
// decimals, the root last.
inline std::vector<SimNode> random_tree(int tips, double shortest, double longest, Draws& d) {
  std::vector<SimNode> nodes(tips);
  std::vector<int> open;
  for (int k = 0; k < tips; k++) {
    nodes[k].tip = true;
    open.push_back(k);
  }
  while (open.size() > 1) {
    const int a = d.below(static_cast<int>(open.size()));
    const int c1 = open[a];
    open.erase(open.begin() + a);
    const int b = d.below(static_cast<int>(open.size()));
    const int c2 = open[b];
    open.erase(open.begin() + b);
    nodes.push_back(SimNode{});
    const int v = static_cast<int>(nodes.size()) - 1;
    nodes[c1].parent = nodes[c2].parent = v;
    open.push_back(v);
  }
  for (SimNode& v : nodes)
    if (v.parent >= 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.4f", shortest + (longest - shortest) * d.unit());
      v.length = std::stod(text);
    }
  return nodes;
}

// The character along every branch, from the root (state root_state, or
// uniform when negative) down, by drawing the waiting times and the jumps of
// the chain. rates: q01, q02, ..., q10, q12, ... in the program's order.
inline void simulate_character(std::vector<SimNode>& nodes, int n, const std::vector<double>& rates,
                               int root_state, Draws& d) {
  auto q = [&](int i, int j) { return rates[i * (n - 1) + (j < i ? j : j - 1)]; };
  SimNode& root = nodes.back();
  root.state = root_state >= 0 ? root_state : d.below(n);
  // Children come before their parent in the list, so walking it backwards
  // meets every parent first.
  for (int k = static_cast<int>(nodes.size()) - 2; k >= 0; k--) {
    SimNode& v = nodes[k];
    int s = nodes[v.parent].state;
    double left = v.length;
    for (;;) {
      double out = 0.0;
      for (int j = 0; j < n; j++)
        if (j != s) out += q(s, j);
      if (out <= 0.0) break;
      left -= -std::log(1.0 - d.unit()) / out;
      if (left <= 0.0) break;
      double pick = d.unit() * out;
      int next = -1;
      for (int j = 0; j < n && next < 0; j++) {
        if (j == s) continue;
        pick -= q(s, j);
        if (pick < 0.0) next = j;
      }
      if (next < 0) next = s == n - 1 ? n - 2 : n - 1;  // rounding at the top of the sum
      s = next;
    }
    v.state = s;
  }
}

// The data file: terminal nodes t0, t1, ..., internal nodes n<index>, the
// root named by the ancestor that no line defines.
inline std::string data_file(const std::vector<SimNode>& nodes) {
  auto name = [&](int k) {
    if (k == static_cast<int>(nodes.size()) - 1) return std::string("root");
    return (nodes[k].tip ? "t" : "n") + std::to_string(k);
  };
  int tips = 0;
  for (const SimNode& v : nodes) tips += v.tip;
  std::string text = std::to_string(tips) + " 1\n";
  for (int k = 0; k + 1 < static_cast<int>(nodes.size()); k++) {
    char length[32];
    std::snprintf(length, sizeof length, "%.4f", nodes[k].length);
    text += name(k) + " " + name(nodes[k].parent) + " " + length;
    if (nodes[k].tip) text += " " + std::to_string(nodes[k].state);
    text += "\n";
  }
  return text;
}

// A case: a random tree of the given tips and a character simulated on it.
inline std::string simulated_data_file(int tips, int n, const std::vector<double>& rates, double shortest,
                                       double longest, std::uint64_t seed, int root_state = -1) {
  Draws d(seed);
  std::vector<SimNode> nodes = random_tree(tips, shortest, longest, d);
  simulate_character(nodes, n, rates, root_state, d);
  return data_file(nodes);
}

}  // namespace cli::sim
