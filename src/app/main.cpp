// The program entry: the details formatter, the application object, the main window
// and the about box, then the event loop.
#include <QTimer>
#include <exception>
#include <string>

#include "about_box.h"
#include "analysis_worker.h"
#include "app_settings.h"
#include "application.h"
#include "code_format.h"
#include "main_form.h"

namespace {

// Formats texts for the details pane; made before the window, used on the window
// thread only, deleted after the event loop has ended.
TCodeFormatter* formatter = nullptr;

int RunWindow(int argc, char** argv) {
  TApplication app(argc, argv);
  try {
    TForm1 form;
    form.runBody = &AnalysisThreadProc;
    form.formatCode = [](std::string& text) {
      return formatter ? formatter->Format(text) : -1;
    };
    TAboutBox about(&form);
    AboutBox = &about;
    form.show();
    // The beautifiers are compiled while the window appears, not on the first click.
    QTimer::singleShot(0, &form, [] {
      std::string warmUp = "x";
      if (formatter) formatter->Format(warmUp);
    });
    app.exec();
    AboutBox = nullptr;
    // Closing answers at once, whatever a page holds the engine in.
    EndRunsBeforeExit(form);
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
  TCodeFormatter details(kFormatBudget);
  formatter = &details;
  int result = RunWindow(argc, argv);
  formatter = nullptr;
  return result;
}
