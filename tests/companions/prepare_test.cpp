// The conversion of a Newick tree and a trait table, in memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include "companions/common/datafile.h"
#include "companions/common/names.h"
#include "companions/prepare/prepare.h"
#include "records/state_sets.h"
#include "tests/support/newick.h"

namespace companion {
namespace {

// Tests, in memory, how a Newick tree and a CSV trait table become varnic's data file, control
// files, state table, rename list and sets file. Each output is checked either text for text or by
// reading it back with the readers varnic uses. Every test goes through prepare, which fixes the
// input names "tree.nwk" and "traits.csv" and the base "out", calls Prepare, and joins its errors
// and notes into strings for substring searches. The helpers node_lines, read_back, node_named and
// sets_read_back then pick the results apart. Refusals are matched by message fragments, and the
// last test converts trees of 100000 tips in three shapes.
struct Converted {
  bool ok = false;
  PrepareResult result;
  std::vector<std::string> errors;
  std::string all_errors;  // one line each
  std::string all_notes;
};

// The two file names surface in error prefixes such as "traits.csv:" and in the control file's
// header line. The base names every written file, so the expectations "out.txt", "out.results" and
// "out.trait0.ctl" rely on the default "out". An empty columns list, as most tests pass, writes
// every trait column in table order.
Converted prepare(const std::string& tree, const std::string& table, std::vector<std::string> columns = {},
            const std::string& base = "out") {
  PrepareRequest request;
  request.tree_text = tree;
  request.tree_file = "tree.nwk";
  request.table_text = table;
  request.table_file = "traits.csv";
  request.columns = std::move(columns);
  request.base = base;
  Converted run;
  // The result is kept even when Prepare fails, so refusal tests can check that result.data stayed
  // empty.
  run.ok = Prepare(request, run.result, run.errors);
  // Joining with newlines lets a test search all messages at once with find and print them whole
  // when an expectation fails.
  for (const auto& e : run.errors) run.all_errors += e + "\n";
  for (const auto& n : run.result.notes) run.all_notes += n + "\n";
  return run;
}

// EXPECT rather than ASSERT, so the test goes on with whatever came back; on failure the joined
// errors explain why.
Converted prepare_ok(const std::string& tree, const std::string& table, std::vector<std::string> columns = {}) {
  Converted run = prepare(tree, table, std::move(columns));
  EXPECT_TRUE(run.ok) << run.all_errors;
  return run;
}

// The node lines of a data file: every line after the first that is not a comment.
std::vector<std::string> node_lines(const std::string& data) {
  // Indexes into the returned vector count node lines only, so [0] is the first node after the
  // header.
  std::vector<std::string> lines;
  std::istringstream in(data);
  std::string line;
  // Discards the header line, which the first test checks holds "5 1" for five tips and one trait
  // column.
  std::getline(in, line);
  // Blank lines and '#' comment lines are dropped, so comments Prepare writes into the data file
  // never shift the indexes tests use.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// The data file read back by varnic's rules.
DataFile read_back(const std::string& data) {
  // gtest's ASSERT macros need a void function, so a helper that returns the file can only EXPECT.
  // A failed read is recorded, and the default DataFile is returned.
  DataFile file;
  std::string error;
  EXPECT_TRUE(ReadDataFile(data, file, error)) << error;
  return file;
}

// A linear search by name. On no match it records a failure and still returns the first node, so
// the caller has a reference to go on with.
const DataNode& node_named(const DataFile& file, const std::string& name) {
  for (const DataNode& n : file.nodes)
    if (n.name == name) return n;
  ADD_FAILURE() << "no node " << name;
  return file.nodes.front();
}

// Five tips A to E with labels 0 and 1 only, so the single trait has two states.
const char* const FIVE_TABLE = "tip,trait\nA,0\nB,0\nC,1\nD,1\nE,0\n";

TEST(Prepare, WritesTheDataFileNodeByNode) {
  // The input mixes a bracketed comment, a quoted tip 'B', exponents 5e-1 and 8E-1 and internal
  // labels "root" and "n3". Unlabelled internal nodes are numbered n1 and n2 in preorder. Only tip
  // lines carry a trait value, and lengths come out as 0.5, 0.8 and 1.
  const Converted run = prepare_ok("[five species]\n(((A:5e-1,'B':0.5):0.3,C:1.0):0.4,(D:8E-1,E:0.7)n3:0.6)root;\n",
                             FIVE_TABLE);
  // The header is everything before the first newline.
  EXPECT_EQ(run.result.data.substr(0, run.result.data.find('\n')), "5 1");
  EXPECT_EQ(node_lines(run.result.data), (std::vector<std::string>{
                                             "n1\troot\t0.4",
                                             "n2\tn1\t0.3",
                                             "A\tn2\t0.5\t0",
                                             "B\tn2\t0.5\t0",
                                             "C\tn1\t1\t1",
                                             "n3\troot\t0.6",
                                             "D\tn3\t0.8\t1",
                                             "E\tn3\t0.7\t0",
                                         }));
  // The root is the one ancestor that no line defines.
  const DataFile file = read_back(run.result.data);
  // The root has no line of its own and appears only as an ancestor, yet the reader still recovers
  // its name.
  EXPECT_EQ(file.nodes[file.root].name, "root");
  // Four internal nodes: root, n1, n2 and n3. No tip was renamed, so names stays empty.
  EXPECT_EQ(run.result.tips, 5);
  EXPECT_EQ(run.result.internal, 4);
  EXPECT_EQ(run.result.most_states, 2);
  EXPECT_TRUE(run.result.names.empty());
}

TEST(Prepare, WritesAControlFileNamingTheDataAndResultsFiles) {
  // Two states, 0 and 1, hence the "Answer 2" line. The base "out" gives the datafile and outfile
  // names.
  const Converted run = prepare_ok("((A:1,B:1):1,C:2);", "tip,x\nA,0\nB,1\nC,1\n");
  const std::string& control = run.result.control;
  EXPECT_NE(control.find("\ndatafile out.txt\n"), std::string::npos) << control;
  EXPECT_NE(control.find("\noutfile  out.results\n"), std::string::npos) << control;
  EXPECT_NE(control.find("\ninteractive 1\n"), std::string::npos) << control;
  EXPECT_NE(control.find("# Answer 2 at the number-of-states prompt"), std::string::npos) << control;
  // The search for the global maximum, with a word on why.
  EXPECT_NE(control.find("\nstarts 5 adaptive\n"), std::string::npos) << control;
  EXPECT_NE(control.find("\nsummary 1\n"), std::string::npos) << control;
  EXPECT_NE(control.find("\n# The search looks for the maximum"), std::string::npos) << control;
}

TEST(Prepare, WritesBranchLengthsAsPlainDecimals) {
  // 1.5e-3 becomes 0.0015, 2E1 becomes 20, 1e-8 becomes 0.00000001 and the signed +0.25e2 becomes
  // 25. The unlabelled root takes n1, so its children are n2 and C.
  const Converted run = prepare_ok("((A:1.5e-3,B:2E1):1e-8,C:+0.25e2);", "tip,x\nA,0\nB,1\nC,1\n");
  EXPECT_EQ(node_lines(run.result.data), (std::vector<std::string>{
                                             "n2\tn1\t0.00000001",
                                             "A\tn2\t0.0015\t0",
                                             "B\tn2\t20\t1",
                                             "C\tn1\t25\t1",
                                         }));
  // After the ancestor names no line holds a letter varnic refuses.
  for (const std::string& line : node_lines(run.result.data)) {
    // Position of the second tab, past the name and ancestor fields, so names such as 'D' or
    // 'root' are not mistaken for exponent letters.
    const std::size_t numbers = line.find('\t', line.find('\t') + 1);
    EXPECT_EQ(line.find_first_of("eEdD", numbers), std::string::npos) << line;
  }
}

TEST(Prepare, NamesInternalNodesByLabelWhenValidAndUnique) {
  struct Case {
    const char* rule;
    const char* tree;
    const char* table;
    std::vector<std::string> internal;  // internal names in preorder
  };
  const char* const abcd = "tip,x\nA,0\nB,1\nC,0\nD,1\n";
  // Traces: the repeated label "x" names the first node it meets, and the second node gets the
  // next free number, n2. In the last case tip "n1" and label "n2" are taken, so the root becomes
  // n3 and the next unlabelled node n4. The 40-character label fails, since names stop at 39
  // characters.
  const Case cases[] = {
      {"labels used", "((A:1,B:1)ab:1,(C:1,D:1)cd:1)top;", abcd, {"top", "ab", "cd"}},
      {"missing labels numbered in preorder", "((A:1,B:1):1,(C:1,D:1):1);", abcd, {"n1", "n2", "n3"}},
      {"support values are not names", "((A:1,B:1)95:1,(C:1,D:1)0.87:1)100;", abcd, {"n1", "n2", "n3"}},
      {"nor are two support values joined by '/'", "((A:1,B:1)95/100:1,(C:1,D:1)0.98/87:1)100/100;", abcd,
       {"n1", "n2", "n3"}},
      {"a label with letters and '/' is a name", "((A:1,B:1)x/y:1,(C:1,D:1)95/:1);", abcd, {"n1", "x/y", "95/"}},
      {"a repeated label serves once", "((A:1,B:1)x:1,(C:1,D:1)x:1);", abcd, {"n1", "x", "n2"}},
      {"a label with a blank is not a name", "((A:1,B:1)'a b':1,(C:1,D:1):1);", abcd, {"n1", "n2", "n3"}},
      {"a label that names a tip is not used", "((A:1,B:1)A:1,(C:1,D:1):1);", abcd, {"n1", "n2", "n3"}},
      {"a label of 40 characters is too long", "((A:1,B:1)abcdefghijabcdefghijabcdefghijabcdefghij:1,C:1);",
       "tip,x\nA,0\nB,1\nC,0\n", {"n1", "n2"}},
      {"numbering skips names already taken", "((A:1,n1:1):1,(C:1,D:1)n2:1);", "tip,x\nA,0\nn1,1\nC,0\nD,1\n",
       {"n3", "n4", "n2"}},
  };
  for (const auto& c : cases) {
    const Converted run = prepare_ok(c.tree, c.table);
    const DataFile file = read_back(run.result.data);
    std::vector<std::string> internal;
    // DataPreorder yields node indexes in preorder. A node whose child1 is set is internal, since
    // Prepare leaves no node with one child.
    for (int n : DataPreorder(file))
      if (file.nodes[n].child1 >= 0) internal.push_back(file.nodes[n].name);
    EXPECT_EQ(internal, c.internal) << c.rule;
  }
}

TEST(Prepare, MakesTipNamesValidAndListsEveryRenamedTip) {
  struct Case {
    const char* rule;
    std::string label;  // as written in the tree, quoted
    std::string name;   // in the data file
  };
  // Names keep to 39 characters, so the 43-character label loses "XYZ". Blanks, commas, quotes and
  // '#' each become one '_'.
  const Case cases[] = {
      {"blanks", "'Homo sapiens'", "Homo_sapiens"},
      {"commas and quotes", "'a,b''c\"d'", "a_b_c_d"},
      {"a comment sign", "'x#1'", "x_1"},
      {"letters beyond ASCII, one '_' each", "'Zo\xC3\xAB'", "Zo_"},
      {"bytes that continue no character, which still need a name", "'\x83\x84'", "_"},
      {"cut to 39 characters", "abcdefghijabcdefghijabcdefghijabcdefghijXYZ", "abcdefghijabcdefghijabcdefghijabcdefghi"},
      {"a valid name is kept", "Homo_sapiens", "Homo_sapiens"},
  };
  for (const auto& c : cases) {
    const std::string tree = "(" + c.label + ":1,B:1);";
    std::string row = c.label;
    // A quoted Newick label is unquoted to get the table row: the outer quotes go and each doubled
    // '' becomes one quote. For example, 'a,b''c"d' gives a,b'c"d.
    if (row[0] == '\'') {
      row = row.substr(1, row.size() - 2);
      // After erasing one quote of a pair, the search resumes past the quote that stays, so ''''
      // becomes '' and not '.
      for (std::size_t at = row.find("''"); at != std::string::npos; at = row.find("''", at + 1)) row.erase(at, 1);
    }
    std::string cell = row;
    // CSV quoting: a cell holding a comma or a double quote is wrapped in quotes with inner quotes
    // doubled. For example, a,b'c"d becomes "a,b'c""d".
    if (cell.find_first_of(",\"") != std::string::npos) {
      std::string q = "\"";
      for (char ch : cell) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      cell = q + "\"";
    }
    const Converted run = prepare_ok(tree, "tip,x\n" + cell + ",0\nB,1\n");
    const std::vector<std::string> lines = node_lines(run.result.data);
    // Only the two tips are lines; the root is an ancestor and has none.
    ASSERT_EQ(lines.size(), 2u) << c.rule;
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), c.name) << c.rule;
    EXPECT_TRUE(ValidName(c.name)) << c.rule;
    // Only renamed tips are listed. A kept name leaves names empty; otherwise names is a
    // tab-separated table of the tree's name and the data file's name.
    if (c.name == row) {
      EXPECT_TRUE(run.result.names.empty()) << c.rule;
    } else {
      EXPECT_EQ(run.result.names, "tree_name\tdata_name\n" + row + "\t" + c.name + "\n") << c.rule;
    }
  }
}

TEST(Prepare, KeepsRenamedTipsUnique) {
  const std::string long_a = "abcdefghijabcdefghijabcdefghijabcdefghij-one";
  const std::string long_b = "abcdefghijabcdefghijabcdefghijabcdefghij-two";
  // 'A B' would become A_B, which tip A_B already holds, so it gets the suffix _2 and A_B keeps
  // its name. long_a is cut to 39 characters. long_b would cut to the same name, so it is cut to
  // 37 and given "_2", again 39 in all. Three tips are renamed.
  const Converted run = prepare_ok("(('A B':1,A_B:1):1,(" + long_a + ":1," + long_b + ":1):1);",
                             "tip,x\nA B,0\nA_B,1\n" + long_a + ",0\n" + long_b + ",1\n");
  EXPECT_EQ(run.result.names, "tree_name\tdata_name\n"
                              "A B\tA_B_2\n" +
                                  long_a + "\tabcdefghijabcdefghijabcdefghijabcdefghi\n" + long_b +
                                  "\tabcdefghijabcdefghijabcdefghijabcdefg_2\n");
  EXPECT_NE(run.all_notes.find("renamed 3 tips"), std::string::npos) << run.all_notes;
}

TEST(Prepare, NumbersStatesInTheSortedOrderOfTheirLabels) {
  // diet sorts as text: fruit, insects, leaves. count holds only numbers and sorts by value: -1,
  // 2, 10, not the text order -1, 10, 2. mixed comes out 1, B, a, the byte order of those labels.
  const Converted run = prepare_ok("(((A:1,B:1):1,C:1):1,(D:1,E:1):1);",
                             "tip,diet,count,mixed\n"
                             "A,leaves,10,1\n"
                             "B,fruit,2,a\n"
                             "C,insects,2,1\n"
                             "D,fruit,-1,B\n"
                             "E,leaves,10,a\n");
  EXPECT_EQ(run.result.states,
            "column\ttrait\tstate\tlabel\n"
            "0\tdiet\t0\tfruit\n0\tdiet\t1\tinsects\n0\tdiet\t2\tleaves\n"
            "1\tcount\t0\t-1\n1\tcount\t1\t2\n1\tcount\t2\t10\n"
            "2\tmixed\t0\t1\n2\tmixed\t1\tB\n2\tmixed\t2\ta\n");
  // Preorder gives n2, n3, A, B, so [2] is A. A is leaves=2, 10=2, 1=0, and B is fruit=0, 2=1,
  // a=2.
  EXPECT_EQ(node_lines(run.result.data)[2], "A\tn3\t1\t2\t2\t0");
  EXPECT_EQ(node_lines(run.result.data)[3], "B\tn3\t1\t0\t1\t2");
  // Three states, the most of any column, set the answer for the number-of-states prompt.
  EXPECT_EQ(run.result.most_states, 3);
  EXPECT_NE(run.result.control.find("# Answer 3 at the number-of-states prompt"), std::string::npos);
}

TEST(Prepare, WritesMissingValuesAsMissingAndNamesTheTips) {
  // Empty, '?' and 'NA' all become -1. Preorder is n2, A, B, n3, C, D, so A, B and C sit at
  // indexes 1, 2 and 4.
  const Converted run = prepare_ok("((A:1,B:1):1,(C:1,D:1):1);", "tip,x,y\nA,0,?\nB,1,NA\nC,,1\nD,1,0\n");
  EXPECT_EQ(node_lines(run.result.data)[1], "A\tn2\t1\t0\t-1");
  EXPECT_EQ(node_lines(run.result.data)[2], "B\tn2\t1\t1\t-1");
  EXPECT_EQ(node_lines(run.result.data)[4], "C\tn3\t1\t-1\t1");
  EXPECT_NE(run.all_notes.find("column 'x': 1 tip has no value ('C'), written as missing: with 'ambiguous 1' varnic "
                               "lets it be in any state, and testall predicts its state"),
            std::string::npos)
      << run.all_notes;
  EXPECT_NE(run.all_notes.find("column 'y': 2 tips have no value ('A', 'B'), written as missing: with 'ambiguous 1' "
                               "varnic lets each be in any state, and testall predicts its state"),
            std::string::npos)
      << run.all_notes;
}

// The sets file as varnic reads it, by the one reader varnic uses.
std::vector<varnic::StateSet> sets_read_back(const std::string& text, std::vector<varnic::SetsProblem>& problems) {
  // fmemopen reads from the string's buffer as a FILE*, so the sets text goes through the same
  // read_state_sets varnic reads files with. The const_cast only meets fmemopen's signature, and
  // the stream is opened read-only.
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(file, nullptr);
  if (!file) return {};
  std::vector<varnic::StateSet> sets = varnic::read_state_sets(file, problems);
  std::fclose(file);
  return sets;
}

TEST(Prepare, WritesSetsOfStatesToASetsFileVarnicReads) {
  // A set is labels joined by '&' or '+', with blanks allowed around them and repeats merged.
  // Preorder puts A at [2], B at [3] and 'E e', renamed E_e, at [7].
  const Converted run = prepare_ok("(((A:1,B:1):1,C:1):1,(D:1,'E e':1):1);",
                                   "tip,diet,n\nA,fruit&leaves,0\nB,leaves,2+0\nC,insects,1\n"
                                   "D,fruit & insects & fruit,2\nE e,leaves + leaves,-\n");
  // fruit 0, insects 1, leaves 2; 0, 1, 2.
  EXPECT_EQ(node_lines(run.result.data)[2], "A\tn3\t1\t-1\t0");
  EXPECT_EQ(node_lines(run.result.data)[3], "B\tn3\t1\t2\t-1");
  EXPECT_EQ(node_lines(run.result.data)[7], "E_e\tn4\t1\t2\t-1") << run.result.data;  // a set of one label is that label
  std::vector<varnic::SetsProblem> problems;
  const auto sets = sets_read_back(run.result.sets, problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(sets.size(), 3u) << run.result.sets;
  // Sets come column by column, then in tip order. A fruit&leaves gives bits 0 and 2, 0b101. D
  // fruit, insects and fruit gives 0b011. B's "2+0" in column n gives states 0 and 2, 0b101 at
  // trait 1.
  const std::vector<std::tuple<std::string, int, unsigned>> expected{{"A", 0, 0b101}, {"D", 0, 0b011}, {"B", 1, 0b101}};
  for (std::size_t i = 0; i < sets.size(); i++) {
    EXPECT_EQ(sets[i].name, std::get<0>(expected[i])) << i;
    EXPECT_EQ(sets[i].trait, std::get<1>(expected[i])) << i;
    EXPECT_EQ(sets[i].mask, std::get<2>(expected[i])) << i;
  }
  EXPECT_NE(run.result.data.find("(-1: missing, or a set of states listed in the sets file)"), std::string::npos);
  const std::string& control = run.result.control;
  // With sets present the control file asks for ambiguous tips and names the sets file, "out" plus
  // ".sets.txt".
  EXPECT_NE(control.find("\nambiguous 1\nsets out.sets.txt\n"), std::string::npos) << control;
  EXPECT_NE(control.find("a set of possible states (listed in\n# out.sets.txt)"), std::string::npos) << control;
  EXPECT_NE(run.all_notes.find("column 'diet': 2 tips have a set of states ('A', 'D'), written to the sets file"),
            std::string::npos)
      << run.all_notes;
  EXPECT_NE(run.all_notes.find("column 'n': 1 tip has no value ('E e')"), std::string::npos) << run.all_notes;
}

TEST(Prepare, TheSetsWriterQuotesNamesTheReaderWouldSplit) {
  // Names with a blank, a comma or a tab must come back whole, so the writer has to quote what the
  // reader would split. The mask 0b100101 stands for states 0, 2 and 5 of trait 3.
  for (const std::string name : {"Homo", "sp one", "a,b", "x\ty"}) {
    std::vector<varnic::SetsProblem> problems;
    const auto sets = sets_read_back(varnic::state_set_line(name, 3, 0b100101), problems);
    EXPECT_TRUE(problems.empty()) << name;
    ASSERT_EQ(sets.size(), 1u) << name;
    EXPECT_EQ(sets[0].name, name);
    EXPECT_EQ(sets[0].trait, 3);
    EXPECT_EQ(sets[0].mask, 0b100101u);
  }
}

TEST(Prepare, MissingValuesAloneAskForAmbiguousTipsWithoutASetsFile) {
  // NA and '?' are missing only, so ambiguous 1 is written but with no sets line and no sets text.
  const Converted run = prepare_ok("((A:1,B:1):1,(C:1,D:1):1);", "tip,x\nA,0\nB,NA\nC,?\nD,1\n");
  EXPECT_TRUE(run.result.sets.empty());
  EXPECT_NE(run.result.control.find("\nambiguous 1\n# The search"), std::string::npos) << run.result.control;
  EXPECT_EQ(run.result.control.find("\nsets "), std::string::npos) << run.result.control;
}

TEST(Prepare, RefusesASetWithAnEmptySide) {
  // '0&' has nothing after the '&'. In '&?' the left side is empty and the right side is a missing
  // value. Both tips are reported, each in its own message.
  const Converted run = prepare("((A:1,B:1):1,C:1);", "tip,x\nA,0&\nB,1\nC,&?\n");
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.all_errors.find("column 'x', tip 'A': '0&' is no set of states: write the states joined by '&' or "
                                "'+', as in 'a&b'"),
            std::string::npos)
      << run.all_errors;
  EXPECT_NE(run.all_errors.find("tip 'C': '&?' is no set"), std::string::npos) << run.all_errors;
}

TEST(Prepare, KeepsOneControlFileByteForByteWithoutGapsOrSets) {
  // Both columns have two states and no cell is missing or a set, so a single control file serves
  // and runs stays empty. This pins every line of that file, comments and defaults included.
  const Converted run = prepare_ok("((A:1,B:1):1,C:2);", "tip,x,y\nA,0,a\nB,1,b\nC,1,a\n");
  EXPECT_TRUE(run.result.runs.empty());
  EXPECT_TRUE(run.result.sets.empty());
  EXPECT_EQ(run.result.control,
            "# varnic control file written by varnic-prepare from tree.nwk and traits.csv\n"
            "# Answer 2 at the number-of-states prompt.\n"
            "# The analysis uses trait column 0 (x).\n"
            "datafile out.txt\n"
            "outfile  out.results\n"
            "# The search looks for the maximum of the likelihood from at least 5 starting\n"
            "# points, and from more ('adaptive') until a second one ends at the best value.\n"
            "# 'starts 5' stops at 5; 'starts 1' makes a single search, which is quicker\n"
            "# but can end at a lesser maximum, or short of rates that are best at 0.\n"
            "starts 5 adaptive\n"
            "# After each analysis: the log-likelihood, the number of free parameters, AIC,\n"
            "# AICc and BIC, a 95% profile-likelihood interval for every free rate, and the\n"
            "# seed that repeats the run. Each interval costs a few dozen searches; 'summary 0'\n"
            "# leaves the block out. The session's 'compare' sets the models fitted side by side.\n"
            "summary 1\n"
            "# The prior on the root's states: 'flat' weighs every state 1 (as ape's ace does);\n"
            "# 'equal' (1/n each), 'stationary' (the rate matrix's stationary distribution),\n"
            "# 'fitzjohn' (weights from the data at the root) and 'given p0 p1 ...' are the others.\n"
            "root flat\n"
            "# After the analysis the session reads commands from standard input, such as\n"
            "# 'testall out.probs.tsv' (the state probabilities of every trait\n"
            "# column at every node) and 'quit'; the end of the input ends it too.\n"
            "interactive 1\n");
  // With no sets, the data file's comment speaks of one state per trait and says nothing of a sets
  // file.
  EXPECT_NE(run.result.data.find("one state per trait (-1: missing)\n"), std::string::npos);
}

TEST(Prepare, WritesAControlFilePerColumnWhenTheirNumbersOfStatesDiffer) {
  // x holds 0 and 1, with E missing, so it has 2 states. y holds a, b&c, c and d, so it has 4.
  // Differing counts give each column its own control file and results file, and the top-level
  // control and sets stay empty.
  const Converted run = prepare_ok("(((A:1,B:1):1,C:1):1,(D:1,E:1):1);",
                                   "tip,x,y\nA,0,a\nB,1,b&c\nC,1,c\nD,0,d\nE,,a\n");
  EXPECT_TRUE(run.result.control.empty());
  EXPECT_TRUE(run.result.sets.empty());
  ASSERT_EQ(run.result.runs.size(), 2u);
  const ColumnRun& x = run.result.runs[0];
  const ColumnRun& y = run.result.runs[1];
  EXPECT_EQ(x.states, 2);
  EXPECT_EQ(y.states, 4);
  EXPECT_EQ(x.control_file, "out.trait0.ctl");
  EXPECT_EQ(y.control_file, "out.trait1.ctl");
  // Only y has a set, so only y gets a sets file. x still asks for ambiguous tips, because of its
  // missing value.
  EXPECT_TRUE(x.sets_file.empty());
  EXPECT_EQ(y.sets_file, "out.trait1.sets.txt");
  EXPECT_NE(x.control.find("# Answer 2 at the number-of-states prompt (varnic --states 2 out.trait0.ctl):\n"
                           "# trait column 0 (x) has 2 states"),
            std::string::npos)
      << x.control;
  EXPECT_NE(x.control.find("\ndatafile out.txt\noutfile  out.trait0.results\ntrait 0\n"), std::string::npos)
      << x.control;
  EXPECT_NE(x.control.find("\nambiguous 1\n# The search"), std::string::npos) << x.control;
  EXPECT_NE(y.control.find("# Answer 4 at the number-of-states prompt (varnic --states 4 out.trait1.ctl)"),
            std::string::npos)
      << y.control;
  EXPECT_NE(y.control.find("\noutfile  out.trait1.results\ntrait 1\n"), std::string::npos) << y.control;
  EXPECT_NE(y.control.find("\nambiguous 1\nsets out.trait1.sets.txt\n"), std::string::npos) << y.control;
  std::vector<varnic::SetsProblem> problems;
  const auto sets = sets_read_back(y.sets, problems);
  ASSERT_EQ(sets.size(), 1u) << y.sets;
  EXPECT_EQ(sets[0].name, "B");
  EXPECT_EQ(sets[0].trait, 1);
  // B's b&c covers states b=1 and c=2 of a..d, giving 0b0110, under trait 1, y's column index.
  EXPECT_EQ(sets[0].mask, 0b0110u);
}

TEST(Prepare, RefusesAPrefixTooLongForTheControlFilesOfEachColumn) {
  // The longest: base.trait1.sets.txt, 16 characters after the base.
  const std::string base(36, 'p');
  // x has 2 states and y has 3, so each column gets its own files. That is what brings in the
  // longer names.
  const Converted run = prepare("((A:1,B:1):1,C:2);", "tip,x,y\nA,0,a\nB,1,b\nC,1,c\n", {}, base);
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.all_errors.find("the trait columns differ in their number of states, so each gets a control file"),
            std::string::npos)
      << run.all_errors;
  EXPECT_TRUE(prepare("((A:1,B:1):1,C:2);", "tip,x,y\nA,0,a\nB,1,b\nC,1,c\n", {}, base.substr(0, 35)).ok);
}

TEST(Prepare, WritesTheChosenColumnsInTheirOrder) {
  // Columns come out in the order asked for: z first (p=0), then x (0=0). y is left out.
  const Converted run = prepare_ok("(A:1,B:1);", "tip,x,y,z\nA,0,a,p\nB,1,b,q\n", {"z", "x"});
  EXPECT_EQ(node_lines(run.result.data)[0], "A\tn1\t1\t0\t0");
  EXPECT_EQ(run.result.states, "column\ttrait\tstate\tlabel\n0\tz\t0\tp\n0\tz\t1\tq\n1\tx\t0\t0\n1\tx\t1\t1\n");
}

TEST(Prepare, MatchesBlanksWithUnderscores) {
  // Each tip matches a row that differs only by blank versus underscore, in either direction. The
  // data file uses the underscored form.
  const Converted run = prepare_ok("(Homo_sapiens:1,'Pan troglodytes':1);", "tip,x\nHomo sapiens,0\nPan_troglodytes,1\n");
  EXPECT_NE(run.all_notes.find("matched 2 tips to rows whose names differ only in blanks and underscores"),
            std::string::npos)
      << run.all_notes;
  EXPECT_EQ(node_lines(run.result.data)[0], "Homo_sapiens\tn1\t1\t0");
  EXPECT_EQ(node_lines(run.result.data)[1], "Pan_troglodytes\tn1\t1\t1");
}

TEST(Prepare, ResolvesPolytomiesWithZeroLengthBranchesAndSaysSo) {
  // x has 4 children and needs 2 new nodes; (E,F,G) needs 1. These are the 2 polytomies resolved.
  // The root's 3 children need 1 more and get their own note. That makes 4 added nodes, and 3
  // original internal nodes plus 4 gives 7.
  const Converted run = prepare_ok("((A:1,B:2,C:3,D:4)x:1,(E:1,F:1,G:1):1,H:1)r;",
                             "tip,t\nA,0\nB,1\nC,0\nD,1\nE,0\nF,1\nG,0\nH,1\n");
  EXPECT_NE(run.all_notes.find("resolved 2 polytomies into binary splits with zero-length branches"), std::string::npos)
      << run.all_notes;
  EXPECT_NE(run.all_notes.find("the root has 3 children (the tree may be unrooted)"), std::string::npos)
      << run.all_notes;
  EXPECT_NE(run.all_notes.find("added 4 nodes on zero-length branches"), std::string::npos) << run.all_notes;
  const DataFile file = read_back(run.result.data);
  EXPECT_EQ(file.nodes.size(), 15u);  // 8 tips, 7 internal nodes
  // Every node now has either two children or none.
  for (const DataNode& n : file.nodes) EXPECT_TRUE((n.child1 < 0) == (n.child2 < 0)) << n.name;
  // The first child stays; the others hang below a new node at distance 0.
  EXPECT_EQ(node_named(file, "A").ancestor, "x");
  EXPECT_EQ(file.nodes[node_named(file, "B").parent].length, 0.0);
  EXPECT_EQ(node_named(file, "D").length, 4.0);
  EXPECT_EQ(file.nodes[file.root].name, "r");
}

TEST(Prepare, RemovesNodesWithOneChildAddingTheirBranches) {
  // The node above A alone is removed, and its 0.5 is added to A's 1.25, giving 1.75. The root
  // "top" has one child, which becomes the root, takes the free name n1 and drops its branch of 2.
  const Converted run = prepare_ok("(((A:1.25):0.5,B:1):2)top;", "tip,t\nA,0\nB,1\n");
  EXPECT_EQ(node_lines(run.result.data), (std::vector<std::string>{"A\tn1\t1.75\t0", "B\tn1\t1\t1"}));
  EXPECT_NE(run.all_notes.find("removed 2 nodes with a single child"), std::string::npos) << run.all_notes;
  EXPECT_NE(run.all_notes.find("the root had one child, which became the root"), std::string::npos) << run.all_notes;
}

// One refusal case. Each string in messages must appear somewhere in the joined errors; columns is
// passed as the column choice.
struct Refusal {
  const char* what;
  const char* tree;
  const char* table;
  std::vector<std::string> columns;
  std::vector<std::string> messages;
};

TEST(Prepare, RefusesWithAMessageNamingTheTipRowOrColumn) {
  const Refusal cases[] = {
      {"a tip without a row", "((A:1,B:1):1,C:1);", "tip,x\nA,0\nB,1\n", {},
       {"traits.csv: tip 'C' of the tree has no row in the table"}},
      {"a row without a tip", "(A:1,B:1);", "tip,x\nA,0\nB,1\nZ,0\n", {},
       {"traits.csv: row 'Z' (line 4 of the table) names no tip of the tree"}},
      {"tips and rows that do not match", "(A:1,B:1);", "tip,x\nA,0\nb,1\n", {},
       {"tip 'B' of the tree has no row in the table", "row 'b' (line 3 of the table) names no tip of the tree"}},
      {"unmatched names and an unusable column, together", "((A:1,B:1):1,C:1);", "tip,x,y\nA,0,a\nB,1,a\n", {},
       {"tip 'C' of the tree has no row in the table", "column 'y' has one state only ('a')"}},
      {"a tip branch without a length", "((A:1,B):1,C:1);", "tip,x\nA,0\nB,1\nC,0\n", {},
       {"tree.nwk: the branch above tip 'B' (line 1, column 7) has no length"}},
      {"an internal branch without a length", "((A:1,B:1),C:1);", "tip,x\nA,0\nB,1\nC,0\n", {},
       {"the branch above the internal node joining tips 'A' to 'B' (line 1, column 2) has no length"}},
      {"a labelled internal branch without a length", "((A:1,B:1)ab,C:1);", "tip,x\nA,0\nB,1\nC,0\n", {},
       {"the branch above internal node 'ab' (line 1, column 2) has no length"}},
      {"a tree without lengths", "(A,B);", "tip,x\nA,0\nB,1\n", {},
       {"the branch above tip 'A' (line 1, column 2) has no length",
        "the branch above tip 'B' (line 1, column 4) has no length"}},
      {"a negative length", "(A:1,B:-0.5);", "tip,x\nA,0\nB,1\n", {},
       {"the branch above tip 'B' (line 1, column 6) has a negative length (-0.5)"}},
      {"a trait with one state", "(A:1,B:1);", "tip,x,habitat\nA,0,trees\nB,1,trees\n", {},
       {"traits.csv: column 'habitat' has one state only ('trees'): a trait needs 2 to 6 states"}},
      {"a trait with seven states", "(((A:1,B:1):1,(C:1,D:1):1):1,((E:1,F:1):1,G:1):1);",
       "tip,x\nA,a\nB,b\nC,c\nD,d\nE,e\nF,f\nG,g\n", {},
       {"column 'x' has 7 states ('a', 'b', 'c', 'd', 'e', 'f', 'g'): varnic handles 2 to 6"}},
      {"a trait without values", "(A:1,B:1);", "tip,x,y\nA,0,?\nB,1,NA\n", {},
       {"column 'y' has no values: every cell is empty, '?', 'NA' or '-'"}},
      {"a column without a name", "(A:1,B:1);", "tip,,y\nA,0,0\nB,0,1\n", {},
       {"column 2 (no name) has one state only ('0')"}},
      {"a column that is not there", "(A:1,B:1);", "tip,x,y\nA,0,0\nB,1,1\n", {"size"},
       {"the table has no trait column 'size' (its trait columns: 'x', 'y')"}},
      {"a tip twice", "((A:1,B:1):1,A:1);", "tip,x\nA,0\nB,1\n", {},
       {"tip 'A' appears twice in the tree (line 1, column 3 and line 1, column 14)"}},
      {"a row twice", "(A:1,B:1);", "tip,x\nA,0\nB,1\nA,1\n", {},
       {"tip 'A' has two rows in the table (lines 2 and 4)"}},
      {"a tip without a name", "(:1,B:1);", "tip,x\nA,0\nB,1\n", {},
       {"a tip without a name at line 1, column 2"}},
      {"a row without a name", "(A:1,B:1);", "tip,x\nA,0\nB,1\n,1\n", {},
       {"the row on line 4 of the table has no tip name in its first column"}},
      {"a single tip", "A;", "tip,x\nA,0\n", {}, {"tree.nwk: the tree has a single tip"}},
      {"a single tip below nodes with one child", "((A:1):1);", "tip,x\nA,0\n", {},
       {"tree.nwk: the tree has a single tip"}},
      {"malformed Newick", "(A:1,B:1)", "tip,x\nA,0\nB,1\n", {}, {"tree.nwk: the tree does not end with ';'"}},
      {"a malformed table", "(A:1,B:1);", "tip,x\nA,0\nB,1,1,1\n", {},
       {"traits.csv: row 'B' (line 3) has 4 cells, but the header row has 2"}},
      {"a length too large", "(A:1e40,B:1);", "tip,x\nA,0\nB,1\n", {},
       {"the branch above tip 'A' (line 1, column 2) is too long to write (1e40)"}},
  };
  // Every refusal must also leave the data output empty.
  for (const auto& c : cases) {
    const Converted run = prepare(c.tree, c.table, c.columns);
    EXPECT_FALSE(run.ok) << c.what;
    EXPECT_TRUE(run.result.data.empty()) << c.what;
    for (const std::string& m : c.messages)
      EXPECT_NE(run.all_errors.find(m), std::string::npos) << c.what << "\nexpected: " << m << "\ngot:\n"
                                                           << run.all_errors;
  }
}

TEST(Prepare, RefusesLinesLongerThanVarnicReads) {
  std::string header = "tip", a = "A", b = "B";
  // 1300 trait columns of one-digit values put 2600 characters of tab and digit on each tip line,
  // past what varnic reads.
  for (int c = 0; c < 1300; c++) {
    header += ",c" + std::to_string(c);
    a += ",0";
    b += ",1";
  }
  const Converted run = prepare("(A:1,B:1);", header + "\n" + a + "\n" + b + "\n");
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.all_errors.find("the line of 'A' in the data file would hold 2607 characters, more than the 2558"),
            std::string::npos)
      << run.all_errors;
}

TEST(Prepare, CutsLongListsOfProblems) {
  // Fifty tips against two rows leaves many unmatched. The list is cut with a count of the rest,
  // and the error list stays at 25 entries or fewer.
  const std::string tree = test_support::star_newick(50, "1");
  const std::string table = "tip,x\nA,0\nB,1\n";
  const Converted run = prepare(tree, table);
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.all_errors.find("... and 30 more tips without a row"), std::string::npos) << run.all_errors;
  EXPECT_LE(run.errors.size(), 25u);
}

struct BaseCase {
  const char* base;
  bool usable;
};

TEST(UsableBaseName, FollowsTheControlFileRulesForFileNames) {
  // Accepted bases start with a letter and hold letters, digits, '-' and '_', up to 43 characters,
  // so that base plus ".results" stays within 51. A leading digit or dot, a blank, '=', '#' or an
  // empty base is refused.
  const BaseCase cases[] = {
      {"birds", true},
      {"my-birds_2", true},
      {"abcdefghijabcdefghijabcdefghijabcdefghijabc", true},  // 43 + ".results" = 51
      {"abcdefghijabcdefghijabcdefghijabcdefghijabcd", false},
      {"2birds", false},
      {".birds", false},
      {"my birds", false},
      {"a=b", false},
      {"a#b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(UsableBaseName(c.base, why), c.usable) << c.base;
    // The reason is filled exactly when the base is refused.
    EXPECT_EQ(why.empty(), c.usable) << c.base;
  }
}

std::string caterpillar(int tips) {
  return test_support::caterpillar_newick(tips, test_support::mixed_tip_length, "0.5");
}

std::string balanced(int tips) { return test_support::balanced_newick(tips, "0.1", "1e-1"); }

// Rows t0 onward, which the tree helpers' tip names must match for prepare_ok to pass. Indexes
// divisible by 3 get b and the rest get a, so there are always two states.
std::string big_table(int tips) {
  std::string table = "tip,x\n";
  for (int i = 0; i < tips; i++) table += "t" + std::to_string(i) + (i % 3 ? ",a\n" : ",b\n");
  return table;
}

// Every tip a child of the root: split, it becomes a ladder as deep as a caterpillar.
std::string star(int tips) { return test_support::star_newick(tips, "1"); }

TEST(Prepare, ConvertsTreesOfOneHundredThousandTips) {
  const int tips = 100000;
  // Three shapes of tree: deep, balanced, and wide before splitting. After conversion each must be
  // binary, with tips - 1 internal nodes, 2 * tips - 1 nodes in all, and every node reached by
  // DataPreorder.
  for (const std::string& tree : {caterpillar(tips), balanced(tips), star(tips)}) {
    const Converted run = prepare_ok(tree, big_table(tips));
    EXPECT_EQ(run.result.tips, tips);
    EXPECT_EQ(run.result.internal, tips - 1);
    const DataFile file = read_back(run.result.data);
    EXPECT_EQ(file.species, tips);
    EXPECT_EQ(file.nodes.size(), static_cast<std::size_t>(2 * tips - 1));
    EXPECT_EQ(DataPreorder(file).size(), file.nodes.size());
  }
}

}  // namespace
}  // namespace companion
