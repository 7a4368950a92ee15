#pragma once

#include "Barcode.h"
#include "Template.h"

#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QString>

#include <memory>
#include <variant>
#include <vector>

class QPainter;

namespace cv::report {

// A laid-out page: drawing primitives in millimetres from the page's top-left corner. Preview,
// printer and PDF all draw pages through paintPage, so they cannot disagree.
struct TextItem
{
    QRectF rect;
    QString text;
    QString fontFamily;
    double fontSize = 10; // points
    bool bold = false;
    bool italic = false;
    QColor color = Qt::black;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true; // inside rect; whatever does not fit is clipped there
};

struct ImageItem
{
    QRectF rect;
    QImage image;
    bool keepAspect = true;
};

struct BarcodeItem
{
    QRectF rect;
    std::shared_ptr<const BarcodeShape> shape;
    Symbology symbology = Symbology::Code128;
    QString text; // the encoded text, drawn under a linear code when showText
    bool showText = false;
    QString fontFamily;
};

struct LineItem
{
    QLineF line;
    double width = 0.2; // mm
    QColor color = Qt::black;
};

struct BoxItem
{
    QRectF rect;
    QColor fill; // invalid: none
    Frame frame;
};

using PageItem = std::variant<BoxItem, TextItem, ImageItem, BarcodeItem, LineItem>;

// What a page of ours can hold at most: no template lays out more (the loader refuses one that
// could), and a saved report that holds more is refused when it is opened rather than shown for
// minutes. The figures are in README.md (saved prepared reports).
inline constexpr int kMaxPageItems = 5000;
inline constexpr int kMaxBarcodeBars = 177 * 177; // the modules of the largest QR Code
inline constexpr int kMaxPageBars = 200000;       // of all barcodes of a page
inline constexpr int kMaxTextLength = 4000;       // characters of one text
inline constexpr int kMaxPageTextLength = 100000; // characters of all texts of a page

struct Page
{
    QSizeF sizeMm;
    std::vector<PageItem> items;
};

// The largest size, from the item's own down to smallest (points), at which its text fits its box,
// wrapped when the item wraps; smallest when even that does not fit.
double FitFontSize(const TextItem& item, double smallest);

// Paints the page into target (in the painter's current coordinates), the page's millimetres
// stretched to fill it. Text is set at the size it will have on the device, so it stays text in a
// PDF and stays crisp on screen.
void paintPage(const Page& page, QPainter& painter, const QRectF& target);

} // namespace cv::report
