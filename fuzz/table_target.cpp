// varnic-prepare's trait-table reader (CSV or TSV, the separator taken from
// the header row), and the conversion of what it reads with its choice of
// trait columns. An input is one byte followed by the text of a table: an
// odd byte asks for the trait columns by name (--columns), the last first;
// an even one for every column. The tree that goes with it holds a tip for
// every name in the table's first column, one below the other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "companions/common/names.h"
#include "companions/prepare/prepare.h"
#include "companions/prepare/table.h"
#include "fuzz/companion_harness.h"

namespace {

using namespace companion;
using fuzz_companion::fail;

bool trimmed(const std::string& cell) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32 || c == 127; };
  return cell.empty() || (!blank(cell.front()) && !blank(cell.back()));
}

// What the reader promises of a table it returns: a header of two columns or
// more, the last of them named or holding a value; rows as long as the
// header, none of them empty, with the line each begins on, in order; every
// cell trimmed of blanks and control characters.
void check_table(const std::string& text, const Table& table) {
  if (table.separator != ',' && table.separator != '\t' && table.separator != ';') fail("an unknown separator");
  if (table.header.size() < 2) fail("a table without a trait column");
  if (table.lines.size() != table.rows.size()) fail("rows without their lines");
  std::size_t line_ends = 0;
  for (char c : text) line_ends += c == '\n';
  bool last_used = !table.header.back().empty();
  for (const std::string& cell : table.header)
    if (!trimmed(cell)) fail("a header cell not trimmed");
  for (std::size_t r = 0; r < table.rows.size(); r++) {
    const auto& row = table.rows[r];
    if (row.size() != table.header.size()) fail("a row not as long as the header");
    bool empty = true;
    for (const std::string& cell : row) {
      if (!trimmed(cell)) fail("a cell not trimmed");
      empty = empty && cell.empty();
    }
    if (empty) fail("an empty row kept");
    last_used = last_used || !row.back().empty();
    if (table.lines[r] < 2 || static_cast<std::size_t>(table.lines[r]) > line_ends + 1 ||
        (r > 0 && table.lines[r] <= table.lines[r - 1]))
      fail("rows on lines out of order or beyond the text");
  }
  if (!last_used) fail("a last column without a name or a value kept");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool by_name = data[0] % 2 == 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  return fuzz_companion::guarded([&] {
    Table table;
    std::string error;
    PrepareRequest request;
    request.table_text = text;
    request.table_file = "traits.csv";
    request.tree_file = "tree.nwk";
    request.base = "traits";
    if (!ReadTable(text, table, error)) {
      fuzz_companion::check_message(error, "the table reader's refusal");
      request.tree_text = "(A:1,B:1);";
      fuzz_companion::convert(request);
      return;
    }
    if (!error.empty()) fail("a table read with a message");
    check_table(text, table);
    // The names as --columns takes them: neither empty nor holding a comma.
    if (by_name)
      for (std::size_t c = table.header.size(); c-- > 1;)
        if (!table.header[c].empty() && table.header[c].find(',') == std::string::npos)
          request.columns.push_back(table.header[c]);
    // A tree of the rows' names, each once, the first two deepest.
    std::unordered_set<std::string> seen;
    std::vector<std::string> tips;
    for (const auto& row : table.rows)
      if (!row[0].empty() && seen.insert(row[0]).second) tips.push_back(row[0]);
    if (tips.empty()) tips.push_back("A");
    std::string tree(tips.size() - 1, '(');
    tree += fuzz_companion::newick_label(tips[0]) + ":1";
    for (std::size_t i = 1; i < tips.size(); i++)
      tree += "," + fuzz_companion::newick_label(tips[i]) + ":1)" + (i + 1 < tips.size() ? ":1" : "");
    request.tree_text = tree + ";";
    fuzz_companion::convert(request);
  });
}
