/*
 * Turns a print request into the page indexes to paint and the number of pages put on paper, both
 * from the same clipped page list.
 */
#include "PrintJob.h"

#include <algorithm>

namespace cv::report {

namespace {

// The requested pages as 0-based indexes, each range clipped to the report.
QList<int> Pages(int pageCount, const PrintRequest& request)
{
    QList<int> pages;
    if (request.ranges.isEmpty()) {
        for (int p = 0; p < pageCount; ++p)
            pages << p;
        return pages;
    }
    // Overlapping ranges repeat their pages, and a reversed one adds none; with 5 pages, 4 to 9
    // gives indexes 3 and 4.
    for (const auto& [first, last] : request.ranges)
        for (int p = std::max(first, 1); p <= std::min(last, pageCount); ++p)
            pages << p - 1;
    return pages;
}

} // namespace

QList<int> PrintSequence(int pageCount, const PrintRequest& request)
{
    const QList<int> once = Pages(pageCount, request);
    const int copies = request.printerMakesCopies ? 1 : std::max(request.copies, 1);
    QList<int> pages;
    pages.reserve(once.size() * copies);
    if (request.collate) {
        for (int c = 0; c < copies; ++c)
            pages << once;
    } else {
        for (int p : once)
            for (int c = 0; c < copies; ++c)
                pages << p;
    }
    return pages;
}

qint64 PrintedPageCount(int pageCount, const PrintRequest& request)
{
    // Copies made by the printer count here too, unlike in PrintSequence.
    return qint64(Pages(pageCount, request).size()) * std::max(request.copies, 1);
}

} // namespace cv::report
