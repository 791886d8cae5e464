// The "Info" text of a row: the matched rules with their "ref" entries.
#pragma once

#include <string>

// For each rule in order: "Identifier:" identifier " ", then "Meta:" value " " for each of
// its meta entries named exactly "ref". Works on any sequence of pointers to records
// with `identifier` and `metas` (each with `name` and `value`), such as the
// detection rules' TYaraRulePtr.
template <class RulePointers>
std::string RuleInfoText(const RulePointers& rules) {
  std::string text;
  for (const auto& rule : rules) {
    if (!rule) continue;
    text += "Identifier:";
    text += rule->identifier;
    text += ' ';
    for (const auto& meta : rule->metas) {
      if (meta.name != "ref") continue;
      text += "Meta:";
      text += meta.value;
      text += ' ';
    }
  }
  return text;
}
