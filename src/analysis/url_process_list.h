// The URLs of one analysis run: one record per URL, owned by the run's list.
#pragma once

#include <map>
#include <memory>
#include <string>

class TDOMEnv;

enum TUrlState : int { usUnknown = 0, usOk = 1, usMalice = 2, usWorking = 3 };

// "ok", "malice", "working"; "unknown" for 0 and any other value.
const char* UrlStateText(int state);

// One URL of a run. The analysis thread alone changes it; the window thread only
// reads it, after the change has reached it as a notification.
class TUrlProcess {
 public:
  TUrlProcess(std::string url, TUrlProcess* parent, TDOMEnv* env, bool isScript);

  void SetWorking() { state = usWorking; }
  void SetMalice() { state = usMalice; }
  void SetOk() { state = usOk; }
  int GetState() const { return state; }
  const char* GetStateText() const;
  std::string GetUrl() const { return url; }
  TDOMEnv* GetDOMEnv() const { return domEnv; }
  TUrlProcess* GetParent() const { return parent; }
  bool IsScript() const { return isScript; }
  void SetContent(std::string text) { content = std::move(text); }
  // The fetched text; a caller that keeps it takes a copy.
  const std::string& GetContent() const { return content; }
  void SetDecoded(std::string text) { decoded = std::move(text); }
  // The text as the analysis reached it; a caller that keeps it takes a copy (a large
  // page's text was copied for every search of it).
  const std::string& GetDecoded() const { return decoded; }
  void SetShellcode(std::string hidden) { shellcode = std::move(hidden); }
  std::string GetShellcode() const { return shellcode; }
  void SetYaraMatched() { yaraMatched = true; }
  bool GetYaraMatched() const { return yaraMatched; }
  // URLs this page led to that a bound refused after even the rows of refused URLs ran
  // out: neither analysed nor listed, so the page itself has to say how many there were.
  void AddLeftOut() { ++leftOut; }
  int GetLeftOut() const { return leftOut; }
  // Why the URL was not analysed, or only in part, in a few plain words for the Info
  // column ("not analysed: URL bound reached", "not fetched: host not found", "HTTP
  // 404"); empty when there is nothing to tell. The processor sets it before the record
  // is added or before its state changes, so that it travels with the state.
  void SetNote(std::string text) { note = std::move(text); }
  // Adds a note after those already there ("; " between), once however often it comes.
  void AddNote(const std::string& text);
  const std::string& GetNote() const { return note; }

  // Lets a caller force a raw state value (the list never validates states).
  void SetStateValue(int value) { state = value; }

 private:
  int state = usUnknown;
  std::string url;
  // Borrowed: valid only while the processor's call for this URL runs.
  TDOMEnv* domEnv;
  bool isScript;
  TUrlProcess* parent;
  std::string content;
  std::string decoded;
  bool yaraMatched = false;
  std::string shellcode;
  int leftOut = 0;
  std::string note;
};

using TUrlProcessPtr = std::shared_ptr<TUrlProcess>;
using Process_Url_Pair = std::pair<const std::string, TUrlProcessPtr>;

// Map from the exact URL text to its record. Look-up is byte for byte: no URL is
// normalised, so "http://a/" and "http://A/" are two records.
class TUrlProcessList {
 public:
  TUrlProcessList() = default;
  virtual ~TUrlProcessList() = default;
  TUrlProcessList(const TUrlProcessList&) = delete;
  TUrlProcessList& operator=(const TUrlProcessList&) = delete;

  // Takes ownership of p. A URL that is already a key keeps its first record; the
  // new one is released and not announced.
  bool Add(TUrlProcess* p);
  TUrlProcess* Find(const std::string& url) const;
  void Clear();

  // Called once for each record that Add stores, after it is in the map.
  virtual void OnAdd(TUrlProcess* p) {}

 private:
  std::map<std::string, TUrlProcessPtr> processes;
};
