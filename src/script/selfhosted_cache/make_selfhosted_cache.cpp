// Build step: parses SpiderMonkey's self-hosted code once and writes the encoded result
// as a C++ source, with the identity of the library that made it, so that engines
// decode it instead of parsing at every start.
//   make_selfhosted_cache OUTPUT.cpp
#include <js/Initialization.h>
#include <jsapi.h>

#include <cstdio>
#include <string>

#include "generated_source.h"
#include "selfhosted_build_id.h"

namespace {

std::string encoded;

bool KeepEncoded(JSContext*, JS::SelfHostedCache cache) {
  encoded.assign(reinterpret_cast<const char*>(cache.data()), cache.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  JS::SetProcessBuildIdOp(KestreliaBuildIdOp);
  if (!JS_Init()) return 1;
  JSContext* cx = JS_NewContext(32u << 20);
  if (!cx) return 1;
  const std::string identity = MozjsLibraryIdentity();
  // Without an identity the cache could not be matched to its library: leave it empty.
  if (!identity.empty() && !JS::InitSelfHostedCode(cx, nullptr, KeepEncoded)) return 1;
  std::string out =
      "// Generated at build time: SpiderMonkey's self-hosted code, encoded; do not edit.\n"
      "#include <cstddef>\n"
      "extern const char SelfHostedCacheIdentity[];\n"
      "extern const unsigned char SelfHostedCacheData[];\n"
      "extern const size_t SelfHostedCacheSize;\n"
      "const char SelfHostedCacheIdentity[] = \"" +
      identity +
      "\";\n"
      "alignas(16) const unsigned char SelfHostedCacheData[] = {";
  out += ByteArrayElements(encoded);
  // A last zero keeps the array non-empty; it is not counted.
  out += "0\n};\nconst size_t SelfHostedCacheSize = " + std::to_string(encoded.size()) + ";\n";
  JS_DestroyContext(cx);
  JS_ShutDown();
  return WriteGeneratedSource(argv[1], out) ? 0 : 1;
}
