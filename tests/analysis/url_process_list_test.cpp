/*
 * Tests the URL record list and its records. Find matches the URL string byte for byte. A second
 * Add of a URL already held leaves the first record in place and does not reach OnAdd. Clear
 * empties the list. A new record starts unknown with empty texts. Notes are joined with "; ", and
 * repeated or empty notes are skipped.
 */
#include "url_process_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ext_url.h"

namespace {

// Keeps each URL and state passed to OnAdd, so a test can see how many records were announced and
// in what state.
class RecordingList : public TUrlProcessList {
 public:
  std::vector<std::string> added;
  std::vector<int> statesSeen;
  void OnAdd(TUrlProcess* p) override {
    added.push_back(p->GetUrl());
    statesSeen.push_back(p->GetState());
  }
};

TEST(UrlProcessList, LookUpIsExact) {
  TUrlProcessList list;
  list.Add(new TUrlProcess("http://host.example/a", nullptr, nullptr, false));
  EXPECT_NE(list.Find("http://host.example/a"), nullptr);
  for (const char* other : {"http://HOST.example/a", "http://host.example/a/",
                            "http://host.example/%61", "http://host.example/a "}) {
    EXPECT_EQ(list.Find(other), nullptr) << other;
  }
}

TEST(UrlProcessList, SecondAddOfSameUrlKeepsFirstAndIsNotAnnounced) {
  RecordingList list;
  auto* first = new TUrlProcess("http://a.example/", nullptr, nullptr, false);
  list.Add(first);
  // The duplicate's other arguments differ, with a parent and the script flag set. So the IsScript
  // check below shows that Find still returns the first record.
  list.Add(new TUrlProcess("http://a.example/", first, nullptr, true));
  EXPECT_EQ(list.Find("http://a.example/"), first);
  EXPECT_FALSE(list.Find("http://a.example/")->IsScript());
  EXPECT_EQ(list.added, std::vector<std::string>{"http://a.example/"});
  // OnAdd ran before any state was set, so it saw usUnknown.
  EXPECT_EQ(list.statesSeen, std::vector<int>{usUnknown});
}

TEST(UrlProcessList, ClearReleasesEverything) {
  TUrlProcessList list;
  list.Clear();
  list.Add(new TUrlProcess("u1", nullptr, nullptr, false));
  list.Clear();
  EXPECT_EQ(list.Find("u1"), nullptr);
}

TEST(UrlProcess, NewRecordAndStateTexts) {
  TUrlProcess parent("p", nullptr, nullptr, false);
  TUrlProcess p("u", &parent, nullptr, true);
  EXPECT_EQ(p.GetState(), usUnknown);
  EXPECT_EQ(p.GetParent(), &parent);
  EXPECT_TRUE(p.IsScript());
  EXPECT_TRUE(p.GetContent().empty());
  EXPECT_TRUE(p.GetDecoded().empty());
  EXPECT_TRUE(p.GetShellcode().empty());
  EXPECT_FALSE(p.GetYaraMatched());

  struct Case {
    int state;
    const char* text;
  } cases[] = {{0, "unknown"}, {1, "ok"}, {2, "malice"}, {3, "working"}, {7, "unknown"},
               {-1, "unknown"}};
  // States 1 to 3 have their own texts, and every other value (0, 7, -1) reads "unknown".
  for (const auto& c : cases) {
    p.SetStateValue(c.state);
    EXPECT_STREQ(p.GetStateText(), c.text) << c.state;
  }
}

// Notes gather in the order they come, each once: a cut that every pass meets again
// is told once on the row.
TEST(UrlProcess, NotesAreAddedOnceEach) {
  const struct {
    std::vector<std::string> added;
    const char* note;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a; b"},
      {{"a", "b", "a", "b"}, "a; b"},
      {{"a", ""}, "a"},
      // One note may begin another, or end it.
      {{"ab", "a"}, "ab; a"},
      {{"a", "ab", "b"}, "a; ab; b"},
  };
  for (const auto& c : cases) {
    TUrlProcess p("http://a.example/", nullptr, nullptr, false);
    // A note that equals a whole earlier note is dropped, but one that only begins or ends another
    // is kept. So {"ab", "a"} gives "ab; a".
    for (const std::string& text : c.added) p.AddNote(text);
    EXPECT_EQ(p.GetNote(), c.note);
  }
}

}  // namespace
