// Trait tables as spreadsheets export them.

#include <gtest/gtest.h>

#include "companions/prepare/table.h"

namespace companion {
namespace {

// Reads text that must parse; a failure is recorded, but the partly filled table is still
// returned.
Table read_ok(const std::string& text) {
  Table table;
  std::string error;
  EXPECT_TRUE(ReadTable(text, table, error)) << error;
  return table;
}

using Rows = std::vector<std::vector<std::string>>;

struct TableCase {
  const char* feature;
  const char* text;
  char separator;
  std::vector<std::string> header;
  Rows rows;
};

TEST(ReadTable, ReadsEachFeature) {
  // Each case names the feature it exercises and the separator, header and rows ReadTable must
  // give; a header one cell shorter than its rows gains an empty first name for the row-name
  // column.
  const TableCase cases[] = {
      {"CSV", "tip,diet,size\nA,fruit,1\nB,leaves,2\n", ',', {"tip", "diet", "size"},
       {{"A", "fruit", "1"}, {"B", "leaves", "2"}}},
      {"TSV with blanks inside cells", "tip\tdiet\nHomo sapiens\tfruit and meat\n", '\t', {"tip", "diet"},
       {{"Homo sapiens", "fruit and meat"}}},
      {"semicolons", "tip;x\nA;1,5\n", ';', {"tip", "x"}, {{"A", "1,5"}}},
      {"quoted cells with separators, quotes and line ends", "tip,note\n\"A, the first\",\"say \"\"hi\"\"\"\nB,\"two\nlines\"\n",
       ',', {"tip", "note"}, {{"A, the first", "say \"hi\""}, {"B", "two\nlines"}}},
      {"byte order mark and CRLF line ends", "\xEF\xBB\xBFtip,x\r\nA,0\r\nB,1\r\n", ',', {"tip", "x"},
       {{"A", "0"}, {"B", "1"}}},
      {"blank lines and rows of empty cells skipped", "tip,x\n\nA,0\n,\n\nB,1", ',', {"tip", "x"},
       {{"A", "0"}, {"B", "1"}}},
      {"blanks around cells trimmed", "tip , x\n  A ,  0 \n", ',', {"tip", "x"}, {{"A", "0"}}},
      // The states file would write them as blanks, which its reader trims.
      {"control characters around cells trimmed", "tip,\"\x01x\x7f\"\nA,\"\x15\"\nB,\"\x02" "1\x0b\"\n", ',',
       {"tip", "x"}, {{"A", ""}, {"B", "1"}}},
      {"a separator closing every line", "tip,x,\nA,0,\nB,1,\n", ',', {"tip", "x"}, {{"A", "0"}, {"B", "1"}}},
      {"missing values kept as written", "tip,x,y\nA,,?\nB,NA,1\n", ',', {"tip", "x", "y"},
       {{"A", "", "?"}, {"B", "NA", "1"}}},
      {"no line end at the end", "tip\tx\nA\t0", '\t', {"tip", "x"}, {{"A", "0"}}},
      // As R's write.table(x, sep = "\t", quote = FALSE) writes a data
      // frame, and read.delim reads it: row names first, under no name.
      {"a header one cell shorter than the rows", "diet\tsize\nA\tfruit\t1\nB\tleaves\t2\n", '\t',
       {"", "diet", "size"}, {{"A", "fruit", "1"}, {"B", "leaves", "2"}}},
      {"a header of one name over row names", "diet\nA\tfruit\nB\tleaves\n", '\t', {"", "diet"},
       {{"A", "fruit"}, {"B", "leaves"}}},
      {"the same with commas", "diet,size\nA,fruit,1\n", ',', {"", "diet", "size"}, {{"A", "fruit", "1"}}},
      {"a separator closing the rows but not the header", "tip,x\nA,0,\nB,1,\n", ',', {"tip", "x"},
       {{"A", "0"}, {"B", "1"}}},
  };
  for (const auto& c : cases) {
    const Table table = read_ok(c.text);
    EXPECT_EQ(table.separator, c.separator) << c.feature;
    EXPECT_EQ(table.header, c.header) << c.feature;
    EXPECT_EQ(table.rows, c.rows) << c.feature;
  }
}

TEST(ReadTable, KnowsTheLineOfEveryRow) {
  const Table table = read_ok("tip,note\nA,\"x\ny\"\n\nB,z\n");
  EXPECT_EQ(table.lines, (std::vector<int>{2, 5}));
}

TEST(IsMissing, EmptyQuestionMarkDashAndTheSpellingsOfNA) {
  // A lone dash is how many tables leave a cell without a value; R writes
  // NA, spreadsheets #N/A and NaN, and people na, n/a or N/A.
  for (const char* cell : {"", "?", "NA", "-", "na", "Na", "N/A", "n/a", "#N/A", "#n/a", "NaN", "nan", "NAN"})
    EXPECT_TRUE(IsMissing(cell)) << "'" << cell << "'";
  // Near spellings stay values: a negative number, a double dash, #NA without its slash, NaNa and
  // n.a. are not missing.
  for (const char* cell : {"0", "-1", "--", "none", "N", "A", "nat", "N/A/B", "#NA", "NaNa", "n.a."})
    EXPECT_FALSE(IsMissing(cell)) << cell;
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ReadTable, RefusesTablesItCannotRead) {
  // A lone tip column counts as having no trait column. In the row-name case, the two-name header
  // over a three-cell first row is taken as three wide, so the two-cell row B is the one reported.
  const ErrorCase cases[] = {
      {"", "the table is empty"},
      {"\n\n", "the table is empty"},
      {"tip\nA\nB\n", "the table has no trait column"},
      {"tip,x,y\nA,0,1\nB,1\n", "row 'B' (line 3) has 2 cells, but the header row has 3"},
      {"tip,x\nA,0,1,2\n", "row 'A' (line 2) has 4 cells, but the header row has 2"},
      {"x,y\nA,0,1\nB,1\n", "row 'B' (line 3) has 2 cells, but the header row has 3"},
      {"tip,x\nA,\"0\n", "a quoted cell that begins on line 2 is never closed"},
  };
  for (const auto& c : cases) {
    Table table;
    std::string error;
    EXPECT_FALSE(ReadTable(c.text, table, error)) << c.text;
    // The message only has to appear within the error, so the reader may add context around it.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\ngot: " << error;
  }
}

}  // namespace
}  // namespace companion
