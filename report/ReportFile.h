#pragma once

#include "Output.h"
#include "Report.h"

#include <QString>

#include <functional>
#include <memory>

class QIODevice;

namespace cv::report {

// A prepared report saved as a file of its own: every page's primitives, the pictures as PNG, the
// barcodes as their bars, fonts by family name, the page layout and the title. Opening it needs
// neither the database nor the template. The format is described in report/README.md.
inline const QString kReportFileSuffix = QStringLiteral("frp");

// Writes every page of report to device (open for writing), one page after the other: a long report
// is laid out page by page and never held whole. progress(done, total) is called after each page and
// returns false to stop. A write the device refuses fails, *error says why.
PaintOutcome WriteReportFile(const PreparedReport& report, QIODevice& device,
                             const std::function<bool(int done, int total)>& progress, QString* error);

// Opens a saved prepared report. The whole file is checked first, page by page (progress as above):
// a file that is not such a report, of another version, truncated or damaged anywhere fails with
// *error saying why, and nothing is returned. The report returned reads its pages from the file as
// they are asked for and keeps the file open meanwhile.
PaintOutcome ReadReportFile(const QString& path, std::shared_ptr<const PreparedReport>* report,
                            const std::function<bool(int done, int total)>& progress, QString* error);

} // namespace cv::report
