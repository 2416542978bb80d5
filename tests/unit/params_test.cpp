#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_size.h"
#include "records/params.h"

using namespace varnic;

namespace {

std::vector<int> remaps(const ParamTable& t) { return std::vector<int>(t.remap.begin(), t.remap.begin() + num_params); }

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

std::string status(const ParamTable& t) {
  return written([&](std::FILE* s) { Param_Status(t, s); });
}
std::string restrictions(const ParamTable& t) {
  return written([&](std::FILE* s) { WriteRestrictions(t, s); });
}

constexpr int q01 = 0, q10 = 1, scale = 2;

// Each test works on a table of its own.
class ParamTableTest : public ::testing::Test {
 protected:
  void SetUp() override { t = fresh_model(2); }
  ParamTable t;
};

TEST_F(ParamTableTest, WorkedSequence) {
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Restrict(t, q10, -1, 0.0, 0, 0, "<unknown>"), 0);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, -1, 1}));
  EXPECT_EQ(t.nfix, 1);
  EXPECT_EQ(t.fixvec[0], 0.0);

  EXPECT_EQ(Restrict(t, scale, q01, -1.0, 0, 0, "<unknown>"), 0);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, -1, 0}));
  EXPECT_EQ(restrictions(t), "param\tequals\nq10\t0\nscale\tq01\n");

  scaling = 1;
  EXPECT_EQ(status(t), "\nParameter restrictions :\n  q01 = scale \n  q10 = 0.000000\n");
  scaling = 0;
  EXPECT_EQ(status(t), "\nParameter restrictions :\n  q10 = 0.000000\n");

  // Stored results follow the revision: a clear that frees something
  // changes it, one that finds the parameter already free does not.
  EXPECT_EQ(t.revision, 2);
  EXPECT_EQ(Clear(t, q10), 0);
  EXPECT_EQ(t.nfix, 0);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(t.revision, 3);

  EXPECT_EQ(Clear(t, q10), 1);
  EXPECT_EQ(t.revision, 3);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 0}));
}

TEST_F(ParamTableTest, NegativeOrMissingValueIsRefusedAndChangesNothing) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Restrict(t, q01, -1, -1.0, 0, 0, "<unknown>"), 2);
  EXPECT_EQ(Restrict(t, q01, -1, -0.5, 1, 7, "run.ctl"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n*** Error : you can only restrict to non-negative numbers\n"
            "Error in argument to 'restrict' - line 7 in 'run.ctl'\n");
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(t.fixed_val.empty());
  EXPECT_EQ(t.revision, 0);
  EXPECT_EQ(restrictions(t), "none\n");
}

TEST_F(ParamTableTest, FixingATiedParameterFixesItsGroup) {
  t = fresh_model(3);  // q01 q02 q10 q12 q20 q21 scale
  Restrict(t, 0, 2, -1.0, 0, 0, "");  // q01 = q10
  Restrict(t, 0, 4, -1.0, 0, 0, "");  // q01 = q20
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 0, 2, 0, 3, 4}));
  Restrict(t, 2, -1, 0.5, 0, 0, "");  // fix q10
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, 0, -1, 1, -1, 2, 3}));
  EXPECT_EQ(t.nfix, 1);
  // The record holds the value for q10 only; the others keep their ties.
  EXPECT_EQ(restrictions(t), "param\tequals\nq01\tq20\nq10\t0.5\n");

  Restrict(t, 0, -1, 0.25, 0, 0, "");  // refixing changes the whole slot
  EXPECT_EQ(t.nfix, 1);
  EXPECT_EQ(t.fixvec[0], 0.25);
  EXPECT_EQ(status(t), "\nParameter restrictions :\n  q01 = q10 = q20 = 0.250000\n");
}

TEST_F(ParamTableTest, TyingAFreeParameterToAFixedOneFixesIt) {
  t = fresh_model(3);
  Restrict(t, 1, -1, 0.7, 0, 0, "");  // q02 = 0.7
  Restrict(t, 3, 5, -1.0, 0, 0, "");  // q12 = q21
  EXPECT_EQ(remaps(t), (std::vector<int>{0, -1, 1, 2, 3, 2, 4}));
  Restrict(t, 5, 1, -1.0, 0, 0, "");  // q21 = q02: the group {q12, q21} becomes fixed
  EXPECT_EQ(remaps(t), (std::vector<int>{0, -1, 1, -1, 2, -1, 3}));
  EXPECT_EQ(t.nfix, 1);
  EXPECT_EQ(t.fixvec[0], 0.7);
}

TEST_F(ParamTableTest, TyingTwoFixedParametersReleasesASlot) {
  t = fresh_model(3);
  Restrict(t, 0, -1, 0.1, 0, 0, "");  // slot 0
  Restrict(t, 2, -1, 0.2, 0, 0, "");  // slot 1
  Restrict(t, 4, -1, 0.3, 0, 0, "");  // slot 2
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, 0, -2, 1, -3, 2, 3}));
  Restrict(t, 0, 4, -1.0, 0, 0, "");  // q01 (slot 0) with q20 (slot 2)
  // The group takes the higher-numbered slot's value; the top slot's
  // members move into the freed slot 0.
  EXPECT_EQ(t.nfix, 2);
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, 0, -2, 1, -1, 2, 3}));
  EXPECT_EQ(t.fixvec[0], 0.3);
  EXPECT_EQ(t.fixvec[1], 0.2);
}

TEST_F(ParamTableTest, TiesToItselfOrAlreadyTiedChangeOnlyTheRecord) {
  Restrict(t, q01, q01, -1.0, 0, 0, "");
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(restrictions(t), "param\tequals\nq01\tq01\n");
  Restrict(t, q01, q10, -1.0, 0, 0, "");
  Restrict(t, q10, q01, -1.0, 0, 0, "");
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(restrictions(t), "param\tequals\nq01\tq10\nq10\tq01\n");
}

TEST_F(ParamTableTest, ATieGivenWithANumberIsATie) {
  EXPECT_EQ(Restrict(t, q01, q10, 0.5, 0, 0, ""), 0);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(t.nfix, 0);
  EXPECT_EQ(restrictions(t), "param\tequals\nq01\tq10\n");
}

TEST_F(ParamTableTest, ClearOneMemberOfAGroupOfThree) {
  t = fresh_model(3);
  Restrict(t, 0, 3, -1.0, 0, 0, "");  // q01 = q12
  Restrict(t, 5, 0, -1.0, 0, 0, "");  // q21 = q01
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2, 0, 3, 0, 4}));
  EXPECT_EQ(Clear(t, 3), 0);  // q12 leaves the group and gets its own variable
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2, 3, 4, 0, 5}));
  // The record of q21 still names q01, and of q01 still q12.
  EXPECT_EQ(restrictions(t), "param\tequals\nq01\tq12\nq21\tq01\n");
}

TEST_F(ParamTableTest, ClearTheOnlyParameterOfALowerSlot) {
  t = fresh_model(3);
  Restrict(t, 0, -1, 0.1, 0, 0, "");
  Restrict(t, 2, -1, 0.2, 0, 0, "");
  Restrict(t, 3, -1, 0.3, 0, 0, "");
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, 0, -2, -3, 1, 2, 3}));
  EXPECT_EQ(Clear(t, 0), 0);
  EXPECT_EQ(t.nfix, 2);
  EXPECT_EQ(t.fixvec[0], 0.3);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, -2, -1, 2, 3, 4}));
}

TEST_F(ParamTableTest, ClearOneOfASharedSlot) {
  Restrict(t, q01, -1, 0.4, 0, 0, "");
  Restrict(t, q10, q01, -1.0, 0, 0, "");
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(Clear(t, q10), 0);
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, 0, 1}));
  EXPECT_EQ(t.nfix, 1);
}

TEST_F(ParamTableTest, ClearAllFreesEverything) {
  t = fresh_model(3);
  Restrict(t, 0, -1, 0.1, 0, 0, "");
  Restrict(t, 2, 3, -1.0, 0, 0, "");
  Restrict(t, 6, 5, -1.0, 0, 0, "");
  const long before = t.revision;
  ClearAll(t);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.nfix, 0);
  EXPECT_EQ(restrictions(t), "none\n");
  EXPECT_GT(t.revision, before);
  // With everything free already, clearing again changes nothing an analysis sees.
  const long cleared = t.revision;
  ClearAll(t);
  EXPECT_EQ(t.revision, cleared);
}

TEST_F(ParamTableTest, ReplayClearsEachParameterBeforeItsOwnEntry) {
  Restrict(t, q01, q10, -1.0, 0, 0, "");
  Restrict(t, q10, -1, 0.5, 0, 0, "");
  EXPECT_EQ(remaps(t), (std::vector<int>{-1, -1, 0}));
  SaveRestrictState(t);
  ClearAll(t);
  AddSavedRestrictions(t);
  // In index order: q01 tied to q10 (both free then), then q10 cleared and
  // fixed: q01 ends free.
  EXPECT_EQ(remaps(t), (std::vector<int>{0, -1, 1}));
  EXPECT_EQ(t.fixvec[0], 0.5);
  EXPECT_EQ(t.saved_tie[q01], q10);
}

TEST_F(ParamTableTest, SaveWithoutARecordSavesNothing) {
  SaveRestrictState(t);
  ASSERT_EQ(t.saved_fixed_val.size(), 4u);
  for (int k = 0; k <= num_params; k++) {
    EXPECT_EQ(t.saved_fixed_val[k], -1.0);
    EXPECT_EQ(t.saved_tie[k], -1);
  }
  AddSavedRestrictions(t);
  EXPECT_EQ(remaps(t), (std::vector<int>{0, 1, 2}));
}

TEST_F(ParamTableTest, StatusCountsScaleOnlyWhenScaling) {
  EXPECT_EQ(status(t), "\nNo parameter restrictions\n");
  Restrict(t, scale, -1, 1.0, 0, 0, "");
  EXPECT_EQ(status(t), "\nNo parameter restrictions\n");
  scaling = 1;
  EXPECT_EQ(status(t), "\nParameter restrictions :\n  scale = 1.000000\n");
  Restrict(t, q01, q10, -1.0, 0, 0, "");
  EXPECT_EQ(status(t), "\nParameter restrictions :\n  q01 = q10 \n  scale = 1.000000\n");
  EXPECT_EQ(free_variable_count(t), 1);
  EXPECT_EQ(counted_params(), 3);
}

TEST_F(ParamTableTest, RecordWithEmptyEntriesWritesNone) {
  Restrict(t, q01, -1, 0.3, 0, 0, "");
  Clear(t, q01);
  EXPECT_FALSE(t.fixed_val.empty());
  EXPECT_EQ(restrictions(t), "none\n");
}

TEST(ParamTableDeath, InconsistentRecordEndsTheRun) {
  ParamTable t = fresh_model(2);
  UpdateRestrictState(t, 0, -1, 0.5);
  t.tie[0] = 1;
  EXPECT_EXIT(WriteRestrictions(t, stdout), ::testing::ExitedWithCode(100),
              "internal error: restrictions inconsistent\n");
}

}  // namespace
