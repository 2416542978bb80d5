// `cmake --install` as a user runs it, into a prefix of the test's own: the
// three programs land in PREFIX/bin and run from there, the README and its
// documents beside.

#include <gtest/gtest.h>

#include "harness.h"

namespace companions_test {
namespace {

TEST(Install, PutsTheThreeProgramsInBinAndTheReadmeInDoc) {
  Scratch s;
  const Outcome installed = s.run(CMAKE_PROGRAM, {"--install", VARNIC_BUILD_DIR, "--prefix", s.path("prefix")});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(s.read("prefix/share/doc/varnic/README.md"), source_file("README.md"));
  // The documents the README links to, where its links lead.
  for (const char* document : {"docs/developing.md", "docs/bad-input.md", "docs/activity.png"})
    EXPECT_EQ(s.read(std::string("prefix/share/doc/varnic/") + document), source_file(document)) << document;

  const Outcome version = s.run(s.path("prefix/bin/varnic"), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varnic v0.8, 8 August 2003\n");
  for (const char* program : {"varnic-prepare", "varnic-plot"}) {
    const Outcome help = s.run(s.path(std::string("prefix/bin/") + program), {"--help"});
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_EQ(help.out.find(std::string("Usage: ") + program + " "), 0u) << program << ": " << help.out;
  }
}

}  // namespace
}  // namespace companions_test
