#include "emulated_objects.h"

#include "builtin_bound_wrappers.h"
#include "emulated_app.h"
#include "emulated_document.h"
#include "emulated_image.h"
#include "emulated_location.h"
#include "emulated_navigator.h"
#include "emulated_window.h"
#include "string_search.h"

// The one place that lists the emulated objects. Each object's installer goes in at
// its place in this order:
//   InitStringSearch               String.prototype's searches, kept linear
//   InitBuiltinBounds              code strings and costly built-ins, bounded
//   InitNavigator, InitScreen      navigator and screen
//   InitLocation, InitHistory      location and history
//   InitDocument                   document and elements
//   InitApp                        the reader app object
//   InitImageClass                 the Image class
//   InitActiveX                    ActiveXObject / ActiveObject
//   InitWindow                     the window's own members, always last
static const TJsObjectInit kInits[] = {
    InitStringSearch, InitBuiltinBounds, InitNavigator,  InitScreen,  InitLocation, InitHistory,
    InitDocument,     InitApp,           InitImageClass, InitActiveX, InitWindow,
};

std::span<const TJsObjectInit> EmulatedObjectInits() { return kInits; }
