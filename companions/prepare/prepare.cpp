#include "companions/prepare/prepare.h"

#include <algorithm>
#include <utility>

#include "companions/common/decimal.h"
#include "companions/common/names.h"
#include "companions/common/newick.h"
#include "companions/common/traitcolumns.h"
#include "companions/prepare/control_file.h"
#include "companions/prepare/table.h"
#include "companions/prepare/traits.h"
#include "companions/prepare/tree_work.h"
#include "companions/prepare/wording.h"
#include "records/state_sets.h"

namespace companion {

using namespace preparing;

namespace {

// What Prepare has read and worked out, which each file's text draws on.
struct Inputs {
  Work w;
  std::vector<int> order;  // the nodes in preorder
  Clades clades;           // of the tree as read, for messages
  Table table;
  std::vector<int> row_of;  // the table's row of each tip
  std::vector<Trait> traits;
  std::vector<std::string> name;  // of each node in the data file
};

// The tree read and checked. False when it cannot be read or has a single
// tip; the errors of its tips and lengths are added, and the caller stops
// after reading the table, so that one refusal names both files' faults.
bool read_tree(const PrepareRequest& request, Inputs& in, std::vector<std::string>& errors) {
  NewickTree parsed;
  std::string problem;
  if (!ReadNewick(request.tree_text, parsed, problem)) {
    errors.push_back(request.tree_file + ": " + problem);
    return false;
  }
  Work& w = in.w;
  w.nodes = std::move(parsed.nodes);
  w.root = parsed.root;
  // Nodes with one child do not count: "((A:1):1);" is one tip too.
  int lowest_root = w.root;
  while (w.nodes[lowest_root].children.size() == 1) lowest_root = w.nodes[lowest_root].children[0];
  if (is_tip(w, lowest_root)) {
    errors.push_back(request.tree_file + ": the tree has a single tip");
    return false;
  }

  in.order = preorder(w);
  std::vector<std::string> tree_errors;
  check_tips(w, in.order, request.tree_text, tree_errors);
  in.clades = clades_of(w, in.order);
  check_lengths(w, in.order, request.tree_text, in.clades, tree_errors);
  for (const auto& e : tree_errors) errors.push_back(request.tree_file + ": " + e);
  return true;
}

// The table's rows matched to the tips and its trait columns coded: false,
// with the errors, when they cannot be.
bool read_traits(const PrepareRequest& request, Inputs& in, std::vector<std::string>& errors,
                 std::vector<std::string>& notes) {
  std::vector<std::string> table_errors;
  // Columns are judged on the tips that have rows, so that one refusal
  // names the unmatched names and the unusable columns together.
  match_rows(in.w, in.order, in.table, in.row_of, table_errors, notes);
  build_traits(in.w, in.order, in.table, in.row_of, request.columns, in.traits, table_errors, notes);
  for (const auto& e : table_errors) errors.push_back(request.table_file + ": " + e);
  return errors.empty();
}

// The comment lines at the top of the data file.
std::string data_header(const PrepareRequest& request, const Inputs& in) {
  std::string data;
  data += comment_line("written by varnic-prepare from " + request.tree_file + " and " + request.table_file);
  std::vector<std::string> trait_names;
  for (const Trait& t : in.traits) trait_names.push_back(in.table.header[t.column]);
  data += comment_line(TraitColumnsText(trait_names) + " (states in " + request.base + ".states.tsv)");
  bool any_sets = false;
  for (const Trait& t : in.traits) any_sets = any_sets || !t.sets.empty();
  data += comment_line(any_sets ? "name, ancestor, branch length, then for tips one state per trait (-1: missing, or "
                                  "a set of states listed in the sets file)"
                                : "name, ancestor, branch length, then for tips one state per trait (-1: missing)");
  return data;
}

// A tip's states, one cell per trait, added to its line of the data file;
// a tip with a set of states gets its line of the trait's sets file.
void add_tip_states(const Inputs& in, int n, std::string& line, std::vector<std::string>& sets_of) {
  const auto& row = in.table.rows[static_cast<std::size_t>(in.row_of[n])];
  for (const Trait& t : in.traits) {
    const std::string& cell = row[t.column];
    std::vector<std::string> parts;
    if (IsMissing(cell)) {
      line += "\t-1";
    } else if (split_set(cell, parts) && parts.size() > 1 && !one_state(set_mask(t, parts))) {
      // The data file holds no value for the tip, so that varnic
      // without 'ambiguous 1' refuses it rather than take one state.
      line += "\t-1";
      sets_of[static_cast<std::size_t>(&t - in.traits.data())] +=
          varnic::state_set_line(in.name[n], static_cast<int>(&t - in.traits.data()), set_mask(t, parts));
    } else {
      line += "\t" + std::to_string(t.state.at(parts.empty() ? cell : parts[0]));
    }
  }
}

// The data file: nodes in preorder, the root left to be defined by no line;
// and each trait's lines of the sets file. False, with the errors, when a
// branch length or a line cannot be written.
bool data_text(const PrepareRequest& request, const Inputs& in, int tips, std::string& data,
               std::vector<std::string>& sets_of, std::vector<std::string>& errors) {
  const Work& w = in.w;
  data = std::to_string(tips) + " " + std::to_string(in.traits.size()) + "\n";
  data += data_header(request, in);
  sets_of.assign(in.traits.size(), std::string());
  std::vector<std::string> too_long;
  std::string line;
  for (int n : in.order) {
    if (n == w.root) continue;
    std::string length;
    if (!PlainDecimal(w.length[n], length)) {
      errors.push_back(request.tree_file + ": the branch above " + describe(w, request.tree_text, in.clades, n) +
                       " is too long to write (" +
                       w.nodes[n].length + ")");
      continue;
    }
    line = in.name[n] + "\t" + in.name[w.nodes[n].parent] + "\t" + length;
    if (is_tip(w, n)) add_tip_states(in, n, line, sets_of);
    line += "\n";
    if (line.size() > DATA_LINE_MAX)
      too_long.push_back("the line of " + quoted(in.name[n]) + " in the data file would hold " +
                         std::to_string(line.size()) + " characters, more than the " +
                         std::to_string(DATA_LINE_MAX) + " varnic reads; choose fewer trait columns with --columns");
    data += line;
  }
  add_capped(errors, too_long, "lines too long");
  return errors.empty();
}

// The states file: every trait's states by number and label.
std::string states_text(const Inputs& in) {
  const std::vector<Trait>& traits = in.traits;
  std::string states = "column\ttrait\tstate\tlabel\n";
  for (std::size_t t = 0; t < traits.size(); t++)
    for (std::size_t s = 0; s < traits[t].labels.size(); s++)
      states += std::to_string(t) + "\t" + OneLine(in.table.header[traits[t].column]) + "\t" + std::to_string(s) +
                "\t" + OneLine(traits[t].labels[s]) + "\n";
  return states;
}

// The names file of the renamed tips (empty when none was).
std::string names_text(const PrepareRequest& request, const std::vector<std::pair<std::string, std::string>>& renamed,
                       std::vector<std::string>& notes) {
  std::string names;
  if (!renamed.empty()) {
    names = "tree_name\tdata_name\n";
    for (const auto& r : renamed) names += OneLine(r.first) + "\t" + r.second + "\n";
    notes.push_back("renamed " + plural(renamed.size(), "tip", "tips") + " to names varnic accepts (listed in " +
                    request.base + ".names.tsv)");
  }
  return names;
}

// The control files and sets files: one pair for every trait column, or
// one pair for each column when the columns differ in their number of
// states (fewest < most). False, with the error, when the names of the
// files of each column would not fit a control file.
bool control_files(const PrepareRequest& request, const Inputs& in, const std::vector<std::string>& sets_of,
                   int most, int fewest, PrepareResult& result, std::vector<std::string>& errors) {
  const std::vector<Trait>& traits = in.traits;
  const bool one_control = most == fewest;
  if (!one_control) {
    // The longest name the column runs write must still fit a control file.
    const std::string longest = request.base + ".trait" + std::to_string(traits.size() - 1) + ".sets.txt";
    if (longest.size() > CONTROL_NAME_MAX) {
      errors.push_back("the trait columns differ in their number of states, so each gets a control file of its own "
                       "and files such as " + quoted(longest) + ", longer than the " +
                       std::to_string(CONTROL_NAME_MAX) + " characters a control file takes; choose a shorter --out");
      return false;
    }
  }
  const std::string sets_header =
      comment_line("sets of states written by varnic-prepare from " + request.table_file) +
      "# Tips that may be in any of several states: name, trait column, states joined\n"
      "# by '&' (numbered as in " + request.base + ".states.tsv). The data file holds -1\n"
      "# for them; varnic reads this file with 'ambiguous 1' and 'sets' in the control file.\n";
  std::string all_sets;
  for (const std::string& lines : sets_of) all_sets += lines;

  bool any_gaps = false;
  for (const Trait& t : traits) any_gaps = any_gaps || t.gaps();
  if (one_control) {
    const std::string sets_file = all_sets.empty() ? "" : request.base + ".sets.txt";
    result.control = control_text(request, 0, in.table.header[traits[0].column], most,
                                  request.base + RESULTS_EXTENSION, any_gaps, sets_file, false);
    if (!all_sets.empty()) result.sets = sets_header + all_sets;
    return true;
  }
  for (std::size_t t = 0; t < traits.size(); t++) {
    ColumnRun run;
    run.trait = static_cast<int>(t);
    run.states = static_cast<int>(traits[t].labels.size());
    run.name = in.table.header[traits[t].column];
    const std::string stem = request.base + ".trait" + std::to_string(t);
    run.control_file = stem + ".ctl";
    if (!sets_of[t].empty()) {
      run.sets_file = stem + ".sets.txt";
      run.sets = sets_header + sets_of[t];
    }
    run.control = control_text(request, t, in.table.header[traits[t].column], run.states, stem + RESULTS_EXTENSION,
                               traits[t].gaps(), run.sets_file, true);
    result.runs.push_back(std::move(run));
  }
  return true;
}

}  // namespace

bool UsableBaseName(const std::string& base, std::string& why) {
  if (base.empty()) {
    why = "the output prefix has no file name";
    return false;
  }
  if ((base[0] >= '0' && base[0] <= '9') || base[0] == '.') {
    why = "the file name " + quoted(base) + " begins with a digit or '.', which varnic's control file refuses";
    return false;
  }
  for (char c : base)
    if (static_cast<unsigned char>(c) <= 32 || c == '=' || c == '#') {
      why = "the file name " + quoted(base) + " holds a blank, '=' or '#', which varnic's control file refuses";
      return false;
    }
  if (base.size() + std::string(RESULTS_EXTENSION).size() > CONTROL_NAME_MAX) {
    why = "the file name " + quoted(base) + " is too long: varnic's control file takes names of at most " +
          std::to_string(CONTROL_NAME_MAX) + " characters, so it may have at most " +
          std::to_string(CONTROL_NAME_MAX - std::string(RESULTS_EXTENSION).size());
    return false;
  }
  return true;
}

bool Prepare(const PrepareRequest& request, PrepareResult& result, std::vector<std::string>& errors) {
  result = PrepareResult();
  errors.clear();
  std::string why;
  if (!UsableBaseName(request.base, why)) {
    errors.push_back(why);
    return false;
  }

  Inputs in;
  if (!read_tree(request, in, errors)) return false;
  std::string problem;
  if (!ReadTable(request.table_text, in.table, problem)) {
    errors.push_back(request.table_file + ": " + problem);
    return false;
  }
  if (!errors.empty()) return false;

  std::vector<std::string> notes;
  if (!read_traits(request, in, errors, notes)) return false;

  drop_single_children(in.w, in.order, notes);
  resolve_polytomies(in.w, notes);
  in.order = preorder(in.w);

  std::vector<std::pair<std::string, std::string>> renamed;
  in.name = name_nodes(in.w, in.order, renamed, notes);

  int tips = 0;
  for (int n : in.order) tips += is_tip(in.w, n);
  std::string data;
  std::vector<std::string> sets_of;
  if (!data_text(request, in, tips, data, sets_of, errors)) return false;

  int most = 0, fewest = MAX_STATES;
  for (const Trait& t : in.traits) {
    most = std::max(most, static_cast<int>(t.labels.size()));
    fewest = std::min(fewest, static_cast<int>(t.labels.size()));
  }
  PrepareResult made;
  if (!control_files(request, in, sets_of, most, fewest, made, errors)) return false;

  result.data = std::move(data);
  result.control = std::move(made.control);
  result.sets = std::move(made.sets);
  result.runs = std::move(made.runs);
  result.states = states_text(in);
  result.names = names_text(request, renamed, notes);
  result.notes = std::move(notes);
  result.tips = tips;
  result.internal = static_cast<int>(in.order.size()) - tips;
  result.traits = static_cast<int>(in.traits.size());
  result.most_states = most;
  return true;
}

}  // namespace companion
