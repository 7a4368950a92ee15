#pragma once

#include "Report.h"

#include <QList>
#include <QString>

#include <functional>

class QPagedPaintDevice;

namespace cv::report {

enum class PaintOutcome { Done, Cancelled, Failed };

// Paints pages first .. last (0-based, inclusive) of a prepared report onto a paged device (a PDF
// writer, a printer), one device page each, through paintPage. Each page fills the device's whole
// sheet, whatever margins the device keeps. progress(done, total) is called after every page; it
// returns false to stop. A device that cannot be opened or take a new page fails, *error says why.
PaintOutcome PaintPages(const PreparedReport& report, QPagedPaintDevice& device, int first, int last,
                        const std::function<bool(int done, int total)>& progress, QString* error);

// The same for the given pages in the given order, a page as often as it is listed (copies that
// the device does not make itself), all in one job.
PaintOutcome PaintPages(const PreparedReport& report, QPagedPaintDevice& device, const QList<int>& pages,
                        const std::function<bool(int done, int total)>& progress, QString* error);

} // namespace cv::report
