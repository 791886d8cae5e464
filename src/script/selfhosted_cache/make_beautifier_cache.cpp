// Build step: compiles the beautifier scripts once, as the formatter compiles them, and
// writes their encoded form and their text as a C++ source, with the identity of the
// library that made it, so that engines decode them instead of compiling 258 KB of
// script at their first formatting.
//   make_beautifier_cache OUTPUT.cpp FILE...
#include <js/CompilationAndEvaluation.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <js/Transcoding.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beautifier_script_options.h"
#include "generated_source.h"
#include "selfhosted_build_id.h"

namespace {

JSClass globalClass = {"window", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                       nullptr};

bool ReadFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

// The encoded stencil of source compiled under name; empty when it does not compile.
std::string Encode(JSContext* cx, const std::string& name, const std::string& source) {
  JS::CompileOptions options(cx);
  SetBeautifierScriptOptions(options, name.c_str());
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return "";
  RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
  if (!stencil) return "";
  JS::TranscodeBuffer buffer;
  if (JS::EncodeStencil(cx, stencil, buffer) != JS::TranscodeResult::Ok) return "";
  return std::string(reinterpret_cast<const char*>(buffer.begin()), buffer.length());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp FILE...\n", argv[0]);
    return 2;
  }
  JS::SetProcessBuildIdOp(KestreliaBuildIdOp);
  if (!JS_Init()) return 1;
  JSContext* cx = JS_NewContext(32u << 20);
  if (!cx || !JS::InitSelfHostedCode(cx)) return 1;
  std::string identity = MozjsLibraryIdentity();
  std::string entries;
  size_t count = 0;
  std::string out =
      "// Generated at build time: the beautifier scripts, compiled and encoded; do not "
      "edit.\n#include \"beautifier_cache.h\"\n";
  {
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr,
                                                   JS::FireOnNewGlobalHook, JS::RealmOptions()));
    if (!global) return 1;
    JSAutoRealm realm(cx, global);
    // Without an identity the data could not be matched to its library: none is written.
    for (int i = 2; i < argc && !identity.empty(); ++i) {
      const std::string name = std::filesystem::path(argv[i]).filename().string();
      std::string source;
      if (!ReadFile(argv[i], &source)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
        return 1;
      }
      const std::string encoded = Encode(cx, name, source);
      // A script that does not compile is compiled (and fails) at run time as before.
      if (encoded.empty()) {
        JS_ClearPendingException(cx);
        continue;
      }
      const std::string n = std::to_string(count++);
      out += "namespace {\nconst unsigned char source" + n + "[] = {" + ByteArrayElements(source) +
             "0\n};\nalignas(16) const unsigned char encoded" + n + "[] = {" +
             ByteArrayElements(encoded) + "0\n};\n}  // namespace\n";
      entries += "    {\"" + name + "\", source" + n + ", " + std::to_string(source.size()) +
                 ", encoded" + n + ", " + std::to_string(encoded.size()) + "},\n";
    }
  }
  if (count == 0) identity.clear();
  out += "const char BeautifierCacheIdentity[] = \"" + identity + "\";\n";
  // A last empty entry keeps the array non-empty; it is not counted.
  out += "const TEncodedScript BeautifierCache[] = {\n" + entries +
         "    {\"\", nullptr, 0, nullptr, 0}};\n";
  out += "const size_t BeautifierCacheCount = " + std::to_string(count) + ";\n";
  JS_DestroyContext(cx);
  JS_ShutDown();
  return WriteGeneratedSource(argv[1], out) ? 0 : 1;
}
