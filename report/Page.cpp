/*
 * Draws a prepared page into a target rectangle of a painter, and finds the font size at which a
 * text fits its box. paintPage builds one Mapper from the page's millimetres to target units and
 * hands it, with each item, to the paint function for that item's type. Those functions share the
 * painter and set the pen and font they need before drawing with them. FitFontSize stands apart
 * from this path: it measures on a device of its own, so its answer does not depend on where the
 * page is painted.
 */
#include "Page.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

namespace cv::report {

namespace {

constexpr double kMmPerPoint = 25.4 / 72.0;

// Width and height scale separately, so a page of 210 mm on a target 2100 units wide gives 10
// units per millimetre across, whatever the height gives. A page without a size gets scale 1
// instead of a division by zero.
class Mapper
{
public:
    Mapper(const Page& page, const QRectF& target)
        : m_origin(target.topLeft()),
          m_sx(page.sizeMm.width() > 0 ? target.width() / page.sizeMm.width() : 1),
          m_sy(page.sizeMm.height() > 0 ? target.height() / page.sizeMm.height() : 1)
    {
    }

    QRectF rect(const QRectF& mm) const
    {
        return QRectF(m_origin.x() + mm.x() * m_sx, m_origin.y() + mm.y() * m_sy, mm.width() * m_sx,
                      mm.height() * m_sy);
    }
    QPointF point(const QPointF& mm) const
    {
        return QPointF(m_origin.x() + mm.x() * m_sx, m_origin.y() + mm.y() * m_sy);
    }
    // Pen widths have no direction, so they take the smaller scale and do not grow heavy on a
    // stretched page.
    double length(double mm) const { return mm * std::min(m_sx, m_sy); }
    double sy() const { return m_sy; }

private:
    QPointF m_origin;
    double m_sx;
    double m_sy;
};

QFont itemFont(const QString& family, double points, bool bold, bool italic)
{
    QFont font(family);
    // Qt accepts only point sizes above zero.
    font.setPointSizeF(std::max(0.1, points));
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont deviceFont(const QPainter& painter, const QString& family, double points, bool bold, bool italic,
                 const Mapper& map)
{
    // Font sizes are taken in the device's resolution; the size wanted is in target units.
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    // At 300 dpi and true size, 12 points are 4.233 mm or 50 units, and 50 * 72 / 300 gives 12
    // again. On a target twice as large the same text gets 24.
    return itemFont(family, points * kMmPerPoint * map.sy() * 72.0 / dpi, bold, italic);
}

void paintBox(QPainter& painter, const BoxItem& box, const Mapper& map)
{
    const QRectF r = map.rect(box.rect);
    if (box.fill.isValid())
        painter.fillRect(r, box.fill);
    if (!box.frame.any())
        return;
    // The floor keeps the width from reaching 0, which Qt draws as a one-pixel line at any scale.
    // Square caps let the separately drawn sides meet in full corners.
    QPen pen(box.frame.color, std::max(0.1, map.length(box.frame.width)));
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    if (box.frame.left)
        painter.drawLine(r.topLeft(), r.bottomLeft());
    if (box.frame.top)
        painter.drawLine(r.topLeft(), r.topRight());
    if (box.frame.right)
        painter.drawLine(r.topRight(), r.bottomRight());
    if (box.frame.bottom)
        painter.drawLine(r.bottomLeft(), r.bottomRight());
}

void paintText(QPainter& painter, const TextItem& item, const Mapper& map)
{
    if (item.text.isEmpty())
        return;
    painter.setFont(deviceFont(painter, item.fontFamily, item.fontSize, item.bold, item.italic, map));
    painter.setPen(item.color);
    // A memo's text stays inside its box: drawText clips to the rectangle unless told otherwise.
    const int flags = int(item.alignment) | (item.wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
    painter.drawText(map.rect(item.rect), flags, item.text);
}

void paintImage(QPainter& painter, const ImageItem& item, const Mapper& map)
{
    if (item.image.isNull())
        return;
    QRectF r = map.rect(item.rect);
    if (item.keepAspect) {
        // A 400 x 200 picture in a 100 x 100 box becomes 100 x 50, centred with 25 units free
        // above and below.
        const QSizeF fitted = QSizeF(item.image.size()).scaled(r.size(), Qt::KeepAspectRatio);
        r = QRectF(r.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    painter.drawImage(r, item.image);
}

void paintBarcode(QPainter& painter, const BarcodeItem& item, const Mapper& map)
{
    const QRectF box = map.rect(item.rect);
    if (!item.shape || !item.shape->error.isEmpty()) {
        // Data that cannot be encoded shows as such instead of a wrong code.
        painter.setPen(Qt::red);
        painter.drawRect(box);
        painter.setFont(deviceFont(painter, item.fontFamily, 7, false, false, map));
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap,
                         item.shape ? item.shape->error : QStringLiteral("no barcode"));
        return;
    }
    const BarcodeShape& shape = *item.shape;
    const bool square = item.symbology == Symbology::QrCode;
    // Quiet zones in modules, which the scanner needs around the symbol.
    const double quiet = square ? 4 : 10;
    QRectF bars = box;
    double textHeight = 0;
    if (item.showText && !square) {
        // The text line gets 3.5 mm but at most 30% of the box: in a box 10 mm high, 3 mm go to
        // the text and 7 mm to the bars.
        textHeight = std::min(box.height() * 0.3, map.rect(QRectF(0, 0, 0, 3.5)).height());
        bars.setHeight(box.height() - textHeight);
    }
    // The quiet zones count as part of the width: a Code 128 shape 100 units wide in a box of 240
    // gets a scale of 2, so its bars start at 20 and span 200. Its height simply stretches to the
    // space left.
    double sx = bars.width() / (shape.size.width() + 2 * quiet);
    double sy = square ? sx : bars.height() / shape.size.height();
    if (square) {
        // A QR Code needs one scale both ways, taken from the shorter side: a shape of 21 in a 58
        // x 80 box gives 58 / 29 = 2, a symbol of 42 x 42 in the middle.
        sx = sy = std::min(bars.width(), bars.height()) / (shape.size.width() + 2 * quiet);
        bars = QRectF(bars.center() - QPointF(sx * shape.size.width() / 2, sy * shape.size.height() / 2),
                      QSizeF(sx * shape.size.width(), sy * shape.size.height()));
    } else {
        bars = QRectF(bars.left() + quiet * sx, bars.top(), sx * shape.size.width(), bars.height());
    }
    QPainterPath path;
    // With the default odd-even rule, overlapping rectangles would cut white holes in each other.
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& bar : shape.bars)
        path.addRect(bars.left() + bar.x() * sx, bars.top() + bar.y() * sy, bar.width() * sx,
                     bar.height() * sy);
    painter.save();
    // Smoothed edges would leave grey seams between touching modules; the restore brings smoothing
    // back for the items that follow.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(path, Qt::black);
    painter.restore();
    if (textHeight > 0) {
        painter.setFont(deviceFont(painter, item.fontFamily, 8, false, false, map));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(box.left(), box.bottom() - textHeight, box.width(), textHeight),
                         Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, item.text);
    }
}

void paintLine(QPainter& painter, const LineItem& item, const Mapper& map)
{
    QPen pen(item.color, std::max(0.1, map.length(item.width)));
    // Flat caps end the line exactly at its two points.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(map.point(item.line.p1()), map.point(item.line.p2()));
}

} // namespace

// Returns the item's own size when the text fits or is empty, otherwise the largest tenth of a
// point that fits, or smallest when none does, even though the text then overflows.
double FitFontSize(const TextItem& item, double smallest)
{
    // A lower limit above the item's own size must not enlarge the text.
    smallest = std::min(smallest, item.fontSize);
    if (item.text.isEmpty() || smallest >= item.fontSize)
        return item.fontSize;
    // Measured finer than any printer resolves, with a little room to spare: on a screen, glyphs
    // set on whole pixels come out a few per cent wider, and a line must not wrap there that fits
    // in print.
    constexpr int kDpi = 1200;
    constexpr double kRoom = 0.95;
    // Built once per thread. Only its resolution is used for measuring, so one pixel is enough.
    static thread_local QImage device = [] {
        QImage image(1, 1, QImage::Format_Mono);
        image.setDotsPerMeterX(qRound(kDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kDpi / 0.0254));
        return image;
    }();
    const double pxPerMm = kDpi / 25.4;
    const QRectF box(0, 0, item.rect.width() * pxPerMm * kRoom, item.rect.height() * pxPerMm * kRoom);
    const int flags = item.wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    const auto fits = [&](double points) {
        const QFontMetricsF metrics(itemFont(item.fontFamily, points, item.bold, item.italic), &device);
        const QRectF needed = metrics.boundingRect(box, flags, item.text);
        return needed.width() <= box.width() && needed.height() <= box.height();
    };
    if (fits(item.fontSize))
        return item.fontSize;
    // In tenths of a point: the largest size that fits lies between the smallest and the item's own.
    const int lowest = int(std::ceil(smallest * 10 - 1e-9));
    int good = lowest - 1; // the largest known to fit; none yet
    int bad = int(std::ceil(item.fontSize * 10 - 1e-9));
    // Halving relies on larger sizes needing more room. good stays a size that fitted, or the
    // untested start value, which the return line recognises as below lowest.
    while (bad - good > 1) {
        const int middle = good + (bad - good) / 2;
        if (fits(middle / 10.0))
            good = middle;
        else
            bad = middle;
    }
    return good >= lowest ? good / 10.0 : smallest;
}

void paintPage(const Page& page, QPainter& painter, const QRectF& target)
{
    const Mapper map(page, target);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Without a brush, drawRect leaves only an outline, as the frame around a barcode error needs.
    painter.setBrush(Qt::NoBrush);
    // The order of the items is the stacking order: later ones cover earlier ones.
    for (const PageItem& item : page.items) {
        // The last branch takes whatever type is not named above, so a new kind of item needs its
        // own branch before it.
        std::visit(
            [&](const auto& i) {
                using T = std::decay_t<decltype(i)>;
                if constexpr (std::is_same_v<T, BoxItem>)
                    paintBox(painter, i, map);
                else if constexpr (std::is_same_v<T, TextItem>)
                    paintText(painter, i, map);
                else if constexpr (std::is_same_v<T, ImageItem>)
                    paintImage(painter, i, map);
                else if constexpr (std::is_same_v<T, BarcodeItem>)
                    paintBarcode(painter, i, map);
                else
                    paintLine(painter, i, map);
            },
            item);
    }
    painter.restore();
}

} // namespace cv::report
