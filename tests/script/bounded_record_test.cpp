// The bounded records of a context: what a page can make a native record many
// millions of times stays within its limit, and the record says once that it was cut.
#include "bounded_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js_engine.h"
#include "script_test_util.h"

namespace {

// Every TBoundedText below ends with this note once cut. Its five bytes count against the limit,
// so a 12-byte limit keeps 7 bytes of text in front of it, as in "abcdefg[cut]".
constexpr std::string_view kNote = "[cut]";

// A row gives the pieces appended in order, the text expected afterwards, and whether the record
// must report itself cut.
struct TextCase {
  const char* name;
  std::vector<std::string> appends;
  std::string text;
  bool cut;
};

TEST(BoundedText, KeepsWhatFitsBeforeItsNoteAndDropsTheRest) {
  const TextCase cases[] = {
      {"pieces within the limit", {"abc", "defg"}, "abcdefg", false},
      {"exactly the limit", {"abcdefghijkl"}, "abcdefghijkl", false},
      {"one byte past a full record", {"abcdefghijkl", "m"}, "abcdefg[cut]", true},
      {"one piece past the limit", {"abcdefghijklm"}, "abcdefg[cut]", true},
      {"later pieces dropped", {"abc", "defghijklmnop", "q", ""}, "abcdefg[cut]", true},
      {"empty pieces add nothing", {"", "ab", ""}, "ab", false},
      {"a two-byte character the cut would halve", {"abcdef\xc3\xa9xyzuvw"}, "abcdef[cut]", true},
      {"a three-byte character the cut would halve",
       {"abcde\xe2\x82\xacxyzuvw"},
       "abcde[cut]",
       true},
      {"a whole character before the cut", {"abcde\xc3\xa9xyzuvw"}, "abcde\xc3\xa9[cut]", true},
  };
  for (const TextCase& c : cases) {
    // Each row gets a fresh 12-byte record, so no row sees another row's text or cut flag.
    TBoundedText record(kNote, 12);
    for (const std::string& piece : c.appends) record.Append(piece);
    EXPECT_EQ(record.Text(), c.text) << c.name;
    EXPECT_EQ(record.Cut(), c.cut) << c.name;
    // In every row the text, note included, must stay within the limit.
    EXPECT_LE(record.Text().size(), 12u) << c.name;
  }
}

TEST(BoundedText, ClearStartsAfreshAndTheLimitHoldsTheNote) {
  TBoundedText record(kNote, 12);
  record.Append("abcdefghijklmnop");
  record.Clear();
  EXPECT_EQ(record.Text(), "");
  EXPECT_FALSE(record.Cut());
  record.Append("xyz");
  EXPECT_EQ(record.Text(), "xyz");
  // A limit shorter than the note leaves room for the note alone.
  record.SetLimit(2);
  // GetLimit reports the raised limit, the note's own size, not the 2 that was asked for.
  EXPECT_EQ(record.GetLimit(), kNote.size());
  record.Append("abc");
  // With a limit no longer than the note, the append leaves no text in front of the note and marks
  // the record cut.
  EXPECT_EQ(record.Text(), "[cut]");
  EXPECT_TRUE(record.Cut());
}

TEST(BoundedList, CountsEachEntryAndDropsFromTheFirstThatDoesNotFit) {
  // Each entry costs kEntryBytes plus its length, so the budget fits exactly two two-byte entries.
  // The empty string still costs kEntryBytes, so it is dropped, and "ef" after it is dropped too.
  TBoundedList list(2 * (TBoundedList::kEntryBytes + 2));
  for (const char* url : {"ab", "cd", "", "ef"}) list.Add(url);
  EXPECT_EQ(list.Entries(), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_TRUE(list.Cut());
  list.Clear();
  EXPECT_TRUE(list.Entries().empty());
  EXPECT_FALSE(list.Cut());
  // Clear restores the whole budget, so even an empty entry fits again.
  list.Add("");
  EXPECT_EQ(list.Entries(), std::vector<std::string>{""});
}

// A page that records without end: every record of its context stays within the
// context's limit, holds what came first, and ends with its note once.
TEST_F(ScriptContextTest, RecordsOfAPageThatNeverStopsStayWithinTheLimit) {
  constexpr size_t kLimit = 4096;
  ctx->SetOutputLimit(kLimit);
  // 20000 rounds of three calls produce far more than 4096 bytes for each record, so every record
  // is cut.
  ASSERT_TRUE(RunPage(ctx,
                      "for (var i = 0; i < 20000; i++) {"
                      "  document.write('<p>' + i + '</p>');"
                      "  setTimeout('t' + i);"
                      "  open('http://u.example/' + i);"
                      "}"));
  // Each record is a reference into the context, read after the run, paired with the start it must
  // keep and the note it must end with.
  struct Record {
    const std::string& text;
    std::string_view start;
    std::string_view note;
  } records[] = {
      {ctx->GetWrittenHtml(), "<p>0</p><p>1</p>", TJSContext::kWrittenHtmlNote},
      {ctx->GetEvalCode(), "t0;t1;", TJSContext::kEvalCodeNote},
      {ctx->GetCallLog(), " document.write window.setTimeout window.open",
       TJSContext::kCallLogNote},
  };
  for (const Record& r : records) {
    SCOPED_TRACE(std::string(r.note));
    EXPECT_LE(r.text.size(), kLimit);
    // The text must come within 64 bytes of the limit, so the record fills up to its note rather
    // than stopping early.
    EXPECT_GT(r.text.size(), kLimit - 64);
    EXPECT_EQ(r.text.substr(0, r.start.size()), r.start);
    // find returns the first occurrence, so matching the end position proves the note appears once
    // and last.
    EXPECT_EQ(r.text.find(r.note), r.text.size() - r.note.size());
  }
  const std::vector<std::string>& urls = ctx->GetNewUrls();
  EXPECT_TRUE(ctx->NewUrlsCut());
  ASSERT_FALSE(urls.empty());
  EXPECT_LT(urls.size(), kLimit / TBoundedList::kEntryBytes);
  EXPECT_EQ(urls.front(), "http://u.example/0");
  // The last kept URL carries index size()-1, so the kept URLs are an unbroken run from the first
  // call.
  EXPECT_EQ(urls.back(), "http://u.example/" + std::to_string(urls.size() - 1));
  // Cleared, the records take again.
  ctx->ClearOutput();
  // ClearOutput also resets the cut flag of the URL list.
  EXPECT_FALSE(ctx->NewUrlsCut());
  ASSERT_TRUE(RunPage(ctx, "document.write('x'); open('y');"));
  EXPECT_EQ(ctx->GetCallLog(), " document.write window.open");
  EXPECT_EQ(ctx->GetNewUrls(), std::vector<std::string>{"y"});
}

}  // namespace
