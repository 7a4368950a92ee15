#include "PrintJob.h"

#include <algorithm>

namespace cv::report {

namespace {

// The range as 0-based indexes, clipped to the report; empty when it lies outside.
std::pair<int, int> Range(int pageCount, const PrintRequest& request)
{
    if (request.first <= 0 && request.last <= 0)
        return {0, pageCount - 1};
    const int first = std::max(request.first, 1) - 1;
    const int last = std::min(request.last <= 0 ? pageCount : request.last, pageCount) - 1;
    return {first, last};
}

} // namespace

QList<int> PrintSequence(int pageCount, const PrintRequest& request)
{
    const auto [first, last] = Range(pageCount, request);
    QList<int> pages;
    if (last < first)
        return pages;
    const int copies = request.printerMakesCopies ? 1 : std::max(request.copies, 1);
    pages.reserve(qsizetype(last - first + 1) * copies);
    if (request.collate) {
        for (int c = 0; c < copies; ++c)
            for (int p = first; p <= last; ++p)
                pages << p;
    } else {
        for (int p = first; p <= last; ++p)
            for (int c = 0; c < copies; ++c)
                pages << p;
    }
    return pages;
}

qint64 PrintedPageCount(int pageCount, const PrintRequest& request)
{
    const auto [first, last] = Range(pageCount, request);
    return last < first ? 0 : qint64(last - first + 1) * std::max(request.copies, 1);
}

} // namespace cv::report
