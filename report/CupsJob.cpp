/*
 * Submits a PDF to CUPS with a temporary option list, which is freed whether or not the job was
 * accepted.
 */
#include "CupsJob.h"

#include <QFile>

#include <cups/cups.h>

namespace cv::report {

int SubmitToPrintServer(const QString& queue, const QString& pdfPath, const QString& title,
                        const QList<QPair<QByteArray, QByteArray>>& options, QString* error)
{
    cups_option_t* list = nullptr;
    // A name given twice keeps its last value, so the count comes from cupsAddOption and can be
    // less than options.size().
    int count = 0;
    for (const auto& [name, value] : options)
        count = cupsAddOption(name.constData(), value.constData(), count, &list);
    const int job =
        cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.toLocal8Bit().constData(),
                       QFile::encodeName(pdfPath).constData(), title.toUtf8().constData(), count, list);
    cupsFreeOptions(count, list);
    if (job == 0 && error)
        *error = QString::fromUtf8(cupsLastErrorString());
    return job;
}

} // namespace cv::report
