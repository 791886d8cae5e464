// Owning handle for texts that the URL code allocates with malloc.
#pragma once

#include <cstdlib>
#include <memory>

struct FreeCText {
  void operator()(char* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeCText>;
