// The node record and the tree they make: linking the records by their
// ancestor names, checking them against the trait column in use, and the
// walk from the leaves to the root. Nothing here prints or ends the run:
// every problem is handed back as a DataProblem, which varnic and the
// companion programs each word their own way.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "records/settings.h"

namespace varnic {

constexpr int NO_FOSSIL = 127;    // `fossil` of a node whose state is not fixed
constexpr int MAX_NAME = 39;      // longest node or ancestor name
constexpr int DATA_LINE_MAX = 2558;  // longest data-file line, line end included

// The root record's name until LinkTree gives it the ancestor name that no
// line defines.
constexpr char ROOT_PLACEHOLDER[] = "\x7f";

struct Node {
  Node* child1 = nullptr;  // null for a terminal node
  Node* child2 = nullptr;
  Node* parent = nullptr;  // null for the root
  std::string name;
  std::string ancestor;    // empty for the root record
  int fossil = NO_FOSSIL;  // fixed state, or NO_FOSSIL
  int state = -1;          // value in the trait column in use; < 0: no data
  double length = 0.0;     // branch length to the ancestor, as written
  // Per-state log conditional likelihoods; 1.0 marks an impossible state.
  // Every record starts with all states impossible, so that a report after a
  // rejected first evaluation is well defined.
  std::array<double, MAX_STATES> L{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
};

// A tree: its records, the root among them, and the internal nodes in the
// order of the pruning walk (WalkRecords). The records link to each other,
// so a Tree is not copied; each evaluation in progress needs one of its own.
struct Tree {
  std::vector<Node> nodes;        // node lines in file order, then the root record
  Node* root = nullptr;
  std::vector<Node*> postorder;   // internal nodes, children before their ancestor
  // Counts the changes of what an analysis would see of the tree (the trait
  // in use, the fixed states), so that stored results can tell whether they
  // still belong to it.
  long revision = 0;
  int trait = 0;  // the trait column in use (SelectTrait)
  int index(const Node* n) const { return static_cast<int>(n - nodes.data()); }
  int size() const { return static_cast<int>(nodes.size()); }
};

// Empties the tree: no records, no root, no walk.
void clear_tree(Tree& tree);

// Makes to a copy of from, records, links and walk, for an analysis that
// changes its own tree (fixed states, L) while others read theirs. Reuses
// to's storage.
void copy_tree(const Tree& from, Tree& to);

// Row k holds record k's values for trait columns 0..ntraits-1: a state
// (0 or more), NO_DATA, or, for a terminal node of an analysis that takes
// ambiguous tips, a set of states (set_value).
using TraitTable = std::vector<std::vector<int>>;

constexpr int NO_DATA = -1;  // a negative value of the data file

// A set of states as a trait value: bit s of mask for state s, at least one
// bit; values -2 and below, which an analysis of ambiguous tips makes sure
// the data file never gives (it takes all its negative values as NO_DATA).
inline int set_value(unsigned mask) { return -1 - static_cast<int>(mask); }

// The states a terminal node of value v may be in, of n: its state, every
// state for NO_DATA, or its set; 0 when none of them is a state of n.
inline unsigned possible_states(int v, int n) {
  const unsigned all = (1u << n) - 1u;
  if (v >= 0) return v < n ? 1u << v : 0u;
  if (v == NO_DATA) return all;
  const auto mask = static_cast<unsigned>(-1 - static_cast<long>(v));
  return mask <= all ? mask : 0u;
}

// The states of n that a terminal node of value v shows: its state, or its
// set's; none for NO_DATA, which says nothing of the states.
inline unsigned shown_states(int v, int n) { return v == NO_DATA ? 0u : possible_states(v, n); }

// The number of trait columns of the table.
inline int trait_count(const TraitTable& traits) {
  return traits.empty() ? 0 : static_cast<int>(traits.front().size());
}

// What can be wrong with a data file or its tree.
enum class DataFault {
  // The first line; the reading stops.
  NoCounts,      // not even the number of species
  NoTraitCount,  // the number of species alone
  NoTrait,       // a trait count below 1
  // A node line; the reading goes on, so that every such line is reported.
  SecondSingleName,
  NameTooLong,
  NoBranchLength,
  SomeTraitValues,  // some, but not all, of the trait values
  NegativeLength,   // a branch length below 0 (name: the node; text: the length as written)
  // A node line or the file; the reading stops.
  LineTooLong,
  ScientificNotation,
  Colon,         // ':' before or between the trait values
  Unrepeatable,  // the file cannot be read a second time as it was the first
  // The tree; every one is reported.
  ThirdDescendant,
  AncestorNotFound,
  SecondRoot,
  OneDescendant,
  NoData,       // a terminal node without a value in the trait column in use
  InvalidData,  // ... or with one above the last state (or a set beyond them)
  SubTerminalData,
  NotConnected,
};

// True for the problems after which nothing more is read.
bool is_fatal(DataFault fault);

struct DataProblem {
  explicit DataProblem(DataFault f) : fault(f) {}
  DataFault fault;
  long offset = -1;  // where the line begins in the file (the node-line faults)
  // The line, cut at '#' (node-line faults); the number as written
  // (ScientificNotation, NegativeLength).
  std::string text;
  int node = -1;     // the record concerned (tree faults)
  std::string name;  // the record's name (tree faults)
  // AncestorNotFound: the ancestor's name; ThirdDescendant: the ancestor's;
  // SecondRoot: the root's, empty while there is none.
  std::string other;
  int count = 0;  // SomeTraitValues: the trait values found
};
using DataProblems = std::vector<DataProblem>;

// Links the records (child1, child2, parent, root), each to the first other
// record named as its ancestor; the root record, last, takes the one
// ancestor name that no record defines. Then checks them (ValidateRecords)
// and fills postorder. Appends every problem; returns 0 when there is none.
int LinkRecords(std::vector<Node>& nodes, Node*& root, std::vector<Node*>& postorder, int num_states,
                DataProblems& problems, bool ambiguous = false);

// Checks every record against the trait column in use (their `state`):
// two descendants and no data, or none and a state below num_states; with
// ambiguous, a terminal node may also have no value or a set of states
// below num_states. Appends every problem; returns 1 when there is one,
// else 0.
int ValidateRecords(const std::vector<Node>& nodes, const Node* root, int num_states, DataProblems& problems,
                    bool ambiguous = false);

// The states node v may be in, as a mask of n: every state for an internal
// node, those its value allows for a tip (possible_states), and of these
// only its fixed state when it has one.
inline unsigned admitted_states(const Node& v, int n) {
  unsigned states = v.child1 ? (1u << n) - 1u : possible_states(v.state, n);
  if (v.fossil != NO_FOSSIL) states &= v.fossil >= 0 && v.fossil < n ? 1u << v.fossil : 0u;
  return states;
}

// Every node, each after its descendants: the tips, then the internal
// nodes in the pruning walk's order, the root last.
inline std::vector<const Node*> descendants_first(const Tree& tree) {
  std::vector<const Node*> order;
  order.reserve(tree.nodes.size());
  for (const Node& v : tree.nodes)
    if (!v.child1) order.push_back(&v);
  for (const Node* v : tree.postorder) order.push_back(v);
  return order;
}

// Makes the given column of the trait table every record's `state`.
void SelectTrait(Tree& tree, int column, const TraitTable& traits);

// Internal nodes in the order the pruning walk evaluates them: children
// before their ancestor, the child1 subtree before the child2 subtree, the
// root last. Fills postorder from root's links, without recursion; returns
// the number of records the walk reached (terminal nodes included).
int WalkRecords(Node* root, std::vector<Node*>& postorder);

}  // namespace varnic
