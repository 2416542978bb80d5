/*
 * Keeps each parameter's restriction as a label in remap: a label of 0 or more names a free
 * variable shared by all parameters carrying it, and -s-1 names fixed slot s, with value fixvec[s]
 * for s below nfix. Restrict and Clear rewrite the labels and keep the free labels running from 0
 * without gaps. Separately, fixed_val and tie record each parameter's last request, which
 * WriteRestrictions prints and AddSavedRestrictions replays.
 */
#include "records/params.h"

#include <algorithm>

#include "records/fatal.h"

namespace varnic {

namespace {

constexpr double NO_VALUE = -1.0;
constexpr int NO_TIE = -1;

bool record_exists(const ParamTable& t) { return !t.fixed_val.empty(); }

// Every parameter with label `from` takes `to`, and every free variable above
// `from` moves down one, closing the gap `from` leaves.
void relabel_and_close_gap(ParamTable& t, int from, int to) {
  // Example: remap {0,1,2} with from 1 and to -1 gives {0,-1,1}.
  for (int k = 0; k < t.num_params; k++) {
    if (t.remap[k] == from)
      t.remap[k] = to;
    else if (t.remap[k] > from)
      t.remap[k]--;
  }
}

// Slot `freed` is empty: the parameters of the top slot move into it.
void release_slot(ParamTable& t, int freed_label) {
  // The top slot (label -nfix) moves into the freed one, so the slots below nfix stay without
  // holes: with nfix 3, freeing -1 relabels -3 to -1 and copies fixvec[2] to fixvec[0].
  for (int k = 0; k < t.num_params; k++)
    if (t.remap[k] == -t.nfix) t.remap[k] = freed_label;
  t.fixvec[-freed_label - 1] = t.fixvec[t.nfix - 1];
  t.nfix--;
}

// Numbers the free variables 0.. in order of first occurrence again.
void renumber_free_variables(ParamTable& t) {
  const int P = t.num_params;
  std::array<bool, MAX_PARAMS + 4> marked{};
  int next = 0;
  // Labels before i are already 0..next-1, so swapping a label above next with next from i on
  // leaves them alone: {5,4,5} becomes {0,1,0}.
  for (int i = 0; i < P; i++) {
    if (t.remap[i] < 0) continue;
    if (t.remap[i] > next) {
      const int a = t.remap[i], b = next;
      for (int e = i; e < P; e++) {
        if (t.remap[e] == a)
          t.remap[e] = b;
        else if (t.remap[e] == b)
          t.remap[e] = a;
      }
    }
    if (!marked[t.remap[i]]) {
      marked[t.remap[i]] = true;
      next++;
    }
  }
}

}  // namespace

void init_param_table(ParamTable& t, const ModelShape& shape) {
  t.num_params = shape.num_params;
  for (int k = 0; k < t.num_params; k++) {
    t.remap[k] = k;
    t.startflag[k] = 0;
  }
}

// Free labels run from 0 without gaps, so the largest plus one counts them; fixed labels are
// negative and count nothing.
int free_variable_count(const ParamTable& t, const ModelShape& shape) {
  int largest = -1;
  for (int k = 0; k < counted_params(shape); k++) largest = std::max(largest, t.remap[k]);
  return largest + 1;
}

// A fix clears the tie and a tie clears the value, so at most one is set per parameter, as
// WriteRestrictions demands.
void UpdateRestrictState(ParamTable& t, int param, int other, double value) {
  if (!record_exists(t)) {
    t.fixed_val.assign(t.num_params + 1, NO_VALUE);
    t.tie.assign(t.num_params + 1, NO_TIE);
  }
  if (value != NO_VALUE) {
    t.tie[param] = NO_TIE;
    t.fixed_val[param] = value;
  } else {
    t.fixed_val[param] = NO_VALUE;
    t.tie[param] = other;
  }
}

// A negative fixed value is refused with nothing changed; revision rises on every accepted
// request, even one that changes no label.
int Restrict(ParamTable& t, int param, int other, double value) {
  if (other == -1 && value < 0) return RESTRICT_NEGATIVE;
  // A request naming two parameters ties them; a number given as well is
  // ignored, so that the record says what the table does.
  if (other != -1) value = NO_VALUE;
  UpdateRestrictState(t, param, other, value);
  t.revision++;

  // Fixing reaches every parameter sharing the label: a fixed group gets the new value in its own
  // slot, and a free group gets a new slot with its gap closed.
  if (other == -1) {
    const int r = t.remap[param];
    if (r < 0) {
      t.fixvec[-r - 1] = value;
    } else {
      t.fixvec[t.nfix] = value;
      t.nfix++;
      relabel_and_close_gap(t, r, -t.nfix);
    }
    return 0;
  }

  const int a = t.remap[param], b = t.remap[other];
  if (a == b) return 0;
  // Both groups merge into the lower label; when both are fixed, slot high is freed and the merged
  // group keeps low's value.
  const int low = std::min(a, b), high = std::max(a, b);
  if (high >= 0) {
    relabel_and_close_gap(t, high, low);
  } else {
    for (int k = 0; k < t.num_params; k++)
      if (t.remap[k] == high) t.remap[k] = low;
    release_slot(t, high);
  }
  return 0;
}

// Returns 1, changing nothing, for a free parameter alone on its label. Otherwise the parameter
// becomes a free variable of its own: P+1 for it and P+2 for the rest of a free group, then
// renumbered. With P 3, clearing 1 in {0,0,0} gives {5,4,5}, then {0,1,0}.
int Clear(ParamTable& t, int param) {
  const int P = t.num_params;
  if (record_exists(t)) {
    t.fixed_val[param] = NO_VALUE;
    t.tie[param] = NO_TIE;
  }
  const int r = t.remap[param];
  const int k = static_cast<int>(std::count(t.remap.begin(), t.remap.begin() + P, r));
  if (r >= 0 && k == 1) return 1;
  if (r >= 0) {
    for (int i = 0; i < P; i++)
      if (t.remap[i] == r) t.remap[i] = P + 2;
    t.remap[param] = P + 1;
  } else if (k == 1) {
    if (r == -t.nfix)
      t.nfix--;
    else
      release_slot(t, r);
    t.remap[param] = P + 1;
  } else {
    t.remap[param] = P + 1;
  }
  renumber_free_variables(t);
  t.revision++;
  return 0;
}

void ClearQij(ParamTable& t) {
  for (int k = 0; k < t.num_params - 1; k++) Clear(t, k);
}

void ClearScale(ParamTable& t) { Clear(t, t.num_params - 1); }

void ClearAll(ParamTable& t) {
  ClearQij(t);
  ClearScale(t);
}

// With no live record yet, every saved entry is left empty.
void SaveRestrictState(ParamTable& t) {
  const int P = t.num_params;
  if (t.saved_fixed_val.empty()) {
    t.saved_fixed_val.assign(P + 1, NO_VALUE);
    t.saved_tie.assign(P + 1, NO_TIE);
  }
  for (int k = 0; k <= P; k++) {
    t.saved_fixed_val[k] = record_exists(t) ? t.fixed_val[k] : NO_VALUE;
    t.saved_tie[k] = record_exists(t) ? t.tie[k] : NO_TIE;
  }
}

// Each parameter is cleared first, so a saved request moves it out of its current group.
void AddSavedRestrictions(ParamTable& t) {
  if (t.saved_fixed_val.empty()) return;
  for (int k = 0; k <= t.num_params; k++) {
    // Copies: Clear and Restrict below change the live record, not the saved one.
    const double value = t.saved_fixed_val[k];
    const int other = t.saved_tie[k];
    if (value != NO_VALUE) {
      Clear(t, k);
      Restrict(t, k, -1, value);
    }
    if (other != NO_TIE) {
      Clear(t, k);
      Restrict(t, k, other, NO_VALUE);
    }
  }
}

bool WriteRestrictions(const ParamTable& t, const ModelShape& shape, std::FILE* stream) {
  const std::vector<std::string>& pname = shape.pname;
  const int P = t.num_params;
  bool any = false;
  if (record_exists(t))
    for (int k = 0; k < P; k++)
      if (t.fixed_val[k] != NO_VALUE || t.tie[k] != NO_TIE) any = true;
  if (any) std::fprintf(stream, "param\tequals\n");
  if (record_exists(t)) {
    for (int k = 0; k < P; k++) {
      if (t.fixed_val[k] != NO_VALUE && t.tie[k] != NO_TIE) abt("internal error: restrictions inconsistent");
      if (t.fixed_val[k] != NO_VALUE) std::fprintf(stream, "%s\t%g\n", pname[k].c_str(), t.fixed_val[k]);
      if (t.tie[k] != NO_TIE) std::fprintf(stream, "%s\t%s\n", pname[k].c_str(), pname[t.tie[k]].c_str());
    }
  }
  if (!any) std::fprintf(stream, "none\n");
  return std::fflush(stream) == 0;
}

namespace {

// Writes the counted parameters with the given label as "\n  a = b = c ";
// returns how many there were.
int write_group(const ParamTable& t, const ModelShape& shape, std::FILE* stream, int label, bool only_if_tied) {
  const int C = counted_params(shape);
  int members = 0;
  for (int k = 0; k < C; k++) members += t.remap[k] == label;
  if (members == 0 || (only_if_tied && members < 2)) return members;
  bool first = true;
  for (int k = 0; k < C; k++) {
    if (t.remap[k] != label) continue;
    std::fprintf(stream, first ? "\n  %s " : "= %s ", shape.pname[k].c_str());
    first = false;
  }
  return members;
}

}  // namespace

// As many free variables as counted parameters means there is no tie and no fix.
void Param_Status(const ParamTable& t, const ModelShape& shape, std::FILE* stream) {
  const int C = counted_params(shape);
  const int K = free_variable_count(t, shape);
  if (K == C) {
    std::fprintf(stream, "\nNo parameter restrictions\n");
    std::fflush(stream);
    return;
  }
  std::fprintf(stream, "\nParameter restrictions :");
  for (int v = 0; v < K; v++) write_group(t, shape, stream, v, true);
  // One counted member prints its name and value; several print the tied group, then the value; a
  // slot with none prints nothing.
  for (int s = 0; s < t.nfix; s++) {
    const int label = -s - 1;
    int members = 0;
    int only = -1;
    for (int k = 0; k < C; k++)
      if (t.remap[k] == label) {
        members++;
        only = k;
      }
    if (members == 1) {
      std::fprintf(stream, "\n  %s = %f", shape.pname[only].c_str(), t.fixvec[s]);
    } else if (members > 1) {
      write_group(t, shape, stream, label, true);
      std::fprintf(stream, "= %f", t.fixvec[s]);
    }
  }
  std::fprintf(stream, "\n");
  std::fflush(stream);
}

// read_param_table must read in this same order; the vectors go with their count first.
void write_param_table(ByteWriter& w, const ParamTable& t) {
  w.put(t.num_params);
  w.put(t.remap);
  w.put(t.fixvec);
  w.put(t.nfix);
  w.put(t.startvec);
  w.put(t.startflag);
  w.put_all(t.fixed_val);
  w.put_all(t.tie);
  w.put_all(t.saved_fixed_val);
  w.put_all(t.saved_tie);
}

void read_param_table(ByteReader& r, ParamTable& t) {
  t.num_params = r.get<int>();
  t.remap = r.get<decltype(t.remap)>();
  t.fixvec = r.get<decltype(t.fixvec)>();
  t.nfix = r.get<int>();
  t.startvec = r.get<decltype(t.startvec)>();
  t.startflag = r.get<decltype(t.startflag)>();
  r.get_all(t.fixed_val);
  r.get_all(t.tie);
  r.get_all(t.saved_fixed_val);
  r.get_all(t.saved_tie);
}

}  // namespace varnic
