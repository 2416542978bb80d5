// The probability file of testall: its header, a row of probabilities per
// trait and the trailer of the user's restrictions.
#include "analysis/probability_file.h"

#include <cmath>

#include "model/likelihood.h"
#include "records/output_file.h"

namespace varnic {

LMat AllocLMat(int ntraits, int nnodes) {
  std::array<double, MAX_STATES> zeros{};
  return LMat(ntraits, std::vector<std::array<double, MAX_STATES>>(nnodes, zeros));
}

void FreeLmat(LMat& table) {
  LMat().swap(table);
}

double get_node_p0(double a, double b) { return std::exp(-a - AddLog(-a, -b)); }

double node_state_probability(const std::array<double, MAX_STATES>& stored, int n, int s) {
  // log sum_k L_k, from the logarithms -stored[k]; a state whose analysis
  // scored the penalty adds e^-1e7, nothing.
  double total = -stored[0];
  for (int k = 1; k < n; k++) total = AddLog(total, -stored[k]);
  return std::exp(-stored[s] - total);
}

int column_of(const std::vector<int>* columns, int t) {
  return columns ? (*columns)[static_cast<std::size_t>(t)] : t;
}

namespace {

// The value written for a node and state: the probability of the state for
// an internal node and for a tip whose value is missing or a set (its
// prediction), and 1 or 0 for a terminal node by its observed state. Two
// states write state 0's alone, by get_node_p0.
double node_value(const Tree& tree, int num_states, const LMat& table, int t, int k, int s) {
  const Node& node = tree.nodes[k];
  if (!node.child1 && node.state >= 0) return node.state == s ? 1.0 : 0.0;
  if (num_states == 2) return get_node_p0(table[t][k][0], table[t][k][1]);
  return node_state_probability(table[t][k], num_states, s);
}

// The states that have a column of their own in the file: state 0 alone for
// two states, every state for more.
int states_written(int num_states) { return num_states == 2 ? 1 : num_states; }

}  // namespace

bool testall_write(const LMat& global, const LMat& local, Tree& tree, const TraitTable& traits,
                   const ParamTable& table, const ModelShape& shape, std::FILE* stream,
                   const std::vector<int>* columns, const std::vector<bool>& without_row) {
  const int n = shape.num_states;
  for (int t = 0; t < trait_count(traits); t++) {
    if (static_cast<std::size_t>(t) < without_row.size() && without_row[static_cast<std::size_t>(t)]) continue;
    SelectTrait(tree, t, traits);
    std::fprintf(stream, "%d", column_of(columns, t));
    for (const LMat* approach : {&global, &local}) {
      if (approach->empty()) continue;  // the global probabilities alone
      for (int k = 0; k < tree.size(); k++)
        for (int s = 0; s < states_written(n); s++)
          std::fprintf(stream, "\t%g", node_value(tree, n, *approach, t, k, s));
    }
    std::fprintf(stream, "\n");
  }
  std::fprintf(stream, "\n");
  std::fprintf(stream, "user_defined_restrictions\n");
  return WriteRestrictions(table, shape, stream);
}

void write_probability_header(const Tree& tree, int num_states, bool with_local, std::FILE* file) {
  std::fprintf(file, "trait");
  for (const char* suffix : {"_glob", "_loc"}) {
    if (!with_local && suffix[1] == 'l') continue;
    for (const Node& node : tree.nodes) {
      if (num_states == 2) {
        std::fprintf(file, "\t%s%s", node.name.c_str(), suffix);
        continue;
      }
      for (int s = 0; s < num_states; s++) std::fprintf(file, "\t%s%s_%d", node.name.c_str(), suffix, s);
    }
  }
  std::fprintf(file, "\n");
}

bool can_write(const std::string& filename) {
  OutputFile probe;
  if (!open_output(filename, probe)) return false;
  discard_output(probe);
  return true;
}

}  // namespace varnic
