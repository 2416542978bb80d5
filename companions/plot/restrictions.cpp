/*
 * Turns a model's restriction lines into a short phrase. Ties between rates are merged with a
 * union-find over the indices i * states + j, and rates set to a value that names no rate are
 * grouped by that value as written. The tied groups then decide between "equal rates", "symmetric"
 * and a list of groups and fixed rates. A line without " = ", or whose left side is no rate, makes
 * the whole result empty.
 */
#include "companions/plot/restrictions.h"

#include <cstdlib>
#include <map>
#include <numeric>

namespace companion {

namespace {

// The rate qij as its index i * states + j; -1 for another name.
int rate_index(const std::string& name, int states) {
  if (name.size() != 3 || name[0] != 'q') return -1;
  // Each state is a single digit, so "q01" with 3 states is index 0 * 3 + 1 = 1, and a non-digit
  // character falls outside 0..states-1 and is refused.
  const int i = name[1] - '0', j = name[2] - '0';
  if (i < 0 || j < 0 || i >= states || j >= states || i == j) return -1;
  return i * states + j;
}

std::string rate_name(int index, int states) {
  return "q" + std::to_string(index / states) + std::to_string(index % states);
}

int root_of(std::vector<int>& up, int k) {
  while (up[k] != k) k = up[k] = up[up[k]];
  return k;
}

}  // namespace

std::string RestrictionsInWords(const std::vector<std::string>& restrictions, int states) {
  const int rates = states * states;
  std::vector<int> up(static_cast<std::size_t>(rates));
  std::iota(up.begin(), up.end(), 0);
  std::map<std::string, std::vector<int>> fixed;  // value as written -> rates
  std::vector<bool> is_fixed(up.size(), false);
  for (const std::string& r : restrictions) {
    const std::size_t eq = r.find(" = ");
    if (eq == std::string::npos) return "";
    const int a = rate_index(r.substr(0, eq), states);
    const std::string target = r.substr(eq + 3);
    const int b = rate_index(target, states);
    if (a < 0) return "";
    if (b >= 0) {
      up[static_cast<std::size_t>(root_of(up, a))] = root_of(up, b);
      continue;
    }
    // Values are keyed by their text, so "0" and "0.0" make separate groups.
    fixed[target].push_back(a);
    is_fixed[static_cast<std::size_t>(a)] = true;
  }
  // The groups of tied rates, each by its lowest rate, in order.
  std::map<int, std::vector<int>> groups;
  for (int i = 0; i < states; i++)
    for (int j = 0; j < states; j++)
      if (i != j) groups[root_of(up, i * states + j)].push_back(i * states + j);
  std::map<int, std::vector<int>> tied;
  for (const auto& [root, members] : groups)
    if (members.size() > 1) tied[members.front()] = members;
  if (fixed.empty() && groups.size() == 1) return "equal rates";
  // For 3 states this needs 3 pairs; for first = 1 (q01) the reverse is (1 % 3) * 3 + 1 / 3 = 3,
  // which is q10.
  bool symmetric = fixed.empty() && tied.size() == static_cast<std::size_t>(states * (states - 1) / 2);
  for (const auto& [first, members] : tied)
    symmetric = symmetric && members.size() == 2 && members[1] == (first % states) * states + first / states;
  if (symmetric) return "symmetric";
  std::string out;
  for (const auto& [first, members] : tied) {
    out += out.empty() ? "" : "; ";
    for (std::size_t m = 0; m < members.size(); m++) out += (m ? " = " : "") + rate_name(members[m], states);
  }
  for (const auto& [value, members] : fixed) {
    out += out.empty() ? "" : "; ";
    for (std::size_t m = 0; m < members.size(); m++) out += (m ? ", " : "") + rate_name(members[m], states);
    out += " fixed at " + value;
  }
  return out;
}

}  // namespace companion
