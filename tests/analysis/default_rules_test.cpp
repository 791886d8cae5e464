// The built-in rule text: its shape (identifiers, tags, metas in order) and, for every
// rule, one text it must match and one close text it must not.
#include "default_rules.h"

#include <gtest/gtest.h>
#include <yara.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every rule that matched, "ref" or not, which the engine itself never shows.
class AllRules {
 public:
  // Initialises the library and compiles DefaultRuleText once. yr_compiler_add_string returns how
  // many errors the text had, and errors_ keeps that count, so 0 means the text compiled.
  AllRules() {
    EXPECT_EQ(yr_initialize(), ERROR_SUCCESS);
    YR_COMPILER* compiler = nullptr;
    EXPECT_EQ(yr_compiler_create(&compiler), ERROR_SUCCESS);
    errors_ = yr_compiler_add_string(compiler, DefaultRuleText, nullptr);
    // Rules are taken from the compiler only when the text had no errors, so rules_ stays nullptr
    // after a failed compile and every later lookup sees no rules.
    if (errors_ == 0) {
      EXPECT_EQ(yr_compiler_get_rules(compiler, &rules_), ERROR_SUCCESS);
    }
    // The compiled rules are a separate object from the compiler, so destroying the compiler here
    // leaves rules_ usable for the whole run.
    yr_compiler_destroy(compiler);
  }
  // The rules are destroyed before yr_finalize, which pairs with the yr_initialize in the
  // constructor.
  ~AllRules() {
    if (rules_ != nullptr) yr_rules_destroy(rules_);
    yr_finalize();
  }

  int errors() const { return errors_; }
  YR_RULES* rules() const { return rules_; }

  // Scans the text's bytes with every compiled rule, with no flags and no timeout. The captureless
  // lambda converts to the library's C callback and gets the set through the user pointer. It adds
  // each matching rule's identifier and answers CALLBACK_CONTINUE, so the scan goes on past the
  // first match.
  std::set<std::string> Matching(const std::string& text) const {
    std::set<std::string> found;
    // Without compiled rules the answer is an empty set: every hit case then fails, and
    // CompilesWithoutErrors reports the cause.
    if (rules_ == nullptr) return found;
    yr_rules_scan_mem(
        rules_, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
        [](YR_SCAN_CONTEXT*, int message, void* data, void* user) {
          if (message == CALLBACK_MSG_RULE_MATCHING) {
            static_cast<std::set<std::string>*>(user)->insert(
                static_cast<YR_RULE*>(data)->identifier);
          }
          return CALLBACK_CONTINUE;
        },
        &found, 0);
    return found;
  }

 private:
  int errors_ = -1;
  YR_RULES* rules_ = nullptr;
};

// A function-local static, so the text is compiled on first use and shared by every test in the
// binary; its destructor, and with it yr_finalize, runs at program exit.
const AllRules& Rules() {
  static AllRules rules;
  return rules;
}

TEST(DefaultRuleText, CompilesWithoutErrors) { EXPECT_EQ(Rules().errors(), 0); }

// Each field is compared as one string, and the shape test builds its string from the compiled
// rule in the same joined form.
struct RuleShape {
  const char* identifier;
  const char* tags;   // blank-separated
  const char* metas;  // "name=value" blank-separated, in declaration order
};

// Integer metas show their number, booleans true/false.
const RuleShape kShapes[] = {
    {"Utilprintf", "decodedPDF", "ref=CVE-2008-2992 hide=true"},
    {"SpellcustomDictionaryOpen", "decodedPDF", "ref=CVE-2009-1493 hide=true"},
    {"MSIEUseAfterFree", "decodedOnly", "ref=CVE-2010-0249 impact=5 hide=true"},
    {"getAnnots", "decodedPDF", "ref=CVE-2009-1492 impact=3 hide=true"},
    {"mediaNewplayer", "decodedPDF", "ref=CVE-2009-4324 hide=true"},
    {"collectEmailInfo", "decodedPDF", "ref=CVE-2007-5659 hide=true"},
    {"CollabgetIcon", "decodedPDF", "ref=CVE-2009-0927 hide=true"},
    {"PDFobfuscation", "decodedPDF", "impact=5"},
    {"UnconfirmedPDFexploit", "decodedPDF", "impact=0"},
    {"DecodedGenericCLSID", "decodedOnly", "impact=0"},
    {"MSOfficeSnapshotViewer", "", "ref=CVE-2008-2463 impact=7"},
    {"MSOfficeWebComponents", "", "ref=CVE-2009-1136 impact=7"},
    {"COMObjectInstantiationMemoryCorruption", "", "ref=CVE-2005-2127 impact=7"},
    {"MSDirectShowCLSID", "", "ref=CVE-2008-0015 impact=7"},
    {"MSWindowsVMLElement", "", "ref=CVE-2007-0024 impact=7"},
    {"MSsetSlice", "", "ref=CVE-2006-3730 impact=4"},
    {"ActiveXDataObjectsMDAC", "", "impact=0"},
    {"AOLSuperBuddyActiveX", "", "ref=CVE-2006-5820 impact=7"},
    {"Alert", "", ""},
    {"Warning", "", "impact=5"},
    {"DecodedMsg", "", "impact=0"},
    {"DecodedIframe", "decodedOnly", "impact=0 hide=true"},
    {"SuspicousBodyOnload", "", "impact=6 hide=true"},
    {"MSIENestedSpan", "", "ref=CVE-2008-4844 impact=8 hide=true"},
    {"MSIEUseAfterFreePeersDll", "", "ref=CVE-2010-0806 impact=5 hide=true"},
    {"C6Messenger", "", "ref=bugtraq-29519 impact=5"},
    {"Mozilla_Firefox_Font_HTML_Tags_Exploit", "", "ref=CVE-2009-2477 impact=5"},
};

// Walks the rules in their compiled order, counting them in index. ASSERT_LT stops before expected
// is read past its end when the text holds more rules than kShapes (27 entries), naming the extra
// rule. The EXPECT_EQ after the loop catches a text with fewer rules.
TEST(DefaultRuleText, HoldsTheRulesInOrderWithTheirTagsAndMetas) {
  ASSERT_NE(Rules().rules(), nullptr);
  std::vector<RuleShape> expected(std::begin(kShapes), std::end(kShapes));
  size_t index = 0;
  const YR_RULE* rule;
  yr_rules_foreach(Rules().rules(), rule) {
    ASSERT_LT(index, expected.size()) << "extra rule " << rule->identifier;
    const RuleShape& want = expected[index++];
    EXPECT_STREQ(rule->identifier, want.identifier);

    std::string tags;
    const char* tag;
    // Joins tags with single blanks and no leading blank: one tag gives "decodedPDF", and no tags
    // give "", which matches the rows with empty tags.
    yr_rule_tags_foreach(rule, tag) { tags += (tags.empty() ? "" : " ") + std::string(tag); }
    EXPECT_EQ(tags, want.tags) << want.identifier;

    std::string metas;
    const YR_META* meta;
    // Writes each meta as name=value in declaration order. Strings are taken as they are and
    // integers through to_string. Booleans, held in the integer field, become true or false, so a
    // rule gives for example "ref=CVE-2010-0249 impact=5 hide=true". A meta of any other type
    // shows as "name=".
    yr_rule_metas_foreach(rule, meta) {
      std::string value;
      if (meta->type == META_TYPE_STRING) value = meta->string;
      if (meta->type == META_TYPE_INTEGER) value = std::to_string(meta->integer);
      if (meta->type == META_TYPE_BOOLEAN) value = meta->integer ? "true" : "false";
      metas += (metas.empty() ? "" : " ") + std::string(meta->identifier) + "=" + value;
    }
    EXPECT_EQ(metas, want.metas) << want.identifier;
  }
  EXPECT_EQ(index, expected.size());
}

// One row per text pair: the hit must make the named rule match, and the miss, a close variant,
// must not.
struct RuleCase {
  const char* rule;
  std::string hit;
  std::string miss;
};

// What the test runner prints beside a row's name (and CTest puts in the test's name).
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.rule; }

// Builds length-bounded texts: the DecodedMsg hit has 150 'A's after the prefix, and its miss has
// 149 on the line, then a newline and 10 more.
std::string Repeat(char c, size_t n) { return std::string(n, c); }
// Repeats the eight-character pattern until it holds at least n characters, then cuts it to
// exactly n. Hex(300) runs 38 copies (304 characters) and is cut to 37 whole copies plus "0c0d".
// The pattern mixes letter cases.
std::string Hex(size_t n) {
  std::string s;
  while (s.size() < n) s += "0c0d0E0F";
  s.resize(n);
  return s;
}

// The miss is this same text without its "<![CDATA[", so the case shows the rule needs that part.
const std::string kNestedSpan =
    "<XML ID=I><X><C><![CDATA[<image SRC=http://&#x0c0c;&#x0c0c;.example >]]></C></X></XML>"
    "<SPAN DATASRC=#I DATAFLD=C DATAFORMATAS=HTML><XML ID=I></XML>"
    "<SPAN DATASRC=#I DATAFLD=C DATAFORMATAS=HTML></SPAN></SPAN>";
const std::string kPeers =
    "var e = document.createElement('img'); e.setAttribute('id', 'x');\n"
    "document.getElementById('x').onclick = function () { window.status = 1; };";
// The miss drops only the clause that checks for "=", so the rule must need all four comparisons.
const std::string kFont =
    "var f = document.getElementsByTagName(\"font\");\n"
    "if (c == \"<\") open(); if (c == \">\") close(); if (c == \"/\") end();\n"
    "if (c == \"=\") attr(); f[0].innerHTML = s;";

// Removes only the first occurrence of part. When part is absent, the text comes back unchanged,
// so the hit and the miss are equal and the case fails.
std::string Without(std::string text, const std::string& part) {
  const size_t at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

// A rule has several rows when it has several texts to match. The misses differ by one letter or
// digit, a length one short, or a letter case: the Utilprintf hit matches in capitals, while the
// MSWindowsVMLElement miss differs from its hit only in letter case.
const RuleCase kCases[] = {
    {"Utilprintf", "util.printf(\"%45000.45000f\", 0);", "myutil.printf(1); util.print(1);"},
    {"Utilprintf", "UTIL.PRINTF(x)", "util_printf(x)"},
    {"SpellcustomDictionaryOpen", "spell.customDictionaryOpen(0, s);", "spell.customDictionary(0)"},
    {"MSIEUseAfterFree",
     "var o = document.createEventObject(event); document.getElementById('a').onload = "
     "function () { return o.srcElement; };",
     "var o = document.createEventObject(event); document.getElementById('a').onload = f;"},
    {"getAnnots", "this.getAnnots({nPage: 0});", "this.getAnnotsList();"},
    {"mediaNewplayer", "try { this.media.newPlayer(null); } catch (e) {}", "media.newPlayers"},
    {"collectEmailInfo", "Collab.collectEmailInfo({subj: \"\", msg: s});",
     "collab.collectEmail({})"},
    {"CollabgetIcon", "Collab.getIcon(s + \"_N.bundle\");", "collab.getIcons()"},
    {"PDFobfuscation", "var c = app[\"Collab\"];", "var c = app.collab; var d = x[\"collabs\"];"},
    {"UnconfirmedPDFexploit", "this.getCosObj()", "getCosObject()"},
    {"UnconfirmedPDFexploit", "app.checkForUpdate({})", "app.checkForUpdates"},
    {"UnconfirmedPDFexploit", "printSepsWithParams(p)", "printSeps(p)"},
    {"UnconfirmedPDFexploit", "s.setExpression('w', x)", "s.setExpressions"},
    {"UnconfirmedPDFexploit", "o.ResizeSlots(9)", "o.ResizeSlot(9)"},
    {"DecodedGenericCLSID", "clsid:D27CDB6E-AE6D-11cf-96B8-444553540000",
     "D27CDB6-AE6D-11cf-96B8-444553540000 D27CDB6E-AE6D-11cf-96B8-44455354000G"},
    {"MSOfficeSnapshotViewer", "classid=\"clsid:F0E42D60-368C-11D0-AD81-00A0C90DC8D9\"",
     "clsid:F0E42D70-368C-11D0-AD81-00A0C90DC8D9"},
    {"MSOfficeSnapshotViewer", "f2175210-368c-11d0-ad81-00a0c90dc8d9",
     "F2175211-368C-11D0-AD81-00A0C90DC8D9"},
    {"MSOfficeSnapshotViewer", "F0E42D50-368C-11D0-AD81-00A0C90DC8D9",
     "F0E42D50-368C-11D0-AD81-00A0C90DC8D8"},
    {"MSOfficeWebComponents", "new ActiveXObject(\"OWC10.Spreadsheet\")", "OWC12.Spreadsheet"},
    {"MSOfficeWebComponents", "obj.msDataSourceObject(x)", "msDataSourceObjects"},
    {"MSOfficeWebComponents", "OWC11.Spreadsheet", "OWC11.Spreadsheets"},
    {"COMObjectInstantiationMemoryCorruption", "clsid:EC444CB6-3E7E-4865-B1C3-0DE72EF39B3F",
     "clsid:EC444CB6-3E7E-4865-B1C3-0DE72EF39B3E"},
    {"MSDirectShowCLSID", "clsid:0955ac62-bf2e-4cba-a2b9-a63f772d46cf",
     "clsid:0955AC62-BF2E-4CBA-A2B9-A63F772D46CE"},
    {"MSWindowsVMLElement", "CLSID:10072CEC-8CC1-11D1-986E-00A0C955B42E",
     "clsid:10072cec-8cc1-11d1-986e-00a0c955b42e"},
    {"MSsetSlice", "o.setSlice(0x7ffffffe, 0, 0, 202116108);", "o.setSlices(1)"},
    {"MSsetSlice", "new ActiveXObject(\"WebViewFolderIcon.WebViewFolderIcon.1\")",
     "WebViewFolderIcons"},
    {"ActiveXDataObjectsMDAC", "new ActiveXObject(\"Microsoft.XMLHTTP\")",
     "new XMLHttpRequest(); Microsoft.XMLHTTPRequest"},
    {"ActiveXDataObjectsMDAC", "new ActiveXObject(\"MSXML2.ServerXMLHTTP.6.0\")",
     "MSXML2.ServerXMLHTTPS"},
    {"AOLSuperBuddyActiveX", "new ActiveXObject(\"Sb.SuperBuddy.1\")", "Sb.SuperBuddyX"},
    {"Alert", "//alert CVE-2008-2992 util.printf\n", "alert('CVE-2008-2992'); //alert CVE-2008"},
    {"Warning", "//warning CVE-2009-0927\n", "//Warning CVE-2009-0927\n"},
    {"DecodedMsg", "//ActiveXObject Sb.SuperBuddy.1\n", "new ActiveXObject('x') //ActiveXObjects"},
    {"DecodedMsg", "//shellcode length 400 " + Repeat('A', 150),
     "//shellcode length 400 " + Repeat('A', 149) + "\n" + Repeat('A', 10)},
    {"DecodedIframe", "<IFRAME src=\"http://example.test/\" width=0>", "<iframes> iframe src"},
    {"SuspicousBodyOnload", "<body bgcolor=white onload=\"run('" + Hex(300) + "')\">",
     "<body onload=\"run('" + Hex(299) + "')\"> <BODY onload=\"run('" + Hex(300) + "')\">"},
    // Many openings before the real tag (the text a page makes by joining "<body "):
    // the handler is still found, and a handler in a later tag is not the body's.
    {"SuspicousBodyOnload", "<body <body <body class=x onload=go('" + Hex(300) + "')>",
     "<body <body onload=x><p onload=go('" + Hex(300) + "')>"},
    {"MSIENestedSpan", kNestedSpan, Without(kNestedSpan, "<![CDATA[")},
    {"MSIEUseAfterFreePeersDll", kPeers,
     "var e = document.createElement('img'); e.setAttribute('onclick', f);\n"
     "e.onclick = function () { window.status = 1; };"},
    {"C6Messenger",
     "<object classid=\"clsid:C1B7E532-3ECB-4E9E-BB3A-2951FFE67C61\" id=m></object>"
     "<script>m.propDownloadUrl = \"http://example.test/a.exe\";</script>",
     "<object classid=\"clsid:C1B7E532-3ECB-4E9E-BB3A-2951FFE67C61\" id=m></object>"
     "<script>m.propDownloadUrls = 1;</script>"},
    {"Mozilla_Firefox_Font_HTML_Tags_Exploit", kFont, Without(kFont, "if (c == \"=\") attr();")},
};

class BuiltInRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Only this row's rule is checked, so another rule that matches the miss text does not fail the
// case.
TEST_P(BuiltInRuleTest, MatchesItsTextButNotTheNearMiss) {
  const RuleCase& c = GetParam();
  EXPECT_TRUE(Rules().Matching(c.hit).count(c.rule)) << c.hit;
  EXPECT_FALSE(Rules().Matching(c.miss).count(c.rule)) << c.miss;
}

// Named by rule and row, so a failing case keeps its name from build to build.
INSTANTIATE_TEST_SUITE_P(Rules, BuiltInRuleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           // The index is the row's place in kCases, so rules with several rows
                           // get distinct names, for example Utilprintf_0 and Utilprintf_1.
                           return std::string(info.param.rule) + "_" +
                                  std::to_string(info.index);
                         });

// Checks only that every identifier in kShapes has at least one row; a row naming a rule absent
// from kShapes is not reported here.
TEST(DefaultRuleText, EveryRuleHasAHitCase) {
  std::set<std::string> covered;
  for (const RuleCase& c : kCases) covered.insert(c.rule);
  for (const RuleShape& s : kShapes) EXPECT_TRUE(covered.count(s.identifier)) << s.identifier;
}

// Catches rules that match too broadly. An ordinary page with a script and document.write must
// match none of the rules, including those whose impact is 0.
TEST(DefaultRuleText, PlainPageMatchesNoRule) {
  const std::string page =
      "<html><head><title>Welcome</title></head><body><p>Nothing to see.</p>"
      "<script>document.write('hello');</script></body></html>";
  // Matching also gives an empty set when the text failed to compile, so this check alone does not
  // show that the rules loaded.
  EXPECT_TRUE(Rules().Matching(page).empty());
}

}  // namespace
