// The HTML standard's named character references, sorted by name (byte order). A name
// is as the standard lists it, without the "&": with its ";", or, for the few older
// ones that may stand without it, once with and once without.
#pragma once

#include <cstddef>

struct THtmlEntity {
  const char* name;
  const char* value;  // UTF-8
};

extern const THtmlEntity kHtmlEntities[];
extern const size_t kHtmlEntityCount;
