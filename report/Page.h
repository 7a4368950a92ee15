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

struct Page
{
    QSizeF sizeMm;
    std::vector<PageItem> items;
};

// Paints the page into target (in the painter's current coordinates), the page's millimetres
// stretched to fill it. Text is set at the size it will have on the device, so it stays text in a
// PDF and stays crisp on screen.
void paintPage(const Page& page, QPainter& painter, const QRectF& target);

} // namespace cv::report
