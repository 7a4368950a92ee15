/*
 * Paints report pages onto a paged device as one job. The range form turns its bounds into a list
 * of pages, and the list form does the painting, reporting progress and stopping on cancellation
 * or failure.
 */
#include "Output.h"

#include <QPagedPaintDevice>
#include <QPainter>

namespace cv::report {

PaintOutcome PaintPages(const PreparedReport& report, QPagedPaintDevice& device, int first, int last,
                        const std::function<bool(int done, int total)>& progress, QString* error)
{
    // For 5 pages, the range -1 to 9 becomes 0 to 4; a range wholly outside gives an empty list.
    first = std::max(first, 0);
    last = std::min(last, report.pageCount() - 1);
    QList<int> pages;
    for (int i = first; i <= last; ++i)
        pages << i;
    return PaintPages(report, device, pages, progress, error);
}

PaintOutcome PaintPages(const PreparedReport& report, QPagedPaintDevice& device, const QList<int>& pages,
                        const std::function<bool(int done, int total)>& progress, QString* error)
{
    const int total = int(pages.size());
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error)
            *error = QStringLiteral("无法开始输出");
        return PaintOutcome::Failed;
    }
    // The painter's origin is the corner of the printable area; the page is drawn from the sheet's.
    const QPageLayout layout = device.pageLayout();
    const int dpi = device.logicalDpiX();
    const QRect sheet = layout.fullRectPixels(dpi);
    const QRect printable = layout.paintRectPixels(dpi);
    // With the sheet at (0, 0) and the printable area at (100, 100), the target starts at (-100,
    // -100), which puts the page's corner on the sheet's.
    const QRectF target(QPointF(sheet.topLeft() - printable.topLeft()), QSizeF(sheet.size()));
    for (int i = 0; i < total; ++i) {
        // The device already has its first page once painting begins, so a new one is needed only
        // between pages.
        if (i > 0 && !device.newPage()) {
            painter.end();
            if (error)
                *error = QStringLiteral("无法开始新的一页");
            return PaintOutcome::Failed;
        }
        paintPage(report.page(pages[i]), painter, target);
        if (progress && !progress(i + 1, total)) {
            painter.end();
            return PaintOutcome::Cancelled;
        }
    }
    if (!painter.end()) {
        if (error)
            *error = QStringLiteral("输出未能完成");
        return PaintOutcome::Failed;
    }
    return PaintOutcome::Done;
}

} // namespace cv::report
