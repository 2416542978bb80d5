// Reading the state-probability file of varnic's testall command.

#include <gtest/gtest.h>

#include <cstdio>

#include "companions/common/probfile.h"
#include "tests/support/output.h"

namespace companion {
namespace {

// The header lists each node's NAME_glob column and then each node's NAME_loc column in the same
// node order. The trait rows end at the first empty line, and the 'user_defined_restrictions'
// block follows it.
TEST(ReadProbFile, ReadsNodesRowsAndRestrictions) {
  // The restrictions block opens with the 'param\tequals' heading. Each later line pairs a
  // parameter with the value or parameter it equals.
  const char* text =
      "trait\tA_glob\tB_glob\tr_glob\tA_loc\tB_loc\tr_loc\n"
      "0\t1\t0\t0.25\t1\t0\t0.3\n"
      "1\t0\t1\t1e-05\t0\t1\t0.5\n"
      "\n"
      "user_defined_restrictions\n"
      "param\tequals\n"
      "q10\t0\n"
      "q01\tq10\n";
  ProbFile probs;
  std::string error;
  ASSERT_TRUE(ReadProbFile(text, probs, error)) << error;
  // Node names are the glob columns with their '_glob' suffix removed, kept in header order:
  // A_glob, B_glob and r_glob give A, B and r.
  EXPECT_EQ(probs.nodes, (std::vector<std::string>{"A", "B", "r"}));
  ASSERT_EQ(probs.rows.size(), 2u);
  EXPECT_EQ(probs.rows[1].trait, 1);
  // 'global' holds one row's glob cells in node order, here 1, 0 and 0.25. 'local' holds the loc
  // cells, here 1, 0 and 0.3.
  EXPECT_EQ(probs.rows[0].global, (std::vector<double>{1, 0, 0.25}));
  EXPECT_EQ(probs.rows[0].local, (std::vector<double>{1, 0, 0.3}));
  // Checked apart from the vector comparison because 1e-05 is written in exponent form.
  // EXPECT_DOUBLE_EQ allows a few units in the last place.
  EXPECT_DOUBLE_EQ(probs.rows[1].global[2], 1e-5);
  // Each restriction line 'a\tb' becomes the text 'a = b'. The 'param\tequals' heading is not one
  // of them.
  EXPECT_EQ(probs.restrictions, (std::vector<std::string>{"q10 = 0", "q01 = q10"}));
}

// A 'none' line under the heading yields no restrictions at all. The name 'x_y' keeps its inner
// underscore, because only the '_glob' or '_loc' ending is removed.
TEST(ReadProbFile, ReadsNoRestrictionsAsNone) {
  ProbFile probs;
  std::string error;
  ASSERT_TRUE(ReadProbFile("trait\tx_y_glob\tx_y_loc\n0\t1\t1\n\nuser_defined_restrictions\nnone\n", probs, error))
      << error;
  EXPECT_EQ(probs.nodes, std::vector<std::string>{"x_y"});
  EXPECT_TRUE(probs.restrictions.empty());
}

// The text of one file and a fragment that its error message must contain.
struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ReadProbFile, RefusesOtherFiles) {
  // In order, the cases fail on the header, on the cell count of a row, on the trait cell and then
  // on a value cell. The last file has a valid header, but an empty line comes right after it, so
  // no trait rows are read.
  const ErrorCase cases[] = {
      {"", "line 1 is not the header of a state-probability file"},
      {"5 1\nA n1 0.5 0\n", "line 1 is not the header of a state-probability file"},
      {"trait\tA_glob\tB_glob\tA_loc\n0\t1\t0\t1\n", "line 1 has an odd number of node columns"},
      {"trait\tA_glob\tB_loc\n0\t1\t1\n", "column 2 ('A_glob') and column 3 ('B_loc') should be NAME_glob and NAME_loc"},
      {"trait\tA_glob\tA_loc\n0\t1\n", "line 2: 2 cells, but the header has 3"},
      {"trait\tA_glob\tA_loc\nx\t1\t1\n", "line 2: 'x' is not a trait number"},
      // Taken modulo 2^32 it would be the row of trait 0.
      {"trait\tA_glob\tA_loc\n4294967296\t1\t1\n", "line 2: '4294967296' is not a trait number"},
      {"trait\tA_glob\tA_loc\n99999999999999999999\t1\t1\n", "line 2: '99999999999999999999' is not a trait number"},
      {"trait\tA_glob\tA_loc\n0\t1\tabc\n", "line 2: the value 'abc' of column 'A_loc' is not a number"},
      {"trait\tA_glob\tA_loc\n\nuser_defined_restrictions\nnone\n", "the file has no trait rows"},
  };
  // Each case gets a fresh ProbFile and error string, so nothing read for one case carries into
  // the next. Printing c.text names the case that failed.
  for (const auto& c : cases) {
    ProbFile probs;
    std::string error;
    EXPECT_FALSE(ReadProbFile(c.text, probs, error)) << c.text;
    // Uses find rather than equality, so the message may hold more text around the fragment.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
}

// In the two-state layout each node has one cell per approach, and the reader expands it to a
// pair: a cell p becomes {p, 1 - p}. For example, r_loc 0.75 gives {0.75, 0.25}, and A_glob 0
// gives {0, 1}.
TEST(ReadProbFile, ReadsTheTwoStateLayoutAsTwoStates) {
  ProbFile probs;
  std::string error;
  ASSERT_TRUE(ReadProbFile("trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t0\t0.25\t0\t0.75\n\nuser_defined_restrictions\nnone\n",
                           probs, error))
      << error;
  EXPECT_EQ(probs.states, 2);
  EXPECT_EQ(probs.rows[0].global_states, (std::vector<std::vector<double>>{{0, 1}, {0.25, 0.75}}));
  EXPECT_EQ(probs.rows[0].local_states, (std::vector<std::vector<double>>{{0, 1}, {0.75, 0.25}}));
}

// In the layout of three or more states, each node has one NAME_glob_S column per state S, node
// after node. The NAME_loc_S columns follow in the same node order.
TEST(ReadProbFile, ReadsAColumnPerNodeAndState) {
  // The example of three states: A in state 0, B in state 2, the root r.
  const char* text =
      "trait\tA_glob_0\tA_glob_1\tA_glob_2\tB_glob_0\tB_glob_1\tB_glob_2\tr_glob_0\tr_glob_1\tr_glob_2\t"
      "A_loc_0\tA_loc_1\tA_loc_2\tB_loc_0\tB_loc_1\tB_loc_2\tr_loc_0\tr_loc_1\tr_loc_2\n"
      "0\t1\t0\t0\t0\t0\t1\t0.5\t0.2\t0.3\t1\t0\t0\t0\t0\t1\t0.45\t0.25\t0.3\n"
      "\n"
      "user_defined_restrictions\n"
      "none\n";
  ProbFile probs;
  std::string error;
  ASSERT_TRUE(ReadProbFile(text, probs, error)) << error;
  EXPECT_EQ(probs.states, 3);
  EXPECT_EQ(probs.nodes, (std::vector<std::string>{"A", "B", "r"}));
  ASSERT_EQ(probs.rows.size(), 1u);
  EXPECT_EQ(probs.rows[0].global_states, (std::vector<std::vector<double>>{{1, 0, 0}, {0, 0, 1}, {0.5, 0.2, 0.3}}));
  EXPECT_EQ(probs.rows[0].local_states, (std::vector<std::vector<double>>{{1, 0, 0}, {0, 0, 1}, {0.45, 0.25, 0.3}}));
  // 'global' and 'local' keep each node's state-0 column in this layout too: 1 for A, 0 for B, and
  // 0.5 or 0.45 for r.
  EXPECT_EQ(probs.rows[0].global, (std::vector<double>{1, 0, 0.5}));
  EXPECT_EQ(probs.rows[0].local, (std::vector<double>{1, 0, 0.45}));
  EXPECT_TRUE(probs.restrictions.empty());
}

// A file of n states written cell by cell: node k's state s has the global
// value k + s / 10 and the local value k + s / 100, trait t adds 1000 t.
std::string per_state_file(const std::vector<std::string>& nodes, int n, int traits, const std::string& trailer) {
  // Each trait row writes every global cell first, node by node and state by state, then every
  // local cell. For example, with trait 1, node 1 and state 2, the global cell is 1001.2 and the
  // local cell is 1001.02.
  std::string text = test_support::probability_header(nodes, n) + "\n";
  for (int t = 0; t < traits; t++) {
    text += std::to_string(t);
    for (double scale : {10.0, 100.0})
      for (std::size_t k = 0; k < nodes.size(); k++)
        for (int s = 0; s < n; s++) {
          char cell[48];
          // %g keeps six significant digits. The largest value used here, 1003.05, fits exactly;
          // values with seven or more digits would be rounded.
          std::snprintf(cell, sizeof cell, "\t%g", 1000.0 * t + static_cast<double>(k) + s / scale);
          text += cell;
        }
    text += "\n";
  }
  // The empty line ends the trait rows, and the trailer follows the restrictions heading.
  return text + "\nuser_defined_restrictions\n" + trailer;
}

TEST(ReadProbFile, ReadsThreeToSixStatesInTheHeadersOrder) {
  // Names that end like the columns' suffixes are names all the same.
  const std::vector<std::string> nodes{"Homo_sapiens", "x_glob_1", "n_loc", "root"};
  // Three to six states is the range this layout accepts: the refusals below name 2 and 7 states
  // per node.
  for (int n = 3; n <= 6; n++) {
    ProbFile probs;
    std::string error;
    // The node names 'x_glob_1' and 'n_loc' produce columns such as 'x_glob_1_glob_0', so the
    // reader must remove only the final suffix.
    ASSERT_TRUE(ReadProbFile(per_state_file(nodes, n, 2, "param\tequals\nq01\tq10\nq20\t0\n"), probs, error))
        << n << ": " << error;
    EXPECT_EQ(probs.states, n);
    EXPECT_EQ(probs.nodes, nodes) << n;
    EXPECT_EQ(probs.restrictions, (std::vector<std::string>{"q01 = q10", "q20 = 0"})) << n;
    ASSERT_EQ(probs.rows.size(), 2u) << n;
    for (int t = 0; t < 2; t++) {
      const ProbRow& row = probs.rows[static_cast<std::size_t>(t)];
      EXPECT_EQ(row.trait, t);
      ASSERT_EQ(row.global_states.size(), nodes.size());
      ASSERT_EQ(row.local_states.size(), nodes.size());
      for (std::size_t k = 0; k < nodes.size(); k++) {
        ASSERT_EQ(row.global_states[k].size(), static_cast<std::size_t>(n));
        for (int s = 0; s < n; s++) {
          // A tolerance is used because values such as s / 10 have no exact binary form. The
          // printed and parsed value may therefore differ in the last bits.
          EXPECT_NEAR(row.global_states[k][static_cast<std::size_t>(s)], 1000.0 * t + static_cast<double>(k) + s / 10.0, 1e-9)
              << n << " states, node " << k << ", state " << s;
          EXPECT_NEAR(row.local_states[k][static_cast<std::size_t>(s)], 1000.0 * t + static_cast<double>(k) + s / 100.0, 1e-9)
              << n << " states, node " << k << ", state " << s;
        }
        // Exact equality holds because both fields come from the same parsed cell.
        EXPECT_EQ(row.global[k], row.global_states[k][0]);
        EXPECT_EQ(row.local[k], row.local_states[k][0]);
      }
    }
  }
}

// A header of three states for nodes A and B with the cells given.
std::string header3(const std::string& cells) { return "trait\t" + cells + "\n"; }

TEST(ReadProbFile, RefusesMalformedFilesOfMoreStates) {
  const std::string good_header =
      "A_glob_0\tA_glob_1\tA_glob_2\tB_glob_0\tB_glob_1\tB_glob_2\tA_loc_0\tA_loc_1\tA_loc_2\tB_loc_0\tB_loc_1\tB_loc_2";
  // The trait cell followed by twelve values, one for each of good_header's columns. The header
  // has thirteen cells in all, counting 'trait'.
  const std::string row = "0\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t1\n";
  struct Case {
    std::string text;
    const char* message;
  };
  // Columns are counted from 1, with 'trait' as column 1. Each message names the first column that
  // leaves the expected order, or the count of columns that does not fit. For example, in the
  // first header 'A_glob_2' stands in column 3, where 'A_glob_1' belongs.
  const Case table[] = {
      {header3("A_glob_0\tA_glob_2\tA_glob_1\tB_glob_0\tB_glob_1\tB_glob_2\tA_loc_0\tA_loc_1\tA_loc_2\tB_loc_0\tB_loc_1\t"
               "B_loc_2") + row,
       "line 1: column 3 is 'A_glob_2' where 'A_glob_1' belongs: the columns are NAME_glob_0 to NAME_glob_S of every "
       "node, then NAME_loc_0 to NAME_loc_S of every node in the same order"},
      {header3("A_glob_1\tA_glob_0\tA_glob_2\tB_glob_0\tB_glob_1\tB_glob_2\tA_loc_0\tA_loc_1\tA_loc_2\tB_loc_0\tB_loc_1\t"
               "B_loc_2") + row,
       "line 1: column 2 is 'A_glob_1' where 'A_glob_0' belongs"},
      {header3("A_glob_0\tA_glob_1\tA_glob_2\tB_glob_0\tB_glob_1\tB_glob_2\tA_loc_0\tA_loc_2\tA_loc_1\tB_loc_0\tB_loc_1\t"
               "B_loc_2") + row,
       "line 1: column 9 is 'A_loc_2' where 'A_loc_1' belongs"},
      {header3("A_glob_0\tA_glob_1\tA_glob_2\tB_glob_0\tB_glob_1\tB_glob_2\tB_loc_0\tB_loc_1\tB_loc_2\tA_loc_0\tA_loc_1\t"
               "A_loc_2") + row,
       "line 1: column 8 is 'B_loc_0' where 'A_loc_0' belongs"},
      {header3("A_loc_0\tA_loc_1\tA_loc_2\tB_loc_0\tB_loc_1\tB_loc_2\tA_glob_0\tA_glob_1\tA_glob_2\tB_glob_0\tB_glob_1\t"
               "B_glob_2") + row,
       "line 1: column 2 is 'A_loc_0' where a NAME_glob_0 column belongs"},
      {header3(good_header.substr(0, good_header.find("\tB_loc_0"))) + "0\t1\t0\t0\t0\t0\t1\t1\t0\t0\n",
       "line 1: 6 NAME_glob_S columns but 3 after them"},
      {header3("A_glob_0\tA_glob_1\tB_glob_0\tB_glob_1\tA_loc_0\tA_loc_1\tB_loc_0\tB_loc_1") + "0\t1\t0\t0\t1\t1\t0\t0\t1\n",
       "line 1: node 'A' has 2 NAME_glob_S columns; a file of this layout has one per state, 3 to 6"},
      {header3("A_glob_0\tA_glob_1\tA_glob_2\tA_glob_3\tA_glob_4\tA_glob_5\tA_glob_6\tA_loc_0\tA_loc_1\tA_loc_2\t"
               "A_loc_3\tA_loc_4\tA_loc_5\tA_loc_6") + "0\t1\t0\t0\t0\t0\t0\t0\t1\t0\t0\t0\t0\t0\t0\n",
       "line 1: node 'A' has 7 NAME_glob_S columns"},
      {header3("A_glob_0\tA_glob_1\tA_glob_2\tB_glob_0\tB_glob_1\tA_loc_0\tA_loc_1\tA_loc_2\tB_loc_0\tB_loc_1") +
           "0\t1\t0\t0\t0\t1\t1\t0\t0\t0\t1\n",
       "line 1: 5 NAME_glob_S columns are not 3 for every node"},
      {header3(good_header) + "0\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\n", "line 2: 12 cells, but the header has 13"},
      {header3(good_header) + "0\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0.5x\t1\n",
       "line 2: the value '0.5x' of column 'B_loc_1' is not a number"},
      {header3(good_header) + "0\t1\t0\t0\t0\t0\t1\t1\t\t0\t0\t0\t1\n",
       "line 2: the value '' of column 'A_loc_1' is not a number"},
      {header3(good_header) + "0\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t1\n" + "one\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t1\n",
       "line 3: 'one' is not a trait number"},
      {header3(good_header) + "\nuser_defined_restrictions\nnone\n", "the file has no trait rows"},
  };
  // Each case must be refused, with the fragment found in a one-case error message.
  for (const auto& c : table) {
    ProbFile probs;
    std::string error;
    EXPECT_FALSE(ReadProbFile(c.text, probs, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
  // The same header with a sound row is read.
  ProbFile probs;
  std::string error;
  EXPECT_TRUE(ReadProbFile(header3(good_header) + row + "\nuser_defined_restrictions\nnone\n", probs, error)) << error;
}

// These files have glob columns only, so 'has_local' is false and both local vectors stay empty.
// The state count follows from the layout: bare columns mean 2 states, and '_S' columns mean as
// many states as each node has.
TEST(ReadProbFile, ReadsTheGlobalValuesAloneAsTestallGlobalWritesThem) {
  ProbFile two, three;
  std::string error;
  ASSERT_TRUE(ReadProbFile("trait\tA_glob\tB_glob\tr_glob\n0\t1\t0\t0.25\n1\t0\t1\t0.5\n\nuser_defined_restrictions\n"
                           "param\tequals\nq10\t0\n",
                           two, error))
      << error;
  EXPECT_FALSE(two.has_local);
  EXPECT_EQ(two.states, 2);
  EXPECT_EQ(two.nodes, (std::vector<std::string>{"A", "B", "r"}));
  ASSERT_EQ(two.rows.size(), 2u);
  EXPECT_EQ(two.rows[1].trait, 1);
  EXPECT_EQ(two.rows[0].global, (std::vector<double>{1, 0, 0.25}));
  // Row 1 expands A's 0 to {0, 1}, B's 1 to {1, 0} and r's 0.5 to {0.5, 0.5}.
  EXPECT_EQ(two.rows[1].global_states, (std::vector<std::vector<double>>{{0, 1}, {1, 0}, {0.5, 0.5}}));
  EXPECT_TRUE(two.rows[0].local.empty());
  EXPECT_TRUE(two.rows[0].local_states.empty());
  EXPECT_EQ(two.restrictions, std::vector<std::string>{"q10 = 0"});

  ASSERT_TRUE(ReadProbFile("trait\tA_glob_0\tA_glob_1\tA_glob_2\tr_glob_0\tr_glob_1\tr_glob_2\n"
                           "0\t0\t0\t1\t0.5\t0.2\t0.3\n\nuser_defined_restrictions\nnone\n",
                           three, error))
      << error;
  EXPECT_FALSE(three.has_local);
  EXPECT_EQ(three.states, 3);
  EXPECT_EQ(three.nodes, (std::vector<std::string>{"A", "r"}));
  EXPECT_EQ(three.rows[0].global_states, (std::vector<std::vector<double>>{{0, 0, 1}, {0.5, 0.2, 0.3}}));
  EXPECT_EQ(three.rows[0].global, (std::vector<double>{0, 0.5}));
  EXPECT_TRUE(three.rows[0].local_states.empty());

  // Files with both have both.
  ProbFile both;
  // Loc columns next to the glob ones set 'has_local'.
  ASSERT_TRUE(ReadProbFile("trait\tA_glob\tA_loc\n0\t1\t1\n\nuser_defined_restrictions\nnone\n", both, error));
  EXPECT_TRUE(both.has_local);
}

TEST(ReadProbFile, RefusesAFileCutShort) {
  const std::string rows = "trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3\n1\t0\t0.5\t0\t0.5\n";
  const ErrorCase cases[] = {
      {"trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3\n", "cut short after the trait row on line 2: "},
      {"trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3", "cut short after the trait row on line 2: "},
      {"trait\tA_glob\tr_glob\n0\t1\t0.25\n", "cut short after the trait row on line 2: "},
      {"trait\tA_glob\tr_glob\n0\t1\t0.25\n1\t0\t0.5\r\n", "cut short after the trait row on line 3: "},
      {"trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3\n\n", "it lacks the 'user_defined_restrictions'"},
      {"trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3\n\nuser_defined_restrictions\n",
       "it lacks the 'user_defined_restrictions'"},
      {"trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3\n\nuser_defined_restri",
       "it lacks the 'user_defined_restrictions'"},
      {"trait\tA_glob\tr_glob\tA_loc\tr_loc\n0\t1\t0.25\t1\t0.3\n\nuser_defined_restrictions\nno",
       "it lacks the 'user_defined_restrictions'"},
  };
  for (const auto& c : cases) {
    ProbFile probs;
    std::string error;
    EXPECT_FALSE(ReadProbFile(c.text, probs, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
  // The whole file, its line ends as written or not, is read.
  for (const std::string& end : {"none\n", "none", "none\r\n", "param\tequals\nq10\t0\n", "param\tequals"}) {
    ProbFile probs;
    std::string error;
    EXPECT_TRUE(ReadProbFile(rows + "\nuser_defined_restrictions\n" + end, probs, error)) << end << ": " << error;
  }
}

}  // namespace
}  // namespace companion
