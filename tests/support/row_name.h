// Names the rows of a value-parameterized suite (the generator of
// INSTANTIATE_TEST_SUITE_P): a row is named by its own text, so that its name stays with
// it when rows are added or moved, and CTest lists it under the name GoogleTest runs it
// by. GoogleTest refuses a name twice in one suite, so each name is one row's.
#pragma once

#include <string>
#include <string_view>

// text reduced to what a test name may hold: every run of characters other than ASCII
// letters and digits becomes one '_', none at either end.
inline std::string RowName(std::string_view text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    gap = false;
    name += c;
  }
  return name;
}
