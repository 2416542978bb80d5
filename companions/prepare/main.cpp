// varnic-prepare: a Newick tree and a trait table in, varnic's data file
// and control file out.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companions/common/cli.h"
#include "companions/common/names.h"
#include "companions/prepare/prepare.h"

namespace {

// Printed by --help, with exit status 0.
const char* const HELP =
    "Usage: varnic-prepare --tree TREE --traits TABLE --out PREFIX [--columns A,B,...]\n"
    "\n"
    "Turns a rooted Newick tree and a trait table into the input of varnic:\n"
    "  PREFIX.txt          the data file (the tree node by node, with the states)\n"
    "  PREFIX.ctl          a control file naming PREFIX.txt and the results file\n"
    "                      PREFIX.results; run it with  varnic PREFIX.ctl\n"
    "  PREFIX.states.tsv   for every trait column, the state number of every label\n"
    "  PREFIX.names.tsv    tree name and data-file name of every renamed tip (only\n"
    "                      written when a tip had to be renamed)\n"
    "  PREFIX.sets.txt     the tips with a set of possible states (only written when\n"
    "                      a cell holds one, such as 'a&b')\n"
    "When the trait columns differ in their number of states, each gets a control\n"
    "file of its own instead of PREFIX.ctl: PREFIX.trait0.ctl, PREFIX.trait1.ctl,\n"
    "... (with 'trait N'; run  varnic --states N PREFIX.trait0.ctl  with the number\n"
    "of states it names), each with its results file and sets file.\n"
    "The control file names the other files without their folder: run varnic in\n"
    "the folder that holds them.\n"
    "\n"
    "TREE   one rooted tree in Newick format, ending with ';'. Labels may be quoted\n"
    "       ('a b' or \"a b\"), text in [square brackets] is ignored, and branch\n"
    "       lengths may use any decimal or scientific notation (1.5e-3). Every\n"
    "       branch needs a length. Internal node labels are used as node names when\n"
    "       they are valid, unique names that are not numbers (numbers are taken\n"
    "       for support values); other internal nodes are named n1, n2, ...\n"
    "       Nodes with more than two children (the root too, as in unrooted trees)\n"
    "       are split into pairs joined by zero-length branches; nodes with a\n"
    "       single child are removed, their branch added to the child's.\n"
    "TABLE  CSV or TSV with a header row (the separator is the header's tab, else\n"
    "       its comma, else its semicolon; cells may be in double quotes). The\n"
    "       first column names the tips, every further column is one trait with\n"
    "       2 to 6 states, written as text labels or integers, under a name no\n"
    "       other column has. Empty cells, '?', '-', and 'NA', 'N/A', '#N/A' and\n"
    "       'NaN' in any case are missing values; a cell of states joined by '&'\n"
    "       or '+' ('a&b', '0+2') is a set of possible states. With either, the\n"
    "       control file sets 'ambiguous 1' (and 'sets'), under which varnic lets\n"
    "       a tip without a value be in any state and one with a set in any of\n"
    "       its set.\n"
    "       Every tip needs a row and every row a tip; a\n"
    "       name with blanks matches one with underscores in their place.\n"
    "--columns A,B,...   write only these trait columns, in this order (default:\n"
    "       every column after the first)\n"
    "\n"
    "States are numbered 0, 1, ... in the sorted order of their labels (by value\n"
    "when every label of the column is an integer, and then one integer is one\n"
    "state however it is written: 01, +1, 1.0 and 1 are 1). Tip names are made\n"
    "valid for varnic: characters other than printable ASCII, blanks, commas,\n"
    "quotes and '#' become '_', names are cut to 39 characters, and clashes get\n"
    "_2, _3, ...\n"
    "Branch lengths are written as plain decimals, exactly as given (beyond 40\n"
    "decimals they are rounded).\n"
    "\n"
    "Exit status: 0 when the files were written, 1 when the input was refused\n"
    "(every problem is named on standard error) or a file could not be read or written.\n";

bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  // Compares device and inode, so two different paths to the same file are caught; when either
  // stat fails, for example because an output does not exist yet, the answer is false.
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A word for a command line: in single quotes unless it is plain.
std::string shell_word(const std::string& word) {
  // An empty word is never plain, so it is written as ''.
  bool plain = !word.empty();
  for (char c : word)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./,:=+@%", c));
  if (plain) return word;
  std::string out = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The rest of the way to a figure: varnic with testall, then varnic-plot,
// in the folder of the files written.
void print_next_steps(const companion::PrepareResult& result, const std::string& base, const std::string& folder,
                      bool renamed) {
  const char* b = base.c_str();
  // The commands are meant to run after the cd, so they use only the base name.
  std::printf("next, to a figure of trait 0:\n");
  if (!folder.empty()) std::printf("  cd %s\n", folder.c_str());
  // The shell's printf turns the literal \n into lines: for 3 states and base x, varnic x.ctl
  // reads "3" at the prompt, then "testall x.probs.tsv".
  std::printf("  printf '%d\\ntestall %s.probs.tsv\\n' | varnic %s.ctl\n", result.most_states, b, b);
  // Each of the two optional flags fills three %s with the flag, the base and the suffix, or
  // leaves all three empty when no names file or no sets are written.
  std::printf("  varnic-plot --data %s.txt --probs %s.probs.tsv --states %s.states.tsv%s%s%s%s%s%s --out %s.svg\n", b,
              b, b, renamed ? " --names " : "", renamed ? b : "", renamed ? ".names.tsv" : "",
              result.sets.empty() ? "" : " --sets ", result.sets.empty() ? "" : b,
              result.sets.empty() ? "" : ".sets.txt", b);
}

// With a control file per column: the command of each fit, and how to a
// figure of one column (testall analyses every column of a data file with
// one number of states).
void print_column_runs(const companion::PrepareResult& result, const companion::PrepareRequest& request,
                       const std::string& folder) {
  std::printf("the trait columns differ in their number of states; each has a control file of its own:\n");
  if (!folder.empty()) std::printf("  cd %s\n", folder.c_str());
  // One line per column run, with the number of states that its --states answer needs.
  for (const companion::ColumnRun& run : result.runs)
    std::printf("  varnic --states %d %s    # column %d (%s), %d states\n", run.states, run.control_file.c_str(),
                run.trait, companion::OneLine(run.name).c_str(), run.states);
  std::printf("next, to a figure of one column, prepare it alone (testall analyses every column of a data file "
              "with one number of states), as for column 0:\n");
  // Each word is quoted for pasting into a shell; runs[0] exists because this is only called when
  // result.runs is not empty.
  std::printf("  varnic-prepare --tree %s --traits %s --columns %s --out %s\n",
              shell_word(request.tree_file).c_str(), shell_word(request.table_file).c_str(),
              shell_word(result.runs[0].name).c_str(), shell_word(folder + request.base + "-trait0").c_str());
}

// Prints the message on standard error and gives main its exit status 1.
int refuse(const std::string& message) {
  std::fprintf(stderr, "varnic-prepare: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree_path, table_path, prefix, columns;
  bool has_columns = false;
  std::string error;
  switch (companion::ParseOptions(argc, argv,
                                  {{"--tree", &tree_path},
                                   {"--traits", &table_path},
                                   {"--out", &prefix},
                                   {"--columns", &columns, &has_columns}},
                                  error)) {
    case companion::Options::help:
      std::fputs(HELP, stdout);
      return 0;
    case companion::Options::refused:
      return refuse(error);
    case companion::Options::ok:
      break;
  }
  // ParseOptions does not require these options, so an empty value means the option was left out.
  if (tree_path.empty() || table_path.empty() || prefix.empty())
    return refuse("--tree, --traits and --out are all needed (--help explains them)");

  companion::PrepareRequest request;
  request.tree_file = tree_path;
  request.table_file = table_path;
  // "out/run" gives base "run" and folder "out/"; without a slash the folder is empty and the base
  // is the whole prefix.
  const std::size_t slash = prefix.rfind('/');
  request.base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
  if (has_columns) {
    // Empty and repeated names are refused before any file is read.
    request.columns = companion::SplitTrimmed(columns, ',');
    for (std::size_t i = 0; i < request.columns.size(); i++) {
      const std::string& c = request.columns[i];
      if (c.empty()) return refuse("--columns holds an empty column name");
      for (std::size_t j = 0; j < i; j++)
        if (request.columns[j] == c)
          return refuse("--columns names '" + companion::OneLine(c) + "' twice; name each column once");
    }
  }

  if (!companion::ReadFile(tree_path, request.tree_text, error) || !companion::ReadFile(table_path, request.table_text, error))
    return refuse(error);

  const std::string data_path = prefix + ".txt", control_path = prefix + ".ctl";
  const std::string states_path = prefix + ".states.tsv", names_path = prefix + ".names.tsv";
  // This first check covers only the outputs whose names are known before Prepare runs.
  for (const std::string& out : {data_path, control_path, states_path, names_path})
    for (const std::string& in : {tree_path, table_path})
      if (same_file(out, in)) return refuse("'" + out + "' is an input file; choose another --out prefix");

  companion::PrepareResult result;
  std::vector<std::string> errors;
  // Prepare gathers every problem, and each is printed on its own line.
  if (!companion::Prepare(request, result, errors)) {
    std::fprintf(stderr, "varnic-prepare: refused:\n");
    for (const auto& e : errors) std::fprintf(stderr, "  %s\n", e.c_str());
    return 1;
  }

  std::vector<std::pair<std::string, const std::string*>> outputs{{data_path, &result.data}};
  // The shared control file is written only when there are no per-column runs.
  if (result.runs.empty()) outputs.emplace_back(control_path, &result.control);
  for (const companion::ColumnRun& run : result.runs) outputs.emplace_back(folder + run.control_file, &run.control);
  outputs.emplace_back(states_path, &result.states);
  if (!result.sets.empty()) outputs.emplace_back(prefix + ".sets.txt", &result.sets);
  for (const companion::ColumnRun& run : result.runs)
    if (!run.sets.empty()) outputs.emplace_back(folder + run.sets_file, &run.sets);
  // Checked again with the full list, because the per-column control and sets files are only named
  // by Prepare; nothing has been written yet.
  for (const auto& out : outputs)
    for (const std::string& in : {tree_path, table_path})
      if (same_file(out.first, in)) return refuse("'" + out.first + "' is an input file; choose another --out prefix");
  // The first failing write stops the run, leaving the files already written in place.
  for (const auto& out : outputs)
    if (!companion::WriteFile(out.first, *out.second, error)) return refuse(error);
  bool stale_names = false;
  if (!result.names.empty()) {
    if (!companion::WriteFile(names_path, result.names, error)) return refuse(error);
  } else if (std::remove(names_path.c_str()) == 0) {
    // An old mapping would describe renamings this data file does not have.
    stale_names = true;
  }

  std::printf("read %d tips from '%s' and %d trait column%s from '%s'\n", result.tips, tree_path.c_str(),
              result.traits, result.traits == 1 ? "" : "s", table_path.c_str());
  for (const auto& note : result.notes) std::printf("%s\n", note.c_str());
  if (stale_names) std::printf("removed the old '%s': no tip was renamed this time\n", names_path.c_str());
  // Appended only now so that the "wrote" line lists it; it was already checked against the inputs
  // above.
  if (!result.names.empty()) outputs.emplace_back(names_path, &result.names);
  std::string wrote;
  for (std::size_t i = 0; i < outputs.size(); i++)
    wrote += (i == 0 ? "" : i + 1 == outputs.size() ? " and " : ", ") + outputs[i].first;
  std::printf("wrote %s\n", wrote.c_str());
  // A shared control file needs its prompt answer and the next steps; per-column files get a
  // command each.
  if (result.runs.empty()) {
    std::printf("%d tips, %d internal nodes; answer %d at varnic's number-of-states prompt\n", result.tips,
                result.internal, result.most_states);
    print_next_steps(result, request.base, folder, !result.names.empty());
  } else {
    std::printf("%d tips, %d internal nodes\n", result.tips, result.internal);
    print_column_runs(result, request, folder);
  }
  return 0;
}
