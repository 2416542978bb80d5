/*
 * Gives the shared record reader varnic's own messages. Each reader step gathers its findings in a
 * DataProblems list, and ReportDataProblems then prints every one in order. ReadData lends the
 * tree's node storage and the trait table to a DataRecord and takes them back. LinkTree and
 * ValidateTree pass the tree's parts to the record functions. UseTrait selects a column before
 * validating it. Each returns the reader's count or result unchanged.
 */
#include "driver/data_messages.h"

#include "records/datafile.h"
#include "records/fatal.h"
#include "records/settings.h"

namespace varnic {

namespace {

// The cases that call abt or end_run have no return because those calls end the run, so control
// never falls into the next case. Every other case prints one line to standard output and returns.
// The loop then goes on, so each non-fatal problem before a fatal one is still said.
void print_problem(const DataProblem& p) {
  const char* name = p.name.c_str();
  const char* other = p.other.c_str();
  switch (p.fault) {
    case DataFault::NoCounts:
    case DataFault::NoTraitCount:
      abt("data file must begin with number of species and number of traits");
    case DataFault::NoTrait:
      abt("data file must specify at least one trait");
    case DataFault::SecondSingleName:
      std::printf("Error - More than one 'root' - %s\n", p.text.c_str());
      return;
    case DataFault::NameTooLong:
      std::printf("Error - Name too long (39 characters at most) - %s\n", p.text.c_str());
      return;
    case DataFault::NoBranchLength:
    case DataFault::SomeTraitValues:
      std::printf("Syntax Error - %s\n", p.text.c_str());
      return;
    case DataFault::NegativeLength:
      std::printf("Error - Node %s has a negative branch length (%s)\n", name, p.text.c_str());
      return;
    case DataFault::LineTooLong:
      abt("line too long in data file");
    case DataFault::ScientificNotation:
      std::printf("Error in number: %s\n", p.text.c_str());
      std::printf("Scientific notation not allowed. Please rewrite using a plain decimal number.\n");
      end_run(1);
    case DataFault::Colon:
      abt("colons not implemented for data file");
    case DataFault::Unrepeatable:
      abt("error on data file");
    case DataFault::ThirdDescendant:
      std::printf("Error with node %s - Only binary trees allowed\n", name);
      return;
    case DataFault::AncestorNotFound:
      std::printf("Error - Node %s referenced by Node %s not found\n", other, name);
      return;
    case DataFault::SecondRoot:
      std::printf("Error - Only one root allowed - Node %s and %s found\n", other, name);
      return;
    case DataFault::OneDescendant:
      std::printf("Error - Node %s has only one descendant\n", name);
      return;
    case DataFault::NoData:
      std::printf("Error - Terminal Node %s has no data\n", name);
      return;
    case DataFault::InvalidData:
      std::printf("Error - Terminal Node %s has invalid data\n", name);
      return;
    case DataFault::SubTerminalData:
      std::printf("Error - Sub-terminal Node %s has data\n", name);
      return;
    case DataFault::NotConnected:
      std::printf("Error - Node %s is not connected to the root\n", name);
      return;
  }
}

}  // namespace

void ReportDataProblems(const DataProblems& problems) {
  for (const DataProblem& p : problems) print_problem(p);
}

int ReadData(std::FILE* file, int ntraits, Tree& tree, TraitTable& traits) {
  // The reader fills the storage of the tree and the trait table in place,
  // as an earlier read left it, and gives it back as it found it when the
  // file is refused before anything is stored.
  DataRecord record;
  // The swaps move the vectors' storage rather than copying it, so the reader fills the tree's own
  // records and trait rows in place.
  record.nodes.swap(tree.nodes);
  record.traits.swap(traits);
  const int full = ReadNodeLines(file, ntraits, record);
  // The storage is swapped back before the problems are reported, so the tree holds it even when a
  // fatal report ends the run.
  tree.nodes.swap(record.nodes);
  traits.swap(record.traits);
  ReportDataProblems(record.problems);
  // On a refused file, root and postorder are left as they were. Only a full read clears them,
  // since the fresh records no longer match the old links.
  if (full == 0) return 0;
  tree.root = nullptr;
  tree.postorder.clear();
  return full;
}

int LinkTree(Tree& tree, int num_states, bool ambiguous) {
  DataProblems problems;
  // LinkRecords receives root and postorder by reference and sets them itself.
  const int result = LinkRecords(tree.nodes, tree.root, tree.postorder, num_states, problems, ambiguous);
  ReportDataProblems(problems);
  return result;
}

int ValidateTree(const Tree& tree, int num_states, bool ambiguous) {
  DataProblems problems;
  const int result = ValidateRecords(tree.nodes, tree.root, num_states, problems, ambiguous);
  ReportDataProblems(problems);
  return result;
}

// Selecting first means validation checks the new column's values. A nonzero result is the
// validator's.
int UseTrait(Tree& tree, int column, const TraitTable& traits, int num_states, bool ambiguous) {
  SelectTrait(tree, column, traits);
  return ValidateTree(tree, num_states, ambiguous);
}

}  // namespace varnic
