#pragma once

#include <QList>

#include <utility>

namespace cv::report {

// A print job of more pages than this is asked about once more before it starts.
inline constexpr int kLongPrintJob = 300;

// What the print dialog asked for: page ranges first .. last (1-based, inclusive, in the order given;
// none for all pages), copies, whether copies are collated, and whether the printer makes the copies
// itself.
struct PrintRequest
{
    QList<std::pair<int, int>> ranges;
    int copies = 1;
    bool collate = true;
    bool printerMakesCopies = false;
};

// The pages to paint (0-based) in their order: the ranges clipped to the report, repeated for the
// copies the printer does not make: collated 1 2 3 1 2 3, else 1 1 2 2 3 3.
QList<int> PrintSequence(int pageCount, const PrintRequest& request);

// The pages the job puts on paper, copies included.
qint64 PrintedPageCount(int pageCount, const PrintRequest& request);

} // namespace cv::report
