/*
 * Builds the navigator and screen objects a page's script reads, with fixed answers. navigatorRows
 * drives two things: the property table (NavigatorTable, passed to JsDefinePropertyTable) and the
 * getter NavigatorGetProperty, which finds a row by its tiny id. InitNavigator defines navigator
 * on the global, installs that table and two functions, then fills the plugins and mimeTypes
 * arrays from their row tables through AddEntry. InitScreen defines screen with fixed integers. A
 * failure while filling plugins or mimeTypes drops entries but never fails the navigator.
 */
#include "emulated_navigator.h"

#include "js_class_table.h"
#include "js_value_utils.h"

namespace {

// Only navigatorClass reserves kJsTableSlots slots, which the property-table helper needs; the
// other three classes carry plain properties only.
const JSClass navigatorClass = JsPlainClass("navigator", kJsTableSlots);
const JSClass pluginClass = JsPlainClass("plugin");
const JSClass mimeTypeClass = JsPlainClass("mimetype");
const JSClass screenClass = JsPlainClass("screen");

// kStored leaves vp as the getter received it, so the property's stored value comes back; kString
// replaces it with the row's text; kTrue with boolean true.
enum class Answer { kStored, kString, kTrue };

struct NavigatorRow {
  const char* name;
  // Each tinyId must be unique, since the getter stops at the first row that matches.
  uint8_t tinyId;
  Answer answer;
  const char* text;
};

// Tiny ids 4 and 6 are unused; opsProfile and userProfile answer their stored value.
constexpr NavigatorRow navigatorRows[] = {
    {"appCodeName", 1, Answer::kString, "Mozilla"},
    {"appName", 2, Answer::kString, "Microsoft Internet Explorer"},
    {"appVersion", 3, Answer::kString,
     "4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; InfoPath.1)"},
    {"platform", 5, Answer::kString, "Win32"},
    {"userAgent", 7, Answer::kString,
     "Mozilla/4.0 (compatible; MSIE 6.0; MSIE 7.0; MSIE 8.0; Firefox/3.5; Firefox/3.6; "
     "Windows NT 5.1; SV1; .NET CLR 1.1.4322; InfoPath.1)"},
    {"onLine", 8, Answer::kTrue, nullptr},
    {"cookieEnabled", 9, Answer::kTrue, nullptr},
    {"appMinorVersion", 10, Answer::kString, ";SP2;"},
    {"cpuClass", 11, Answer::kString, "x86"},
    {"opsProfile", 12, Answer::kStored, nullptr},
    {"userProfile", 13, Answer::kStored, nullptr},
    {"systemLanguage", 14, Answer::kString, "en-us"},
    {"userLanguage", 15, Answer::kString, "en-us"},
    {"language", 16, Answer::kString, "en-us"},
    {"browserLanguage", 17, Answer::kString, "en-us"},
    {"osCpu", 18, Answer::kString, "Windows NT 6.0"},
    {"vendor", 19, Answer::kString, "Netscape"},
    {"vendorSub", 20, Answer::kString, "8.0.4"},
    {"product", 21, Answer::kString, "Gecko"},
    {"productSub", 22, Answer::kString, "20051012"},
    {"buildID", 23, Answer::kString, "2006120418"},
};
// Sizes NavigatorTable's array, so adding a row to navigatorRows adds its property with no other
// change.
constexpr size_t kNavigatorRowCount = sizeof(navigatorRows) / sizeof(navigatorRows[0]);

// The property table the class helper needs, built from navigatorRows.
struct NavigatorTable {
  TJsPropertyRow rows[kNavigatorRowCount];
  // A constexpr constructor lets navigatorTable be built at compile time. It copies each row's
  // name and id, and makes every property enumerable and read-only.
  constexpr NavigatorTable() : rows{} {
    for (size_t i = 0; i < kNavigatorRowCount; i++)
      rows[i] = {navigatorRows[i].name, navigatorRows[i].tinyId,
                 JSPROP_ENUMERATE | JSPROP_READONLY};
  }
};
// The one instance whose rows InitNavigator hands to JsDefinePropertyTable.
const NavigatorTable navigatorTable;

// Scans navigatorRows for the tiny id. For example, id 2 (appName) sets vp to that row's text. Ids
// 12 and 13 (kStored) match a row but set nothing. An id with no row, such as 4 or 6, also leaves
// vp untouched.
bool NavigatorGetProperty(JSContext* cx, JS::HandleObject, int tinyId, JS::MutableHandleValue vp) {
  for (const NavigatorRow& row : navigatorRows) {
    if (row.tinyId != tinyId) continue;
    if (row.answer == Answer::kString) vp.set(JsStringValue(cx, row.text));
    if (row.answer == Answer::kTrue) vp.setBoolean(true);
    break;
  }
  return JsContextRunning(cx);
}

// The getter only; a null setter leaves writes to the table helper.
const TJsClassSpec navigatorSpec = {&navigatorClass, NavigatorGetProperty, nullptr};

// Serves both javaEnabled and taintEnabled: it ignores its arguments and always answers true.
bool NavigatorAnswerTrue(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgsFromVp(argc, vp).rval().setBoolean(true);
  return JsContextRunning(cx);
}

const JSFunctionSpec navigatorFunctions[] = {
    JS_FN("javaEnabled", NavigatorAnswerTrue, 0, 0),
    JS_FN("taintEnabled", NavigatorAnswerTrue, 0, 0),
    JS_FS_END,
};

// property is the name the entry gets on the plugins array; the other three become the entry's
// read-only strings.
struct PluginRow {
  const char* property;
  const char* name;
  const char* filename;
  const char* description;
};

// Order here is index order in plugins: plugin_1 lands at index 0, plugin_12 at index 11.
const PluginRow pluginRows[] = {
    {"plugin_1", "getPlusPlus for Adobe 16263", "np_gp.dll", "getplusplusadobe16263"},
    {"plugin_2", "Google Talk Plugin", "npgoogletalk.dll", "Version 1,0,21,0"},
    {"plugin_3", "Adobe Acrobat", "nppdf32.dll", "Adobe PDF Plug-In For Firefox and Netscape"},
    {"plugin_4", "Mozilla Default Plug-in", "npnul32.dll", "Default Plug-in"},
    {"plugin_5", "Microsoft Office 2003", "NPOFFICE.dll", "Office Plugin for Netscape Navigator"},
    {"plugin_6", "Google Update", "npGoogleOneClick8.dll", "Google Update"},
    {"plugin_7", "Shockwave Flash", "NPSWF32.dll", "Shockwave Flash 10.0 r32"},
    {"plugin_8", "Silverlight Plug-In", "NPWLPG.dll", "NPWLPG"},
    {"plugin_9", "Microsoft Office Live Plug-in for Firefox", "npOLW.dll",
     "Office Live Update v1.4"},
    {"plugin_10", "Windows Live? Photo Gallery", "NPWLPG.dll", "NPWLPG"},
    {"plugin_11", "Java Deployment Toolkit 6.0.140.8", "npdeploytk.dll",
     "NPRuntime Script Plug-in Library for Java(TM) Deploy"},
    {"plugin_12", "Java(TM) Platform SE 6 U14", "npjp2.dll",
     "Next Generation Java Plug-in 1.6.0_14 for Mozilla browsers"},
};

// description and suffixes are the same text in every entry.
struct MimeTypeRow {
  const char* type;
  // Used for both the description and the suffixes strings (see InitMimeTypes).
  const char* suffixes;
};

// The type doubles as the property name. The row with an empty type is therefore defined under the
// empty name, and "*" under "*".
const MimeTypeRow mimeTypeRows[] = {
    {"application/x-ms-wmp", "*"},
    {"application/asx", "*"},
    {"video/x-ms-asf-plugin", "*"},
    {"application/x-mplayer2", "*"},
    {"video/x-ms-asf", "asf,asx,*"},
    {"video/x-ms-wm", "wm,*"},
    {"audio/x-ms-wma", "wma,*"},
    {"audio/x-ms-wax", "wax,*"},
    {"video/x-ms-wmv", "wmv,*"},
    {"video/x-ms-wvx", "wvx,*"},
    {"application/x-dapctrl", "*"},
    {"application/npruntime-scriptable-plugin;deploymenttoolkit", ""},
    {"application/x-java-applet", ""},
    {"application/x-java-bean", ""},
    {"application/x-java-vm", ""},
    {"application/x-java-applet;version=1.1.1", ""},
    {"application/x-java-bean;version=1.1.1", ""},
    {"application/x-java-applet;version=1.1", ""},
    {"application/x-java-bean;version=1.1", ""},
    {"application/x-java-applet;version=1.2", ""},
    {"application/x-java-bean;version=1.2", ""},
    {"application/x-java-applet;version=1.1.3", ""},
    {"application/x-java-bean;version=1.1.3", ""},
    {"application/x-java-applet;version=1.1.2", ""},
    {"application/x-java-bean;version=1.1.2", ""},
    {"application/x-java-applet;version=1.3", ""},
    {"application/x-java-bean;version=1.3", ""},
    {"application/x-java-applet;version=1.2.2", ""},
    {"application/x-java-bean;version=1.2.2", ""},
    {"application/x-java-applet;version=1.2.1", ""},
    {"application/x-java-bean;version=1.2.1", ""},
    {"application/x-java-applet;version=1.3.1", ""},
    {"application/x-java-bean;version=1.3.1", ""},
    {"application/x-java-applet;version=1.4", ""},
    {"application/x-java-bean;version=1.4", ""},
    {"application/x-java-applet;version=1.4.1", ""},
    {"application/x-java-bean;version=1.4.1", ""},
    {"application/x-java-applet;version=1.4.2", ""},
    {"application/x-java-bean;version=1.4.2", ""},
    {"application/x-java-applet;version=1.5", ""},
    {"application/x-java-bean;version=1.5", ""},
    {"application/x-java-applet;version=1.6", ""},
    {"application/x-java-bean;version=1.6", ""},
    {"application/x-java-applet;jpi-version=1.6.0_13", ""},
    {"application/x-java-bean;jpi-version=1.6.0_13", ""},
    {"application/x-java-vm-npruntime", ""},
    {"application/x-silverlight", "scr"},
    {"application/x-silverlight-2", ""},
    {"", "scr"},
    {"application/wpi-plugin", ""},
    {"application/aliedit", ""},
    {"application/x-vnd.google.oneclickctrl.8", ""},
    {"application/x-director", "dir,dxr,dcr"},
    {"application/x-shockwave-flash", "swf"},
    {"application/futuresplash", "spl"},
    {"application/pdf", "pdf"},
    {"application/vnd.adobe.pdfxml", "pdfxml"},
    {"application/vnd.adobe.x-mars", "mars"},
    {"application/vnd.fdf", "fdf"},
    {"application/vnd.adobe.xfdf", "xfdf"},
    {"application/vnd.adobe.xdp+xml", "xdp"},
    {"application/vnd.adobe.xfd+xml", "xfd"},
    {"application/x-ms-xbap", "xbap"},
    {"application/xaml+xml", "xaml"},
    {"application/x-googlegears", ""},
    {"*", ""},
};

// Makes one entry as the array's named property, gives it its three read-only
// strings and appends it; an entry that cannot be made is skipped.
void AddEntry(JSContext* cx, JS::HandleObject array, const char* property, const JSClass* clasp,
              const char* const (&names)[3], const char* const (&values)[3]) {
  // A null entry means the named property could not be made. Nothing is then pushed, so that row
  // is neither a named property nor an index.
  JS::RootedObject entry(cx, JsDefineObject(cx, array, property, clasp));
  if (!entry) return;
  // Each JsDefineString result is ignored; a string that fails to define is simply absent from the
  // entry.
  for (int i = 0; i < 3; i++) JsDefineString(cx, entry, names[i], values[i], true);
  JS::RootedValue v(cx, JS::ObjectValue(*entry));
  // A failed push leaves the entry reachable by name but not by index. Clearing the pending
  // exception keeps that failure from surfacing in the next engine call or the next row.
  if (!JsArrayPushValue(cx, v, array)) JS_ClearPendingException(cx);
}

}  // namespace

// Each row becomes both plugins.plugin_N and the next index, in row order.
void InitPlugins(JSContext* cx, JS::HandleObject plugins) {
  static const char* const names[3] = {"name", "filename", "description"};
  for (const PluginRow& row : pluginRows) {
    const char* const values[3] = {row.name, row.filename, row.description};
    AddEntry(cx, plugins, row.property, &pluginClass, names, values);
  }
}

void InitMimeTypes(JSContext* cx, JS::HandleObject mimeTypes) {
  static const char* const names[3] = {"type", "description", "suffixes"};
  for (const MimeTypeRow& row : mimeTypeRows) {
    // The description slot gets row.suffixes. So {"video/x-ms-wm", "wm,*"} yields description
    // "wm,*" and suffixes "wm,*".
    const char* const values[3] = {row.type, row.suffixes, row.suffixes};
    // Each entry is reachable by its type and by index, e.g. mimeTypes["application/pdf"] and
    // mimeTypes[55].
    AddEntry(cx, mimeTypes, row.type, &mimeTypeClass, names, values);
  }
}

// Returns nullptr only when the object, its property table or its functions cannot be defined. A
// missing plugins or mimeTypes array is tolerated and only leaves that array absent.
JSObject* InitNavigator(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject navigator(cx, JsDefineObject(cx, global, "navigator", &navigatorClass));
  if (!navigator || !JsDefinePropertyTable(cx, navigator, navigatorSpec, navigatorTable.rows) ||
      !JS_DefineFunctions(cx, navigator, navigatorFunctions))
    return nullptr;
  JS::RootedObject plugins(cx, JsDefineArray(cx, navigator, "plugins", true));
  if (plugins) InitPlugins(cx, plugins);
  JS::RootedObject mimeTypes(cx, JsDefineArray(cx, navigator, "mimeTypes", true));
  if (mimeTypes) InitMimeTypes(cx, mimeTypes);
  return navigator;
}

// Fixed 1024x768 at 32 bits, with the available area equal to the full screen. The JsDefineInt
// results are ignored, so only a failure to make screen itself returns nullptr.
JSObject* InitScreen(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject screen(cx, JsDefineObject(cx, global, "screen", &screenClass));
  if (!screen) return nullptr;
  JsDefineInt(cx, screen, "availWidth", 1024, true);
  JsDefineInt(cx, screen, "availHeight", 768, true);
  JsDefineInt(cx, screen, "width", 1024, true);
  JsDefineInt(cx, screen, "height", 768, true);
  JsDefineInt(cx, screen, "pixelDepth", 32, true);
  JsDefineInt(cx, screen, "colorDepth", 32, true);
  return screen;
}
