// What varnic-prepare makes of a cell as users and their spreadsheets write
// it: the spellings of a missing value, an integer written in several ways,
// a '+' that joins nothing, and column names given twice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companions/prepare/prepare.h"
#include "harness.h"

namespace companions_test {
namespace {

const char* const FOUR_TIPS = "((A:1,B:1):1,(C:1,D:1):1);";

struct Converted {
  bool ok = false;
  companion::PrepareResult result;
  std::string errors;  // one line each
  std::string notes;
};

Converted convert(const std::string& table, std::vector<std::string> columns = {}) {
  companion::PrepareRequest request;
  request.tree_text = FOUR_TIPS;
  request.tree_file = "tree.nwk";
  request.table_text = table;
  request.table_file = "traits.csv";
  request.columns = std::move(columns);
  request.base = "out";
  Converted run;
  std::vector<std::string> errors;
  run.ok = companion::Prepare(request, run.result, errors);
  for (const auto& e : errors) run.errors += e + "\n";
  for (const auto& n : run.result.notes) run.notes += n + "\n";
  return run;
}

// The values of the tips A to D in the data file, by name, one per trait
// column, as "A 0 1" lines.
std::string tip_values(const std::string& data) {
  std::string out;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t end = data.find('\n', at);
    const std::string line = data.substr(at, end - at);
    at = end == std::string::npos ? data.size() : end + 1;
    if (line.size() < 2 || line[1] != '\t' || line[0] < 'A' || line[0] > 'D') continue;
    std::string cells = line;
    for (char& c : cells)
      if (c == '\t') c = ' ';
    // The name, then the values after the ancestor and the length.
    const std::size_t length_end = cells.find(' ', cells.find(' ', 2) + 1);
    out += cells.substr(0, 1) + cells.substr(length_end) + "\n";
  }
  return out;
}

// The labels of trait column 0 in the states file, joined by '|'.
std::string labels(const std::string& states) {
  std::string out;
  std::size_t at = states.find('\n') + 1;
  while (at < states.size()) {
    const std::size_t end = states.find('\n', at);
    const std::string line = states.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 2, "0\t") != 0) continue;
    out += (out.empty() ? "" : "|") + line.substr(line.rfind('\t') + 1);
  }
  return out;
}

TEST(PrepareCells, MissingValuesAsRAndSpreadsheetsWriteThem) {
  // R writes NA, spreadsheets #N/A and NaN, people n/a, N/A or na.
  for (const char* missing : {"NA", "na", "Na", "N/A", "n/a", "#N/A", "NaN", "nan", "?", "-", ""}) {
    const Converted run = convert(std::string("tip,x\nA,") + missing + "\nB,0\nC,1\nD,0\n");
    ASSERT_TRUE(run.ok) << missing << "\n" << run.errors;
    EXPECT_EQ(tip_values(run.result.data), "A -1\nB 0\nC 1\nD 0\n") << missing;
    EXPECT_EQ(labels(run.result.states), "0|1") << missing;
    EXPECT_NE(run.notes.find("column 'x': 1 tip has no value ('A')"), std::string::npos) << missing << run.notes;
    EXPECT_NE(run.result.control.find("\nambiguous 1\n"), std::string::npos) << missing;
  }
  // Words that merely begin like them are states.
  const Converted words = convert("tip,x\nA,nat\nB,nab\nC,nat\nD,nab\n");
  ASSERT_TRUE(words.ok) << words.errors;
  EXPECT_EQ(labels(words.result.states), "nab|nat");
  // Every cell missing, in the new spellings: the refusal names them.
  const Converted none = convert("tip,x,y\nA,n/a,0\nB,#N/A,1\nC,NaN,0\nD,na,1\n");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.errors.find("column 'x' has no values: every cell is empty, '?', 'NA' or '-', or another spelling of "
                             "a missing value ('na', 'N/A', '#N/A', 'NaN', in any case)"),
            std::string::npos)
      << none.errors;
}

TEST(PrepareCells, APlusThatJoinsNothingIsRefusedLikeAnAmpersand) {
  for (const std::string cell : {"+b", "+", "a+", "&b", "+&b", "+1+"}) {
    const Converted run = convert("tip,x\nA," + cell + "\nB,b\nC,a\nD,a\n");
    EXPECT_FALSE(run.ok) << cell;
    EXPECT_NE(run.errors.find("column 'x', tip 'A': '" + cell + "' is no set of states"), std::string::npos)
        << cell << "\n" << run.errors;
  }
  // A '+' before a number is its sign, here and in a set.
  const Converted sign = convert("tip,x\nA,+1&2\nB,1\nC,0\nD,2\n");
  ASSERT_TRUE(sign.ok) << sign.errors;
  EXPECT_EQ(labels(sign.result.states), "0|1|2");
  EXPECT_EQ(tip_values(sign.result.data), "A -1\nB 1\nC 0\nD 2\n");
  EXPECT_NE(sign.result.sets.find("\nA\t0\t1&2\n"), std::string::npos) << sign.result.sets;
}

TEST(PrepareCells, OneIntegerIsOneStateHoweverItIsWritten) {
  struct Case {
    const char* table;
    const char* labels;  // of the states file, by state
    const char* values;  // of the tips A to D
    const char* note;    // empty: none about integers
  };
  const Case cases[] = {
      {"tip,x\nA,01\nB,1\nC,+1\nD,0\n", "0|1", "A 1\nB 1\nC 1\nD 0\n", "'+1', '01', '1' as 1"},
      {"tip,x\nA,1.0\nB,1\nC,0.00\nD,0\n", "0|1", "A 1\nB 1\nC 0\nD 0\n", "'0', '0.00' as 0; '1', '1.0' as 1"},
      {"tip,x\nA,-0\nB,+0\nC,2\nD,02\n", "0|2", "A 0\nB 0\nC 1\nD 1\n", "'+0', '-0' as 0; '02', '2' as 2"},
      // Written one way each, labels stay as written, ordered by value.
      {"tip,x\nA,10\nB,9.0\nC,2\nD,10\n", "2|9.0|10", "A 2\nB 1\nC 0\nD 2\n", ""},
      {"tip,x\nA,01\nB,02\nC,01\nD,02\n", "01|02", "A 0\nB 1\nC 0\nD 1\n", ""},
      // Not every label an integer: labels, each its own state, by bytes.
      {"tip,x\nA,01\nB,1\nC,a\nD,1\n", "01|1|a", "A 0\nB 1\nC 2\nD 1\n", ""},
      // A set of one integer written twice is that integer.
      {"tip,x\nA,1+01\nB,1\nC,0\nD,0\n", "0|1", "A 1\nB 1\nC 0\nD 0\n", "'01', '1' as 1"},
  };
  for (const Case& c : cases) {
    const Converted run = convert(c.table);
    ASSERT_TRUE(run.ok) << c.table << "\n" << run.errors;
    EXPECT_EQ(labels(run.result.states), c.labels) << c.table;
    EXPECT_EQ(tip_values(run.result.data), c.values) << c.table;
    EXPECT_TRUE(run.result.sets.empty()) << c.table;
    const std::string note = "column 'x': every label is an integer, and one integer is one state however it is "
                             "written: " + std::string(c.note);
    if (*c.note) EXPECT_NE(run.notes.find(note + "\n"), std::string::npos) << c.table << "\n" << run.notes;
    else EXPECT_EQ(run.notes.find("every label is an integer"), std::string::npos) << c.table << "\n" << run.notes;
  }
  // Three spellings of 1 are one state: a column of one state.
  const Converted one = convert("tip,x\nA,01\nB,1\nC,+1\nD,1.0\n");
  EXPECT_FALSE(one.ok);
  EXPECT_NE(one.errors.find("column 'x' has one state only ('1')"), std::string::npos) << one.errors;
}

TEST(PrepareCells, ColumnsOfOneNameAreRefusedNamingTheColumn) {
  const char* const table = "tip,x,y,x\nA,0,1,1\nB,1,0,1\nC,0,1,0\nD,1,0,0\n";
  const std::string twice =
      "traits.csv: the header row names 2 columns 'x' (columns 2 and 4): give each column a name of its own";
  for (const std::vector<std::string>& columns : {std::vector<std::string>{}, {"x"}, {"y", "x"}}) {
    const Converted run = convert(table, columns);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.errors, twice + "\n");
    EXPECT_TRUE(run.result.data.empty());
  }
  // The tip column counts too; a column left out does not.
  const Converted tip = convert("y,x,y\nA,0,1\nB,1,0\nC,0,1\nD,1,0\n");
  EXPECT_NE(tip.errors.find("the header row names 2 columns 'y' (columns 1 and 3)"), std::string::npos) << tip.errors;
  EXPECT_TRUE(convert(table, {"y"}).ok);
  // Unnamed columns are told apart by their number.
  EXPECT_TRUE(convert("tip,,\nA,0,1\nB,1,0\nC,0,1\nD,1,0\n").ok);
  // One column asked for twice.
  const Converted asked = convert("tip,x,y\nA,0,1\nB,1,0\nC,0,1\nD,1,0\n", {"x", "y", "x"});
  EXPECT_FALSE(asked.ok);
  EXPECT_NE(asked.errors.find("--columns names column 'x' twice"), std::string::npos) << asked.errors;
}

TEST(PrepareCells, TheProgramRefusesAColumnAskedForTwice) {
  Scratch s;
  s.write("t.nwk", FOUR_TIPS);
  s.write("t.csv", "tip,x,y\nA,0,1\nB,1,0\nC,0,1\nD,1,0\n");
  const Outcome r = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "o", "--columns", "x, y,x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varnic-prepare: --columns names 'x' twice; name each column once\n");
  EXPECT_FALSE(s.exists("o.txt"));
  s.write("d.csv", "tip,x,x\nA,0,1\nB,1,0\nC,0,1\nD,1,0\n");
  const Outcome d = s.prepare({"--tree", "t.nwk", "--traits", "d.csv", "--out", "o"});
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "varnic-prepare: refused:\n  d.csv: the header row names 2 columns 'x' (columns 2 and 3): give "
                   "each column a name of its own\n");
  EXPECT_FALSE(s.exists("o.txt"));
}

}  // namespace
}  // namespace companions_test
