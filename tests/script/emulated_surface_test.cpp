// The whole surface of the emulated browser in one context: page scripts that read,
// write and call every member of window, location, history, app, the ActiveX
// constructors, document and its elements, Image, navigator (with its plug-in and MIME
// type lists) and screen, checked against what each member must answer and record.
//
// The rows run in order in one fresh context (later rows use what earlier ones made);
// the output is cleared before each row, so a row's expectations are its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_location.h"
#include "script_test_util.h"

namespace {

// show(o) lists what a script read, one "label: value" line per key in order. Strings
// are quoted with ' so that the text "8.0" and the number 8 read differently; objects
// and functions are named by kind (identity is tested with === in the scripts).
const char kHelpers[] = R"(
function S(v) {
  if (typeof v == 'string') return "'" + v + "'";
  if (typeof v == 'function') return 'function';
  if (typeof v == 'object' && v !== null) return 'object';
  return String(v);
}
function show(o) {
  var lines = [];
  for (var k in o) lines.push(k + ': ' + S(o[k]));
  return lines.join('\n');
}
)";

// One step of the single-context run: a label, the page script, and what the script must leave in
// `seen` and in the call log. The last three fields default to empty, so a row that sets none of
// them expects no URL, no written HTML and no eval code. Rows set them with designated
// initializers, which must follow this declaration order.
struct SurfaceRow {
  // Label passed to SCOPED_TRACE, so a failure names the row.
  const char* object;
  const char* script;  // leaves what it read in the global `seen`
  // Compared after Trimmed, so a raw literal may open and close with a line end.
  const char* seen;    // expected `seen`
  // Turned into the log's form by CallLog; an empty text expects an empty log.
  const char* calls;   // expected call log, one call name a line
  // Compared as a whole vector, so both the count and the order of the URLs matter.
  std::vector<std::string> newUrls = {};
  // Checked against the written HTML as it stood after the row's script, before the read-back.
  std::string writtenHtml = "";
  // Each handed text appears followed by a semicolon, e.g. the app row's two empty texts give
  // ";;".
  std::string evalCode = "";
};

// Drops the line end that opens and the one that closes a raw literal.
std::string Trimmed(const char* text) {
  // Only one line end is dropped at each side: "\nA\nB\n" gives "A\nB", while "\n\nA" keeps one
  // leading line end.
  std::string s = text;
  // The empty check comes first because front() and back() on an empty string are undefined; an
  // empty text comes back as it is.
  if (!s.empty() && s.front() == '\n') s.erase(0, 1);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The call log for a list of names, one a line: each name preceded by a blank.
std::string CallLog(const char* names) {
  // Worked case: "\nwindow.alert\nwindow.close\n" trims to two lines and yields " window.alert
  // window.close"; an empty text yields an empty log.
  std::string log;
  std::string lines = Trimmed(names);
  size_t start = 0;
  // Walks line by line; a last line without a line end is taken to run to the end of the text.
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    // Skips empty lines, where the next line end sits at the start itself, so a blank line in a
    // literal adds nothing to the log.
    if (end > start) log += " " + lines.substr(start, end - start);
    // Steps past the line end; after the last line, start passes size() and the loop ends.
    start = end + 1;
  }
  return log;
}

// What the window's read-only rows answer, before and after assignments to them.
const char kWindowReads[] = R"(
closed: false
defaultStatus: undefined
innerHeight: 644
innerWidth: 1024
length: 0
name: undefined
opener is window: true
outerHeight: 724
outerWidth: 1024
pageXOffset: 0
pageYOffset: 0
parent is window: true
screenLeft: 0
screenTop: 0
screenX: 1024
screenY: 768
self is window: true
status: undefined
top is window: true
window is the global: true
)";

// Run by the first window row and again at the end of windowWrites. Keys are listed in the
// literal's order, which the expected text follows line by line. frames is appended outside show
// so that both rows can share kWindowReads and differ only in the frames lines.
const char kWindowReadScript[] = R"(
seen = show({
  closed: closed,
  defaultStatus: defaultStatus,
  innerHeight: innerHeight,
  innerWidth: innerWidth,
  length: length,
  name: name,
  'opener is window': opener === window,
  outerHeight: outerHeight,
  outerWidth: outerWidth,
  pageXOffset: pageXOffset,
  pageYOffset: pageYOffset,
  'parent is window': parent === window,
  screenLeft: screenLeft,
  screenTop: screenTop,
  screenX: screenX,
  screenY: screenY,
  'self is window': self === window,
  status: status,
  'top is window': top === window,
  'window is the global': window === this,
}) + '\nframes: ' + S(frames) + '\nframes.length: ' + frames.length;
)";

// Shared by the location read row and the end of locationWrites, so both expected texts list the
// same eight keys in this order.
const char kLocationReadScript[] = R"(
seen = show({
  hash: location.hash,
  host: location.host,
  hostname: location.hostname,
  href: location.href,
  pathname: location.pathname,
  port: location.port,
  protocol: location.protocol,
  search: location.search,
});
)";

// Shared by the document read and assign rows. In the read row, the expected log holds entries
// only for the referrer, URL and innerHTML reads. The three comparisons check identity with
// window.location, navigator.plugins and the global documentElement.
const char kDocumentReadScript[] = R"(
var d = document;
seen = show({
  anchors: d.anchors,
  applets: d.applets,
  body: d.body,
  characterSet: d.characterSet,
  compatMode: d.compatMode,
  contentType: d.contentType,
  cookie: d.cookie,
  defaultView: d.defaultView,
  designMode: d.designMode,
  dir: d.dir,
  doctype: d.doctype,
  domain: d.domain,
  domConfig: d.domConfig,
  embeds: d.embeds,
  forms: d.forms,
  height: d.height,
  images: d.images,
  implementation: d.implementation,
  inputEncoding: d.inputEncoding,
  lastModified: d.lastModified,
  links: d.links,
  'location is window.location': d.location === window.location,
  'plugins is navigator.plugins': d.plugins === navigator.plugins,
  referrer: d.referrer,
  styleSheets: d.styleSheets,
  title: d.title,
  URL: d.URL,
  width: d.width,
  xmlEncoding: d.xmlEncoding,
  xmlStandalone: d.xmlStandalone,
  xmlVersion: d.xmlVersion,
  id: d.id,
  name: d.name,
  content: d.content,
  innerHTML: d.innerHTML,
  innerText: d.innerText,
  'documentElement is the global one': d.documentElement === window.documentElement,
  'elements.length': d.elements.length,
});
)";

// Reads the global `img` left by imageReads, so the Image rows must run in that order; imageWrites
// reuses both `img` and `other`.
const char kImageReadScript[] = R"(
seen = show({
  align: img.align,
  alt: img.alt,
  border: img.border,
  complete: img.complete,
  height: img.height,
  hspace: img.hspace,
  id: img.id,
  isMap: img.isMap,
  longDesc: img.longDesc,
  lowsrc: img.lowsrc,
  name: img.name,
  src: img.src,
  useMap: img.useMap,
  vspace: img.vspace,
  width: img.width,
  className: img.className,
  title: img.title,
  onload: img.onload,
  onerror: img.onerror,
  onabort: img.onabort,
});
)";

// taintEnabled is called with two arguments and javaEnabled with none, and both still read true.
// Only the lengths of the two lists are read here; their entries have rows of their own.
const char kNavigatorReadScript[] = R"(
var n = navigator;
seen = show({
  appCodeName: n.appCodeName,
  appName: n.appName,
  appVersion: n.appVersion,
  platform: n.platform,
  userAgent: n.userAgent,
  onLine: n.onLine,
  cookieEnabled: n.cookieEnabled,
  appMinorVersion: n.appMinorVersion,
  cpuClass: n.cpuClass,
  opsProfile: n.opsProfile,
  userProfile: n.userProfile,
  systemLanguage: n.systemLanguage,
  userLanguage: n.userLanguage,
  language: n.language,
  browserLanguage: n.browserLanguage,
  osCpu: n.osCpu,
  vendor: n.vendor,
  vendorSub: n.vendorSub,
  product: n.product,
  productSub: n.productSub,
  buildID: n.buildID,
  javaEnabled: n.javaEnabled(),
  taintEnabled: n.taintEnabled(1, 2),
  'plugins.length': n.plugins.length,
  'mimeTypes.length': n.mimeTypes.length,
});
)";

// Shared by the read row and the assign row, so no assignment in navigatorWrites may change a row.
// opsProfile and userProfile stay undefined even after a value is assigned to them.
const char kNavigatorReads[] = R"(
appCodeName: 'Mozilla'
appName: 'Microsoft Internet Explorer'
appVersion: '4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; InfoPath.1)'
platform: 'Win32'
userAgent: 'Mozilla/4.0 (compatible; MSIE 6.0; MSIE 7.0; MSIE 8.0; Firefox/3.5; Firefox/3.6; Windows NT 5.1; SV1; .NET CLR 1.1.4322; InfoPath.1)'
onLine: true
cookieEnabled: true
appMinorVersion: ';SP2;'
cpuClass: 'x86'
opsProfile: undefined
userProfile: undefined
systemLanguage: 'en-us'
userLanguage: 'en-us'
language: 'en-us'
browserLanguage: 'en-us'
osCpu: 'Windows NT 6.0'
vendor: 'Netscape'
vendorSub: '8.0.4'
product: 'Gecko'
productSub: '20051012'
buildID: '2006120418'
javaEnabled: true
taintEnabled: true
plugins.length: 12
mimeTypes.length: 66
)";

// The own-properties line shows that the assignments in screenWrites neither add nor reorder own
// properties; the six names stay in this order.
const char kScreenReadScript[] = R"(
seen = show({
  availWidth: screen.availWidth,
  availHeight: screen.availHeight,
  width: screen.width,
  height: screen.height,
  pixelDepth: screen.pixelDepth,
  colorDepth: screen.colorDepth,
  'own properties': Object.keys(screen).join(','),
});
)";

// Shared by both screen rows: 1024 by 768 at depth 32, before and after every row is assigned 1.
const char kScreenReads[] = R"(
availWidth: 1024
availHeight: 768
width: 1024
height: 768
pixelDepth: 32
colorDepth: 32
own properties: 'availWidth,availHeight,width,height,pixelDepth,colorDepth'
)";

// The texts built here are function-level statics because the returned rows keep only c_str()
// pointers into them. As locals they would be destroyed at return, leaving those rows pointing at
// freed memory.
std::vector<SurfaceRow> SurfaceRows() {
  // Assigns every window row, including window and frames, then re-reads with the same script;
  // every line but the frames lines must read as before.
  static const std::string windowWrites = std::string(R"(
closed = true; defaultStatus = 'd'; innerHeight = 1; innerWidth = 1; length = 1;
name = 'n'; opener = 1; outerHeight = 1; outerWidth = 1; pageXOffset = 1; pageYOffset = 1;
parent = 1; screenLeft = 1; screenTop = 1; screenX = 1; screenY = 1; self = 1;
status = 's'; top = 1; window = 1; frames = 'f';
)") + kWindowReadScript;
  // Before any assignment, frames is an object of length 0.
  static const std::string windowReadsBefore =
      Trimmed(kWindowReads) + "\nframes: object\nframes.length: 0";
  // After `frames = 'f'`, frames reads as that string, whose length is 1; every other line is
  // unchanged.
  static const std::string windowReadsAfter =
      Trimmed(kWindowReads) + "\nframes: 'f'\nframes.length: 1";

  // Expected after this: hash and host both read the host assigned, and hostname, pathname, port,
  // protocol and search stay undefined. href reads the last URL given, the one assigned to
  // window.location. The expected log has one host entry and three href entries, for the href,
  // location and window.location assignments, and those three URLs are queued in that order.
  static const std::string locationWrites = std::string(R"(
location.hash = '#h'; location.hostname = 'h.example'; location.pathname = '/p';
location.port = '81'; location.protocol = 'ftp:'; location.search = '?q';
location.host = 'host.example';
location.href = 'http://href.example/';
location = 'http://global.example/'; window.location = 'http://window.example/';
)") + kLocationReadScript;

  // Assigns every document row. Only cookie, referrer, title, URL, id, name, content, innerHTML
  // and innerText read back what was assigned. Assigning documentElement, on the document or as a
  // global, leaves it the global one. The location assignment queues its URL and shows in the
  // expected log as location.href.
  static const std::string documentWrites = std::string(R"(
var d = document;
d.anchors = 1; d.applets = 1; d.body = 1; d.characterSet = 'x'; d.compatMode = 'x';
d.contentType = 'x';
d.cookie = 'a=1';
d.defaultView = 1; d.designMode = 'on'; d.dir = 'rtl'; d.doctype = 1; d.domain = 'x';
d.domConfig = 1; d.embeds = 1; d.forms = 1; d.height = 1; d.images = 1; d.implementation = 1;
d.inputEncoding = 'x'; d.lastModified = 'x'; d.links = 1;
d.location = 'http://document.example/';
d.plugins = 1;
d.referrer = 'http://referrer.example/';
d.styleSheets = 1;
d.title = 'Title';
d.URL = 'http://url.example/';
d.width = 1; d.xmlEncoding = 'x'; d.xmlStandalone = true; d.xmlVersion = '1.0';
d.id = 'doc'; d.name = 'docname'; d.content = 'c'; d.innerHTML = '<b>doc</b>';
d.innerText = 'text';
d.documentElement = 1; documentElement = 1;
)") + kDocumentReadScript;

  // Makes one Image with no arguments and one with two. Throwing 'no image' fails the run if
  // either is not an Image or both names hold the same object.
  static const std::string imageReads = std::string(R"(
var img = new Image(), other = new Image(1, 2);
if (!(img instanceof Image) || img === other) throw 'no image';
)") + kImageReadScript;

  // Assigns every row of img, sets its three handlers, gives `other` its own onerror, then assigns
  // src four times. Expected: one onerror call, on img with no arguments ('img 0'), three
  // image.src entries in the log, and src reading undefined. Only onload, onerror, onabort and src
  // become own properties of img, and other gets only onerror.
  static const std::string imageWrites = std::string(R"(
var calls = [];
img.align = 1; img.alt = 1; img.border = 1; img.complete = 1; img.height = 1; img.hspace = 1;
img.id = 1; img.isMap = 1; img.longDesc = 1; img.lowsrc = 1; img.name = 1; img.useMap = 1;
img.vspace = 1; img.width = 5; img.className = 1; img.title = 1;
img.onload = function () { calls.push('onload'); };
img.onerror = function () { calls.push((this === img ? 'img' : 'other') + ' ' + arguments.length); };
img.onabort = function () { calls.push('onabort'); };
other.onerror = function () { calls.push('other.onerror'); };
img.src = 'http://img.example/a.gif';
img.src = 'RES://shdoclc.dll/1';
img.src = 'res:/x';
img.src = undefined;
)") + kImageReadScript +
                                         R"(
seen += '\n' + show({
  'onerror called': calls.join(','),
  'other.onload': other.onload,
  'other.onerror': other.onerror,
  'own properties of img': Object.keys(img).join(','),
  'own properties of other': Object.keys(other).join(','),
});
)";

  // Assigning every row, and empty arrays to plugins and mimeTypes, must leave the read text,
  // including the lengths 12 and 66, exactly as kNavigatorReads.
  static const std::string navigatorWrites = std::string(R"(
var n = navigator;
n.appCodeName = 'x'; n.appName = 'x'; n.appVersion = 'x'; n.platform = 'x'; n.userAgent = 'x';
n.onLine = false; n.cookieEnabled = false; n.appMinorVersion = 'x'; n.cpuClass = 'x';
n.opsProfile = 'x'; n.userProfile = 'x'; n.systemLanguage = 'x'; n.userLanguage = 'x';
n.language = 'x'; n.browserLanguage = 'x'; n.osCpu = 'x'; n.vendor = 'x'; n.vendorSub = 'x';
n.product = 'x'; n.productSub = 'x'; n.buildID = 'x'; n.plugins = []; n.mimeTypes = [];
)") + kNavigatorReadScript;

  // Every row is assigned 1; the read must still give kScreenReads.
  static const std::string screenWrites = std::string(R"(
screen.availWidth = 1; screen.availHeight = 1; screen.width = 1; screen.height = 1;
screen.pixelDepth = 1; screen.colorDepth = 1;
)") + kScreenReadScript;

  // Rows run in this order in one context and build on each other's globals. `el` is made by the
  // document functions row and used by the three element rows. `tn` is made by the first element
  // row and used by the next two. `img` and `other` come from the Image read row. Moving or
  // removing a row can break the rows after it.
  return {
      // ---------------------------------------------------------------- window
      {.object = "window: read the property rows",
       .script = kWindowReadScript,
       .seen = windowReadsBefore.c_str(),
       .calls = ""},
      {.object = "window: assign the property rows",
       .script = windowWrites.c_str(),
       .seen = windowReadsAfter.c_str(),
       .calls = ""},
      {.object = "window: call every function",
       .script = R"(
seen = show({
  alert: alert('hi'),
  blur: blur(),
  clearInterval: clearInterval(1),
  clearTimeout: clearTimeout(1),
  close: close(),
  confirm: confirm('sure?'),
  createPopup: createPopup(),
  focus: focus(),
  moveBy: moveBy(1, 2),
  moveTo: moveTo(1, 2),
  open: open('http://open.example/page', '_blank', ''),
  'open without URL': open(),
  print: print(),
  prompt: prompt('who?', 'me'),
  resizeBy: resizeBy(1, 2),
  resizeTo: resizeTo(1, 2),
  scrollBy: scrollBy(1, 2),
  scrollTo: scrollTo(1, 2),
  setInterval: typeof setInterval('iv = 1', 5),
  'setTimeout counts from 1': (t1 = setTimeout('to = 1', 5)) >= 1,
  'next setTimeout': setTimeout(function tick() { to = 2; }) - t1,
  execScript: execScript('ex = 1', 'JScript'),
  eval: eval('ev = 1; 42'),
  addEventListener: addEventListener('load', 'ael = 1', false),
  attachEvent: attachEvent('onload', function handler() { ate = 1; }),
  CollectGarbage: CollectGarbage(),
  Print: Print('a', 1),
  'setInterval code ran': window.iv,
  'setTimeout code ran': window.to,
  'execScript code ran': window.ex,
  'eval code ran': window.ev,
  'addEventListener code ran': window.ael,
  'attachEvent handler ran': window.ate,
});
)",
       .seen = R"(
alert: undefined
blur: undefined
clearInterval: undefined
clearTimeout: undefined
close: undefined
confirm: undefined
createPopup: undefined
focus: undefined
moveBy: undefined
moveTo: undefined
open: undefined
open without URL: undefined
print: undefined
prompt: undefined
resizeBy: undefined
resizeTo: undefined
scrollBy: undefined
scrollTo: undefined
setInterval: 'number'
setTimeout counts from 1: true
next setTimeout: 1
execScript: undefined
eval: undefined
addEventListener: undefined
attachEvent: undefined
CollectGarbage: undefined
Print: undefined
setInterval code ran: undefined
setTimeout code ran: undefined
execScript code ran: 1
eval code ran: 1
addEventListener code ran: 1
attachEvent handler ran: 1
)",
       .calls = R"(
window.alert
window.clearInterval
window.clearTimeout
window.close
window.confirm
window.createPopup
window.open
window.open
window.print
window.prompt
window.setInterval
window.setTimeout
window.setTimeout
window.execScript
window.eval
window.addEventListener
window.attachEvent
window.CollectGarbage
system.Print
system.Print
system.Print
)",
       .newUrls = {"http://open.example/page"},
       .evalCode = "iv = 1;to = 1;ex = 1;ev = 1; 42;"},

      // -------------------------------------------------------------- location
      {.object = "location: read the property rows",
       .script = kLocationReadScript,
       .seen = R"(
hash: 'www.example.com'
host: 'www.example.com'
hostname: undefined
href: 'http://www.example.com'
pathname: undefined
port: undefined
protocol: undefined
search: undefined
)",
       .calls = ""},
      {.object = "location: assign the property rows",
       .script = locationWrites.c_str(),
       .seen = R"(
hash: 'host.example'
host: 'host.example'
hostname: undefined
href: 'http://window.example/'
pathname: undefined
port: undefined
protocol: undefined
search: undefined
)",
       .calls = R"(
location.host
location.href
location.href
location.href
)",
       .newUrls = {"http://href.example/", "http://global.example/", "http://window.example/"}},
      {.object = "location: call every function",
       .script = R"(
seen = show({
  assign: location.assign('http://assign.example/'),
  'href after assign': location.href,
  replace: location.replace('http://replace.example/'),
  'href after replace': location.href,
  reload: location.reload(true),
});
)",
       .seen = R"(
assign: undefined
href after assign: 'http://assign.example/'
replace: undefined
href after replace: 'http://replace.example/'
reload: undefined
)",
       .calls = R"(
location.assign
location.href
location.repalce
location.href
location.reload
)",
       .newUrls = {"http://assign.example/", "http://replace.example/"}},
      {.object = "location: values without a URL",
       .script = R"(
seen = show({
  'assign without argument': location.assign(),
  'href after assign()': location.href,
  'href after null': (location.href = null, location.href),
  'host after undefined': (location.host = undefined, location.host),
  'hash follows host': location.hash,
});
)",
       .seen = R"(
assign without argument: undefined
href after assign(): 'http://www.example.com'
href after null: 'http://www.example.com'
host after undefined: 'www.example.com'
hash follows host: 'www.example.com'
)",
       // An undefined value has no text: stored without a report. Null reads as "null".
       .calls = R"(
location.assign
location.href
)",
       .newUrls = {"null"}},

      // --------------------------------------------------------------- history
      {.object = "history: every member",
       .script = R"(
seen = show({
  length: history.length,
  back: history.back(),
  forward: history.forward(),
  go: history.go(-1),
  'length after assignment': (history.length = 3, history.length),
});
)",
       .seen = R"(
length: ''
back: true
forward: true
go: true
length after assignment: ''
)",
       .calls = R"(
history.back
history.forward
history.go
)"},

      // ------------------------------------------------------------------- app
      {.object = "app: read and assign the property rows",
       .script = R"(
seen = show({
  activeDocs: app.activeDocs,
  viewerType: app.viewerType,
  viewerVersion: app.viewerVersion,
  'activeDocs after assignment': (app.activeDocs = [1], app.activeDocs),
  'viewerType after assignment': (app.viewerType = 'Exchange', app.viewerType),
  'viewerVersion after assignment': (app.viewerVersion = 9, app.viewerVersion),
});
)",
       .seen = R"(
activeDocs: undefined
viewerType: 'Reader'
viewerVersion: '8.0'
activeDocs after assignment: undefined
viewerType after assignment: 'Reader'
viewerVersion after assignment: '8.0'
)",
       .calls = ""},
      {.object = "app: call every function",
       .script = R"(
seen = show({
  alert: app.alert('from the reader'),
  browseForDoc: app.browseForDoc({}),
  goBack: app.goBack(),
  'setTimeOut counts from 1': (a1 = app.setTimeOut('ast = viewerType', 100)) >= 1,
  'next setTimeOut': app.setTimeOut('ast2 = 2') - a1,
  setInterval: app.setInterval('asi = 1', 100),
  clearTimeOut: app.clearTimeOut(1),
  clearInterval: app.clearInterval(1),
  eval: app.eval('aev = 1; alert("inside")'),
  'setTimeOut code ran at once in app scope': window.ast,
  'setInterval code ran at once': window.asi,
  'eval code ran at once': window.aev,
});
)",
       .seen = R"(
alert: undefined
browseForDoc: undefined
goBack: undefined
setTimeOut counts from 1: true
next setTimeOut: 1
setInterval: undefined
clearTimeOut: undefined
clearInterval: undefined
eval: undefined
setTimeOut code ran at once in app scope: 'Reader'
setInterval code ran at once: 1
eval code ran at once: 1
)",
       // Inside code run by the app, alert is app.alert.
       .calls = R"(
app.alert
app.browseForDoc
app.goBack
app.setTimeOut
app.setTimeOut
app.setInterval
app.clearTimeOut
app.clearInterval
app.eval
app.alert
)",
       // app.setInterval and app.eval hand an empty text under eval-like names.
       .evalCode = ";;"},

      // ---------------------------------------------- ActiveXObject, ActiveObject
      {.object = "ActiveXObject and ActiveObject: construct and call",
       .script = R"(
function attempt(make) {
  try { make(); return 'made'; } catch (e) { return (e instanceof Error) + ' ' + e.message; }
}
seen = show({
  'new ActiveXObject': attempt(function () { return new ActiveXObject('Shell.Application'); }),
  'new ActiveObject': attempt(function () { return new ActiveObject('WScript.Shell'); }),
  'ActiveXObject called': attempt(function () { return ActiveXObject('Msxml2.XMLHTTP'); }),
  'ActiveObject called': attempt(function () { return ActiveObject('ADODB.Stream'); }),
  'without a ProgID': attempt(function () { return new ActiveXObject(); }),
});
)",
       .seen = R"(
new ActiveXObject: 'true [object Error]'
new ActiveObject: 'true [object Error]'
ActiveXObject called: 'true [object Error]'
ActiveObject called: 'true [object Error]'
without a ProgID: 'true [object Error]'
)",
       .calls = R"(
new ActiveXObject
new ActiveXObject
new ActiveXObject
new ActiveXObject
)"},

      // -------------------------------------------------------------- document
      {.object = "document: read the property rows",
       .script = kDocumentReadScript,
       .seen = R"(
anchors: undefined
applets: undefined
body: undefined
characterSet: undefined
compatMode: undefined
contentType: undefined
cookie: ''
defaultView: undefined
designMode: undefined
dir: undefined
doctype: undefined
domain: undefined
domConfig: undefined
embeds: undefined
forms: undefined
height: undefined
images: undefined
implementation: undefined
inputEncoding: undefined
lastModified: undefined
links: undefined
location is window.location: true
plugins is navigator.plugins: true
referrer: undefined
styleSheets: undefined
title: undefined
URL: undefined
width: undefined
xmlEncoding: undefined
xmlStandalone: undefined
xmlVersion: undefined
id: undefined
name: undefined
content: undefined
innerHTML: undefined
innerText: undefined
documentElement is the global one: true
elements.length: 0
)",
       .calls = R"(
document.referrer
document.URL
elelment.innerHTML
)"},
      {.object = "document: assign the property rows",
       .script = documentWrites.c_str(),
       .seen = R"(
anchors: undefined
applets: undefined
body: undefined
characterSet: undefined
compatMode: undefined
contentType: undefined
cookie: 'a=1'
defaultView: undefined
designMode: undefined
dir: undefined
doctype: undefined
domain: undefined
domConfig: undefined
embeds: undefined
forms: undefined
height: undefined
images: undefined
implementation: undefined
inputEncoding: undefined
lastModified: undefined
links: undefined
location is window.location: true
plugins is navigator.plugins: true
referrer: 'http://referrer.example/'
styleSheets: undefined
title: 'Title'
URL: 'http://url.example/'
width: undefined
xmlEncoding: undefined
xmlStandalone: undefined
xmlVersion: undefined
id: 'doc'
name: 'docname'
content: 'c'
innerHTML: '<b>doc</b>'
innerText: 'text'
documentElement is the global one: true
elements.length: 0
)",
       // The assignments report cookie, location and innerHTML; the reads then report
       // as before.
       .calls = R"(
document.cookie
location.href
elelment.innerHTML
document.referrer
document.URL
elelment.innerHTML
)",
       .newUrls = {"http://document.example/"},
       .writtenHtml = "<b>doc</b><b>doc</b>"},
      {.object = "document: call every document function",
       .script = R"(
var d = document, el;
seen = show({
  write: d.write('<p>', 1, '</p>'),
  'write without arguments': d.write(),
  writeln: d.writeln('line'),
  'writeln without arguments': d.writeln(),
  'createElement makes document.element': (el = d.createElement('div')) === d.element,
  'createElement registers it': d.elements.length + ' ' + (d.elements[0] === el),
  getElementById: (el.id = 'made', d.getElementById('made') === el),
  'getElementById without a match': d.getElementById('missing'),
  getElementsByName: (el.name = 'madeName', d.getElementsByName('madeName')[0] === el),
  'getElementsByName without a match': d.getElementsByName('missing').length,
  getElementsByTagName: d.getElementsByTagName('div').length,
});
)",
       .seen = R"(
write: undefined
write without arguments: undefined
writeln: undefined
writeln without arguments: undefined
createElement makes document.element: true
createElement registers it: '1 true'
getElementById: true
getElementById without a match: undefined
getElementsByName: true
getElementsByName without a match: 0
getElementsByTagName: 0
)",
       .calls = R"(
document.write
document.write
document.writeln
document.writeln
document.createElement
document.getElementById
document.getElementById
document.getElementsByName
document.getElementsByName
document.getElementsByTagName
)",
       .writtenHtml = "<p>1</p>line\r\n\r\n"},

      // --------------------------------------------------------------- element
      {.object = "element: style and every element function",
       .script = R"(
var tn, cm, fr;
seen = show({
  'style.display': el.style.display,
  'style.display after assignment': (el.style.display = 'block', el.style.display),
  'innerHTML of a created element is plain': (el.innerHTML = '<i>quiet</i>', el.innerHTML),
  onclick: el.onclick(),
  appendChild: el.appendChild(documentElement),
  createTextNode: (tn = el.createTextNode('abc')).innerText,
  createComment: (cm = el.createComment('note')).innerText,
  insertBefore: el.insertBefore(tn, cm) === tn,
  removeChild: el.removeChild(cm) === cm,
  'setAttribute src': el.setAttribute('src', 'http://src.example/x.js'),
  'setAttribute SRC': el.setAttribute('SRC', 'http://upper.example/'),
  addBehavior: el.addBehavior('#default#userData'),
  createDocumentFragment: (fr = el.createDocumentFragment()).innerText,
  'registry length': document.elements.length,
  'last registered is elements.element': document.elements.element === fr,
});
)",
       .seen = R"(
style.display: 'none'
style.display after assignment: 'block'
innerHTML of a created element is plain: '<i>quiet</i>'
onclick: undefined
appendChild: undefined
createTextNode: 'abc'
createComment: 'note'
insertBefore: true
removeChild: true
setAttribute src: undefined
setAttribute SRC: undefined
addBehavior: undefined
createDocumentFragment: ''
registry length: 4
last registered is elements.element: true
)",
       // Each made element is registered, which assigns its innerHTML.
       .calls = R"(
element.onclick
element.appendChild
element.createTextNode
elelment.innerHTML
element.createComment
elelment.innerHTML
element.insertBefore
element.removeChild
element.setAttribute
element.setAttribute
element.addBehavior
element.createDocumentFragment
elelment.innerHTML
)",
       .newUrls = {"http://src.example/x.js"},
       .writtenHtml = "abcnote"},
      {.object = "element: the property rows of a registered element",
       .script = R"(
function rows(e) {
  return show({
    id: e.id, name: e.name, content: e.content, innerHTML: e.innerHTML, innerText: e.innerText,
    value: e.value, 'style.display': e.style.display,
  });
}
seen = rows(tn);
tn.id = 'tid'; tn.name = 'tname'; tn.content = 'c'; tn.innerHTML = '<i>x</i>';
tn.innerText = 't'; tn.value = 'v';
seen += '\n' + rows(tn) + '\nfound by id: ' + (document.getElementById('tid') === tn);
)",
       .seen = R"(
id: ''
name: ''
content: undefined
innerHTML: 'abc'
innerText: 'abc'
value: 'abc'
style.display: 'none'
id: 'tid'
name: 'tname'
content: 'c'
innerHTML: '<i>x</i>'
innerText: 't'
value: 'v'
style.display: 'none'
found by id: true
)",
       .calls = R"(
elelment.innerHTML
elelment.innerHTML
elelment.innerHTML
document.getElementById
)",
       .writtenHtml = "abc<i>x</i><i>x</i>"},
      {.object = "element: both function tables on every element and the document",
       .script = R"(
var all = ['createElement', 'getElementById', 'getElementsByName', 'getElementsByTagName',
           'write', 'writeln', 'onclick', 'appendChild', 'createTextNode', 'createComment',
           'insertBefore', 'removeChild', 'setAttribute', 'addBehavior',
           'createDocumentFragment'];
function missing(o) {
  return all.filter(function (f) { return typeof o[f] != 'function'; }).join(',') || 'none';
}
seen = show({
  document: missing(document),
  documentElement: missing(documentElement),
  created: missing(el),
  registered: missing(tn),
  'documentElement.style.display': documentElement.style.display,
  'document has no style': document.style,
  'documentElement.write': documentElement.write('<de>'),
  'registered getElementById': tn.getElementById('tid') === tn,
  'document onclick': document.onclick(),
});
)",
       .seen = R"(
document: 'none'
documentElement: 'none'
created: 'none'
registered: 'none'
documentElement.style.display: 'none'
document has no style: undefined
documentElement.write: undefined
registered getElementById: true
document onclick: undefined
)",
       .calls = R"(
document.write
document.getElementById
element.onclick
)",
       .writtenHtml = "<de>"},

      // ----------------------------------------------------------------- Image
      {.object = "Image: construct and read the property rows",
       .script = imageReads.c_str(),
       .seen = R"(
align: undefined
alt: undefined
border: undefined
complete: undefined
height: undefined
hspace: undefined
id: undefined
isMap: undefined
longDesc: undefined
lowsrc: undefined
name: undefined
src: undefined
useMap: undefined
vspace: undefined
width: undefined
className: undefined
title: undefined
onload: undefined
onerror: undefined
onabort: undefined
)",
       .calls = ""},
      {.object = "Image: assign the property rows",
       .script = imageWrites.c_str(),
       // The src assigned last was undefined.
       .seen = R"(
align: undefined
alt: undefined
border: undefined
complete: undefined
height: undefined
hspace: undefined
id: undefined
isMap: undefined
longDesc: undefined
lowsrc: undefined
name: undefined
src: undefined
useMap: undefined
vspace: undefined
width: undefined
className: undefined
title: undefined
onload: function
onerror: function
onabort: function
onerror called: 'img 0'
other.onload: undefined
other.onerror: function
own properties of img: 'onload,onerror,onabort,src'
own properties of other: 'onerror'
)",
       .calls = R"(
image.src
image.src
image.src
)"},

      // ------------------------------------------------------------- navigator
      {.object = "navigator: read every row and call both functions",
       .script = kNavigatorReadScript,
       .seen = kNavigatorReads,
       .calls = ""},
      {.object = "navigator: assign every row",
       .script = navigatorWrites.c_str(),
       .seen = kNavigatorReads,
       .calls = ""},
      {.object = "navigator.plugins: every entry",
       .script = R"(
var list = navigator.plugins, lines = [], keys = {}, named = true;
for (var i = 0; i < list.length; i++) {
  var p = list[i];
  p.name = p.filename = p.description = 'changed';
  named = named && p === list['plugin_' + (i + 1)];
  keys[Object.keys(p).join(',')] = 1;
  lines.push(i + ' ' + S(p.name) + ' ' + S(p.filename) + ' ' + S(p.description));
}
seen = lines.join('\n') + '\n' + show({
  'each is its plugin_N property': named,
  'own properties': Object.keys(keys).join(' '),
});
)",
       .seen = R"(
0 'getPlusPlus for Adobe 16263' 'np_gp.dll' 'getplusplusadobe16263'
1 'Google Talk Plugin' 'npgoogletalk.dll' 'Version 1,0,21,0'
2 'Adobe Acrobat' 'nppdf32.dll' 'Adobe PDF Plug-In For Firefox and Netscape'
3 'Mozilla Default Plug-in' 'npnul32.dll' 'Default Plug-in'
4 'Microsoft Office 2003' 'NPOFFICE.dll' 'Office Plugin for Netscape Navigator'
5 'Google Update' 'npGoogleOneClick8.dll' 'Google Update'
6 'Shockwave Flash' 'NPSWF32.dll' 'Shockwave Flash 10.0 r32'
7 'Silverlight Plug-In' 'NPWLPG.dll' 'NPWLPG'
8 'Microsoft Office Live Plug-in for Firefox' 'npOLW.dll' 'Office Live Update v1.4'
9 'Windows Live? Photo Gallery' 'NPWLPG.dll' 'NPWLPG'
10 'Java Deployment Toolkit 6.0.140.8' 'npdeploytk.dll' 'NPRuntime Script Plug-in Library for Java(TM) Deploy'
11 'Java(TM) Platform SE 6 U14' 'npjp2.dll' 'Next Generation Java Plug-in 1.6.0_14 for Mozilla browsers'
each is its plugin_N property: true
own properties: 'name,filename,description'
)",
       .calls = ""},
      {.object = "navigator.mimeTypes: every entry",
       .script = R"(
var list = navigator.mimeTypes, lines = [], keys = {}, named = true;
for (var i = 0; i < list.length; i++) {
  var m = list[i];
  m.type = m.description = m.suffixes = 'changed';
  named = named && m === list[m.type];
  keys[Object.keys(m).join(',')] = 1;
  lines.push(i + ' ' + S(m.type) + ' ' + S(m.description) + ' ' + S(m.suffixes));
}
seen = lines.join('\n') + '\n' + show({
  'each is the property named by its type': named,
  'own properties': Object.keys(keys).join(' '),
});
)",
       .seen = R"(
0 'application/x-ms-wmp' '*' '*'
1 'application/asx' '*' '*'
2 'video/x-ms-asf-plugin' '*' '*'
3 'application/x-mplayer2' '*' '*'
4 'video/x-ms-asf' 'asf,asx,*' 'asf,asx,*'
5 'video/x-ms-wm' 'wm,*' 'wm,*'
6 'audio/x-ms-wma' 'wma,*' 'wma,*'
7 'audio/x-ms-wax' 'wax,*' 'wax,*'
8 'video/x-ms-wmv' 'wmv,*' 'wmv,*'
9 'video/x-ms-wvx' 'wvx,*' 'wvx,*'
10 'application/x-dapctrl' '*' '*'
11 'application/npruntime-scriptable-plugin;deploymenttoolkit' '' ''
12 'application/x-java-applet' '' ''
13 'application/x-java-bean' '' ''
14 'application/x-java-vm' '' ''
15 'application/x-java-applet;version=1.1.1' '' ''
16 'application/x-java-bean;version=1.1.1' '' ''
17 'application/x-java-applet;version=1.1' '' ''
18 'application/x-java-bean;version=1.1' '' ''
19 'application/x-java-applet;version=1.2' '' ''
20 'application/x-java-bean;version=1.2' '' ''
21 'application/x-java-applet;version=1.1.3' '' ''
22 'application/x-java-bean;version=1.1.3' '' ''
23 'application/x-java-applet;version=1.1.2' '' ''
24 'application/x-java-bean;version=1.1.2' '' ''
25 'application/x-java-applet;version=1.3' '' ''
26 'application/x-java-bean;version=1.3' '' ''
27 'application/x-java-applet;version=1.2.2' '' ''
28 'application/x-java-bean;version=1.2.2' '' ''
29 'application/x-java-applet;version=1.2.1' '' ''
30 'application/x-java-bean;version=1.2.1' '' ''
31 'application/x-java-applet;version=1.3.1' '' ''
32 'application/x-java-bean;version=1.3.1' '' ''
33 'application/x-java-applet;version=1.4' '' ''
34 'application/x-java-bean;version=1.4' '' ''
35 'application/x-java-applet;version=1.4.1' '' ''
36 'application/x-java-bean;version=1.4.1' '' ''
37 'application/x-java-applet;version=1.4.2' '' ''
38 'application/x-java-bean;version=1.4.2' '' ''
39 'application/x-java-applet;version=1.5' '' ''
40 'application/x-java-bean;version=1.5' '' ''
41 'application/x-java-applet;version=1.6' '' ''
42 'application/x-java-bean;version=1.6' '' ''
43 'application/x-java-applet;jpi-version=1.6.0_13' '' ''
44 'application/x-java-bean;jpi-version=1.6.0_13' '' ''
45 'application/x-java-vm-npruntime' '' ''
46 'application/x-silverlight' 'scr' 'scr'
47 'application/x-silverlight-2' '' ''
48 '' 'scr' 'scr'
49 'application/wpi-plugin' '' ''
50 'application/aliedit' '' ''
51 'application/x-vnd.google.oneclickctrl.8' '' ''
52 'application/x-director' 'dir,dxr,dcr' 'dir,dxr,dcr'
53 'application/x-shockwave-flash' 'swf' 'swf'
54 'application/futuresplash' 'spl' 'spl'
55 'application/pdf' 'pdf' 'pdf'
56 'application/vnd.adobe.pdfxml' 'pdfxml' 'pdfxml'
57 'application/vnd.adobe.x-mars' 'mars' 'mars'
58 'application/vnd.fdf' 'fdf' 'fdf'
59 'application/vnd.adobe.xfdf' 'xfdf' 'xfdf'
60 'application/vnd.adobe.xdp+xml' 'xdp' 'xdp'
61 'application/vnd.adobe.xfd+xml' 'xfd' 'xfd'
62 'application/x-ms-xbap' 'xbap' 'xbap'
63 'application/xaml+xml' 'xaml' 'xaml'
64 'application/x-googlegears' '' ''
65 '*' '' ''
each is the property named by its type: true
own properties: 'type,description,suffixes'
)",
       .calls = ""},

      // ---------------------------------------------------------------- screen
      {.object = "screen: read every row",
       .script = kScreenReadScript,
       .seen = kScreenReads,
       .calls = ""},
      {.object = "screen: assign every row",
       .script = screenWrites.c_str(),
       .seen = kScreenReads,
       .calls = ""},
  };
}

// One test rather than a parameterized suite, because each row depends on the globals left by the
// rows before it.
TEST(EmulatedSurfaceTest, EveryMemberOfEveryObjectAnswersAndRecords) {
  // The expected location texts are written out with the built-in default host.
  ASSERT_STREQ(kLocationDefaultHost, "www.example.com");

  // 32u << 20 is 33,554,432, the same argument the navigator order test passes.
  TJSEngine engine{32u << 20};
  // The one context for every row; globals made by a row stay for the rows after it.
  TJSContext* ctx = engine.CreateContext();
  // Loads S and show once as globals that every row's script relies on, so a failure here ends the
  // test and prints the context's last error.
  ASSERT_TRUE(RunPage(ctx, kHelpers)) << ctx->lastError;

  // SurfaceRows returns a fresh vector that the range-for keeps alive for the loop; the statics
  // its rows point into live for the whole program.
  for (const SurfaceRow& row : SurfaceRows()) {
    SCOPED_TRACE(row.object);
    ctx->ClearOutput();
    // lastError is cleared as its own step, so the check at the end of the loop sees only what
    // this row's runs left there.
    ctx->lastError.clear();
    // EXPECT rather than ASSERT: a failing row still has its outputs compared and later rows still
    // run, though they may then fail for want of globals this row should have made.
    EXPECT_TRUE(RunPage(ctx, row.script)) << ctx->lastError;
    // Taken before the read-back, which is a run of its own and empties the written HTML.
    std::string written = ctx->GetWrittenHtml();
    // Taken at the same point as the written HTML, so every compared output comes from the page
    // run and none from the read-back.
    std::string callLog = ctx->GetCallLog();
    std::string evalCode = ctx->GetEvalCode();
    std::vector<std::string> newUrls = ctx->GetNewUrls();

    // `seen` is a global, so it still holds this row's text. show's output has no outer line ends,
    // hence Trimmed on the expected side. For example, the first element row reads a registry
    // length of 4: the div from createElement plus the text node, comment and fragment made by the
    // element functions.
    EXPECT_EQ(EvalString(ctx, "seen"), Trimmed(row.seen));
    // For example, in the window row blur, focus and the move, resize and scroll functions leave
    // no entry, and the ActiveX row expects four entries for its five construction attempts.
    EXPECT_EQ(callLog, CallLog(row.calls));
    // For example, the window row expects one URL though open is called twice; the second call,
    // given no URL, queues none.
    EXPECT_EQ(newUrls, row.newUrls);
    // For example, the document functions row expects "<p>1</p>line\r\n\r\n". write joins its
    // arguments, write() adds nothing, and each writeln adds \r\n after its text.
    EXPECT_EQ(written, row.writtenHtml);
    // For example, the window row expects "iv = 1;to = 1;ex = 1;ev = 1; 42;". That is the string
    // code given to setInterval, setTimeout, execScript and eval, each followed by a semicolon;
    // the function given to setTimeout adds nothing.
    EXPECT_EQ(evalCode, row.evalCode);
    // Must still be empty after both the page run and the read-back.
    EXPECT_EQ(ctx->lastError, "");
  }
}

}  // namespace
