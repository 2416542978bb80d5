// The parameter table as the user drives it: sequences of restrict, clear,
// save and replay, each checked against what it should give: which
// parameters share one free variable, which are fixed and to what value,
// the restriction record as written, and the status as printed. How the
// table encodes groups is its own business, but for one property that the
// searches depend on: free variables numbered 0.. in order of first
// occurrence, so that a model searches its variables in parameter order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model_size.h"
#include "records/params.h"

using namespace varnic;

namespace {

// What a procedure writes to a stream.
template <typename F>
std::string written(F write) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  write(stream);
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

std::string status(const ParamTable& t, const ModelShape& shape) {
  return written([&](std::FILE* s) { Param_Status(t, shape, s); });
}
std::string restrictions(const ParamTable& t, const ModelShape& shape) {
  return written([&](std::FILE* s) { EXPECT_TRUE(WriteRestrictions(t, shape, s)); });
}

// The groups of the table over every parameter, "scale" included, in
// parameter order of their first member: "q01=q10" for a free group,
// "q10:0.5" for a fixed one; singletons that are free are left out.
std::string groups(const ParamTable& t, const ModelShape& shape) {
  std::map<int, std::vector<int>> members;  // by remap label
  std::vector<int> order;
  for (int k = 0; k < shape.num_params; k++) {
    if (members[t.remap[k]].empty()) order.push_back(t.remap[k]);
    members[t.remap[k]].push_back(k);
  }
  std::ostringstream out;
  for (int label : order) {
    const std::vector<int>& m = members[label];
    if (label >= 0 && m.size() == 1) continue;
    if (out.tellp() > 0) out << " ";
    for (std::size_t i = 0; i < m.size(); i++) out << (i ? "=" : "") << shape.pname[m[i]];
    if (label < 0) out << ":" << t.fixvec[-label - 1];
  }
  return out.str();
}

// The invariants every table keeps: free variables numbered 0.. in order of
// first occurrence, fixed slots 1..nfix each in use.
void expect_sound(const ParamTable& t, const ModelShape& shape, const std::string& what) {
  int next = 0;
  std::vector<bool> slot_used(static_cast<std::size_t>(t.nfix), false);
  for (int k = 0; k < shape.num_params; k++) {
    const int r = t.remap[k];
    if (r >= 0) {
      EXPECT_LE(r, next) << what << ": free variables out of order at " << shape.pname[k];
      if (r == next) next++;
    } else {
      ASSERT_GE(-r - 1, 0) << what;
      ASSERT_LT(-r - 1, t.nfix) << what << ": " << shape.pname[k] << " in a slot out of use";
      slot_used[static_cast<std::size_t>(-r - 1)] = true;
    }
  }
  for (int s = 0; s < t.nfix; s++) EXPECT_TRUE(slot_used[static_cast<std::size_t>(s)]) << what << ": slot " << s;
}

// One step of a sequence, in the session's words: "restrict q01 = 0.5",
// "restrict q01 = q10", "clear q01", "clear", "save", "replay".
void apply(ParamTable& t, const ModelShape& shape, const std::string& step) {
  std::istringstream in(step);
  std::string verb, a, eq, b;
  in >> verb >> a >> eq >> b;
  if (verb == "restrict") {
    const int p = param_index(shape, a), q = param_index(shape, b);
    ASSERT_GE(p, 0) << step;
    const int result = q >= 0 ? Restrict(t, p, q, -1.0) : Restrict(t, p, -1, std::stod(b));
    EXPECT_EQ(result, 0) << step;
  } else if (verb == "clear" && a.empty()) {
    ClearAll(t);
  } else if (verb == "clear") {
    Clear(t, param_index(shape, a));
  } else if (verb == "save") {
    SaveRestrictState(t);
  } else if (verb == "replay") {
    ClearAll(t);
    AddSavedRestrictions(t);
  } else {
    FAIL() << "unknown step " << step;
  }
}

struct Sequence {
  const char* what;
  int states, scaling;
  std::vector<std::string> steps;
  std::string groups;        // as groups() writes them
  std::string restrictions;  // as WriteRestrictions writes them
  std::string status;        // as Param_Status prints it
};

const Sequence SEQUENCES[] = {
    {"nothing asked", 2, 0, {}, "", "none\n", "\nNo parameter restrictions\n"},
    {"a rate fixed", 2, 0, {"restrict q10 = 0"}, "q10:0", "param\tequals\nq10\t0\n",
     "\nParameter restrictions :\n  q10 = 0.000000\n"},
    {"scale tied to a rate, scaling off: the status leaves scale out", 2, 0,
     {"restrict q10 = 0", "restrict scale = q01"}, "q01=scale q10:0", "param\tequals\nq10\t0\nscale\tq01\n",
     "\nParameter restrictions :\n  q10 = 0.000000\n"},
    {"the same with scaling on", 2, 1, {"restrict q10 = 0", "restrict scale = q01"}, "q01=scale q10:0",
     "param\tequals\nq10\t0\nscale\tq01\n", "\nParameter restrictions :\n  q01 = scale \n  q10 = 0.000000\n"},
    {"scale fixed counts only while scaling", 2, 0, {"restrict scale = 1"}, "scale:1", "param\tequals\nscale\t1\n",
     "\nNo parameter restrictions\n"},
    {"scale fixed and a tie, scaling on", 2, 1, {"restrict scale = 1", "restrict q01 = q10"}, "q01=q10 scale:1",
     "param\tequals\nq01\tq10\nscale\t1\n", "\nParameter restrictions :\n  q01 = q10 \n  scale = 1.000000\n"},
    {"a rate cleared again", 2, 0, {"restrict q10 = 0", "clear q10"}, "", "none\n", "\nNo parameter restrictions\n"},
    {"fixing one member of a group fixes the group; the record names the value once", 3, 0,
     {"restrict q01 = q10", "restrict q01 = q20", "restrict q10 = 0.5"}, "q01=q10=q20:0.5",
     "param\tequals\nq01\tq20\nq10\t0.5\n", "\nParameter restrictions :\n  q01 = q10 = q20 = 0.500000\n"},
    {"refixing a member refixes the whole group", 3, 0,
     {"restrict q01 = q10", "restrict q01 = q20", "restrict q10 = 0.5", "restrict q01 = 0.25"}, "q01=q10=q20:0.25",
     "param\tequals\nq01\t0.25\nq10\t0.5\n", "\nParameter restrictions :\n  q01 = q10 = q20 = 0.250000\n"},
    {"tying a free group to a fixed rate fixes the group", 3, 0,
     {"restrict q02 = 0.7", "restrict q12 = q21", "restrict q21 = q02"}, "q02=q12=q21:0.7",
     "param\tequals\nq02\t0.7\nq12\tq21\nq21\tq02\n", "\nParameter restrictions :\n  q02 = q12 = q21 = 0.700000\n"},
    {"tying two fixed rates: the group takes the later one's value", 3, 0,
     {"restrict q01 = 0.1", "restrict q10 = 0.2", "restrict q20 = 0.3", "restrict q01 = q20"},
     "q01=q20:0.3 q10:0.2", "param\tequals\nq01\tq20\nq10\t0.2\nq20\t0.3\n",
     "\nParameter restrictions :\n  q01 = q20 = 0.300000\n  q10 = 0.200000\n"},
    {"a tie to itself changes only the record", 2, 0, {"restrict q01 = q01"}, "", "param\tequals\nq01\tq01\n",
     "\nNo parameter restrictions\n"},
    {"a tie given twice, both ways", 2, 0, {"restrict q01 = q10", "restrict q10 = q01"}, "q01=q10",
     "param\tequals\nq01\tq10\nq10\tq01\n", "\nParameter restrictions :\n  q01 = q10 \n"},
    {"clearing one member of a group of three", 3, 0, {"restrict q01 = q12", "restrict q21 = q01", "clear q12"},
     "q01=q21", "param\tequals\nq01\tq12\nq21\tq01\n", "\nParameter restrictions :\n  q01 = q21 \n"},
    // The status lists fixed values by slot: the last slot's rate moves into
    // the one freed.
    {"clearing the only rate of a lower slot keeps the others' values", 3, 0,
     {"restrict q01 = 0.1", "restrict q10 = 0.2", "restrict q12 = 0.3", "clear q01"}, "q10:0.2 q12:0.3",
     "param\tequals\nq10\t0.2\nq12\t0.3\n", "\nParameter restrictions :\n  q12 = 0.300000\n  q10 = 0.200000\n"},
    {"clearing one of two rates in a fixed slot", 2, 0, {"restrict q01 = 0.4", "restrict q10 = q01", "clear q10"},
     "q01:0.4", "param\tequals\nq01\t0.4\n", "\nParameter restrictions :\n  q01 = 0.400000\n"},
    {"clear frees everything", 3, 1,
     {"restrict q01 = 0.1", "restrict q10 = q12", "restrict scale = q21", "clear"}, "", "none\n",
     "\nNo parameter restrictions\n"},
    {"a replay clears each parameter before its own entry", 2, 0,
     {"restrict q01 = q10", "restrict q10 = 0.5", "save", "replay"}, "q10:0.5",
     "param\tequals\nq01\tq10\nq10\t0.5\n", "\nParameter restrictions :\n  q10 = 0.500000\n"},
    {"a replay without a record restores nothing", 2, 0, {"save", "restrict q01 = 0.3", "replay"}, "", "none\n",
     "\nNo parameter restrictions\n"},
    {"six states: a ring of ties and a fixed rate", 6, 0,
     {"restrict q01 = q12", "restrict q12 = q23", "restrict q23 = q34", "restrict q50 = 0"},
     "q01=q12=q23=q34 q50:0", "param\tequals\nq01\tq12\nq12\tq23\nq23\tq34\nq50\t0\n",
     "\nParameter restrictions :\n  q01 = q12 = q23 = q34 \n  q50 = 0.000000\n"},
};

TEST(ParamTable, SequencesOfCommandsGiveTheirGroupsRecordsAndStatus) {
  for (const Sequence& c : SEQUENCES) {
    ModelShape shape = model_shape(c.states);
    shape.scaling = c.scaling;
    ParamTable t = fresh_table(shape);
    for (const std::string& step : c.steps) {
      apply(t, shape, step);
      expect_sound(t, shape, std::string(c.what) + ", after " + step);
    }
    EXPECT_EQ(groups(t, shape), c.groups) << c.what;
    EXPECT_EQ(restrictions(t, shape), c.restrictions) << c.what;
    EXPECT_EQ(status(t, shape), c.status) << c.what;
  }
}

TEST(ParamTable, FreeVariablesAreCountedOverTheParametersInUse) {
  // Two states, scaling on: q01 = q10 share one variable, scale another.
  ModelShape shape = model_shape(2);
  ParamTable t = fresh_table(shape);
  ASSERT_EQ(Restrict(t, 0, 1, -1.0), 0);
  EXPECT_EQ(counted_params(shape), 2);
  EXPECT_EQ(free_variable_count(t, shape), 1);
  shape.scaling = 1;
  EXPECT_EQ(counted_params(shape), 3);
  EXPECT_EQ(free_variable_count(t, shape), 2);
  ASSERT_EQ(Restrict(t, 2, -1, 1.0), 0);
  EXPECT_EQ(free_variable_count(t, shape), 1);
}

TEST(ParamTable, RevisionMovesExactlyWhenAnAnalysisWouldSeeAnotherTable) {
  ParamTable t = fresh_table(model_shape(2));
  const long start = t.revision;
  ASSERT_EQ(Restrict(t, 1, -1, 0.0), 0);
  EXPECT_GT(t.revision, start);
  long before = t.revision;
  EXPECT_EQ(Clear(t, 1), 0);
  EXPECT_GT(t.revision, before);
  before = t.revision;
  EXPECT_EQ(Clear(t, 1), 1);  // already free: nothing to clear
  EXPECT_EQ(t.revision, before);
  ClearAll(t);
  EXPECT_EQ(t.revision, before);
}

TEST(ParamTable, ANegativeValueIsRefusedAndChangesNothing) {
  const ModelShape shape = model_shape(2);
  ParamTable t = fresh_table(shape);
  EXPECT_EQ(Restrict(t, 0, -1, -1.0), RESTRICT_NEGATIVE);
  EXPECT_EQ(Restrict(t, 0, -1, -0.5), RESTRICT_NEGATIVE);
  EXPECT_EQ(groups(t, shape), "");
  EXPECT_TRUE(t.fixed_val.empty());
  EXPECT_EQ(t.revision, 0);
  EXPECT_EQ(restrictions(t, shape), "none\n");
  // A tie with a number beside it is a tie: the number is ignored.
  EXPECT_EQ(Restrict(t, 0, 1, 0.5), 0);
  EXPECT_EQ(groups(t, shape), "q01=q10");
  EXPECT_EQ(restrictions(t, shape), "param\tequals\nq01\tq10\n");
}

TEST(ParamTableDeath, InconsistentRecordEndsTheRun) {
  const ModelShape shape = model_shape(2);
  ParamTable t = fresh_table(shape);
  UpdateRestrictState(t, 0, -1, 0.5);
  t.tie[0] = 1;
  EXPECT_EXIT(WriteRestrictions(t, shape, stdout), ::testing::ExitedWithCode(100),
              "internal error: restrictions inconsistent\n");
}

}  // namespace
