// The beautifier scripts compiled at build time and encoded, each with the exact text
// it was compiled from: an engine decodes one instead of compiling the file when the
// file beside the program still holds that text and the library is the one that
// encoded it (make_beautifier_cache writes the data).
#pragma once

#include <cstddef>

struct TEncodedScript {
  const char* name;  // as the formatter names the file: "beautify.js"
  const unsigned char* source;
  size_t sourceSize;
  const unsigned char* encoded;  // the compiled script's stencil, encoded
  size_t encodedSize;
};

// The identity of the library that encoded them (selfhosted_build_id.h); empty when
// nothing was encoded.
extern const char BeautifierCacheIdentity[];
extern const TEncodedScript BeautifierCache[];
extern const size_t BeautifierCacheCount;
