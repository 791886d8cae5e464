// Scan time of the built-in rules over hostile texts: for every built-in rule, 4 MiB of
// that rule's near-misses repeated (texts that feed its pattern without completing
// it). Prints the time per rule text, with the rule set as the program loads it.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "yara_engine.h"

namespace {

// Repeats unit until the text reaches size, 4 MiB by default, so the text overshoots by less than
// one unit; reserving one unit more keeps that last append from reallocating. A unit must not be
// empty, or the loop never ends.
std::string Fill(const std::string& unit, size_t size = 4u << 20) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

// One row: rule is only printed as the label, and rows may share one, as several body-opening
// variants do.
struct NearMiss {
  const char* rule;
  std::string unit;
};

// Cuts a hex run to exactly n characters: Hex(299) fills 19 units of 16, 304 characters, then
// keeps 299.
std::string Hex(size_t n) { return Fill("0123456789abcdef", n).substr(0, n); }

const std::vector<NearMiss>& Cases() {
  // Built on the first call and kept for the process; the Fill and Hex parts are made once, here.
  static const std::vector<NearMiss> cases = {
      {"Utilprintf", "util.printfx util.print "},
      {"SpellcustomDictionaryOpen", "spell.customDictionaryOpe "},
      {"MSIEUseAfterFree", "createEventObject getElementByIdx onloadx srcElemen "},
      {"getAnnots", "getAnnotsx getAnnot "},
      {"mediaNewplayer", "media.newPlaye media.newPlayerx "},
      {"collectEmailInfo", "collab.collectEmailInf "},
      {"CollabgetIcon", "collab.getIco collab.getIconx "},
      {"PDFobfuscation", "[\"collab\" [\"colla\"] "},
      {"UnconfirmedPDFexploit", "getCosOb app.checkForUpdat printSepsWithParam setExpressio "},
      {"DecodedGenericCLSID", "0123abcd-0123-4567-89ab-0123456789a 0123abcd-0123-4567-89ab- "},
      {"MSOfficeSnapshotViewer", "F0E42D50-368C-11D0-AD81-00A0C90DC8D F0E42D60-368C- "},
      {"MSOfficeWebComponents", "msDataSourceObjec OWC10.Spreadshee OWC11.Spreadsheetx "},
      {"COMObjectInstantiationMemoryCorruption", "EC444CB6-3E7E-4865-B1C3-0DE72EF39B3 "},
      {"MSDirectShowCLSID", "0955AC62-BF2E-4CBA-A2B9-A63F772D46C "},
      {"MSWindowsVMLElement", "10072CEC-8CC1-11D1-986E-00A0C955B42 "},
      {"MSsetSlice", "setSlic WebViewFolderIco "},
      {"ActiveXDataObjectsMDAC", "MSXML2.ServerXMLHTT Microsoft.XMLHTTPx "},
      {"AOLSuperBuddyActiveX", "Sb.SuperBudd Sb.SuperBuddyx "},
      {"Alert", "//alert CVE-2008-12 //alert CVE-"},
      {"Warning", "//warning CVE-2009-09 //warning CVE-"},
      {"DecodedMsg", "//ActiveXObjectx //shellcode length 12 " + Fill("A", 100) + "\n"},
      {"DecodedIframe", "<iframex <ifram "},
      {"SuspicousBodyOnload", "<body "},
      {"SuspicousBodyOnload", "<body onload="},
      {"SuspicousBodyOnload", "<body onload=f('" + Hex(299) + "')>"},
      {"SuspicousBodyOnload", "onload=f('" + Hex(300) + "' "},
      {"MSIENestedSpan", "<spa datasrc datafld dataformatas <![CDATA[<imag "},
      {"MSIEUseAfterFreePeersDll", "getElementById(" + Fill("x", 100) + "" + ").onclic "},
      {"MSIEUseAfterFreePeersDll", "getElementById(a).onclick "},
      {"C6Messenger", "C1B7E532-3ECB-4E9E-BB3A-2951FFE67C6 propDownloadUr "},
      {"Mozilla_Firefox_Font_HTML_Tags_Exploit",
       "== \"<\" == \">\" == \"/\" == \"= getElementsByTagName(\"font\" innerHTM "},
      // Texts from the hostile pages: one repeated opening, one long run without any.
      {"(page) body openings", "<body "},
      {"(page) one long word", "a"},
  };
  return cases;
}

}  // namespace

int main() {
  TYaraEngine engine;
  // Any rule source other than the built-in one stops the run, so every time printed is for that
  // set.
  if (LoadRulesFromSources(engine, "") != TRuleSource::BuiltIn) {
    std::printf("the built-in rules do not load\n");
    return 1;
  }
  std::printf("%-42s %10s %8s  %s\n", "near-misses of (4 MiB)", "scan ms", "result", "unit");
  double worst = 0;
  for (const NearMiss& c : Cases()) {
    // The text is built before the clock starts, so only the scan is timed.
    const std::string text = Fill(c.unit);
    const auto start = std::chrono::steady_clock::now();
    const int result = engine.Scan(text, 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The slowest row over all cases, printed last.
    worst = std::max(worst, ms);
    // Only the first 28 characters of the unit are shown, with newlines made spaces so that each
    // case keeps to one output line.
    std::string shown = c.unit.substr(0, 28);
    for (char& ch : shown)
      if (ch == '\n') ch = ' ';
    // A match is flagged beside the row, since a repeated near-miss can still complete a rule.
    std::printf("%-42s %10.1f %8d  %-30s%s\n", c.rule, ms, result, shown.c_str(),
                engine.GetMatches().empty() ? "" : " (a rule matched)");
  }
  std::printf("worst %.1f ms\n", worst);
  return 0;
}
