// Reading varnic's data file for the figure.

#include <gtest/gtest.h>

#include <climits>

#include "companions/common/datafile.h"
#include "harness.h"

namespace companion {
namespace {

using companions_test::Outcome;
using companions_test::Scratch;

// Five tips and one trait, with node lines out of order and a comment line. The root's name 'root'
// appears only as an ancestor and no line defines it, so the reader adds it as a node of its own
// after the eight lines.
const char* const FIVE =
    "5 1\n"
    "# Five species, one two-state trait.\n"
    "A    n1   0.5   0\n"
    "B    n1   0.5   0\n"
    "C    n2   1.0   1\n"
    "n1   n2   0.3\n"
    "D    n3   0.8   1\n"
    "n2   root 0.4\n"
    "n3   root 0.6\n"
    "E    n3   0.7   0\n";

// Nine nodes come out: five tips, the three internal lines and the added root at index 8. Parent
// and child links become indices into nodes. n1 at index 3 gets A (index 0) and B (index 1) as
// children and n2 as parent, and an internal node keeps an empty values vector.
TEST(ReadDataFile, ReadsTheNodesInFileOrderWithTheRootLast) {
  DataFile file;
  std::string error;
  ASSERT_TRUE(ReadDataFile(FIVE, file, error)) << error;
  EXPECT_EQ(file.species, 5);
  EXPECT_EQ(file.traits, 1);
  std::vector<std::string> names;
  for (const DataNode& n : file.nodes) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "n1", "D", "n2", "n3", "E", "root"}));
  EXPECT_EQ(file.root, 8);
  const DataNode& n1 = file.nodes[3];
  EXPECT_EQ(file.nodes[n1.child1].name, "A");
  EXPECT_EQ(file.nodes[n1.child2].name, "B");
  EXPECT_EQ(file.nodes[n1.parent].name, "n2");
  EXPECT_DOUBLE_EQ(n1.length, 0.3);
  EXPECT_EQ(file.nodes[2].values, std::vector<int>{1});
  EXPECT_TRUE(n1.values.empty());
  std::vector<std::string> preorder;
  for (int k : DataPreorder(file)) preorder.push_back(file.nodes[k].name);
  // C's line comes before n1's, so C is n2's first descendant, as in varnic.
  EXPECT_EQ(preorder, (std::vector<std::string>{"root", "n2", "C", "n1", "A", "B", "n3", "D", "E"}));
}

// Lines end in CRLF and each name comes in a different form. There is a single-quoted name with a
// space, a comma straight after the closing quote, a double-quoted name, a trailing '#' comment,
// and a length without its leading zero ('.25').
TEST(ReadDataFile, ReadsNamesAndLengthsAsVarnicDoes) {
  DataFile file;
  std::string error;
  const char* text =
      "3 2\r\n"
      "'A one',x 1.5 0 1   # quoted name, comma\r\n"
      "\"B\" x 0.5 1 -1\r\n"
      "x top 2\r\n"
      "C top .25 1 0 7\r\n";
  ASSERT_TRUE(ReadDataFile(text, file, error)) << error;
  // The quotes are dropped but the space inside them is kept, and the comma ends the name so that
  // x is read as the ancestor.
  EXPECT_EQ(file.nodes[0].name, "A one");
  EXPECT_EQ(file.nodes[0].ancestor, "x");
  EXPECT_EQ(file.nodes[1].name, "B");
  EXPECT_EQ(file.nodes[1].values, (std::vector<int>{1, -1}));
  EXPECT_EQ(file.nodes[3].values, (std::vector<int>{1, 0}));  // the 7 is past the traits
  EXPECT_DOUBLE_EQ(file.nodes[3].length, 0.25);
  // line is the node's line in the file counted from 1 with the header included, so C, written on
  // the fifth line, has 5.
  EXPECT_EQ(file.nodes[3].line, 5);
  EXPECT_EQ(file.nodes[file.root].name, "top");
}

// One trait value's bytes and the state both programs make of them.
struct StateCase {
  const char* bytes;
  int state;
};

// The expected states cut fractions toward zero ('1.9' gives 1, '-3.5' gives -3, '-0.5' gives 0)
// and saturate on overflow to INT_MAX or INT_MIN. Any state outside 0..5 sends the case to the
// refusal branch of GivesTheStatesVarnicGives.
const StateCase STATE_CASES[] = {
    {"0", 0},     {"1", 1},    {"5", 5},     {"6", 6},   {"255", 255}, {"256", 256},
    {"1.9", 1},   {"-0.5", 0}, {"-", 0},     {"x1", 1},  {"+1", 1},    {"1-2", 1},
    {"1.2.3", 1}, {"0x10", 0}, {"-nan", 0},  {"-1", -1}, {"-3.5", -3}, {"-255", -255},
    {"2147483648", INT_MAX},   {"-99999999999", INT_MIN},
};

// The data file of two tips below r, B's value written as given.
std::string two_tips(const std::string& value) { return "2 1\nA r 0.5 0\nB r 0.7 " + value + "\n"; }

// What varnic prints for a data file, with six states and every rate fixed
// (each to a value of its own), so that each state of B gives its own
// likelihood and no search runs.
Outcome varnic_on(const std::string& data) {
  // Each of the 30 rates qij with i != j gets its own value, 0.<i+1><j+1>, so q01 is 0.12 and q54
  // is 0.65. Because no two rates are equal, B's state changes the likelihood varnic prints.
  std::string control = "datafile d.txt\noutfile r.txt\n";
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++)
      if (i != j) control += "restrict q" + std::to_string(i) + std::to_string(j) + " 0." +
                             std::to_string(i + 1) + std::to_string(j + 1) + "\n";
  Scratch s;
  s.write("c.ctl", control);
  s.write("d.txt", data);
  return s.varnic({"c.ctl"}, "6\n");
}

TEST(ReadDataFile, GivesTheStatesVarnicGives) {
  // varnic's answer for every state it accepts, from the value written plainly.
  std::vector<Outcome> plain;
  // Six reference runs with B written plainly as 0 to 5, each required to print something
  // different from every earlier one. A later output equal to plain[k] therefore pins down state k
  // and no other.
  for (int state = 0; state < 6; state++) {
    plain.push_back(varnic_on(two_tips(std::to_string(state))));
    ASSERT_EQ(plain.back().status, 0) << plain.back().out << plain.back().err;
    for (int other = 0; other < state; other++)
      ASSERT_NE(plain[other].out, plain[state].out) << "states " << other << " and " << state << " look alike";
  }
  for (const StateCase& c : STATE_CASES) {
    const std::string data = two_tips(c.bytes);
    DataFile file;
    std::string error;
    const bool read = ReadDataFile(data, file, error);
    const Outcome varnic = varnic_on(data);
    // Accepted case: the reader must store exactly this state, and varnic's whole output must
    // match the plain run for that state.
    if (c.state >= 0 && c.state < 6) {
      ASSERT_TRUE(read) << c.bytes << ": " << error;
      EXPECT_EQ(file.nodes[1].values, std::vector<int>{c.state}) << c.bytes;
      EXPECT_EQ(varnic.status, 0) << c.bytes;
      EXPECT_EQ(varnic.out, plain[c.state].out) << c.bytes;
    } else {
      // Both refuse it, each in its own words, and say which value is wrong.
      EXPECT_FALSE(read) << c.bytes;
      // Only the start of the message is compared. A negative state counts as no value and a state
      // of 6 or more as an invalid one; varnic makes the same split between 'has no data' and 'has
      // invalid data' and exits with 1.
      const std::string expected = c.state < 0 ? "terminal node 'B' has no value in trait 0"
                                               : "terminal node 'B' has the value " + std::to_string(c.state);
      EXPECT_EQ(error.compare(0, expected.size(), expected), 0) << c.bytes << "\ngot: " << error;
      EXPECT_EQ(varnic.status, 1) << c.bytes;
      const std::string said = c.state < 0 ? "has no data" : "has invalid data";
      EXPECT_NE(varnic.out.find("Error - Terminal Node B " + said + "\n"), std::string::npos)
          << c.bytes << "\n" << varnic.out;
    }
  }
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(ReadDataFile, RefusesWhatVarnicRefuses) {
  const ErrorCase cases[] = {
      {"", "line 1 does not begin with the numbers of species and traits"},
      {"2\nA r 1 0\nB r 1 1\n", "line 1 does not give the numbers of species and traits"},
      {"2 1\nA r 1e-3 0\nB r 1 1\n", "line 2: a number in scientific notation"},
      {"2 1\nA r 1 0 end\nB r 1 1\n", "line 2: a number in scientific notation"},
      {"2 2\nA r 1 0\nB r 1 1 0\n", "line 2: node 'A' has 1 trait values, but the file has 2 traits"},
      {"2 1\nA r\nB r 1 1\n", "line 2: no branch length"},
      {"2 1\nA r 1 0\nB r -0.25 1\n", "line 3: node 'B' has a negative branch length (-0.25)"},
      {"2 1\nAA\nA r 1 0\nB r 1 1\nCC\n", "line 5: a second line holding a single name"},
      {"3 1\nA r 1 0\nB r 1 1\nC r 1 1\n", "node 'r' has more than two descendants"},
      {"2 1\nA r 1 0\nB s 1 1\n", "node 'B' (line 3) has the ancestor 's', which no line defines (the root is 'r')"},
      {"1 1\nA x 1 0\nx r 1\n", "node 'x' has only one descendant"},
      {"3 1\nA r 1 0\nB r 1 1\nC r2 1 0\n", "which no line defines"},
      {"3 1\nA r 1 0\nB r 1 1\n", "the first line announces 3 species, but 2 lines carry trait values"},
      {"4 1\nA x 1 0\ny x 1\nB y 1 1\nx y 1\nD r 1 0\nE r 1 1\n", "some nodes are not below the root"},
      {"2 1\nA r 1 0\nB r 1 1\nq r 1\n", "node 'r' has more than two descendants"},
      {"1 1\nA r 1 0\nq r 1\n", "terminal node 'q' has no trait values"},
      {"4 1\nA r 1 0\nB r 1 1\nC B 1 0\nD B 1 1\n", "node 'B' has descendants and a value in trait 0"},
      {"2 1\nA B 1 0\nB A 1 1\n", "node 'A' has only one descendant"},
      {"2 1\nA p 1 0\nB q 1 1\np q 1\nq p 1\n", "the tree has no root: every ancestor name is defined by a line"},
      {"2 1\nA r 1 0 # the second line is too long\nB r 1 1" + std::string(2552, ' ') + "\n", "line 3: longer than 2558"},
      {"2 1\nA r 1 :0\nB r 1 1\n", "line 2: a ':' before or between the trait values"},
      {"2 1\nx r 1\ny r 1\n", "no line carries a full set of 1 trait values"},
      {"\n\n2\n\n1 A r 1e5 0\nB r 1 1\n", "line 5: a number in scientific notation"},
      {"2 1\nabcdefghijabcdefghijabcdefghijabcdefghij r 1 0\nB r 1 1\n", "a name longer than 39 characters"},
  };
  // A fresh DataFile and error string for each case, so no state is carried from one case to the
  // next.
  for (const auto& c : cases) {
    DataFile file;
    std::string error;
    EXPECT_FALSE(ReadDataFile(c.text, file, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
}

}  // namespace
}  // namespace companion
