// varnic-prepare run as a user runs it, and its files given to varnic.

#include <gtest/gtest.h>

#include "harness.h"

namespace companions_test {
namespace {

// Converts the bundled primates example under the prefix 'primates', so the outputs are
// primates.txt, .ctl, .states.tsv and .names.tsv.
const std::vector<std::string> EXAMPLE_ARGS = {"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "primates"};

// Copies the two example inputs to the names that EXAMPLE_ARGS and the usage cases use.
void copy_example(const Scratch& s) {
  s.copy_from_source("examples/newick/primates.nwk", "primates.nwk");
  s.copy_from_source("examples/newick/primates.csv", "primates.csv");
}

// The help text must name each argument and each output file, the 'NA' spelling of a missing
// value, scientific notation and the exit status, and --help itself exits with 0.
TEST(PrepareProgram, HelpExplainsEveryArgumentAndFile) {
  Scratch s;
  const Outcome r = s.prepare({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--tree TREE", "--traits TABLE", "--out PREFIX", "--columns", "PREFIX.txt", "PREFIX.ctl",
                           "PREFIX.states.tsv", "PREFIX.names.tsv", "'NA'", "scientific notation", "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// Arguments for one run and a fragment that the error output must contain.
struct UsageCase {
  std::vector<std::string> args;
  const char* message;
};

TEST(PrepareProgram, RefusesIncompleteCommandLines) {
  const UsageCase cases[] = {
      {{}, "--tree, --traits and --out are all needed"},
      {{"--tree", "primates.nwk", "--traits", "primates.csv"}, "--tree, --traits and --out are all needed"},
      {{"--tree", "primates.nwk", "--traits", "primates.csv", "--out"}, "--out needs a value"},
      {{"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "x", "--colour", "red"},
       "unknown argument '--colour'"},
      {{"--tree", "nope.nwk", "--traits", "primates.csv", "--out", "x"}, "cannot read 'nope.nwk'"},
      {{"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "2019"},
       "the file name '2019' begins with a digit or '.'"},
      {{"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "x", "--columns", "activity,,habitat"},
       "--columns holds an empty column name"},
  };
  // Each case gets a fresh scratch with the example copied, so only the arguments differ and
  // 'nope.nwk' is the only input that is absent.
  for (const auto& c : cases) {
    Scratch s;
    copy_example(s);
    const Outcome r = s.prepare(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\ngot: " << r.err;
    // A refused command line must leave no data file behind under the prefix 'x'.
    EXPECT_FALSE(s.exists("x.txt"));
  }
}

// A full run must exit 0 with nothing on stderr and report each step, ending with the varnic and
// varnic-plot commands for trait 0.
TEST(PrepareProgram, ConvertsTheExampleAndSaysWhatItDid) {
  Scratch s;
  copy_example(s);
  const Outcome r = s.prepare(EXAMPLE_ARGS);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  for (const char* line : {"read 11 tips from 'primates.nwk' and 2 trait columns from 'primates.csv'",
                           "resolved 1 polytomy into binary splits with zero-length branches",
                           "renamed 11 tips to names varnic accepts (listed in primates.names.tsv)",
                           "wrote primates.txt, primates.ctl, primates.states.tsv and primates.names.tsv",
                           "11 tips, 10 internal nodes; answer 2 at varnic's number-of-states prompt\n"
                           "next, to a figure of trait 0:\n"
                           "  printf '2\\ntestall primates.probs.tsv\\n' | varnic primates.ctl\n"
                           "  varnic-plot --data primates.txt --probs primates.probs.tsv --states primates.states.tsv "
                           "--names primates.names.tsv --out primates.svg\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\ngot:\n" << r.out;
  // The data file opens with the tip count and the trait column count, here 11 and 2.
  EXPECT_EQ(s.read("primates.txt").substr(0, 5), "11 2\n");
  EXPECT_NE(s.read("primates.ctl").find("\ndatafile primates.txt\n"), std::string::npos);
  // States are numbered within each column by label in byte order, so 'diurnal' comes before
  // 'nocturnal'.
  EXPECT_EQ(s.read("primates.states.tsv"), "column\ttrait\tstate\tlabel\n0\tactivity\t0\tdiurnal\n"
                                           "0\tactivity\t1\tnocturnal\n1\thabitat\t0\tground\n1\thabitat\t1\ttrees\n");
  // A tip name with a blank maps to the same name with an underscore.
  EXPECT_NE(s.read("primates.names.tsv").find("\nHomo sapiens\tHomo_sapiens\n"), std::string::npos);
}

// The tree gives tip B no length, and the table lacks C and adds Z, so both inputs have problems
// at once.
TEST(PrepareProgram, RefusesNamingEveryProblemAndWritesNothing) {
  Scratch s;
  s.write("t.nwk", "((A:1,B):1,C:1);");
  s.write("t.csv", "tip,x,y\nA,0,a\nB,1,a\nZ,0,a\n");
  const Outcome r = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("varnic-prepare: refused:\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  t.nwk: the branch above tip 'B' (line 1, column 7) has no length\n"), std::string::npos)
      << r.err;
  // The table is judged against the tree only once the tree is sound.
  EXPECT_EQ(r.err.find("t.csv"), std::string::npos) << r.err;
  EXPECT_FALSE(s.exists("out.txt"));

  // With the tree mended, the table is checked and both of its problems are reported in one run.
  s.write("t.nwk", "((A:1,B:1):1,C:1);");
  const Outcome again = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "out"});
  EXPECT_EQ(again.status, 1);
  for (const char* m : {"  t.csv: tip 'C' of the tree has no row in the table\n",
                        "  t.csv: row 'Z' (line 4 of the table) names no tip of the tree\n"})
    EXPECT_NE(again.err.find(m), std::string::npos) << m << "\ngot:\n" << again.err;
  for (const char* f : {"out.txt", "out.ctl", "out.states.tsv", "out.names.tsv"}) EXPECT_FALSE(s.exists(f)) << f;
}

// --out t would write t.txt, which is the tree file here; the run is refused and the tree text
// stays as it was.
TEST(PrepareProgram, NeverOverwritesItsInput) {
  Scratch s;
  s.write("t.txt", "(A:1,B:1);");
  s.write("t.csv", "tip,x\nA,0\nB,1\n");
  const Outcome r = s.prepare({"--tree", "t.txt", "--traits", "t.csv", "--out", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'t.txt' is an input file; choose another --out prefix"), std::string::npos) << r.err;
  EXPECT_EQ(s.read("t.txt"), "(A:1,B:1);");
}

// An out.names.tsv from before the run must go once no tip needs renaming, here A and B, and
// stdout must say so.
TEST(PrepareProgram, RemovesAnOldNamesFileWhenNoTipIsRenamed) {
  Scratch s;
  s.write("t.nwk", "(A:1,B:1);");
  s.write("t.csv", "tip,x\nA,0\nB,1\n");
  s.write("out.names.tsv", "tree_name\tdata_name\nA x\tA_x\n");
  const Outcome r = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(s.exists("out.names.tsv"));
  EXPECT_NE(r.out.find("removed the old 'out.names.tsv': no tip was renamed this time"), std::string::npos);
}

// With --out run/apes the files land in run/. The hint changes into that folder first, so its file
// names and the control file's datafile and outfile lines are relative to run/.
TEST(PrepareProgram, WritesIntoAFolderWithNamesRelativeToIt) {
  Scratch s;
  copy_example(s);
  ASSERT_EQ(s.run("mkdir", {"run"}).status, 0);
  const Outcome r = s.prepare({"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "run/apes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("next, to a figure of trait 0:\n  cd run/\n  printf '2\\ntestall apes.probs.tsv\\n' | varnic "
                       "apes.ctl\n  varnic-plot --data apes.txt --probs apes.probs.tsv --states apes.states.tsv --names "
                       "apes.names.tsv --out apes.svg\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(s.read("run/apes.ctl").find("\ndatafile apes.txt\noutfile  apes.results\n"), std::string::npos);
  EXPECT_TRUE(s.exists("run/apes.txt"));
}

// The hint's answer to the number-of-states prompt follows the states of trait 0, 2 or 3 here.
// --names is left out because A, B and C keep their names.
TEST(PrepareProgram, TheClosingHintFollowsTheFilesWritten) {
  struct Case {
    const char* what;
    const char* table;
    const char* hint;
  };
  const Case cases[] = {
      {"no tip renamed, so no names file", "tip,x\nA,0\nB,1\nC,1\n",
       "next, to a figure of trait 0:\n  printf '2\\ntestall t.probs.tsv\\n' | varnic t.ctl\n"
       "  varnic-plot --data t.txt --probs t.probs.tsv --states t.states.tsv --out t.svg\n"},
      {"three states", "tip,x\nA,0\nB,1\nC,2\n",
       "next, to a figure of trait 0:\n  printf '3\\ntestall t.probs.tsv\\n' | varnic t.ctl\n"
       "  varnic-plot --data t.txt --probs t.probs.tsv --states t.states.tsv --out t.svg\n"},
  };
  for (const auto& c : cases) {
    Scratch s;
    s.write("t.nwk", "((A:1,B:1):1,C:2);");
    s.write("t.csv", c.table);
    const Outcome r = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(c.hint), std::string::npos) << c.what << "\ngot:\n" << r.out;
  }
}

// Both inputs start with a UTF-8 byte order mark and the table uses CRLF line ends, yet the run
// must still succeed.
TEST(PrepareProgram, SkipsByteOrderMarksAndRecognisesNexus) {
  Scratch s;
  const std::string bom = "\xEF\xBB\xBF";
  s.write("t.nwk", bom + "((A:1,B:1)95/100:1,C:2)100/100;\n");
  s.write("t.csv", bom + "tip,x\r\nA,0\r\nB,1\r\nC,1\r\n");
  const Outcome r = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The internal labels 95/100 and 100/100 are counted as support values and not kept as node
  // names.
  EXPECT_NE(r.out.find("2 internal labels are numbers (support values such as 95 or 95/100?), not used as node names"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(s.read("t.states.tsv"), "column\ttrait\tstate\tlabel\n0\tx\t0\t0\n0\tx\t1\t1\n");
  // Unnamed internal nodes get names such as n1 and n2. Each line gives name, parent and branch
  // length, and for tips the trait values.
  EXPECT_NE(s.read("t.txt").find("\nn2\tn1\t1\nA\tn2\t1\t0\n"), std::string::npos) << s.read("t.txt");

  // A NEXUS file is recognised after its byte order mark and refused with an exact message, and
  // nothing is written under the prefix 'u'.
  s.write("t.nex", bom + "#NEXUS\nBEGIN TREES;\n  TREE one = ((A:1,B:1):1,C:2);\nEND;\n");
  const Outcome nexus = s.prepare({"--tree", "t.nex", "--traits", "t.csv", "--out", "u"});
  EXPECT_EQ(nexus.status, 1);
  EXPECT_EQ(nexus.err,
            "varnic-prepare: refused:\n  t.nex: this is a NEXUS file; export the tree as Newick (one tree, ending "
            "with ';')\n");
  EXPECT_FALSE(s.exists("u.txt"));
}

// A tree converted from Newick and the same tree written by hand must give
// varnic the same likelihood. Every rate is fixed, so no random search runs.
struct RoundTrip {
  const char* what;
  const char* newick;
  const char* table;
  // A data file for the same tree and states, in varnic's own format, written by hand.
  std::string by_hand;
};

// Runs varnic on one control file with '2' on standard input as the number-of-states answer. It
// returns the single line starting 'Likelihood = ', or an empty string when there is none.
std::string likelihood_of(const Scratch& s, const std::string& control) {
  const Outcome r = s.varnic({control}, "2\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = lines_starting(r.out, "Likelihood = ");
  EXPECT_EQ(lines.size(), 1u) << r.out;
  return lines.empty() ? "" : lines[0];
}

// examples/newick/sim90.tsv is what R's write.table(x, sep = "\t", quote =
// FALSE) wrote: a header of the two trait names over rows that begin with
// the row names.
TEST(PrepareProgram, ReadsTheTableRsWriteTableWrites) {
  // The copied table must open with a header of just the two trait names and no cell above the row
  // names, and the run must still find 2 trait columns.
  Scratch s;
  s.copy_from_source("examples/newick/sim90.nwk", "sim90.nwk");
  s.copy_from_source("examples/newick/sim90.tsv", "sim90.tsv");
  ASSERT_EQ(s.read("sim90.tsv").substr(0, 13), "trait\tcolour\n");
  const Outcome r = s.prepare({"--tree", "sim90.nwk", "--traits", "sim90.tsv", "--out", "sim90"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("read 90 tips from 'sim90.nwk' and 2 trait columns from 'sim90.tsv'"), std::string::npos)
      << r.out;
  const std::string states = s.read("sim90.states.tsv");
  for (const char* row : {"0\ttrait\t0\tabsent", "0\ttrait\t1\tpresent", "1\tcolour\t0\tblack", "1\tcolour\t5\twhite"})
    EXPECT_NE(states.find(row), std::string::npos) << row << " in\n" << states;
}

TEST(PrepareProgram, GivesVarnicTheLikelihoodOfADataFileWrittenByHand) {
  // In the polytomy case 'fruit' sorts before 'mixed', so Homo_sapiens gets 1. Each three-way
  // split becomes a node joined by a zero-length branch (p, y). The one-child node above C folds
  // into a single branch of 0.35 + 0.15 = 0.5.
  const RoundTrip cases[] = {
      {"the README's five species, with exponents, quotes and a comment",
       "[five species]\n(((A:5e-1,'B':0.5):0.3,C:1.0):0.4,(D:8E-1,E:0.7)n3:0.6)root;\n",
       "tip,trait\nA,0\nB,0\nC,1\nD,1\nE,0\n", source_file("examples/five.txt")},
      {"a polytomy, text states and a name with a blank",
       "(('Homo sapiens':0.2,Pan:0.25,Gorilla:0.3):0.5,Pongo:0.9);",
       "species,diet\nHomo sapiens,mixed\nPan,fruit\nGorilla,fruit\nPongo,fruit\n",
       "4 1\nHomo_sapiens x 0.2 1\np x 0\nPan p 0.25 0\nGorilla p 0.3 0\nx root 0.5\nPongo root 0.9 0\n"},
      {"an unrooted tree", "(A:0.1,B:0.2,C:0.3);", "tip\tx\nA\t1\nB\t0\nC\t1\n",
       "3 1\nA r 0.1 1\ny r 0\nB y 0.2 0\nC y 0.3 1\n"},
      {"a node with one child and small lengths in scientific notation",
       "((A:1e-1,B:2e-1):0.25,(C:3.5e-1):1.5E-1);", "tip,x\nA,0\nB,1\nC,1\n",
       "3 1\nA n 0.1 0\nB n 0.2 1\nn r 0.25\nC r 0.5 1\n"},
  };
  const std::string fixed = "restrict q01 = 0.3\nrestrict q10 = 0.2\n";
  for (const auto& c : cases) {
    Scratch s;
    s.write("tree.nwk", c.newick);
    s.write("traits.csv", c.table);
    const Outcome r = s.prepare({"--tree", "tree.nwk", "--traits", "traits.csv", "--out", "conv"});
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    // Both control files get the same rates, and the converted one gets them after what
    // varnic-prepare wrote.
    s.write("conv.ctl", s.read("conv.ctl") + fixed);
    s.write("hand.txt", c.by_hand);
    s.write("hand.ctl", "datafile hand.txt\noutfile hand.results\n" + fixed);
    const std::string converted = likelihood_of(s, "conv.ctl");
    // The likelihood lines are compared as text, so both runs must print the same digits.
    EXPECT_EQ(converted, likelihood_of(s, "hand.ctl")) << c.what;
    // An empty string on both sides would also compare equal, so this check catches a missing
    // likelihood line.
    EXPECT_NE(converted, "") << c.what;
  }
}

}  // namespace
}  // namespace companions_test
