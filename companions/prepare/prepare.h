// Conversion of a Newick tree and a trait table into varnic's data file and
// control file, with the state mapping of every trait and the mapping of
// renamed tips. Everything happens in memory, so the conversion can be
// tested and timed without files.
#pragma once

#include <string>
#include <vector>

namespace companion {

struct PrepareRequest {
  std::string tree_text;
  std::string tree_file;  // shown in messages and in the comments of the files written
  std::string table_text;
  std::string table_file;
  std::vector<std::string> columns;  // trait columns to write, by header name; empty: every one
  std::string base;                  // the outputs' file name without extension and folder
};

// A control file for one trait column, written when the columns differ in
// their number of states: a model of more states than a column has would
// give that column states no tip has, and another likelihood.
struct ColumnRun {
  int trait = 0;
  int states = 0;         // the answer to varnic's number-of-states prompt
  std::string name;       // the column's header
  std::string control_file;  // base.traitN.ctl
  std::string control;
  std::string sets_file;  // base.traitN.sets.txt, or empty when no tip of the column has a set
  std::string sets;
};

struct PrepareResult {
  std::string data;     // base.txt
  std::string control;  // base.ctl; empty when there are column runs instead
  std::string sets;     // base.sets.txt (tips with a set of states); empty when none or with column runs
  std::vector<ColumnRun> runs;  // one per trait column when they differ in their number of states
  std::string states;   // base.states.tsv
  std::string names;    // base.names.tsv; empty when no tip was renamed
  std::vector<std::string> notes;  // what the user should know, one line each
  int tips = 0;
  int internal = 0;      // internal nodes written, the root included
  int traits = 0;
  int most_states = 0;   // the answer to varnic's number-of-states prompt
};

// False when the input is refused; errors then holds every problem found,
// one line each, naming the tip, row or column.
bool Prepare(const PrepareRequest& request, PrepareResult& result, std::vector<std::string>& errors);

// Whether base.txt, base.ctl and base.results can be named in a control
// file (varnic refuses names that begin with a digit or '.', hold blanks, '='
// or '#', or exceed 51 characters); why not otherwise.
bool UsableBaseName(const std::string& base, std::string& why);

}  // namespace companion
