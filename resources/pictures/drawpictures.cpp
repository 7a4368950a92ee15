// Draws the main window's pictures into the folder given as the first argument and, given a second
// folder, the program's icon in the sizes of the desktop's hicolor icon theme there. The PNG files
// are kept in the source tree; run this again only to change a picture:
//   cmake --build build --target drawpictures &&
//       build/bin/drawpictures resources/pictures resources/icons/hicolor
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

QImage canvas(int width, int height)
{
    // A new QImage holds undefined pixels, hence the fill. Premultiplied alpha is the layout
    // QPainter blends quickly.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Fine interlaced waves, the usual background of printed security documents, in a neutral form.
void drawWaves(QPainter& p, const QRectF& area, const QColor& colour, int lines, double amplitude,
               double period, double phaseStep)
{
    p.save();
    p.setPen(QPen(colour, 1.0));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < lines; ++i) {
        QPainterPath path;
        // Each line runs through the middle of its own share of the height: 46 lines over 514
        // pixels lie 11.2 apart, the first 5.6 below the top.
        const double y0 = area.top() + (area.height() * (i + 0.5)) / lines;
        for (double x = area.left(); x <= area.right(); x += 2.0) {
            // One full wave takes period pixels, and each line is shifted by phaseStep radians
            // against the one above. At 0.35 the pattern comes round again after about 18 lines,
            // which makes the interlacing.
            const double y = y0 + amplitude * std::sin((x - area.left()) / period * 2 * kPi + i * phaseStep);
            // True on the first pass only, because x starts from this very value; it opens the
            // path without a stray line from the origin.
            if (x == area.left())
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.drawPath(path);
    }
    p.restore();
}

QImage cardFace()
{
    // Twice the shown size (415 x 259) so that it stays sharp when scaled.
    const int w = 830, h = 518;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by 2 pixels, so that the outer half of the 2.5 wide border drawn later still lies on
    // the canvas.
    const QRectF card(2, 2, w - 4, h - 4);
    QPainterPath outline;
    outline.addRoundedRect(card, 34, 34);

    QLinearGradient fill(card.topLeft(), card.bottomRight());
    fill.setColorAt(0.0, QColor(0xEE, 0xF6, 0xF7));
    fill.setColorAt(0.45, QColor(0xF7, 0xF4, 0xEA));
    fill.setColorAt(1.0, QColor(0xE4, 0xEE, 0xF6));
    p.fillPath(outline, fill);

    // The layers up to the bottom band are painted over the full rectangle, and this clip keeps
    // them out of the rounded corners.
    p.setClipPath(outline);
    drawWaves(p, card, QColor(0x9C, 0xC4, 0xCC, 70), 46, 7, 190, 0.35);
    // A negative step leans this set the other way, so the two sets cross.
    drawWaves(p, card, QColor(0xD8, 0xB8, 0x9C, 55), 23, 12, 310, -0.6);

    // A soft rosette behind the photo, right of the fields.
    const QPointF centre(612, 250);
    // Radii 40 to 200 in steps of 8 give 21 rings. No brush is set, so they are outlines and the
    // waves show through.
    for (int r = 40; r <= 200; r += 8) {
        p.setPen(QPen(QColor(0x88, 0xB0, 0xC8, 40), 1.2));
        p.drawEllipse(centre, r, r * 0.82);
    }
    // White fades out at radius 230, beyond the outermost ring of 200. Past that the gradient
    // stays transparent, so filling the whole card changes only the middle.
    QRadialGradient glow(centre, 230);
    glow.setColorAt(0.0, QColor(255, 255, 255, 120));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(card, glow);

    // A quiet band along the bottom where the authority and validity lines sit.
    QLinearGradient band(0, h - 120, 0, h);
    // Starts with alpha 0, so the band has no visible upper edge.
    band.setColorAt(0.0, QColor(0xC8, 0xDC, 0xE4, 0));
    band.setColorAt(1.0, QColor(0xC8, 0xDC, 0xE4, 110));
    p.fillRect(QRectF(0, h - 120, w, 120), band);
    // Lifted before the border is drawn, or the clip would cut off the outer half of its stroke.
    p.setClipping(false);

    p.setPen(QPen(QColor(0x7E, 0x9E, 0xAE), 2.5));
    p.drawPath(outline);
    p.setPen(QPen(QColor(0xB8, 0xCE, 0xD8), 1.5));
    p.drawRoundedRect(card.adjusted(10, 10, -10, -10), 26, 26);
    return image;
}

// A card with a tick over three waves: the maker's emblem.
void drawEmblem(QPainter& p, const QRectF& box)
{
    // Every measure below is a fraction of the box's width, so the emblem keeps its shape at any
    // size. The box's height is not used: the shield's point reaches 1.06 times the width, and
    // callers must leave room for it.
    const double s = box.width();
    p.save();
    p.translate(box.topLeft());

    QPainterPath shield;
    // Runs clockwise from the notch at the top centre, down the right side to the point and back
    // up the left; the two sides are not exact mirror images in their upper curves.
    shield.moveTo(s * 0.5, s * 0.02);
    shield.cubicTo(s * 0.72, s * 0.12, s * 0.9, s * 0.12, s * 0.96, s * 0.12);
    shield.lineTo(s * 0.96, s * 0.55);
    shield.cubicTo(s * 0.96, s * 0.82, s * 0.72, s * 0.98, s * 0.5, s * 1.06);
    shield.cubicTo(s * 0.28, s * 0.98, s * 0.04, s * 0.82, s * 0.04, s * 0.55);
    shield.lineTo(s * 0.04, s * 0.12);
    shield.cubicTo(s * 0.1, s * 0.12, s * 0.28, s * 0.12, s * 0.5, s * 0.02);
    shield.closeSubpath();
    QLinearGradient blue(0, 0, s, s);
    blue.setColorAt(0.0, QColor(0x1E, 0x5A, 0xA8));
    blue.setColorAt(1.0, QColor(0x0B, 0x2E, 0x6B));
    p.fillPath(shield, blue);
    p.setPen(QPen(QColor(0xE8, 0xF0, 0xFA), s * 0.025));
    p.drawPath(shield);

    // The card.
    const QRectF card(s * 0.2, s * 0.26, s * 0.6, s * 0.38);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xF8, 0xFC));
    p.drawRoundedRect(card, s * 0.04, s * 0.04);
    p.setBrush(QColor(0x9C, 0xB8, 0xD8));
    p.drawRect(QRectF(card.left() + s * 0.05, card.top() + s * 0.07, s * 0.14, s * 0.17));
    // Three text bars at 0.08, 0.15 and 0.22 of the width below the card's top, right of the photo
    // block.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(card.left() + s * 0.24, card.top() + s * (0.08 + 0.07 * i), s * 0.28, s * 0.03));

    // The tick.
    QPainterPath tick;
    tick.moveTo(s * 0.52, s * 0.56);
    tick.lineTo(s * 0.61, s * 0.66);
    tick.lineTo(s * 0.82, s * 0.42);
    // With the card's brush still set, the open path of the tick would be filled as well as
    // stroked. The waves below need the same.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x2E, 0xB8, 0x6E), s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);

    // Three waves below the card.
    p.setPen(QPen(QColor(0x8C, 0xD0, 0xF0), s * 0.025, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        QPainterPath wave;
        const double y = s * (0.74 + 0.07 * i);
        // Each wave is shorter than the one above, 0.6, 0.48 and 0.36 of the width, to stay within
        // the narrowing shield.
        const double inset = s * (0.2 + 0.06 * i);
        wave.moveTo(inset, y);
        const double step = (s - 2 * inset) / 4;
        // Four arcs, up for even k and down for odd. A quadratic curve reaches half its control
        // point's offset, so 0.03 gives crests of 0.015.
        for (int k = 0; k < 4; ++k)
            wave.quadTo(inset + step * (k + 0.5), y + ((k % 2) ? s * 0.03 : -s * 0.03),
                        inset + step * (k + 1), y);
        p.drawPath(wave);
    }
    p.restore();
}

QImage logo()
{
    // Twice the shown size (153 x 166).
    QImage image = canvas(306, 332);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The point ends at 18 + 270 * 1.06 = 304, which is why the canvas is 332 high and not square.
    drawEmblem(p, QRectF(18, 18, 270, 270));
    return image;
}

QImage icon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The emblem is 0.88 of the size wide with 0.06 left at each side. Its point comes to 0.03 +
    // 0.88 * 1.06 = 0.963 of the height, so the stroke around it still fits.
    const double m = size * 0.03;
    drawEmblem(p, QRectF(m + size * 0.03, m, size - 2 * m - size * 0.06, size - 2 * m - size * 0.06));
    return image;
}

// The reader with a card laid on it, and the model name.
QImage smallPicture()
{
    const int w = 166, h = 78; // twice 83 x 39
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient body(0, 30, 0, 74);
    body.setColorAt(0.0, QColor(0x5A, 0x6E, 0x86));
    body.setColorAt(1.0, QColor(0x26, 0x32, 0x44));
    QPainterPath reader;
    // Wider at the bottom than at the top, so the body looks as if seen from the front and
    // slightly above.
    reader.moveTo(8, 72);
    reader.lineTo(22, 34);
    reader.lineTo(100, 34);
    reader.lineTo(114, 72);
    reader.closeSubpath();
    p.fillPath(reader, body);
    p.setBrush(QColor(0x3C, 0xE0, 0x7A));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(96, 64), 3.5, 3.5);

    p.save();
    // Moved before it is turned, so the card turns about its own top left corner; with y pointing
    // down, -8 degrees is anticlockwise. The restore below gives the text its upright axes back.
    p.translate(38, 8);
    p.rotate(-8);
    p.setBrush(QColor(0xF2, 0xF6, 0xFA));
    p.setPen(QPen(QColor(0x7E, 0x9E, 0xAE), 1.5));
    p.drawRoundedRect(QRectF(0, 0, 58, 36), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9C, 0xB8, 0xD8));
    p.drawRect(QRectF(40, 7, 12, 16));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(6, 8 + 8 * i, 28, 3));
    p.restore();

    QFont font(QStringLiteral("DejaVu Sans"));
    // Set in pixels, so the text does not grow with the screen's resolution. Where the font is not
    // installed Qt picks another, and the picture may come out differently.
    font.setPixelSize(19);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x0B, 0x2E, 0x6B));
    // Both boxes end at 112 + 54 = 166, the right edge of the canvas.
    p.drawText(QRectF(112, 10, 54, 30), Qt::AlignCenter, QStringLiteral("KQ"));
    p.drawText(QRectF(112, 38, 54, 30), Qt::AlignCenter, QStringLiteral("905"));
    return image;
}

QImage background()
{
    const int w = 792, h = 573;
    // Opaque, without the transparent canvas the other pictures start from; the gradient covers
    // every pixel before anything is drawn on it.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0.0, QColor(0xF4, 0xF8, 0xFC));
    fill.setColorAt(0.6, QColor(0xE6, 0xEE, 0xF6));
    fill.setColorAt(1.0, QColor(0xD6, 0xE2, 0xEE));
    p.fillRect(image.rect(), fill);
    drawWaves(p, QRectF(0, 0, w, h), QColor(0xB0, 0xC8, 0xDC, 45), 60, 10, 420, 0.22);
    // A darker strip behind the maker's corner.
    QLinearGradient corner(0, h - 140, 0, h);
    corner.setColorAt(0.0, QColor(0xC0, 0xD2, 0xE4, 0));
    corner.setColorAt(1.0, QColor(0xC0, 0xD2, 0xE4, 140));
    p.fillRect(QRectF(0, h - 140, w, 140), corner);
    return image;
}

// A door with an arrow leaving it, for the exit button.
QImage exitPicture()
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x55, 0x3A, 0x22), 2));
    p.setBrush(QColor(0xC8, 0x8C, 0x4E));
    p.drawRect(QRectF(4, 3, 15, 26));
    p.setBrush(QColor(0x55, 0x3A, 0x22));
    p.drawEllipse(QPointF(15.5, 16), 1.3, 1.3);
    // The shaft and both strokes of the head end at (28, 16), where their round caps merge into
    // one tip.
    p.setPen(QPen(QColor(0xC0, 0x20, 0x20), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(14, 16), QPointF(28, 16));
    p.drawLine(QPointF(23, 11), QPointF(28, 16));
    p.drawLine(QPointF(23, 21), QPointF(28, 16));
    return image;
}

} // namespace

// Returns 0 when all is written, 2 for a wrong number of arguments and 1 at the first file that
// cannot be written; files saved before that stay.
int main(int argc, char** argv)
{
    // No window is opened, but drawing text on an image needs the application's font support.
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        QTextStream(stderr) << "usage: drawpictures OUTPUT-FOLDER [HICOLOR-FOLDER]\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const struct
    {
        const char* name;
        QImage image;
    } pictures[] = {
        {"cardface.png", cardFace()},     {"logo.png", logo()},   {"small.png", smallPicture()},
        {"background.png", background()}, {"icon.png", icon(64)}, {"icon-256.png", icon(256)},
        {"exit.png", exitPicture()},
    };
    for (const auto& picture : pictures) {
        const QString path = out.filePath(QString::fromLatin1(picture.name));
        // The format comes from the .png ending. The folder must already exist, as saving does not
        // create it.
        if (!picture.image.save(path)) {
            QTextStream(stderr) << "cannot write " << path << "\n";
            return 1;
        }
    }
    if (argc == 3) {
        const QDir hicolor(QString::fromLocal8Bit(argv[2]));
        // Each size is drawn anew rather than scaled from a larger one, so its edges are smoothed
        // for its own pixels.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // One arg() call fills both places: 48 gives 48x48/apps.
            const QString folder = QStringLiteral("%1x%1/apps").arg(size);
            const QString path = hicolor.filePath(folder + QStringLiteral("/cardverify.png"));
            // The folder has to be made before the save; mkpath also succeeds when it is already
            // there.
            if (!hicolor.mkpath(folder) || !icon(size).save(path)) {
                QTextStream(stderr) << "cannot write " << path << "\n";
                return 1;
            }
        }
    }
    return 0;
}
