#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace cv::report {

// Hands a finished PDF to the print server (CUPS) as one job for the named queue, with the job
// options given (name, value). Returns the job's number, or 0 with *error saying why.
int SubmitToPrintServer(const QString& queue, const QString& pdfPath, const QString& title,
                        const QList<QPair<QByteArray, QByteArray>>& options, QString* error);

} // namespace cv::report
