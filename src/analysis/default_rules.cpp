#include "default_rules.h"

// Texts are matched after the scripts have run and been formatted, so a rule sees
// decoded code followed by the log of browser calls the scripts made. Only rules with
// a "ref" entry raise a finding; the others are kept for their matching alone.
const char DefaultRuleText[] = R"YARA(/*
  Kestrelia built-in detection rules.

  Rules that carry a "ref" meta entry mark the page as malicious when they match;
  rules without one only describe what they find. "impact" rates a finding from 0 to
  10 and "hide" marks rules whose hits are not worth showing on their own; neither
  changes what is reported. A file named "rules" beside the program, or in its parent
  directory, replaces this text entirely.
*/

// ---- PDF reader scripting ----

rule Utilprintf : decodedPDF
{
  meta:
    ref = "CVE-2008-2992"
    hide = true
  strings:
    $call = "util.printf" nocase fullword
  condition:
    1 of them
}

rule SpellcustomDictionaryOpen : decodedPDF
{
  meta:
    ref = "CVE-2009-1493"
    hide = true
  strings:
    $call = "spell.customDictionaryOpen" nocase fullword
  condition:
    1 of them
}

rule MSIEUseAfterFree : decodedOnly
{
  meta:
    ref = "CVE-2010-0249"
    impact = 5
    hide = true
  strings:
    $event = "createEventObject" nocase fullword
    $byid = "getElementById" nocase fullword
    $onload = "onload" nocase fullword
    $source = "srcElement" nocase fullword
  condition:
    all of them
}

rule getAnnots : decodedPDF
{
  meta:
    ref = "CVE-2009-1492"
    impact = 3
    hide = true
  strings:
    $call = "getAnnots" nocase fullword
  condition:
    1 of them
}

rule mediaNewplayer : decodedPDF
{
  meta:
    ref = "CVE-2009-4324"
    hide = true
  strings:
    $call = "media.newPlayer" nocase fullword
  condition:
    1 of them
}

rule collectEmailInfo : decodedPDF
{
  meta:
    ref = "CVE-2007-5659"
    hide = true
  strings:
    $call = "collab.collectEmailInfo" nocase fullword
  condition:
    1 of them
}

rule CollabgetIcon : decodedPDF
{
  meta:
    ref = "CVE-2009-0927"
    hide = true
  strings:
    $call = "collab.getIcon" nocase fullword
  condition:
    1 of them
}

/* The collab object looked up by name, as obfuscated reader scripts do to hide the
   calls above from plain text searches. */
rule PDFobfuscation : decodedPDF
{
  meta:
    impact = 5
  strings:
    $index = "[\"collab\"]" nocase
  condition:
    1 of them
}

rule UnconfirmedPDFexploit : decodedPDF
{
  meta:
    impact = 0
  strings:
    $cos = "getCosObj" nocase fullword
    $update = "app.checkForUpdate" nocase fullword
    $seps = "printSepsWithParams" nocase fullword
    $expr = "setExpression" nocase fullword
    $slots = "ResizeSlots" nocase fullword
  condition:
    1 of them
}

// ---- ActiveX controls, by class identifier or name ----

rule DecodedGenericCLSID : decodedOnly
{
  meta:
    impact = 0
  strings:
    $clsid = /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/ nocase
  condition:
    1 of them
}

rule MSOfficeSnapshotViewer
{
  meta:
    ref = "CVE-2008-2463"
    impact = 7
  strings:
    $clsid = /(F0E42D50|F0E42D60|F2175210)-368C-11D0-AD81-00A0C90DC8D9/ nocase
  condition:
    1 of them
}

rule MSOfficeWebComponents
{
  meta:
    ref = "CVE-2009-1136"
    impact = 7
  strings:
    $source = "msDataSourceObject" nocase fullword
    $owc10 = "OWC10.Spreadsheet" nocase fullword
    $owc11 = "OWC11.Spreadsheet" nocase fullword
  condition:
    1 of them
}

rule COMObjectInstantiationMemoryCorruption
{
  meta:
    ref = "CVE-2005-2127"
    impact = 7
  strings:
    $clsid = "EC444CB6-3E7E-4865-B1C3-0DE72EF39B3F" nocase fullword
  condition:
    1 of them
}

rule MSDirectShowCLSID
{
  meta:
    ref = "CVE-2008-0015"
    impact = 7
  strings:
    $clsid = "0955AC62-BF2E-4CBA-A2B9-A63F772D46CF" nocase fullword
  condition:
    1 of them
}

rule MSWindowsVMLElement
{
  meta:
    ref = "CVE-2007-0024"
    impact = 7
  strings:
    $clsid = "10072CEC-8CC1-11D1-986E-00A0C955B42E"
  condition:
    1 of them
}

rule MSsetSlice
{
  meta:
    ref = "CVE-2006-3730"
    impact = 4
  strings:
    $call = "setSlice" nocase fullword
    $control = "WebViewFolderIcon" nocase fullword
  condition:
    1 of them
}

rule ActiveXDataObjectsMDAC
{
  meta:
    impact = 0
  strings:
    $server = "MSXML2.ServerXMLHTTP" nocase fullword
    $client = "Microsoft.XMLHTTP" nocase fullword
  condition:
    1 of them
}

rule AOLSuperBuddyActiveX
{
  meta:
    ref = "CVE-2006-5820"
    impact = 7
  strings:
    $control = "Sb.SuperBuddy" nocase fullword
  condition:
    1 of them
}

// ---- Notes left in decoded scripts by earlier analysis ----

rule Alert
{
  strings:
    $note = /\/\/alert CVE-[0-9]{4}-[0-9]{4,}/
  condition:
    1 of them
}

rule Warning
{
  meta:
    impact = 5
  strings:
    $note = /\/\/warning CVE-[0-9]{4}-[0-9]{4,}/
  condition:
    1 of them
}

rule DecodedMsg
{
  meta:
    impact = 0
  strings:
    $activex = /\/\/ActiveXObject\b/
    $shellcode = /\/\/shellcode length [0-9]+ .{150}/
  condition:
    1 of them
}

// ---- Page markup ----

rule DecodedIframe : decodedOnly
{
  meta:
    impact = 0
    hide = true
  strings:
    $tag = "<iframe" nocase fullword
  condition:
    1 of them
}

/* The attributes before onload end at the next "<" as well as at ">": each "<body"
   is then read only up to the next tag, so a text of nothing but "<body " openings
   costs one pass instead of a long read from each of them. */
rule SuspicousBodyOnload
{
  meta:
    impact = 6
    hide = true
  strings:
    $handler = /<body[^<>]*onload\s*=\s*["']?\w+\(\s*["'][0-9A-Fa-f]{300}/
  condition:
    1 of them
}

rule MSIENestedSpan
{
  meta:
    ref = "CVE-2008-4844"
    impact = 8
    hide = true
  strings:
    $span = "<span" nocase
    $datasrc = "datasrc=" nocase
    $datafld = "datafld=" nocase
    $format = "dataformatas=" nocase
    $image = "<![CDATA[<image src" nocase
  condition:
    all of them
}

rule MSIEUseAfterFreePeersDll
{
  meta:
    ref = "CVE-2010-0806"
    impact = 5
    hide = true
  strings:
    $create = "createElement" nocase fullword
    $onclick = "onclick" nocase fullword
    $attribute = "setAttribute" nocase fullword
    $status = "window.status" nocase fullword
    $handler = /getElementById\([^)]{1,100}\)\.onclick\s*=/ nocase
  condition:
    all of them
}

rule C6Messenger
{
  meta:
    ref = "bugtraq-29519"
    impact = 5
  strings:
    $clsid = /C1B7E532-3ECB-4E9E-BB3A-2951FFE67C61/ nocase
    $property = "propDownloadUrl" nocase fullword
  condition:
    all of them
}

/* Character-by-character tag parsing over the document's font elements, rewriting
   them through innerHTML. Formatted code puts blanks around "==". */
rule Mozilla_Firefox_Font_HTML_Tags_Exploit
{
  meta:
    ref = "CVE-2009-2477"
    impact = 5
  strings:
    $open = "== \"<\""
    $close = "== \">\""
    $slash = "== \"/\""
    $equals = "== \"=\""
    $fonts = "getElementsByTagName(\"font\")"
    $inner = "innerHTML" nocase fullword
  condition:
    all of them
}
)YARA";
