// Output files written beside their name and renamed into place: a file
// whole or none, an older file kept when the write fails, a link kept
// pointing where it did, a directory refused, nothing left behind.
#include "records/output_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace varnic {
namespace {

struct Folder {
  std::string dir;
  Folder() {
    char name[] = "/tmp/varnic-output-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
  }
  ~Folder() {
    for (const std::string& name : names()) std::remove(path(name).c_str());
    rmdir(dir.c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::set<std::string> names() const {
    std::set<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") found.insert(e->d_name);
    closedir(d);
    return found;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
};

TEST(OutputFile, AppearsOnlyWhenCommitted) {
  Folder f;
  f.write("o.tsv", "old\n");
  ASSERT_EQ(chmod(f.path("o.tsv").c_str(), 0640), 0);
  OutputFile out;
  ASSERT_TRUE(open_output(f.path("o.tsv"), out));
  std::fputs("new\n", out.stream);
  std::fflush(out.stream);
  EXPECT_EQ(f.read("o.tsv"), "old\n");  // under way: the old file is whole
  EXPECT_EQ(f.names().size(), 2u);
  ASSERT_TRUE(commit_output(out));
  EXPECT_EQ(f.read("o.tsv"), "new\n");
  EXPECT_EQ(f.names(), (std::set<std::string>{"o.tsv"}));
  struct stat info {};
  ASSERT_EQ(stat(f.path("o.tsv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the old file's permissions
}

TEST(OutputFile, DiscardedLeavesTheOldFile) {
  Folder f;
  f.write("o.tsv", "old\n");
  OutputFile out;
  ASSERT_TRUE(open_output(f.path("o.tsv"), out));
  std::fputs("partial", out.stream);
  discard_output(out);
  EXPECT_EQ(f.read("o.tsv"), "old\n");
  EXPECT_EQ(f.names(), (std::set<std::string>{"o.tsv"}));
}

TEST(OutputFile, ALinkKeepsPointingWhereItDid) {
  Folder f;
  f.write("target.tsv", "old\n");
  ASSERT_EQ(symlink("target.tsv", f.path("link.tsv").c_str()), 0);
  OutputFile out;
  ASSERT_TRUE(open_output(f.path("link.tsv"), out));
  std::fputs("new\n", out.stream);
  ASSERT_TRUE(commit_output(out));
  char target[64] = {};
  ASSERT_GT(readlink(f.path("link.tsv").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), "target.tsv");
  EXPECT_EQ(f.read("target.tsv"), "new\n");
}

TEST(OutputFile, ADirectoryIsRefusedAndADeviceWrittenInPlace) {
  Folder f;
  OutputFile out;
  EXPECT_FALSE(open_output(f.dir, out));
  EXPECT_EQ(out.error, EISDIR);
  // /dev/full takes the open and refuses the bytes: the failure is the
  // commit's, with its reason.
  ASSERT_TRUE(open_output("/dev/full", out));
  EXPECT_TRUE(out.temporary.empty());
  std::fputs("bytes\n", out.stream);
  EXPECT_FALSE(commit_output(out));
  EXPECT_EQ(out.error, ENOSPC);
  struct stat info {};
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(OutputFile, AFolderThatIsNotThereIsSaid) {
  Folder f;
  OutputFile out;
  EXPECT_FALSE(open_output(f.path("missing/o.tsv"), out));
  EXPECT_EQ(out.error, ENOENT);
  EXPECT_TRUE(f.names().empty());
}

}  // namespace
}  // namespace varnic
