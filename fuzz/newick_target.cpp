// varnic-prepare's Newick reader, and the conversion of what it reads. An
// input is one byte for the number of states (as the program's own targets
// take it: '2' .. '6') followed by the text of a tree file; the table that
// goes with it gives every tip a row, the tips' states taking turns among
// that many.
#include <cstddef>
#include <cstdint>
#include <string>

#include "companions/common/decimal.h"
#include "companions/common/newick.h"
#include "companions/prepare/prepare.h"
#include "fuzz/companion_harness.h"

namespace {

using namespace companion;
using fuzz_companion::fail;

// What the reader promises of a tree it returns: the nodes in the order the
// text opens them, the root first, each other node below one that opened
// before it and listed once among its children; every branch length that it
// kept is a number; every node's place lies within the text.
void check_tree(const std::string& text, const NewickTree& tree) {
  const int count = static_cast<int>(tree.nodes.size());
  if (count < 1 || tree.root != 0 || tree.nodes[0].parent != -1) fail("a tree without its root first");
  std::size_t children = 0;
  for (int k = 0; k < count; k++) {
    const NewickNode& node = tree.nodes[k];
    if (k > 0 && (node.parent < 0 || node.parent >= k)) fail("a node below one opened after it");
    int previous = k;
    for (int c : node.children) {
      if (c <= previous || c >= count || tree.nodes[c].parent != k) fail("children that do not point back in order");
      previous = c;
    }
    children += node.children.size();
    if (node.offset >= text.size()) fail("a node's place outside the text");
    Decimal value;
    if (!node.length.empty() && !ParseDecimal(node.length, value)) fail("a branch length kept that is not a number");
  }
  if (children + 1 != tree.nodes.size()) fail("nodes that are no node's children");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int states = 2 + data[0] % 5;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  return fuzz_companion::guarded([&] {
    NewickTree tree;
    std::string error;
    if (!ReadNewick(text, tree, error)) {
      fuzz_companion::check_message(error, "the tree reader's refusal");
      return;
    }
    if (!error.empty()) fail("a tree read with a message");
    check_tree(text, tree);
    PrepareRequest request;
    request.tree_text = text;
    request.tree_file = "tree.nwk";
    request.table_text = "tip,x\n";
    int tip = 0;
    for (const NewickNode& node : tree.nodes)
      if (node.children.empty())
        request.table_text += fuzz_companion::csv_cell(node.label) + "," + std::to_string(tip++ % states) + "\n";
    request.table_file = "traits.csv";
    request.base = "tree";
    fuzz_companion::convert(request);
  });
}
