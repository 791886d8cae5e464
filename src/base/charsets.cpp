/*
 * Maps charset and encoding labels to Windows code page numbers, and decodes a code page's bytes
 * into UTF-16 with ICU; it also turns UTF-16 into UTF-8 and UTF-8 into ASCII. There are two label
 * tables. CharsetToCodePage searches CharsetCodePages linearly and without regard to case.
 * EncodingLabelToCodePage trims and lower-cases a label, then searches kEncodingLabels by binary
 * search. AppendAsWide takes a code page number, opens an ICU converter by name (kIcuNames first,
 * then the "windows-" and "ibm-" patterns, with code page 1 as fallback) and installs a callback
 * that replaces bad bytes as browsers do. It then measures the output, grows the caller's buffer
 * and converts. Code pages 42 and 28606 are decoded by local per-byte functions instead.
 */
#include "charsets.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "safe_ctype.h"

// clang-format off
const CharsetCodePage CharsetCodePages[kCharsetCodePageCount + 1] = {
    {"cp037", 37},
    {"csibm037", 37},
    {"ebcdic-cp-ca", 37},
    {"ebcdic-cp-nl", 37},
    {"ebcdic-cp-us", 37},
    {"ebcdic-cp-wt", 37},
    {"ibm037", 37},
    {"cp437", 437},
    {"cspc8codepage437", 437},
    {"ibm437", 437},
    {"cp500", 500},
    {"csibm500", 500},
    {"ebcdic-cp-be", 500},
    {"ebcdic-cp-ch", 500},
    {"ibm500", 500},
    {"asmo-708", 708},
    {"dos-720", 720},
    {"ibm737", 737},
    {"ibm775", 775},
    {"cp850", 850},
    {"ibm850", 850},
    {"cp852", 852},
    {"ibm852", 852},
    {"cp855", 855},
    {"ibm855", 855},
    {"cp857", 857},
    {"ibm857", 857},
    {"ccsid00858", 858},
    {"cp00858", 858},
    {"cp858", 858},
    {"ibm00858", 858},
    {"pc-multilingual-850+euro", 858},
    {"cp860", 860},
    {"ibm860", 860},
    {"cp861", 861},
    {"ibm861", 861},
    {"cp862", 862},
    {"dos-862", 862},
    {"ibm862", 862},
    {"cp863", 863},
    {"ibm863", 863},
    {"cp864", 864},
    {"ibm864", 864},
    {"cp865", 865},
    {"ibm865", 865},
    {"cp866", 866},
    {"ibm866", 866},
    {"cp869", 869},
    {"ibm869", 869},
    {"cp870", 870},
    {"csibm870", 870},
    {"ebcdic-cp-roece", 870},
    {"ebcdic-cp-yu", 870},
    {"ibm870", 870},
    {"dos-874", 874},
    {"iso-8859-11", 874},
    {"tis-620", 874},
    {"windows-874", 874},
    {"cp875", 875},
    {"csshiftjis", 932},
    {"cswindows31j", 932},
    {"ms_kanji", 932},
    {"shift-jis", 932},
    {"shift_jis", 932},
    {"sjis", 932},
    {"x-ms-cp932", 932},
    {"x-sjis", 932},
    {"chinese", 936},
    {"cn-gb", 936},
    {"csgb2312", 936},
    {"csgb231280", 936},
    {"csiso58gb231280", 936},
    {"gb2312", 936},
    {"gb2312-80", 936},
    {"gb231280", 936},
    {"gb_2312-80", 936},
    {"gbk", 936},
    {"iso-ir-58", 936},
    {"csksc56011987", 949},
    {"iso-ir-149", 949},
    {"korean", 949},
    {"ks-c-5601", 949},
    {"ks-c5601", 949},
    {"ks_c_5601", 949},
    {"ks_c_5601-1987", 949},
    {"ks_c_5601-1989", 949},
    {"ks_c_5601_1987", 949},
    {"ksc5601", 949},
    {"ksc_5601", 949},
    {"big5", 950},
    {"big5-hkscs", 950},
    {"cn-big5", 950},
    {"csbig5", 950},
    {"x-x-big5", 950},
    {"cp1026", 1026},
    {"csibm1026", 1026},
    {"ibm1026", 1026},
    {"ibm01047", 1047},
    {"ccsid01140", 1140},
    {"cp01140", 1140},
    {"ebcdic-us-37+euro", 1140},
    {"ibm01140", 1140},
    {"ccsid01141", 1141},
    {"cp01141", 1141},
    {"ebcdic-de-273+euro", 1141},
    {"ibm01141", 1141},
    {"ccsid01142", 1142},
    {"cp01142", 1142},
    {"ebcdic-dk-277+euro", 1142},
    {"ebcdic-no-277+euro", 1142},
    {"ibm01142", 1142},
    {"ccsid01143", 1143},
    {"cp01143", 1143},
    {"ebcdic-fi-278+euro", 1143},
    {"ebcdic-se-278+euro", 1143},
    {"ibm01143", 1143},
    {"ccsid01144", 1144},
    {"cp01144", 1144},
    {"ebcdic-it-280+euro", 1144},
    {"ibm01144", 1144},
    {"ccsid01145", 1145},
    {"cp01145", 1145},
    {"ebcdic-es-284+euro", 1145},
    {"ibm01145", 1145},
    {"ccsid01146", 1146},
    {"cp01146", 1146},
    {"ebcdic-gb-285+euro", 1146},
    {"ibm01146", 1146},
    {"ccsid01147", 1147},
    {"cp01147", 1147},
    {"ebcdic-fr-297+euro", 1147},
    {"ibm01147", 1147},
    {"ccsid01148", 1148},
    {"cp01148", 1148},
    {"ebcdic-international-500+euro", 1148},
    {"ibm01148", 1148},
    {"ccsid01149", 1149},
    {"cp01149", 1149},
    {"ebcdic-is-871+euro", 1149},
    {"ibm01149", 1149},
    {"iso-10646-ucs-2", 1200},
    {"ucs-2", 1200},
    {"unicode", 1200},
    {"utf-16", 1200},
    {"utf-16le", 1200},
    {"unicodefffe", 1201},
    {"utf-16be", 1201},
    {"windows-1250", 1250},
    {"x-cp1250", 1250},
    {"windows-1251", 1251},
    {"x-cp1251", 1251},
    {"windows-1252", 1252},
    {"x-ansi", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"cp1256", 1256},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"johab", 1361},
    {"macintosh", 10000},
    {"x-mac-japanese", 10001},
    {"x-mac-chinesetrad", 10002},
    {"x-mac-korean", 10003},
    {"x-mac-arabic", 10004},
    {"x-mac-hebrew", 10005},
    {"x-mac-greek", 10006},
    {"x-mac-cyrillic", 10007},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-romanian", 10010},
    {"x-mac-ukrainian", 10017},
    {"x-mac-thai", 10021},
    {"x-mac-ce", 10029},
    {"x-mac-icelandic", 10079},
    {"x-mac-turkish", 10081},
    {"x-mac-croatian", 10082},
    {"x-chinese-cns", 20000},
    {"x-cp20001", 20001},
    {"x-chinese-eten", 20002},
    {"x-cp20003", 20003},
    {"x-cp20004", 20004},
    {"x-cp20005", 20005},
    {"irv", 20105},
    {"x-ia5", 20105},
    {"din_66003", 20106},
    {"german", 20106},
    {"x-ia5-german", 20106},
    {"sen_850200_b", 20107},
    {"swedish", 20107},
    {"x-ia5-swedish", 20107},
    {"norwegian", 20108},
    {"ns_4551-1", 20108},
    {"x-ia5-norwegian", 20108},
    {"ansi_x3.4-1968", 20127},
    {"ansi_x3.4-1986", 20127},
    {"ascii", 20127},
    {"cp367", 20127},
    {"csascii", 20127},
    {"ibm367", 20127},
    {"iso-ir-6", 20127},
    {"iso646-us", 20127},
    {"iso_646.irv:1991", 20127},
    {"us", 20127},
    {"us-ascii", 20127},
    {"x-cp20261", 20261},
    {"x-cp20269", 20269},
    {"cp273", 20273},
    {"csibm273", 20273},
    {"ibm273", 20273},
    {"csibm277", 20277},
    {"ebcdic-cp-dk", 20277},
    {"ebcdic-cp-no", 20277},
    {"ibm277", 20277},
    {"cp278", 20278},
    {"csibm278", 20278},
    {"ebcdic-cp-fi", 20278},
    {"ebcdic-cp-se", 20278},
    {"ibm278", 20278},
    {"cp280", 20280},
    {"csibm280", 20280},
    {"ebcdic-cp-it", 20280},
    {"ibm280", 20280},
    {"cp284", 20284},
    {"csibm284", 20284},
    {"ebcdic-cp-es", 20284},
    {"ibm284", 20284},
    {"cp285", 20285},
    {"csibm285", 20285},
    {"ebcdic-cp-gb", 20285},
    {"ibm285", 20285},
    {"cp290", 20290},
    {"csibm290", 20290},
    {"ebcdic-jp-kana", 20290},
    {"ibm290", 20290},
    {"cp297", 20297},
    {"csibm297", 20297},
    {"ebcdic-cp-fr", 20297},
    {"ibm297", 20297},
    {"cp420", 20420},
    {"csibm420", 20420},
    {"ebcdic-cp-ar1", 20420},
    {"ibm420", 20420},
    {"cp423", 20423},
    {"csibm423", 20423},
    {"ebcdic-cp-gr", 20423},
    {"ibm423", 20423},
    {"cp424", 20424},
    {"csibm424", 20424},
    {"ebcdic-cp-he", 20424},
    {"ibm424", 20424},
    {"x-ebcdic-koreanextended", 20833},
    {"csibmthai", 20838},
    {"ibm-thai", 20838},
    {"cskoi8r", 20866},
    {"koi", 20866},
    {"koi8", 20866},
    {"koi8-r", 20866},
    {"koi8r", 20866},
    {"cp871", 20871},
    {"csibm871", 20871},
    {"ebcdic-cp-is", 20871},
    {"ibm871", 20871},
    {"cp880", 20880},
    {"csibm880", 20880},
    {"ebcdic-cyrillic", 20880},
    {"ibm880", 20880},
    {"cp905", 20905},
    {"csibm905", 20905},
    {"ebcdic-cp-tr", 20905},
    {"ibm905", 20905},
    {"ccsid00924", 20924},
    {"cp00924", 20924},
    {"ebcdic-latin9--euro", 20924},
    {"ibm00924", 20924},
    {"x-cp20936", 20936},
    {"x-cp20949", 20949},
    {"cp1025", 21025},
    {"x-cp21027", 21027},
    {"koi8-ru", 21866},
    {"koi8-u", 21866},
    {"cp819", 28591},
    {"csisolatin1", 28591},
    {"ibm819", 28591},
    {"iso-8859-1", 28591},
    {"iso-ir-100", 28591},
    {"iso8859-1", 28591},
    {"iso_8859-1", 28591},
    {"iso_8859-1:1987", 28591},
    {"l1", 28591},
    {"latin1", 28591},
    {"csisolatin2", 28592},
    {"iso-8859-2", 28592},
    {"iso-ir-101", 28592},
    {"iso8859-2", 28592},
    {"iso_8859-2", 28592},
    {"iso_8859-2:1987", 28592},
    {"l2", 28592},
    {"latin2", 28592},
    {"csisolatin3", 28593},
    {"iso-8859-3", 28593},
    {"iso-ir-109", 28593},
    {"iso_8859-3", 28593},
    {"iso_8859-3:1988", 28593},
    {"l3", 28593},
    {"latin3", 28593},
    {"csisolatin4", 28594},
    {"iso-8859-4", 28594},
    {"iso-ir-110", 28594},
    {"iso_8859-4", 28594},
    {"iso_8859-4:1988", 28594},
    {"l4", 28594},
    {"latin4", 28594},
    {"csisolatincyrillic", 28595},
    {"cyrillic", 28595},
    {"iso-8859-5", 28595},
    {"iso-ir-144", 28595},
    {"iso_8859-5", 28595},
    {"iso_8859-5:1988", 28595},
    {"arabic", 28596},
    {"csisolatinarabic", 28596},
    {"ecma-114", 28596},
    {"iso-8859-6", 28596},
    {"iso-ir-127", 28596},
    {"iso_8859-6", 28596},
    {"iso_8859-6:1987", 28596},
    {"csisolatingreek", 28597},
    {"ecma-118", 28597},
    {"elot_928", 28597},
    {"greek", 28597},
    {"greek8", 28597},
    {"iso-8859-7", 28597},
    {"iso-ir-126", 28597},
    {"iso_8859-7", 28597},
    {"iso_8859-7:1987", 28597},
    {"csisolatinhebrew", 28598},
    {"hebrew", 28598},
    {"iso-8859-8", 28598},
    {"iso-ir-138", 28598},
    {"iso_8859-8", 28598},
    {"iso_8859-8:1988", 28598},
    {"logical", 28598},
    {"visual", 28598},
    {"csisolatin5", 28599},
    {"iso-8859-9", 28599},
    {"iso-ir-148", 28599},
    {"iso_8859-9", 28599},
    {"iso_8859-9:1989", 28599},
    {"l5", 28599},
    {"latin5", 28599},
    {"iso-8859-13", 28603},
    {"csisolatin9", 28605},
    {"iso-8859-15", 28605},
    {"iso_8859-15", 28605},
    {"l9", 28605},
    {"latin9", 28605},
    {"x-europa", 29001},
    {"iso-8859-8-i", 38598},
    {"iso-2022-jp", 50220},
    {"csiso2022jp", 50221},
    {"csiso2022kr", 50225},
    {"iso-2022-kr", 50225},
    {"iso-2022-kr-7", 50225},
    {"iso-2022-kr-7bit", 50225},
    {"cp50227", 50227},
    {"x-cp50227", 50227},
    {"cp930", 50930},
    {"x-ebcdic-japaneseanduscanada", 50931},
    {"cp933", 50933},
    {"cp935", 50935},
    {"cp937", 50937},
    {"cp939", 50939},
    {"cseucpkdfmtjapanese", 51932},
    {"euc-jp", 51932},
    {"extended_unix_code_packed_format_for_japanese", 51932},
    {"iso-2022-jpeuc", 51932},
    {"x-euc", 51932},
    {"x-euc-jp", 51932},
    {"euc-cn", 51936},
    {"x-euc-cn", 51936},
    {"cseuckr", 51949},
    {"euc-kr", 51949},
    {"iso-2022-kr-8", 51949},
    {"iso-2022-kr-8bit", 51949},
    {"hz-gb-2312", 52936},
    {"gb18030", 54936},
    {"x-iscii-de", 57002},
    {"x-iscii-be", 57003},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-iscii-as", 57006},
    {"x-iscii-or", 57007},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-gu", 57010},
    {"x-iscii-pa", 57011},
    {"csunicode11utf7", 65000},
    {"unicode-1-1-utf-7", 65000},
    {"unicode-2-0-utf-7", 65000},
    {"utf-7", 65000},
    {"x-unicode-1-1-utf-7", 65000},
    {"x-unicode-2-0-utf-7", 65000},
    {"unicode-1-1-utf-8", 65001},
    {"unicode-2-0-utf-8", 65001},
    {"utf-8", 65001},
    {"x-unicode-1-1-utf-8", 65001},
    {"x-unicode-2-0-utf-8", 65001},
    {nullptr, 0},
};
// clang-format on

namespace {

// The Encoding standard's labels, each with the code page that decodes its encoding
// here. Sorted by label, so that a lookup is a binary search.
struct EncodingLabel {
  // Lower-case, and the table is kept in string_view order for lower_bound, so a new label must go
  // in at its sorted place.
  const char* label;
  // A Windows code page number, or one of the kEncoding markers, which the lookup returns as they
  // stand.
  int codePage;
};
// clang-format off
constexpr EncodingLabel kEncodingLabels[] = {
    {"866", 866},
    {"ansi_x3.4-1968", 1252},
    {"arabic", 28596},
    {"ascii", 1252},
    {"asmo-708", 28596},
    {"big5", 950},
    {"big5-hkscs", 950},
    {"chinese", 54936},
    {"cn-big5", 950},
    {"cp1250", 1250},
    {"cp1251", 1251},
    {"cp1252", 1252},
    {"cp1253", 1253},
    {"cp1254", 1254},
    {"cp1255", 1255},
    {"cp1256", 1256},
    {"cp1257", 1257},
    {"cp1258", 1258},
    {"cp819", 1252},
    {"cp866", 866},
    {"csbig5", 950},
    {"cseuckr", 949},
    {"cseucpkdfmtjapanese", 51932},
    {"csgb2312", 54936},
    {"csibm866", 866},
    {"csiso2022jp", 50220},
    {"csiso2022kr", kEncodingReplacement},
    {"csiso58gb231280", 54936},
    {"csiso88596e", 28596},
    {"csiso88596i", 28596},
    {"csiso88598e", 28598},
    {"csiso88598i", 38598},
    {"csisolatin1", 1252},
    {"csisolatin2", 28592},
    {"csisolatin3", 28593},
    {"csisolatin4", 28594},
    {"csisolatin5", 1254},
    {"csisolatin6", 28600},
    {"csisolatin9", 28605},
    {"csisolatinarabic", 28596},
    {"csisolatincyrillic", 28595},
    {"csisolatingreek", 28597},
    {"csisolatinhebrew", 28598},
    {"cskoi8r", 20866},
    {"csksc56011987", 949},
    {"csmacintosh", 10000},
    {"csshiftjis", 932},
    {"csunicode", 1200},
    {"cyrillic", 28595},
    {"dos-874", 874},
    {"ecma-114", 28596},
    {"ecma-118", 28597},
    {"elot_928", 28597},
    {"euc-jp", 51932},
    {"euc-kr", 949},
    {"gb18030", 54936},
    {"gb2312", 54936},
    {"gb_2312", 54936},
    {"gb_2312-80", 54936},
    {"gbk", 54936},
    {"greek", 28597},
    {"greek8", 28597},
    {"hebrew", 28598},
    {"hz-gb-2312", kEncodingReplacement},
    {"ibm819", 1252},
    {"ibm866", 866},
    {"iso-10646-ucs-2", 1200},
    {"iso-2022-cn", kEncodingReplacement},
    {"iso-2022-cn-ext", kEncodingReplacement},
    {"iso-2022-jp", 50220},
    {"iso-2022-kr", kEncodingReplacement},
    {"iso-8859-1", 1252},
    {"iso-8859-10", 28600},
    {"iso-8859-11", 874},
    {"iso-8859-13", 28603},
    {"iso-8859-14", 28604},
    {"iso-8859-15", 28605},
    {"iso-8859-16", 28606},
    {"iso-8859-2", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-6-e", 28596},
    {"iso-8859-6-i", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-8-e", 28598},
    {"iso-8859-8-i", 38598},
    {"iso-8859-9", 1254},
    {"iso-ir-100", 1252},
    {"iso-ir-101", 28592},
    {"iso-ir-109", 28593},
    {"iso-ir-110", 28594},
    {"iso-ir-126", 28597},
    {"iso-ir-127", 28596},
    {"iso-ir-138", 28598},
    {"iso-ir-144", 28595},
    {"iso-ir-148", 1254},
    {"iso-ir-149", 949},
    {"iso-ir-157", 28600},
    {"iso-ir-58", 54936},
    {"iso8859-1", 1252},
    {"iso8859-10", 28600},
    {"iso8859-11", 874},
    {"iso8859-13", 28603},
    {"iso8859-14", 28604},
    {"iso8859-15", 28605},
    {"iso8859-2", 28592},
    {"iso8859-3", 28593},
    {"iso8859-4", 28594},
    {"iso8859-5", 28595},
    {"iso8859-6", 28596},
    {"iso8859-7", 28597},
    {"iso8859-8", 28598},
    {"iso8859-9", 1254},
    {"iso88591", 1252},
    {"iso885910", 28600},
    {"iso885911", 874},
    {"iso885913", 28603},
    {"iso885914", 28604},
    {"iso885915", 28605},
    {"iso88592", 28592},
    {"iso88593", 28593},
    {"iso88594", 28594},
    {"iso88595", 28595},
    {"iso88596", 28596},
    {"iso88597", 28597},
    {"iso88598", 28598},
    {"iso88599", 1254},
    {"iso_8859-1", 1252},
    {"iso_8859-15", 28605},
    {"iso_8859-1:1987", 1252},
    {"iso_8859-2", 28592},
    {"iso_8859-2:1987", 28592},
    {"iso_8859-3", 28593},
    {"iso_8859-3:1988", 28593},
    {"iso_8859-4", 28594},
    {"iso_8859-4:1988", 28594},
    {"iso_8859-5", 28595},
    {"iso_8859-5:1988", 28595},
    {"iso_8859-6", 28596},
    {"iso_8859-6:1987", 28596},
    {"iso_8859-7", 28597},
    {"iso_8859-7:1987", 28597},
    {"iso_8859-8", 28598},
    {"iso_8859-8:1988", 28598},
    {"iso_8859-9", 1254},
    {"iso_8859-9:1989", 1254},
    {"koi", 20866},
    {"koi8", 20866},
    {"koi8-r", 20866},
    {"koi8-ru", 21866},
    {"koi8-u", 21866},
    {"koi8_r", 20866},
    {"korean", 949},
    {"ks_c_5601-1987", 949},
    {"ks_c_5601-1989", 949},
    {"ksc5601", 949},
    {"ksc_5601", 949},
    {"l1", 1252},
    {"l2", 28592},
    {"l3", 28593},
    {"l4", 28594},
    {"l5", 1254},
    {"l6", 28600},
    {"l9", 28605},
    {"latin1", 1252},
    {"latin2", 28592},
    {"latin3", 28593},
    {"latin4", 28594},
    {"latin5", 1254},
    {"latin6", 28600},
    {"logical", 38598},
    {"mac", 10000},
    {"macintosh", 10000},
    {"ms932", 932},
    {"ms_kanji", 932},
    {"replacement", kEncodingReplacement},
    {"shift-jis", 932},
    {"shift_jis", 932},
    {"sjis", 932},
    {"sun_eu_greek", 28597},
    {"tis-620", 874},
    {"ucs-2", 1200},
    {"unicode", 1200},
    {"unicode-1-1-utf-8", 65001},
    {"unicode11utf8", 65001},
    {"unicode20utf8", 65001},
    {"unicodefeff", 1200},
    {"unicodefffe", 1201},
    {"us-ascii", 1252},
    {"utf-16", 1200},
    {"utf-16be", 1201},
    {"utf-16le", 1200},
    {"utf-8", 65001},
    {"utf8", 65001},
    {"visual", 28598},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"windows-31j", 932},
    {"windows-874", 874},
    {"windows-949", 949},
    {"x-cp1250", 1250},
    {"x-cp1251", 1251},
    {"x-cp1252", 1252},
    {"x-cp1253", 1253},
    {"x-cp1254", 1254},
    {"x-cp1255", 1255},
    {"x-cp1256", 1256},
    {"x-cp1257", 1257},
    {"x-cp1258", 1258},
    {"x-euc-jp", 51932},
    {"x-gbk", 54936},
    {"x-mac-cyrillic", 10007},
    {"x-mac-roman", 10000},
    {"x-mac-ukrainian", 10007},
    {"x-sjis", 932},
    {"x-unicode20utf8", 65001},
    {"x-user-defined", kEncodingUserDefined},
    {"x-x-big5", 950},
};
// clang-format on

constexpr unsigned kAnsiCodePage = 0;
constexpr unsigned kOemCodePage = 1;
constexpr unsigned kMacCodePage = 2;
constexpr unsigned kThreadAnsiCodePage = 3;
constexpr unsigned kSymbolCodePage = 42;
constexpr unsigned kUtf7CodePage = 65000;

// AppendAsWide never falls back to the OEM converter for these code pages when their own converter
// cannot be opened.
bool IsSpecialCodePage(unsigned cp) {
  return cp == kAnsiCodePage || cp == kOemCodePage || cp == kMacCodePage ||
         cp == kThreadAnsiCodePage || cp == kSymbolCodePage || cp == kUtf7CodePage ||
         cp == kCodePageUtf8;
}

// Code pages whose ICU name is not simply "windows-<n>" or "ibm-<n>".
struct NamedCodePage {
  unsigned codePage;
  const char* icuName;
};
// Searched linearly before the name patterns are tried; the first match wins. The ANSI and thread
// ANSI entries both decode as UTF-8, and 50220..50222 share one converter.
constexpr NamedCodePage kIcuNames[] = {
    {kAnsiCodePage, "UTF-8"},    {kOemCodePage, "ibm-437"},
    {kMacCodePage, "macintosh"}, {kThreadAnsiCodePage, "UTF-8"},
    {708, "ASMO-708"},           {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},          {20273, "ibm-273"},
    {20277, "ibm-277"},          {20278, "ibm-278"},
    {20280, "ibm-280"},          {20284, "ibm-284"},
    {20285, "ibm-285"},          {20290, "ibm-290"},
    {20297, "ibm-297"},          {20420, "ibm-420"},
    {20423, "ibm-423"},          {20424, "ibm-424"},
    {20833, "ibm-833"},          {20838, "ibm-838"},
    {20871, "ibm-871"},          {20880, "ibm-880"},
    {20905, "ibm-905"},          {20924, "ibm-924"},
    {20936, "GB2312"},           {21025, "ibm-1025"},
    {28591, "ISO-8859-1"},       {28600, "ISO-8859-10"},
    {28604, "ISO-8859-14"},      {38598, "ISO-8859-8-I"},
    {50220, "ISO-2022-JP"},      {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},      {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},      {50229, "ISO-2022-CN"},
    {50930, "ibm-930"},          {50931, "ibm-931"},
    {50933, "ibm-933"},          {50935, "ibm-935"},
    {50937, "ibm-937"},          {50939, "ibm-939"},
    {51932, "EUC-JP"},           {51936, "GB2312"},
    {52936, "HZ-GB-2312"},       {kUtf7CodePage, "UTF-7"},
    {kCodePageUtf8, "UTF-8"},
};

// Where a converter finds a byte sequence that is no character (malformed, or valid but
// unmapped), it writes U+FFFD as the Encoding standard's decoders do (ICU would write
// U+001A for some code pages), and then the ASCII bytes that followed the lead byte:
// the standard gives such a byte back to be read on its own, so a lead byte with no
// character at "\x85\"" leaves the quote where a browser sees it. (ICU already leaves
// a byte that cannot follow the lead at all.)
// With a non-null context (windows-1252), a byte of 0x80..0x9F that the code page leaves
// unmapped is the C1 control of its value, as in the standard's windows-1252.
void ToUnicodeLikeBrowsers(const void* context, UConverterToUnicodeArgs* args, const char* units,
                           int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  // Other callback reasons, such as reset, close or clone, pass through with the error untouched.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  // Holds U+FFFD plus up to seven of the following bytes; bytes of a longer sequence are not
  // written.
  UChar out[8];
  int32_t n = 0;
  const auto first = static_cast<unsigned char>(units[0]);
  // Only a single unmapped byte takes the C1 path, and only in windows-1252: byte 0x81 there gives
  // U+0081.
  if (context != nullptr && length == 1 && first >= 0x80 && first <= 0x9F) {
    out[0] = first;
    ucnv_cbToUWriteUChars(args, out, 1, 0, error);
    return;
  }
  out[n++] = 0xFFFD;
  // Each following byte keeps its value when it is ASCII and otherwise becomes another U+FFFD. So
  // 0x85 0x41 gives U+FFFD then "A", and 0x85 0x9A gives two U+FFFD.
  for (int32_t i = 1; i < length && n < 8; ++i) {
    const auto byte = static_cast<unsigned char>(units[i]);
    out[n++] = byte < 0x80 ? byte : 0xFFFD;
  }
  ucnv_cbToUWriteUChars(args, out, n, 0, error);
}

// Lets ConverterPtr close its converter whenever it goes out of scope, on every return path.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

constexpr unsigned kWindows1252CodePage = 1252;

// Returns null when ICU cannot open the name, and also when the callback cannot be set; in that
// case the opened converter is closed by its ConverterPtr.
ConverterPtr OpenByName(const char* name, unsigned cp) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // Static, so the context pointer ICU keeps stays valid for every converter. The callback reads
  // only whether it is non-null.
  static const bool kC1Controls = true;
  ucnv_setToUCallBack(converter.get(), ToUnicodeLikeBrowsers,
                      cp == kWindows1252CodePage ? &kC1Controls : nullptr, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The ICU converter for a Windows code page number, or null when ICU has none.
ConverterPtr OpenCodePage(unsigned cp) {
  // Explicit names win over the "windows-" and "ibm-" patterns.
  for (const NamedCodePage& row : kIcuNames) {
    if (row.codePage == cp) return OpenByName(row.icuName, cp);
  }
  // Room for "windows-", the ten digits of the largest unsigned and the NUL.
  char name[32];
  std::snprintf(name, sizeof name, "windows-%u", cp);
  // For example, code page 850 is not in kIcuNames, so "windows-850" is tried first and then
  // "ibm-850".
  if (ConverterPtr converter = OpenByName(name, cp)) return converter;
  std::snprintf(name, sizeof name, "ibm-%u", cp);
  return OpenByName(name, cp);
}

// The symbol code page puts the printable bytes into the private-use block U+F020..U+F0FF;
// ICU has no converter for it.
int SymbolToWide(const char* text, int len, char16_t* out) {
  // Writes exactly one unit per byte, so the caller sizes out to len. Byte 0x41 gives U+F041, and
  // bytes below 0x20 stay the controls of their value.
  for (int i = 0; i < len; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    out[i] = byte < 0x20 ? byte : static_cast<char16_t>(0xF000 + byte);
  }
  return len;
}

// ISO-8859-16 (code page 28606 by the pattern of the other ISO code pages), which ICU
// lacks: the characters of its bytes 0xA0..0xFF; the bytes below are Latin-1's.
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};
constexpr unsigned kIso8859_16CodePage = 28606;

int Iso8859_16ToWide(const char* text, int len, char16_t* out) {
  for (int i = 0; i < len; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 0xA0..0xFF index the table at 0..95.
    out[i] = byte < 0xA0 ? byte : kIso8859_16High[byte - 0xA0];
  }
  return len;
}

// Single-byte code pages converted here rather than by ICU, one UTF-16 unit per byte.
using SingleByteToWide = int (*)(const char*, int, char16_t*);

// Number of UTF-16 units that `len` bytes give in the converter; 0 on failure.
int MeasureWide(UConverter* converter, const char* text, int len) {
  UErrorCode status = U_ZERO_ERROR;
  // A null target makes this a preflight, where ICU reports U_BUFFER_OVERFLOW_ERROR as the normal
  // result. That error is accepted; any other failure gives 0.
  const int32_t n = ucnv_toUChars(converter, nullptr, 0, text, len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 0;
  return n > 0 ? n : 0;
}

}  // namespace

// Gives 0 for an empty label, a label of 48 units or more after trimming, or a label not in the
// table. For example, " UTF-8\n" becomes "utf-8" and gives 65001.
int EncodingLabelToCodePage(std::string_view label) {
  // The standard trims ASCII white space: tab, line feed, form feed, carriage return
  // and space (not the vertical tab).
  auto isSpace = [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
  };
  while (!label.empty() && isSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isSpace(label.back())) label.remove_suffix(1);
  char lower[48];
  // The length check comes before the copy, so lower can never overflow; every table label is far
  // shorter.
  if (label.empty() || label.size() >= sizeof lower) return 0;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    // Lower-cases ASCII only. Other bytes pass unchanged, and a label holding one matches nothing.
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower, label.size());
  const auto* end = std::end(kEncodingLabels);
  const auto* row = std::lower_bound(
      std::begin(kEncodingLabels), end, key,
      [](const EncodingLabel& r, std::string_view k) { return std::string_view(r.label) < k; });
  // lower_bound gives the next label on a miss, so equality must be checked as well.
  return row != end && std::string_view(row->label) == key ? row->codePage : 0;
}

// Scans to the null sentinel with no trimming, so " utf-8" matches nothing; 0 for null or unknown.
// The two tables can disagree: "iso-8859-1" gives 28591 here but 1252 in EncodingLabelToCodePage.
int CharsetToCodePage(const char* charset) {
  if (charset == nullptr) return 0;
  for (const CharsetCodePage* row = CharsetCodePages; row->name != nullptr; ++row) {
    if (safe_strcasecmp(row->name, charset) == 0) return row->codePage;
  }
  return 0;
}

// *buffer is either null or a new[]-allocated, NUL-terminated text, and the decoded units are
// appended to it. *outLen gets the measured count. The function returns 1 only when the whole
// conversion succeeds. *buffer is replaced by a fresh allocation on every call that gets past
// allocation, even when nothing is appended.
int AppendAsWide(const char* text, int len, unsigned codePage, char16_t** buffer, int* outLen) {
  if (buffer == nullptr || outLen == nullptr) return 0;
  // Null text or a negative length is treated as empty input.
  if (text == nullptr || len < 0) len = 0;

  const SingleByteToWide own = codePage == kSymbolCodePage       ? SymbolToWide
                               : codePage == kIso8859_16CodePage ? Iso8859_16ToWide
                                                                 : nullptr;
  ConverterPtr converter;
  if (own == nullptr) {
    converter = OpenCodePage(codePage);
    // A code page without a converter decodes as code page 1, which kIcuNames opens as "ibm-437".
    if (!converter && !IsSpecialCodePage(codePage)) converter = OpenCodePage(kOemCodePage);
  }

  int n = 0;
  // Empty input, or no converter at all, leaves n at 0.
  if (len > 0) {
    if (own != nullptr) {
      n = len;
    } else if (converter) {
      n = MeasureWide(converter.get(), text, len);
    }
  }
  *outLen = n;

  // The old length comes from u_strlen, so any units after the buffer's first NUL are not carried
  // over.
  const size_t old =
      *buffer != nullptr ? static_cast<size_t>(u_strlen(reinterpret_cast<UChar*>(*buffer))) : 0;
  // The extra unit holds the terminator.
  char16_t* grown = new (std::nothrow) char16_t[old + static_cast<size_t>(n) + 1];
  if (grown == nullptr) {
    // Leave the caller's buffer as it was: it still holds a valid NUL-terminated text.
    *outLen = 0;
    return 0;
  }
  if (old > 0) std::memcpy(grown, *buffer, old * sizeof(char16_t));
  // Deleting null does nothing; any other *buffer must come from new[].
  delete[] * buffer;
  *buffer = grown;
  // The terminator goes in right away, so every return below leaves a valid text.
  grown[old] = u'\0';
  if (n == 0) return 0;

  char16_t* target = grown + old;
  int converted = 0;
  if (own != nullptr) {
    converted = own(text, len, target);
  } else {
    // Resets the converter so this pass starts from the same state as the measuring pass, and the
    // two counts can be compared.
    ucnv_resetToUnicode(converter.get());
    UErrorCode status = U_ZERO_ERROR;
    // Capacity n + 1 leaves room for ICU's terminator.
    converted =
        ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(target), n + 1, text, len, &status);
    if (U_FAILURE(status)) converted = 0;
  }
  // A count that differs from the measured one counts as failure, and re-terminating at old drops
  // the partial output.
  if (converted != n) {
    grown[old] = u'\0';
    return 0;
  }
  target[n] = u'\0';
  return 1;
}

// Sizing at 3 bytes per unit always suffices: a unit alone needs at most 3, a surrogate pair needs
// 4 for its 2 units, and an unpaired surrogate becomes U+FFFD, which needs 3.
std::string WideToUtf8(const std::u16string& text) {
  // The conversion stops at the first NUL character, as the C-string based callers expect.
  const size_t units = std::char_traits<char16_t>::length(text.c_str());
  if (units == 0) return std::string();
  std::string out(units * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(units),
                     0xFFFD, nullptr, &status);
  // Any ICU failure gives an empty string, not partial output.
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<size_t>(written));
  return out;
}

// The ANSI text is UTF-8 as well, matching kIcuNames, where the ANSI code page decodes as UTF-8.
std::string WideToAnsi(const std::u16string& text) { return WideToUtf8(text); }

namespace {

// What a dropped character leaves behind so that the text keeps its lines and its words
// apart, as the script engine reads them: a line feed for the line and paragraph
// separators, a blank for the spaces (the space separators, no-break space among them,
// and a byte-order mark inside the text); nothing (0) for any other character. NEL
// (U+0085) is neither a line end nor a space to the engine: "// a<NEL>b()" is one
// comment, so it is dropped like a letter.
char DroppedCharacterLeaves(UChar32 c) {
  if (c == 0x2028 || c == 0x2029) return '\n';
  // U_SPACE_SEPARATOR is Zs, which includes no-break space. U+FEFF gives a blank wherever it
  // appears.
  if (c == 0xFEFF || u_charType(c) == U_SPACE_SEPARATOR) return ' ';
  return 0;
}

}  // namespace

// Keeps every ASCII byte and drops every other character, leaving only what DroppedCharacterLeaves
// gives. For example, the bytes 61 C2 A0 62 become "a b", and an "é" disappears without trace.
std::string Utf8ToAscii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Clamped to U8_NEXT's int32 indices. A character starting past INT32_MAX is never decoded and
  // so leaves nothing.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    if (i < static_cast<size_t>(length)) {
      auto next = static_cast<int32_t>(i);
      UChar32 c = 0;
      U8_NEXT(bytes, next, length, c);
      // U8_NEXT gives a negative c for a malformed sequence, and such a sequence leaves nothing.
      if (c >= 0) {
        if (const char left = DroppedCharacterLeaves(c)) out.push_back(left);
      }
    }
    int leadingOnes = 0;
    // Counts the lead byte's leading one bits: 0xC3 has 2, 0xE2 has 3 and 0xF0 has 4. A
    // continuation byte has 1, 0xFE has 7 and 0xFF has 8.
    for (unsigned mask = 0x80; mask != 0 && (byte & mask) != 0; mask >>= 1) ++leadingOnes;
    if (leadingOnes >= 2 && leadingOnes <= 6) {
      // The step follows the lead byte's count, not the number of bytes U8_NEXT consumed.
      i += static_cast<size_t>(leadingOnes);  // the lead byte and whatever follows it
    } else {
      ++i;  // a stray continuation byte, or 0xFE / 0xFF
    }
  }
  return out;
}
