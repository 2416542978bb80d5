// The settings' bytes, which workers of an MPI run and checkpoints receive:
// every field travels, comparison sees every field, and the bytes keep the
// layout that checkpoints already written have.

#include <gtest/gtest.h>

#include <string>

#include "records/bytes.h"
#include "records/settings.h"

namespace varnic {
namespace {

// A record whose every field differs from its default.
Settings every_field_set() {
  Settings s;
  s.shape = model_shape(4);
  s.shape.scaling = 1;
  s.search.converge = 3e-9;
  s.search.rate = 0.375;
  s.search.number = 17;
  s.search.caution = 3;
  s.search.starts = 6;
  s.search.adaptive = true;
  s.search.partial = 1;
  s.files.ctlfile = "run.ctl";
  s.files.infile = "data file.txt";
  s.files.inflag = 1;
  s.files.outfile = "out.txt";
  s.files.outflag = 1;
  s.stepsize = 0.125;
  s.interactive = Interactive::analysis_then_session;
  s.seed = 987654;
  s.seedflag = true;
  s.threads = 7;
  s.summary = 1;
  s.files.setsfile = "sets.txt";
  s.ambiguous = true;
  s.trait = 3;
  s.traitflag = 1;
  s.shape.root.kind = RootKind::stationary;
  for (int i = 0; i < MAX_STATES; i++) s.shape.root.given[i] = 0.5 + i;
  return s;
}

// The layout of the bytes, field by field, as checkpoints hold them: ints
// for the flags and kinds; `seedflag` as given, to write one out of range.
std::string layout(const Settings& s, int seedflag) {
  ByteWriter w;
  w.put(s.shape.num_states);
  w.put(s.shape.scaling);
  w.put(s.search.converge);
  w.put(s.search.rate);
  w.put(s.search.number);
  w.put(s.search.caution);
  w.put(s.search.starts);
  w.put(static_cast<int>(s.search.adaptive));
  w.put(s.search.partial);
  w.put_text(s.files.ctlfile);
  w.put_text(s.files.infile);
  w.put(s.files.inflag);
  w.put_text(s.files.outfile);
  w.put(s.files.outflag);
  w.put(s.stepsize);
  w.put(static_cast<int>(s.interactive));
  w.put(s.seed);
  w.put(seedflag);
  w.put(s.threads);
  w.put(s.summary);
  w.put_text(s.files.setsfile);
  w.put(static_cast<int>(s.ambiguous));
  w.put(s.trait);
  w.put(s.traitflag);
  w.put(static_cast<int>(s.shape.root.kind));
  for (const double p : s.shape.root.given) w.put(p);
  return w.bytes;
}

TEST(SettingsBytes, KeepTheLayoutOfCheckpointsWritten) {
  const Settings s = every_field_set();
  EXPECT_EQ(write_settings(s), layout(s, 1));
  Settings plain;
  plain.shape = model_shape(2);
  EXPECT_EQ(write_settings(plain), layout(plain, 0));
}

// Changes the field numbered `which` in visit_settings' order.
struct ChangeOne {
  int which;
  int at = 0;
  void operator()(int& v) { change([&] { v += 1; }); }
  void operator()(double& v) { change([&] { v = v * 2 + 1; }); }
  void operator()(bool& v) { change([&] { v = !v; }); }
  void operator()(std::string& v) { change([&] { v += "x"; }); }
  void operator()(RootKind& v) { change([&] { v = v == RootKind::given ? RootKind::flat : RootKind::given; }); }
  void operator()(Interactive& v) {
    change([&] { v = v == Interactive::session_only ? Interactive::analysis_only : Interactive::session_only; });
  }
  template <typename F>
  void change(F f) {
    if (at++ == which) f();
  }
};

struct CountFields {
  int count = 0;
  template <typename T>
  void operator()(const T&) {
    count++;
  }
};

// Each field alone changed makes another record, which comes back from its
// bytes as it went.
TEST(SettingsBytes, EveryFieldTravelsAndCounts) {
  const Settings s = every_field_set();
  CountFields fields;
  visit_settings(fields, s);
  EXPECT_EQ(fields.count, 25 + MAX_STATES);
  for (int which = 0; which < fields.count; which++) {
    Settings changed = s;
    ChangeOne change{which};
    visit_settings(change, changed);
    if (which == 0) {  // the names follow the number of states
      changed.shape.pname = model_shape(5).pname;
      changed.shape.num_params = model_shape(5).num_params;
    }
    EXPECT_NE(changed, s) << which;
    EXPECT_NE(write_settings(changed), write_settings(s)) << which;
    const std::string bytes = write_settings(changed) + "after";
    std::size_t at = 0;
    Settings back;
    ASSERT_TRUE(read_settings(bytes, at, back)) << which;
    EXPECT_EQ(bytes.substr(at), "after") << which;
    EXPECT_EQ(back, changed) << which;
    EXPECT_EQ(back.shape.pname, changed.shape.pname) << which;
    EXPECT_EQ(back.shape.num_params, changed.shape.num_params) << which;
  }
}

TEST(SettingsBytes, FlagsOutOfRangeAreRefused) {
  const Settings s = every_field_set();
  std::size_t at = 0;
  Settings back;
  EXPECT_TRUE(read_settings(layout(s, 0), at, back));
  for (int seedflag : {2, -1}) {
    at = 0;
    EXPECT_FALSE(read_settings(layout(s, seedflag), at, back)) << seedflag;
  }
}

}  // namespace
}  // namespace varnic
