/*
 * Checks and reshapes the parsed Newick tree, then names its nodes for the data file. preorder
 * lists the nodes reachable from w.root, clades_of gives each node its first and last tip from
 * that list, and describe uses both to name a node in messages. check_tips and check_lengths
 * gather refusals into lists cut by add_capped; check_lengths also sizes and fills w.length, which
 * drop_single_children sums along removed nodes and resolve_polytomies extends for each node it
 * adds. Node ids index w.nodes and w.length together, so the two vectors must grow in step.
 */
#include "companions/prepare/tree_work.h"

#include <unordered_map>

#include "companions/common/names.h"
#include "companions/prepare/wording.h"

namespace companion {
namespace preparing {

namespace {

// A name varnic accepts, made from any label: each character it refuses
// becomes '_' (one per UTF-8 character), then the name is cut to 39.
std::string valid_form(const std::string& label) {
  // A refused ASCII byte or a lead byte (0xC0 and up) gives one '_'. A continuation byte gives
  // nothing, so a refused two-byte character such as 0xC3 0xA9 becomes a single '_'.
  std::string out;
  for (char c : label) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsNameChar(c)) out += c;
    else if (u < 0x80 || u >= 0xC0) out += '_';  // continuation bytes add nothing
  }
  // A label of continuation bytes alone is no character, but needs a name.
  if (out.empty()) out = "_";
  // The cut counts bytes of the repaired name.
  if (out.size() > NAME_MAX_CHARS) out.resize(NAME_MAX_CHARS);
  return out;
}

// Tries base, then base_2, base_3 and so on until a name is not in taken. The base is cut first so
// the suffix still fits: a 39-character base with k = 2 keeps 37 characters plus "_2". The caller
// must add the result to taken.
std::string unique_form(const std::string& base, const std::unordered_set<std::string>& taken) {
  if (!taken.count(base)) return base;
  for (int k = 2;; k++) {
    const std::string suffix = "_" + std::to_string(k);
    const std::string name = base.substr(0, NAME_MAX_CHARS - suffix.size()) + suffix;
    if (!taken.count(name)) return name;
  }
}

}  // namespace

// Children are pushed in reverse so the first child is popped first. The explicit stack keeps deep
// trees off the call stack. Nodes unlinked by drop_single_children are not reached.
std::vector<int> preorder(const Work& w) {
  std::vector<int> order;
  order.reserve(w.nodes.size());
  std::vector<int> stack{w.root};
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    order.push_back(n);
    const auto& kids = w.nodes[n].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

// A node dropped by drop_single_children also has no children, so this is meaningful only for
// nodes reached from the root.
bool is_tip(const Work& w, int n) { return w.nodes[n].children.empty(); }

// Walking the preorder backwards finishes every child before its parent. For ((A,B),C) the root
// gets A as first tip and C as last. Nodes not in order keep -1.
Clades clades_of(const Work& w, const std::vector<int>& order) {
  Clades c{std::vector<int>(w.nodes.size(), -1), std::vector<int>(w.nodes.size(), -1)};
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int n = *it;
    const auto& kids = w.nodes[n].children;
    c.first_tip[n] = kids.empty() ? n : c.first_tip[kids.front()];
    c.last_tip[n] = kids.empty() ? n : c.last_tip[kids.back()];
  }
  return c;
}

std::string describe(const Work& w, const std::string& text, const Clades& clades, int n) {
  const NewickNode& node = w.nodes[n];
  const std::string where = " (" + WhereInText(text, node.offset) + ")";
  if (node.children.empty()) return "tip " + quoted(node.label) + where;
  if (!node.label.empty()) return "internal node " + quoted(node.label) + where;
  // Nodes added by resolve_polytomies after clades_of ran have ids past the clade vectors, so they
  // get this generic wording.
  if (static_cast<std::size_t>(n) >= clades.first_tip.size()) return "a node added to split a polytomy" + where;
  return "the internal node joining tips " + quoted(w.nodes[clades.first_tip[n]].label) + " to " +
         quoted(w.nodes[clades.last_tip[n]].label) + where;
}

// seen keeps the first tip of each label, so every later copy is reported with both places.
// Nameless tips are left out of the duplicate check.
void check_tips(const Work& w, const std::vector<int>& order, const std::string& text,
                std::vector<std::string>& errors) {
  std::vector<std::string> nameless, twice;
  std::unordered_map<std::string, int> seen;
  seen.reserve(order.size());
  for (int n : order) {
    if (!is_tip(w, n)) continue;
    const NewickNode& node = w.nodes[n];
    if (node.label.empty()) {
      add_line(nameless, [&] { return "a tip without a name at " + WhereInText(text, node.offset); });
      continue;
    }
    auto found = seen.emplace(node.label, n);
    if (!found.second)
      add_line(twice, [&] {
        return "tip " + quoted(node.label) + " appears twice in the tree (" +
               WhereInText(text, w.nodes[found.first->second].offset) + " and " + WhereInText(text, node.offset) + ")";
      });
  }
  add_capped(errors, nameless, "tips without a name");
  add_capped(errors, twice, "tips that appear twice");
}

void check_lengths(Work& w, const std::vector<int>& order, const std::string& text, const Clades& clades,
                   std::vector<std::string>& errors) {
  std::vector<std::string> missing, negative;
  // Every length starts as Decimal(). Entries for rootward nodes and for branches without a length
  // keep it.
  w.length.assign(w.nodes.size(), Decimal());
  // The root and the chain of single children below it have no branch, since drop_single_children
  // makes the last of them the root. A root with one child X that has two children gives {root,
  // X}.
  std::unordered_set<int> rootward{w.root};
  for (int n = w.root; w.nodes[n].children.size() == 1;) {
    n = w.nodes[n].children[0];
    rootward.insert(n);
  }
  for (int n : order) {
    if (rootward.count(n)) continue;
    const NewickNode& node = w.nodes[n];
    if (node.length.empty()) {
      add_line(missing, [&] { return "the branch above " + describe(w, text, clades, n) + " has no length"; });
      continue;
    }
    ParseDecimal(node.length, w.length[n]);  // checked by the reader
    if (w.length[n].negative)
      add_line(negative, [&] {
        return "the branch above " + describe(w, text, clades, n) + " has a negative length (" + node.length + ")";
      });
  }
  add_capped(errors, missing, "branches without a length");
  add_capped(errors, negative, "branches with a negative length");
}

// order is the preorder from before any change. A chain of unary nodes is undone top-down: with G
// above U1 (length 1) above U2 (length 2) above C (length 3), U1 moves U2 under G with length 3,
// then U2 moves C under G with length 6. A unary root hands over to its child without adding any
// length.
void drop_single_children(Work& w, const std::vector<int>& order, std::vector<std::string>& notes) {
  int dropped = 0;
  bool new_root = false;
  for (int n : order) {
    NewickNode& node = w.nodes[n];
    if (node.children.size() != 1) continue;
    const int child = node.children[0];
    dropped++;
    node.children.clear();
    if (n == w.root) {
      w.root = child;
      w.nodes[child].parent = -1;
      new_root = true;
      continue;
    }
    w.length[child] = AddDecimals(w.length[child], w.length[n]);
    w.nodes[child].parent = node.parent;
    for (int& sibling : w.nodes[node.parent].children)
      if (sibling == n) sibling = child;
  }
  if (dropped)
    notes.push_back("removed " + plural(static_cast<std::size_t>(dropped), "node", "nodes") +
                    " with a single child, adding each one's branch to its child's" +
                    (new_root ? " (the root had one child, which became the root)" : ""));
}

void resolve_polytomies(Work& w, std::vector<std::string>& notes) {
  int resolved = 0, added = 0, root_children = 0;
  const std::size_t original = w.nodes.size();
  for (std::size_t start = 0; start < original; start++) {
    const int n = static_cast<int>(start);
    if (w.nodes[n].children.size() <= 2) continue;
    if (n == w.root) root_children = static_cast<int>(w.nodes[n].children.size());
    else resolved++;
    // The new nodes form a ladder down one side: n keeps the first child and
    // a new node, which keeps the second and another new node, and so on.
    // Each child is moved once, so a star of any size costs its size.
    const std::vector<int> kids = std::move(w.nodes[n].children);
    // kids was moved out first because push_back may reallocate w.nodes. Children a, b, c, d of n
    // give n {a, e1}, e1 {b, e2} and e2 {c, d}: k - 2 added nodes.
    int holder = n;
    for (std::size_t i = 0; i + 2 < kids.size(); i++) {
      NewickNode extra;
      extra.parent = holder;
      // An added node takes the polytomy's place in the text, so messages about it point there.
      extra.offset = w.nodes[n].offset;
      const int id = static_cast<int>(w.nodes.size());
      w.nodes.push_back(std::move(extra));
      // Keeps w.length indexed like w.nodes; the added node's branch takes a default Decimal().
      w.length.push_back(Decimal());
      w.nodes[holder].children = {kids[i], id};
      w.nodes[kids[i]].parent = holder;
      holder = id;
      added++;
    }
    w.nodes[holder].children = {kids[kids.size() - 2], kids.back()};
    w.nodes[kids[kids.size() - 2]].parent = holder;
    w.nodes[kids.back()].parent = holder;
  }
  if (resolved)
    notes.push_back("resolved " + plural(static_cast<std::size_t>(resolved), "polytomy", "polytomies") +
                    " into binary splits with zero-length branches");
  if (root_children)
    notes.push_back("the root has " + std::to_string(root_children) +
                    " children (the tree may be unrooted); it was resolved the same way: its first child "
                    "stays below the root, the others join below new nodes on zero-length branches");
  if (added) notes.push_back("added " + plural(static_cast<std::size_t>(added), "node", "nodes") + " on zero-length branches");
}

// Every piece between slashes must parse as a decimal: "95/100" passes, while "a/95" fails on its
// first piece.
bool is_support(const std::string& s) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = s.find('/', start);
    Decimal d;
    if (!ParseDecimal(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start), d)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The passes run in a fixed order. Valid tip labels are kept first, so nothing else can take them.
// The other tips then get a repaired unique form, recorded in renamed. Internal labels that are
// neither support values nor invalid or taken come next. Every remaining internal node gets the
// first unused nN. Nodes not in order keep an empty name.
std::vector<std::string> name_nodes(const Work& w, const std::vector<int>& order,
                                    std::vector<std::pair<std::string, std::string>>& renamed,
                                    std::vector<std::string>& notes) {
  std::vector<std::string> name(w.nodes.size());
  std::unordered_set<std::string> taken;
  taken.reserve(order.size());
  for (int n : order)
    if (is_tip(w, n) && ValidName(w.nodes[n].label)) {
      name[n] = w.nodes[n].label;
      taken.insert(name[n]);
    }
  for (int n : order)
    if (is_tip(w, n) && name[n].empty()) {
      name[n] = unique_form(valid_form(w.nodes[n].label), taken);
      taken.insert(name[n]);
      renamed.emplace_back(w.nodes[n].label, name[n]);
    }
  int supports = 0, unusable = 0;
  for (int n : order) {
    if (is_tip(w, n)) continue;
    const std::string& label = w.nodes[n].label;
    if (label.empty()) continue;
    // A support value is only counted, so its node falls through to an nN name.
    if (is_support(label)) supports++;
    else if (!ValidName(label) || taken.count(label)) unusable++;
    else {
      name[n] = label;
      taken.insert(label);
    }
  }
  // next is never reset, and taken names are skipped: with a tip called n1, the first unnamed
  // internal node becomes n2.
  int next = 1;
  for (int n : order) {
    if (is_tip(w, n) || !name[n].empty()) continue;
    while (taken.count("n" + std::to_string(next))) next++;
    name[n] = "n" + std::to_string(next++);
    taken.insert(name[n]);
  }
  if (supports)
    notes.push_back(plural(static_cast<std::size_t>(supports), "internal label is a number", "internal labels are numbers") +
                    " (support values such as 95 or 95/100?), not used as node names");
  if (unusable)
    notes.push_back(plural(static_cast<std::size_t>(unusable), "internal label was", "internal labels were") +
                    " not valid or not unique as a node name and replaced by n1, n2, ...");
  return name;
}

}  // namespace preparing
}  // namespace companion
