// The parameter table: where every parameter's value comes from at an
// evaluation (a free variable of the search, or a fixed value slot), and the
// user's restriction record with its saved copy.
#pragma once

#include <array>
#include <cstdio>
#include <vector>

#include "records/bytes.h"
#include "records/settings.h"

namespace varnic {

// Where every parameter's value comes from at an evaluation, and what the
// user asked for. The program owns one; the analyses of testall each work on
// a copy.
struct ParamTable {
  std::array<int, MAX_PARAMS + 1> remap{};        // >= 0 free variable; < 0 slot -remap-1
  std::array<double, MAX_PARAMS + 1> fixvec{};    // fixed values per slot
  int nfix = 0;                                   // slots in use
  std::array<double, MAX_PARAMS + 1> startvec{};  // start values from the control file
  std::array<int, MAX_PARAMS + 1> startflag{};
  int num_params = 0;  // the model's parameters, "scale" included

  // Restriction record: what the user last asked for each parameter (-1.0
  // and -1 for nothing). Empty vectors: the record does not exist yet.
  std::vector<double> fixed_val;
  std::vector<int> tie;
  std::vector<double> saved_fixed_val;
  std::vector<int> saved_tie;

  // Counts the changes of what an analysis would see (every Restrict and
  // every Clear that changes something), so that stored results can tell
  // whether they still belong to the table.
  long revision = 0;
};

// Every parameter of the shape free on its own variable, no start values
// (start-up).
void init_param_table(ParamTable& table, const ModelShape& shape);

// One more than the largest remap among the counted parameters.
int free_variable_count(const ParamTable& table, const ModelShape& shape);

// What Restrict returns when it refuses a request and changes nothing.
constexpr int RESTRICT_NEGATIVE = 2;  // a fixed value below 0

void UpdateRestrictState(ParamTable& table, int param, int other, double value);
// Fixes param to value (other -1) or ties it to other; returns 0, or
// RESTRICT_NEGATIVE for a value below 0, which the caller words.
int Restrict(ParamTable& table, int param, int other, double value);
int Clear(ParamTable& table, int param);
void ClearQij(ParamTable& table);
void ClearScale(ParamTable& table);
void ClearAll(ParamTable& table);
void SaveRestrictState(ParamTable& table);
void AddSavedRestrictions(ParamTable& table);
// Both return false when the stream could not be written.
bool WriteRestrictions(const ParamTable& table, const ModelShape& shape, std::FILE* stream);
void Param_Status(const ParamTable& table, const ModelShape& shape, std::FILE* stream);

// The whole table as bytes and back (what another process, or a later run
// that checks it is resuming the same work, needs of it); the revision
// counter is not part of it.
void write_param_table(ByteWriter& w, const ParamTable& t);
void read_param_table(ByteReader& r, ParamTable& t);

}  // namespace varnic
