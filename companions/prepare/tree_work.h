// The tree of varnic-prepare: the Newick nodes at work, the checks of its
// tips and branch lengths, the changes that make it binary, and the names
// of its nodes in the data file.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "companions/common/decimal.h"
#include "companions/common/newick.h"

namespace companion {
namespace preparing {

// The working tree: the Newick nodes, re-linked as unary nodes go and
// polytomies are split, with each branch length as an exact decimal.
struct Work {
  std::vector<NewickNode> nodes;
  std::vector<Decimal> length;
  int root = -1;
};

// First and last tip of every node's clade, for naming unlabelled nodes.
struct Clades {
  std::vector<int> first_tip, last_tip;
};

// The nodes from the root down, each before its children, first child first.
std::vector<int> preorder(const Work& w);

bool is_tip(const Work& w, int n);

// The clades of every node of order (a preorder).
Clades clades_of(const Work& w, const std::vector<int>& order);

// How a node is named in messages: a tip by its label, an internal node by
// its label or by the first and last tip of its clade, each with its place
// in the tree file.
std::string describe(const Work& w, const std::string& text, const Clades& clades, int n);

// Tips: each with a name, each name once.
void check_tips(const Work& w, const std::vector<int>& order, const std::string& text,
                std::vector<std::string>& errors);

// Every branch needs a length of zero or more. The root has no branch, nor
// have the nodes below a root with one child, which become the root in turn.
void check_lengths(Work& w, const std::vector<int>& order, const std::string& text, const Clades& clades,
                   std::vector<std::string>& errors);

// A node with one child is dropped, its branch added to the child's; a root
// with one child gives way to the child.
void drop_single_children(Work& w, const std::vector<int>& order, std::vector<std::string>& notes);

// A node with k > 2 children keeps its first child and hands the others to
// a new node on a zero-length branch, until every node has two.
void resolve_polytomies(Work& w, std::vector<std::string>& notes);

// A support value: a number, or several joined by '/' as programs write
// two supports at once ("95/100", "0.98/87").
bool is_support(const std::string& s);

// The name of every node in the data file, and the renamed tips in tree order.
std::vector<std::string> name_nodes(const Work& w, const std::vector<int>& order,
                                    std::vector<std::pair<std::string, std::string>>& renamed,
                                    std::vector<std::string>& notes);

}  // namespace preparing
}  // namespace companion
