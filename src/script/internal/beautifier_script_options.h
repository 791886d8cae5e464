// How a beautifier file is compiled (as TJSScript compiles every script), shared by the
// formatter and the build step that encodes the beautifiers, so that a decoded script
// is the one a compilation makes.
#pragma once

#include <js/CompileOptions.h>

inline void SetBeautifierScriptOptions(JS::CompileOptions& options, const char* name) {
  options.setFileAndLine(name, 1);
  options.setForceFullParse();
}
