// The HTML and plain-text reports of the result tree.
#pragma once

#include <QByteArray>
#include <QString>

class TResultTree;

enum class TReportKind { Html, Txt };

// The whole report: the header line, then one line per row in pre-order; every line
// ends with CR LF; UTF-8 without a byte-order mark.
QByteArray BuildReport(const TResultTree& tree, TReportKind kind);

// The save dialog's filter: the report's own file type first, then any file.
QString ReportFilter(TReportKind kind);

// Creates or replaces the file. False with a message when it cannot be written.
bool WriteReportFile(const QString& path, const QByteArray& bytes, QString* error);
