// The program entry: the details formatter, the application object, the main window
// and the about box, then the event loop.
#include <QTimer>
#include <exception>
#include <string>

#include "about_box.h"
#include "analysis_worker.h"
#include "app_settings.h"
#include "application.h"
#include "main_form.h"
#include "recording_context.h"

TForm1* Form1 = nullptr;

namespace {

int RunWindow(int argc, char** argv) {
  TApplication app(argc, argv);
  try {
    TForm1 form;
    Form1 = &form;
    form.runBody = &AnalysisThreadProc;
    form.formatCode = [](std::string& text) {
      return formatEngine ? formatEngine->FormatCode(text) : -1;
    };
    TAboutBox about(&form);
    AboutBox = &about;
    form.show();
    // The beautifiers are compiled while the window appears, not on the first click.
    QTimer::singleShot(0, &form, [] {
      std::string warmUp = "x";
      if (formatEngine) formatEngine->FormatCode(warmUp);
    });
    app.exec();
    AboutBox = nullptr;
    Form1 = nullptr;
  } catch (const std::exception& e) {
    app.ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    app.ShowException(QString());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the window exists, on the thread that becomes the window thread.
  formatEngine = NewFormatEngine();
  int result = RunWindow(argc, argv);
  delete formatEngine;
  formatEngine = nullptr;
  return result;
}
