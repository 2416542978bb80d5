// Newick text of large trees of given shapes, tips t0, t1, ..., built
// without recursion so that a tree of 100,000 tips costs nothing but time.
// Branch lengths are given as the text to write.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// The deepest shape: every tip joined to the tree of all the tips before
// it, (((t0,t1),t2),t3)...; tip k's length tip_length(k), every internal
// branch inner_length, the root without one.
inline std::string caterpillar_newick(int tips, const std::function<std::string(int)>& tip_length,
                                      const std::string& inner_length) {
  std::string text(static_cast<std::size_t>(tips - 1), '(');
  text += "t0:" + tip_length(0);
  for (int i = 1; i < tips; i++) text += ",t" + std::to_string(i) + ":" + tip_length(i) + "):" + inner_length;
  text.erase(text.size() - inner_length.size() - 1);
  return text + ";";
}

// Tip lengths written more than one way: with an exponent for t0, as one
// decimal (0.1 to 0.9 in turn) for the others.
inline std::string mixed_tip_length(int k) { return k == 0 ? std::string("1.5e-2") : "0." + std::to_string(1 + k % 9); }

// Tips joined in pairs, level by level (an odd one out moving up as it is);
// every tip's length tip_length, every internal branch inner_length.
inline std::string balanced_newick(int tips, const std::string& tip_length, const std::string& inner_length) {
  std::vector<std::string> level;
  for (int i = 0; i < tips; i++) level.push_back("t" + std::to_string(i) + ":" + tip_length);
  while (level.size() > 1) {
    std::vector<std::string> up;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2)
      up.push_back("(" + level[i] + "," + level[i + 1] + "):" + inner_length);
    if (level.size() % 2) up.push_back(level.back());
    level.swap(up);
  }
  std::string text = level[0];
  text.erase(text.rfind(':'));
  return text + ";";
}

// Every tip a child of the root, each with the given length.
inline std::string star_newick(int tips, const std::string& length) {
  std::string text = "(";
  for (int i = 0; i < tips; i++) text += (i ? ",t" : "t") + std::to_string(i) + ":" + length;
  return text + ");";
}

}  // namespace test_support
