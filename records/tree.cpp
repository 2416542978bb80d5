/*
 * Links flat node records into a binary tree and checks the result. Each record names its
 * ancestor, and LinkRecords turns those names into parent and child pointers. A last record still
 * holding the placeholder name takes the first ancestor name that no record has, and becomes that
 * record's parent. ValidateRecords then checks each record's data and shape, and WalkRecords
 * builds the postorder, which reveals records out of the root's reach. The links point into the
 * node vector, so copy_tree rebases them onto the copy.
 */
#include "records/tree.h"

#include <unordered_map>

namespace varnic {

bool is_fatal(DataFault fault) {
  switch (fault) {
    case DataFault::NoCounts:
    case DataFault::NoTraitCount:
    case DataFault::NoTrait:
    case DataFault::LineTooLong:
    case DataFault::ScientificNotation:
    case DataFault::Colon:
    case DataFault::Unrepeatable:
      return true;
    default:
      return false;
  }
}

namespace {

// Records by name, each list in index order, so that "the first record in
// index order with this name" is a look-up rather than a scan.
using NameIndex = std::unordered_map<std::string, std::vector<int>>;

Node* find_record(std::vector<Node>& nodes, const NameIndex& index, const std::string& name, int except) {
  auto it = index.find(name);
  if (it == index.end()) return nullptr;
  for (int m : it->second)
    if (m != except && nodes[m].name == name) return &nodes[m];
  return nullptr;
}

std::string name_of(const Node* root) { return root ? root->name : std::string(); }

DataProblem tree_problem(DataFault fault, const std::vector<Node>& nodes, const Node& node,
                         std::string other = std::string()) {
  DataProblem p(fault);
  p.node = static_cast<int>(&node - nodes.data());
  p.name = node.name;
  p.other = std::move(other);
  return p;
}

// Reports the records that the walk from the root did not reach.
void report_unreached(const std::vector<Node>& nodes, const std::vector<Node*>& postorder,
                      DataProblems& problems) {
  std::vector<char> reached(nodes.size(), 0);
  auto mark = [&](const Node* n) { reached[static_cast<std::size_t>(n - nodes.data())] = 1; };
  for (const Node* n : postorder) {
    mark(n);
    // Leaves never enter the postorder, so they are marked through their parents' child links.
    mark(n->child1);
    mark(n->child2);
  }
  for (std::size_t k = 0; k < nodes.size(); k++)
    if (!reached[k]) problems.push_back(tree_problem(DataFault::NotConnected, nodes, nodes[k]));
}

}  // namespace

int LinkRecords(std::vector<Node>& nodes, Node*& root, std::vector<Node*>& postorder, int num_states,
                DataProblems& problems, bool ambiguous) {
  root = nullptr;
  postorder.clear();
  for (Node& n : nodes) n.child1 = n.child2 = n.parent = nullptr;
  const int count = static_cast<int>(nodes.size());
  if (count == 0) return 0;
  bool problem = false;

  NameIndex index;
  index.reserve(nodes.size() * 2);
  for (int k = 0; k < count; k++) index[nodes[k].name].push_back(k);
  Node& root_record = nodes[count - 1];

  for (int l = 0; l < count; l++) {
    Node& node = nodes[l];
    // Passing l as except keeps a record that names itself as its ancestor from linking to itself.
    Node* m = find_record(nodes, index, node.ancestor, l);
    if (m) {
      node.parent = m;
      if (!m->child1) {
        m->child1 = &node;
      } else if (!m->child2) {
        m->child2 = &node;
      } else {
        problems.push_back(tree_problem(DataFault::ThirdDescendant, nodes, node, m->name));
        problem = true;
      }
    } else if (root_record.name == ROOT_PLACEHOLDER) {
      root_record.name = node.ancestor;
      index[root_record.name].push_back(count - 1);
      root_record.child1 = &node;
      node.parent = &root_record;
    } else if (!node.ancestor.empty()) {
      problems.push_back(tree_problem(DataFault::AncestorNotFound, nodes, node, node.ancestor));
      problem = true;
    } else if (!root) {
      root = &node;
    } else {
      problems.push_back(tree_problem(DataFault::SecondRoot, nodes, node, name_of(root)));
      problem = true;
    }
  }

  // Validation runs even after linking problems, so one call reports both kinds.
  if (ValidateRecords(nodes, root, num_states, problems, ambiguous)) problem = true;
  if (problem) return 1;

  // Every record has a parent but the root; records on a closed loop of
  // ancestors would still be out of the root's reach, and their data would
  // silently take no part in the analysis.
  if (WalkRecords(root, postorder) != count) {
    report_unreached(nodes, postorder, problems);
    postorder.clear();
    return 1;
  }
  return 0;
}

// Walks without a stack. It goes down first-child links to a leaf, then climbs while the node is a
// second child, appending each node it climbs to, then crosses to the sibling. reached counts
// every node visited, leaves included. A root with two leaves gives reached 3 and postorder
// {root}. A node with only a first child would lead to a null second child, which ValidateRecords
// rejects before LinkRecords calls this.
int WalkRecords(Node* root, std::vector<Node*>& postorder) {
  postorder.clear();
  if (!root) return 0;
  int reached = 1;
  Node* node = root;
  for (;;) {
    while (node->child1) {
      node = node->child1;
      reached++;
    }
    while (node->parent && node == node->parent->child2) {
      node = node->parent;
      postorder.push_back(node);
    }
    if (!node->parent) break;
    node = node->parent->child2;
    reached++;
  }
  return reached;
}

int ValidateRecords(const std::vector<Node>& nodes, const Node* root, int num_states, DataProblems& problems,
                    bool ambiguous) {
  const std::size_t before = problems.size();
  for (const Node& node : nodes) {
    // A negative state counts only with ambiguous on, and then only when possible_states finds a
    // state for it within num_states.
    if (!node.child2) {
      if (node.child1)
        problems.push_back(tree_problem(DataFault::OneDescendant, nodes, node));
      else if (node.state < 0 && !ambiguous)
        problems.push_back(tree_problem(DataFault::NoData, nodes, node));
      else if (node.state < 0 && possible_states(node.state, num_states) == 0)
        problems.push_back(tree_problem(DataFault::InvalidData, nodes, node));
      else if (node.state > num_states - 1)
        problems.push_back(tree_problem(DataFault::InvalidData, nodes, node));
    }
    // A node with two children must carry no state of its own.
    if (node.child2 && node.state >= 0) problems.push_back(tree_problem(DataFault::SubTerminalData, nodes, node));
    if (!node.parent && &node != root)
      problems.push_back(tree_problem(DataFault::SecondRoot, nodes, node, name_of(root)));
  }
  return problems.size() > before ? 1 : 0;
}

void SelectTrait(Tree& tree, int column, const TraitTable& traits) {
  // traits needs one row per record, in node order. The revision change lets holders of earlier
  // results tell that the states changed.
  for (std::size_t k = 0; k < tree.nodes.size(); k++) tree.nodes[k].state = traits[k][column];
  tree.trait = column;
  tree.revision++;
}

void clear_tree(Tree& tree) {
  tree.nodes.clear();
  tree.root = nullptr;
  tree.postorder.clear();
  tree.revision++;
}

void copy_tree(const Tree& from, Tree& to) {
  to.nodes = from.nodes;
  // The links point into from's records: the same offsets into to's.
  auto moved = [&](Node* n) { return n ? to.nodes.data() + from.index(n) : nullptr; };
  for (Node& n : to.nodes) {
    n.child1 = moved(n.child1);
    n.child2 = moved(n.child2);
    n.parent = moved(n.parent);
  }
  to.root = moved(from.root);
  to.postorder.resize(from.postorder.size());
  for (std::size_t k = 0; k < from.postorder.size(); k++) to.postorder[k] = moved(from.postorder[k]);
  to.revision = from.revision;
  to.trait = from.trait;
}

}  // namespace varnic
