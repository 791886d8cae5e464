// What showing a row's text in the details pane costs: the formatter alone (first call
// with its compilation, then kept compiled) and the whole focus change in the window,
// for an ordinary minified script, the hostile run of braces and large pages shown as
// fetched. Run from the program's directory, where the beautifier scripts are.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTreeView>
#include <memory>
#include <string>

#include "analysis_worker.h"
#include "app_settings.h"
#include "main_form.h"

namespace {

// About 4 KB of dense, minified library code (no line breaks, short names).
std::string MinifiedScript() {
  static const char* const kPieces[] = {
      "(function(w,d){'use strict';var a=[],b={},c=0,e=function(s){return "
      "d.getElementById(s)},f=function(n,t){n.innerHTML=t;return n};",
      "function g(o,k,v){if(typeof k==='object'){for(var p in k)if(k.hasOwnProperty(p))"
      "o.style[p]=k[p];return o}o.style[k]=v;return o}",
      "function h(u,cb){var x=w.XMLHttpRequest?new XMLHttpRequest:new ActiveXObject("
      "'Microsoft.XMLHTTP');x.onreadystatechange=function(){if(x.readyState==4&&"
      "x.status==200)cb(x.responseText)};x.open('GET',u,true);x.send(null)}",
      "var i={init:function(){this.n=e('menu');if(!this.n)return;a.push(this.n);"
      "this.bind()},bind:function(){var s=this;this.n.onclick=function(q){q=q||w.event;"
      "s.toggle(q.target||q.srcElement);return false}},",
      "toggle:function(t){c=(c+1)%2;g(t,{color:c?'#c00':'#333',fontWeight:c?'bold':"
      "'normal'});b[t.id]=c;for(var j=0,l=a.length;j<l;j++)if(a[j]!==t)g(a[j],'color',"
      "'#333')}};",
      "function k(s){return s.replace(/&/g,'&amp;').replace(/</g,'&lt;').replace(/>/g,"
      "'&gt;').replace(/\"/g,'&quot;')}function m(r){var o=[];for(var j=0;j<r.length;"
      "j++)o.push('<li>'+k(r[j].title)+'</li>');return '<ul>'+o.join('')+'</ul>'}",
      "w.addEventListener?w.addEventListener('load',function(){i.init()},false):"
      "w.attachEvent('onload',function(){i.init()});",
  };
  std::string text;
  // Pieces are added in turn until the text reaches at least 4000 bytes, so it may run past 4000
  // by up to one piece. The modulus 7 must equal the number of entries in kPieces, or some pieces
  // are skipped.
  for (size_t n = 0; text.size() < 4000; ++n) text += kPieces[n % 7];
  text += "})(window,document);";
  return text;
}

const std::string& Braces() {
  // One byte short of kFormatLimitBytes, so the text stays below that limit. Being static, it is
  // built once and shared by every benchmark that asks for it.
  static const std::string text(kFormatLimitBytes - 1, '{');
  return text;
}

// A large page: many lines, or one line (a packed script).
std::string LargePage(size_t bytes, bool oneLine) {
  const std::string line = "<div class=\"item\"><a href=\"/p?id=1234\">entry</a></div>";
  std::string text;
  // The loop stops only after passing bytes, by at most one line and its newline, so this reserve
  // avoids any reallocation. For example, 64 KB is 65536 bytes; with 55 bytes per line and
  // newline, that takes 1192 lines and ends at 65560 bytes.
  text.reserve(bytes + line.size() + 1);
  while (text.size() < bytes) {
    text += line;
    if (!oneLine) text += '\n';
  }
  return text;
}

// The window's formatter, as the program makes it.
TCodeFormatter* windowFormatter = nullptr;

void BM_FormatFirstCall(benchmark::State& state) {
  const std::string script = MinifiedScript();
  for (auto _ : state) {
    // Making and destroying the formatter are left out of the timing, so each timed part is one
    // Format on a new formatter, including its first compilation.
    state.PauseTiming();
    auto formatter = std::make_unique<TCodeFormatter>(kFormatBudget);
    state.ResumeTiming();
    // Format takes the text by non-const reference, so each call gets its own copy and every
    // iteration starts from the same input.
    std::string text = script;
    benchmark::DoNotOptimize(formatter->Format(text));
    state.PauseTiming();
    formatter.reset();
    state.ResumeTiming();
  }
}
// Every iteration pays a full compilation, so the count is fixed at five to keep the run short.
BENCHMARK(BM_FormatFirstCall)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FormatKeptCompiled(benchmark::State& state) {
  // A single formatter serves every iteration, so only the first call compiles.
  TCodeFormatter formatter(kFormatBudget);
  const std::string script = state.range(0) ? Braces() : MinifiedScript();
  int result = 0;
  for (auto _ : state) {
    std::string text = script;
    result = formatter.Format(text);
  }
  state.SetLabel(state.range(0) ? "braces x4095" : "minified 4 KB");
  // This holds the last call's return value, showing which outcome the chosen input got.
  state.counters["result"] = result;
}
BENCHMARK(BM_FormatKeptCompiled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The window's whole focus change: formatting, conversion and the memo's layout.
void BM_MemoFocus(benchmark::State& state) {
  std::string content;
  switch (state.range(0)) {
    case 0:
      content = MinifiedScript();
      state.SetLabel("minified 4 KB");
      break;
    case 1:
      content = Braces();
      state.SetLabel("braces x4095");
      break;
    case 2:
      // The second argument is in KB, and the shift turns it into bytes (256 becomes 262144).
      content = LargePage(static_cast<size_t>(state.range(1)) << 10, false);
      state.SetLabel(std::to_string(state.range(1)) + " KB page, lines");
      break;
    default:
      content = LargePage(static_cast<size_t>(state.range(1)) << 10, true);
      state.SetLabel(std::to_string(state.range(1)) + " KB page, one line");
      break;
  }
  TForm1 form;
  // The lambda reads the global that main sets, so these runs need main's formatter in place.
  form.formatCode = [](std::string& text) { return windowFormatter->Format(text); };
  form.show();
  TUrlProcess page("http://bench.example/", nullptr, nullptr, false);
  ResultNode* row = FindOrAddProcessNode(form.tree, &page);
  form.tree->ApplySync({{&page, usOk, std::make_shared<const std::string>(content)}});
  const QModelIndex index = form.tree->IndexOf(row);
  // Only selecting the row and processing the events it raises is timed. Clearing the selection
  // afterwards, outside the timing, makes the next selection a real focus change again.
  for (auto _ : state) {
    form.vst->setCurrentIndex(index);
    QApplication::processEvents();
    state.PauseTiming();
    form.vst->setCurrentIndex(QModelIndex());
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
// For the first two runs, the second argument is unused. The product adds eight runs: two layouts
// at four sizes.
BENCHMARK(BM_MemoFocus)
    ->Args({0, 0})
    ->Args({1, 0})
    ->ArgsProduct({{2, 3}, {64, 256, 1024, 4096}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets the window run without a display, while a platform already set in
  // the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir::setCurrent(QCoreApplication::applicationDirPath());
  // This one formatter is shared by every memo run, so its compilation is paid once. The pointer
  // is cleared before the formatter goes out of scope.
  TCodeFormatter formatter(kFormatBudget);
  windowFormatter = &formatter;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  windowFormatter = nullptr;
  return 0;
}
