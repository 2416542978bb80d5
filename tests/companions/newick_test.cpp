// The Newick reader, one feature at a time.

#include <gtest/gtest.h>

#include "companions/common/newick.h"
#include "tests/support/newick.h"

namespace companion {
namespace {

// The tree written back as <label>:length, children in parentheses.
std::string written(const NewickTree& tree) {
  // Writes the tree back with an explicit stack instead of recursion. Each Step holds a node and
  // the index of its next child to visit. Labels are wrapped in angle brackets, so empty labels
  // and blanks inside them show. For example, "(A:1,B:2);" gives "(<A>:1,<B>:2);".
  std::string out;
  struct Step {
    int node;
    std::size_t next;
  };
  std::vector<Step> stack{{tree.root, 0}};
  while (!stack.empty()) {
    Step& step = stack.back();
    const NewickNode& node = tree.nodes[step.node];
    // Writes "(" before the first child and "," before each later one, then descends into that
    // child.
    if (!node.children.empty() && step.next < node.children.size()) {
      out += step.next == 0 ? "(" : ",";
      // step.next is advanced while the new entry is built, before push_back can reallocate and
      // leave step dangling; continue then re-reads back().
      stack.push_back({node.children[step.next++], 0});
      continue;
    }
    // Once all children are written, the node closes its parentheses and adds its label and
    // length, and only then is it popped.
    if (!node.children.empty()) out += ")";
    if (!node.label.empty()) out += "<" + node.label + ">";
    if (!node.length.empty()) out += ":" + node.length;
    stack.pop_back();
  }
  return out + ";";
}

NewickTree read_ok(const std::string& text) {
  NewickTree tree;
  std::string error;
  // A failure is recorded without stopping, and the tree is returned as it stands.
  EXPECT_TRUE(ReadNewick(text, tree, error)) << text << "\n" << error;
  return tree;
}

struct ReadCase {
  const char* feature;
  const char* text;
  const char* written;
};

TEST(ReadNewick, ReadsEachFeature) {
  const ReadCase cases[] = {
      {"plain", "(A:1,B:2);", "(<A>:1,<B>:2);"},
      {"apostrophe quotes with blanks and a doubled quote", "('Homo sapiens':1,'it''s':2)'the root';",
       "(<Homo sapiens>:1,<it's>:2)<the root>;"},
      {"double quotes around separators", "(\"a,b:c\":1,\"(x)\":2);", "(<a,b:c>:1,<(x)>:2);"},
      {"comments anywhere", "[&R] (A[x]:1,[y]B:[z]2)[w];[end]", "(<A>:1,<B>:2);"},
      {"comment characters inside quotes", "('[not a comment]':1,B:1);", "(<[not a comment]>:1,<B>:1);"},
      {"scientific branch lengths kept as written", "(A:1e-3,B:2.5E+2,C:.5);", "(<A>:1e-3,<B>:2.5E+2,<C>:.5);"},
      {"missing and present internal labels", "((A:1,B:1):1,(C:1,D:1)x:1);", "((<A>:1,<B>:1):1,(<C>:1,<D>:1)<x>:1);"},
      {"numeric internal labels", "((A:1,B:1)95:1,C:1)0.87;", "((<A>:1,<B>:1)<95>:1,<C>:1)<0.87>;"},
      {"a polytomy kept as it is", "(A:1,B:1,C:1,D:1);", "(<A>:1,<B>:1,<C>:1,<D>:1);"},
      {"blanks and line ends between tokens", "(\n  A : 1 ,\r\n\tB:2\n) ;\n", "(<A>:1,<B>:2);"},
      {"blanks inside an unquoted label become one", "(Homo   sapiens:1,B:1);", "(<Homo sapiens>:1,<B>:1);"},
      {"underscores kept", "(Homo_sapiens:1,B:1);", "(<Homo_sapiens>:1,<B>:1);"},
      {"no branch lengths", "(A,B);", "(<A>,<B>);"},
      {"a root branch length", "(A:1,B:1):0.5;", "(<A>:1,<B>:1):0.5;"},
      {"an empty tip", "(,A);", "(,<A>);"},
      {"a single tip", "A;", "<A>;"},
      {"a byte-order mark before the tree", "\xEF\xBB\xBF(A:1,B:2);", "(<A>:1,<B>:2);"},
      {"a byte-order mark before a comment", "\xEF\xBB\xBF[tree]\n(A:1,B:2);", "(<A>:1,<B>:2);"},
      {"support values joined by '/'", "((A:1,B:1)95/100:1,C:1);", "((<A>:1,<B>:1)<95/100>:1,<C>:1);"},
  };
  // Each case is read and written back; the feature name is printed if the text differs.
  for (const auto& c : cases) EXPECT_EQ(written(read_ok(c.text)), c.written) << c.feature;
}

TEST(ReadNewick, KeepsWhereEachNodeIsWritten) {
  const std::string text = "(A:1,\n  B:2);";
  const NewickTree tree = read_ok(text);
  ASSERT_EQ(tree.nodes.size(), 3u);
  // nodes[2] is expected to be B, after the line end and two blanks, which puts it at column 3
  // when columns count from 1.
  EXPECT_EQ(WhereInText(text, tree.nodes[2].offset), "line 2, column 3");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ReadNewick, RefusesMalformedTextSayingWhere) {
  const ErrorCase cases[] = {
      {"", "the file holds no tree"},
      {"  [only a comment]\n", "the file holds no tree"},
      {"(A,B)", "the tree does not end with ';'"},
      {"(A,B;", "a '(' is never closed before ';'"},
      {"((A,B)", "a '(' is never closed: the text ends"},
      {"(A,B));", "a ')' without its '(' at line 1, column 6"},
      {"(A:1,B:x);", "the branch length 'x' is not a number at line 1, column 8"},
      {"(A:1,\nB:1.5.2);", "the branch length '1.5.2' is not a number at line 2, column 3"},
      {"(A:,B:1);", "':' without a branch length at line 1, column 3"},
      {"(A,B);(C,D);", "a second tree"},
      {"(A,B); x", "a second tree"},
      {"(A[,B);", "a comment '[' is never closed at line 1, column 3"},
      {"('A,B);", "a quoted label (') is never closed"},
      {"(A B'c,D);", "a quote inside an unquoted label"},
      {"(A(B,C));", "a '(' right after a label or branch length"},
      {"A,B;", "a ',' outside any parentheses"},
      {"(A:1:2,B);", "a second branch length"},
      {"('A'B,C);", "unexpected text 'B' after a label"},
      // The byte-order mark takes no column.
      {"\xEF\xBB\xBF(A(B,C));", "a '(' right after a label or branch length (a ',' missing?) at line 1, column 3"},
      {"#NEXUS\nbegin trees;\ntree one = (A,B);\nend;\n",
       "this is a NEXUS file; export the tree as Newick (one tree, ending with ';')"},
      {"\xEF\xBB\xBF\n  #nexus\r\nBEGIN TREES;", "this is a NEXUS file; export the tree as Newick (one tree, ending with ';')"},
  };
  for (const auto& c : cases) {
    NewickTree tree;
    std::string error;
    // Each text must be refused, and the error must contain the message as a substring, so a
    // message may carry more after it, such as where in the text the problem lies.
    EXPECT_FALSE(ReadNewick(c.text, tree, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
}

TEST(ReadNewick, ReadsACaterpillarOfOneHundredThousandTips) {
  const int tips = 100000;
  const NewickTree tree = read_ok(test_support::caterpillar_newick(tips, [](int) { return std::string("1"); }, "1"));
  // A caterpillar of n tips has n - 1 internal nodes, 2n - 1 in all: 199999 for 100000 tips.
  ASSERT_EQ(tree.nodes.size(), static_cast<std::size_t>(2 * tips - 1));
  // t0 sits at the bottom of the ladder, tips-1 nodes below the root.
  int depth = 0, deepest = -1;
  for (std::size_t n = 0; n < tree.nodes.size(); n++)
    if (tree.nodes[n].label == "t0") deepest = static_cast<int>(n);
  ASSERT_GE(deepest, 0);
  // Counts the parent links from t0 up to the root, whose parent is negative. 99999 links show
  // that the reader keeps the full nesting.
  for (int n = deepest; tree.nodes[n].parent >= 0; n = tree.nodes[n].parent) depth++;
  EXPECT_EQ(depth, tips - 1);
}

TEST(ReadNewick, ReadsOneNodeWithOneHundredThousandChildren) {
  const NewickTree tree = read_ok(test_support::star_newick(100000, "1"));
  // Every tip hangs directly from the root, so the root keeps all 100000 children in one list.
  EXPECT_EQ(tree.nodes[tree.root].children.size(), 100000u);
}

}  // namespace
}  // namespace companion
