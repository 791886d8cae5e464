// For the build steps that write bytes out as a C++ source the program links in.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The elements of a byte array's initialiser, 24 to a line, each followed by a comma.
inline std::string ByteArrayElements(std::string_view bytes) {
  std::string out;
  char number[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n";
    std::snprintf(number, sizeof number, "%u,", static_cast<unsigned char>(bytes[i]));
    out += number;
  }
  return out;
}

// Writes text to the file at path; false when it was not written whole.
inline bool WriteGeneratedSource(const char* path, const std::string& text) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}
