// The HTML and plain-text reports of the result tree.
#pragma once

#include <QByteArray>
#include <QString>

class TResultTree;

enum class TReportKind { Html, Txt };

// The whole report: the header line (in HTML after a line declaring UTF-8), then one
// line per row in pre-order; every line ends with CR LF; UTF-8 without a byte-order
// mark. A row's URL and info are shown as in the tree (ShownText), each isolated from
// the text around it, and a row of a stopped run that never got its verdict says
// "stopped" in its info.
QByteArray BuildReport(const TResultTree& tree, TReportKind kind);

// The save dialog's filter: the report's own file type first, then any file.
QString ReportFilter(TReportKind kind);

// Creates or replaces the file. False with a message when it cannot be written.
bool WriteReportFile(const QString& path, const QByteArray& bytes, QString* error);
