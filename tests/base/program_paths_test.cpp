#include "program_paths.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct SimplifyCase {
  const char* input;
  const char* expected;
  int result;
};

// What the test runner prints beside a row's name (and CTest puts in the test's name).
void PrintTo(const SimplifyCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

std::u16string Widen(const char* ascii) {
  std::u16string out;
  for (const char* p = ascii; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

const SimplifyCase kSimplifyCases[] = {
    {"C:\\a\\b\\..\\rules", "C:\\a\\rules", 1},
    {"C:\\a\\.\\b", "C:\\a\\b", 1},
    {"..\\..\\a", "..\\..\\a", 0},
    {"a\\..\\..\\b", "..\\b", 1},
    {".", "", 1},
    {"a\\b\\..", "a\\", 1},
    {"a\\..", "", 1},
    {"a//b/../c", "a//c", 1},
    {"a/b\\..\\c", "a/c", 1},
    {"...\\x", "...\\x", 0},
    {".hidden\\x", ".hidden\\x", 0},
    {"a\\b\\", "a\\b\\", 0},
    {"", "", 0},
    {"./a/./b/.", "a/b/", 1},
    {"a/b/c/../../d", "a/d", 1},
    {"..x/y", "..x/y", 0},
    {"/opt/app/bin/../rules", "/opt/app/rules", 1},
    // The root is kept: ".." cannot climb out of it, so the path stays absolute.
    {"/../rules", "/../rules", 0},
    {"/a/../../b", "/../b", 1},
    {"\\..\\rules", "\\..\\rules", 0},
};

class SimplifyPathTest : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(SimplifyPathTest, NarrowInPlace) {
  const SimplifyCase& c = GetParam();
  std::vector<char> buf(c.input, c.input + std::char_traits<char>::length(c.input) + 1);
  EXPECT_EQ(SimplifyPath(buf.data()), c.result);
  EXPECT_STREQ(buf.data(), c.expected);
}

TEST_P(SimplifyPathTest, Wide) {
  const SimplifyCase& c = GetParam();
  std::u16string buf = Widen(c.input);
  EXPECT_EQ(SimplifyPathW(buf.data()), c.result);
  EXPECT_EQ(std::u16string(buf.c_str()), Widen(c.expected));
}

TEST_P(SimplifyPathTest, String) {
  const SimplifyCase& c = GetParam();
  std::string s = c.input;
  EXPECT_EQ(SimplifyPathString(s), c.result);
  EXPECT_EQ(s, c.expected);
}

// Named by row, so a failing case keeps its name from build to build.
INSTANTIATE_TEST_SUITE_P(EdgeCases, SimplifyPathTest, ::testing::ValuesIn(kSimplifyCases),
                         [](const ::testing::TestParamInfo<SimplifyCase>& info) {
                           return "Row" + std::to_string(info.index);
                         });

TEST(SimplifyPath, UnchangedTextIsNotWritten) {
  // The text sits in a read-only page: any write to it would fault.
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::strcpy(static_cast<char*>(mem), "..\\..\\a/b//c\\...");
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  EXPECT_EQ(SimplifyPath(static_cast<char*>(mem)), 0);
  EXPECT_STREQ(static_cast<char*>(mem), "..\\..\\a/b//c\\...");
  munmap(mem, page);
}

TEST(SimplifyPath, WideUnitsAboveAsciiAreOrdinaryCharacters) {
  // 0x2E2F has '.' and '/' as its bytes but is one character, not a segment.
  std::u16string s = u"a/\x2E2F/../b";
  EXPECT_EQ(SimplifyPathW(s.data()), 1);
  EXPECT_EQ(std::u16string(s.c_str()), u"a/b");
}

TEST(GetProgramDir, IsTheDirectoryOfThisExecutable) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  std::string exe(buf, static_cast<size_t>(n));
  const std::string dir = exe.substr(0, exe.rfind('/'));

  const std::u16string got = GetProgramDir();
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.back(), u'/');
  // Build directories are ASCII here; compare unit by unit.
  EXPECT_EQ(got, std::u16string(dir.begin(), dir.end()));
}

}  // namespace
