#include "Portrait.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vreader {

namespace {

constexpr int kWidth = 102;
constexpr int kHeight = 126;
constexpr int kScale = 4; // drawn large, then scaled down for smooth edges

struct Look
{
    QColor background{0xf2, 0xf5, 0xfa};
    QColor skin{0xf1, 0xc2, 0x9a};
    QColor hair{0x22, 0x1c, 0x18};
    QColor shirt{0x3a, 0x5a, 0x9a};
    QColor eyes{0x3b, 0x2a, 0x20};
    QString style = QStringLiteral("short");
    QString clothes = QStringLiteral("tshirt");
    QString beard = QStringLiteral("none");
    QString hat = QStringLiteral("none");
    QString age = QStringLiteral("adult");
    QString face = QStringLiteral("oval");
    bool glasses = false;
    bool smile = true;
};

bool parseLook(const QString& text, Look* look, QString* error)
{
    const QHash<QString, QStringList> choices = {
        {QStringLiteral("style"),
         {"short", "long", "bun", "bob", "curly", "spiky", "bald", "ponytail", "bowl", "buzz"}},
        {QStringLiteral("clothes"), {"tshirt", "shirt", "suit", "blouse", "robe"}},
        {QStringLiteral("beard"), {"none", "stubble", "mustache", "full"}},
        {QStringLiteral("hat"), {"none", "doppa"}},
        {QStringLiteral("age"), {"young", "adult", "old"}},
        {QStringLiteral("face"), {"oval", "round", "long"}},
        {QStringLiteral("glasses"), {"0", "1"}},
        {QStringLiteral("smile"), {"0", "1"}},
    };
    const QHash<QString, QColor Look::*> colours = {
        {QStringLiteral("bg"), &Look::background}, {QStringLiteral("skin"), &Look::skin},
        {QStringLiteral("hair"), &Look::hair},     {QStringLiteral("shirt"), &Look::shirt},
        {QStringLiteral("eyes"), &Look::eyes},
    };
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        const QString key = part.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
        if (eq < 0 || key.isEmpty()) {
            *error = QStringLiteral("portrait: \"%1\" is not key=value").arg(part);
            return false;
        }
        if (colours.contains(key)) {
            const QColor c = QColor::fromString(value);
            if (!c.isValid()) {
                *error = QStringLiteral("portrait: %1=%2 is not a colour").arg(key, value);
                return false;
            }
            look->*colours.value(key) = c;
            continue;
        }
        if (!choices.contains(key)) {
            *error = QStringLiteral("portrait: unknown key \"%1\"").arg(key);
            return false;
        }
        if (!choices.value(key).contains(value)) {
            *error = QStringLiteral("portrait: %1 must be one of %2").arg(key, choices.value(key).join(u'|'));
            return false;
        }
        if (key == u"style")
            look->style = value;
        else if (key == u"clothes")
            look->clothes = value;
        else if (key == u"beard")
            look->beard = value;
        else if (key == u"hat")
            look->hat = value;
        else if (key == u"age")
            look->age = value;
        else if (key == u"face")
            look->face = value;
        else if (key == u"glasses")
            look->glasses = value == u"1";
        else if (key == u"smile")
            look->smile = value == u"1";
    }
    return true;
}

QColor shade(const QColor& c, int factor)
{
    return factor > 100 ? c.lighter(factor) : c.darker(200 - factor);
}

class Painter
{
public:
    Painter(QPainter& p, const Look& s) : p(p), s(s)
    {
        rx = s.face == u"round" ? 24.0 : s.face == u"long" ? 20.0 : 22.0;
        ry = s.face == u"round" ? 26.0 : s.face == u"long" ? 30.0 : 28.0;
        if (s.age == u"young") {
            cy = 62;
            ry -= 1.5;
        }
    }

    void draw()
    {
        p.fillRect(QRectF(0, 0, kWidth, kHeight), s.background);
        hairBehind();
        body();
        neck();
        ears();
        head();
        beard();
        features();
        hairFront();
        hat();
        if (s.glasses)
            glasses();
    }

private:
    QPainter& p;
    const Look& s;
    double cx = 51, cy = 58, rx = 22, ry = 28;

    QPointF at(double dx, double dy) const { return {cx + dx, cy + dy}; }
    QPen outline(double width = 0.6) const { return QPen(QColor(0x40, 0x30, 0x28, 160), width); }

    QPainterPath faceOutline() const
    {
        // a head narrower at the chin than at the temples
        QPainterPath path;
        path.moveTo(at(-rx, -4));
        path.cubicTo(at(-rx, -ry * 1.25), at(rx, -ry * 1.25), at(rx, -4));
        path.cubicTo(at(rx, ry * 0.55), at(rx * 0.45, ry), at(0, ry));
        path.cubicTo(at(-rx * 0.45, ry), at(-rx, ry * 0.55), at(-rx, -4));
        return path;
    }

    void body()
    {
        const double top = cy + ry + 8;
        QPainterPath shoulders;
        shoulders.moveTo(0, kHeight);
        shoulders.lineTo(2, top + 16);
        shoulders.cubicTo(6, top + 2, 20, top - 2, cx - 10, top - 4);
        shoulders.lineTo(cx + 10, top - 4);
        shoulders.cubicTo(kWidth - 20, top - 2, kWidth - 6, top + 2, kWidth - 2, top + 16);
        shoulders.lineTo(kWidth, kHeight);
        shoulders.closeSubpath();
        p.setPen(outline());
        p.setBrush(s.shirt);
        p.drawPath(shoulders);

        const QColor trim = shade(s.shirt, 60);
        if (s.clothes == u"tshirt") {
            p.setBrush(s.skin);
            p.setPen(QPen(trim, 1.2));
            p.drawChord(QRectF(cx - 11, top - 12, 22, 18), 180 * 16, 180 * 16);
        } else if (s.clothes == u"shirt" || s.clothes == u"suit") {
            // open collar of a white (suit) or self-coloured shirt
            const QColor shirt = s.clothes == u"suit" ? QColor(0xf8, 0xf8, 0xf6) : shade(s.shirt, 115);
            QPainterPath v;
            v.moveTo(cx - 11, top - 4);
            v.lineTo(cx, top + 14);
            v.lineTo(cx + 11, top - 4);
            v.closeSubpath();
            p.setBrush(shirt);
            p.setPen(outline());
            p.drawPath(v);
            QPainterPath skinV;
            skinV.moveTo(cx - 6, top - 4);
            skinV.lineTo(cx, top + 6);
            skinV.lineTo(cx + 6, top - 4);
            skinV.closeSubpath();
            p.setBrush(s.skin);
            p.setPen(Qt::NoPen);
            if (s.clothes == u"shirt")
                p.drawPath(skinV);
            if (s.clothes == u"suit") {
                // tie and lapels
                QPainterPath tie;
                tie.moveTo(cx - 2.5, top - 1);
                tie.lineTo(cx + 2.5, top - 1);
                tie.lineTo(cx + 3.5, top + 20);
                tie.lineTo(cx, top + 24);
                tie.lineTo(cx - 3.5, top + 20);
                tie.closeSubpath();
                p.setBrush(QColor(0xa0, 0x20, 0x30));
                p.setPen(outline(0.4));
                p.drawPath(tie);
                p.setPen(QPen(trim, 1.0));
                p.drawLine(QPointF(cx - 11, top - 4), QPointF(cx - 3, top + 26));
                p.drawLine(QPointF(cx + 11, top - 4), QPointF(cx + 3, top + 26));
            }
            // collar points
            p.setBrush(shirt);
            p.setPen(outline());
            QPolygonF left({QPointF(cx - 11, top - 5), QPointF(cx - 2, top + 4), QPointF(cx - 12, top + 4)});
            QPolygonF right({QPointF(cx + 11, top - 5), QPointF(cx + 2, top + 4), QPointF(cx + 12, top + 4)});
            p.drawPolygon(left);
            p.drawPolygon(right);
        } else if (s.clothes == u"blouse") {
            p.setBrush(s.skin);
            p.setPen(Qt::NoPen);
            p.drawChord(QRectF(cx - 9, top - 10, 18, 16), 180 * 16, 180 * 16);
            p.setBrush(QColor(0xfa, 0xfa, 0xf8));
            p.setPen(outline());
            QPainterPath frill;
            frill.moveTo(cx - 12, top - 5);
            frill.cubicTo(cx - 14, top + 4, cx - 6, top + 8, cx, top + 4);
            frill.cubicTo(cx + 6, top + 8, cx + 14, top + 4, cx + 12, top - 5);
            frill.cubicTo(cx + 8, top + 1, cx - 8, top + 1, cx - 12, top - 5);
            p.drawPath(frill);
        } else if (s.clothes == u"robe") {
            // crossed collar with a bright trim, as on a traditional jacket
            p.setBrush(s.skin);
            p.setPen(Qt::NoPen);
            p.drawChord(QRectF(cx - 9, top - 10, 18, 14), 180 * 16, 180 * 16);
            QPen band(QColor(0xe8, 0xc0, 0x40), 3.0);
            band.setCapStyle(Qt::FlatCap);
            p.setPen(band);
            p.drawLine(QPointF(cx - 10, top - 5), QPointF(cx + 8, top + 22));
            p.drawLine(QPointF(cx + 10, top - 5), QPointF(cx + 2, top + 8));
            p.setPen(QPen(QColor(0xf4, 0xf4, 0xf0), 1.0, Qt::DotLine));
            p.drawLine(QPointF(cx - 10, top - 5), QPointF(cx + 8, top + 22));
        }
    }

    void neck()
    {
        const double top = cy + ry * 0.6;
        const double bottom = cy + ry + 6;
        QPainterPath neck;
        neck.moveTo(cx - 8, top);
        neck.lineTo(cx - 8.5, bottom);
        neck.cubicTo(cx - 4, bottom + 3, cx + 4, bottom + 3, cx + 8.5, bottom);
        neck.lineTo(cx + 8, top);
        neck.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(shade(s.skin, 90));
        p.drawPath(neck);
    }

    void ears()
    {
        p.setPen(outline());
        p.setBrush(s.skin);
        p.drawEllipse(at(-rx, 2), 3.5, 6);
        p.drawEllipse(at(rx, 2), 3.5, 6);
    }

    void head()
    {
        p.setPen(outline(0.7));
        p.setBrush(s.skin);
        p.drawPath(faceOutline());
        // a little blush on the cheeks
        QColor blush(0xe0, 0x80, 0x70, s.age == u"young" ? 60 : 35);
        p.setPen(Qt::NoPen);
        p.setBrush(blush);
        p.drawEllipse(at(-12, 10), 4.5, 2.8);
        p.drawEllipse(at(12, 10), 4.5, 2.8);
    }

    void features()
    {
        const double eyeY = -1;
        // eyebrows
        QPen brow(shade(s.hair == QColor(Qt::white) ? QColor(0x90, 0x90, 0x90) : s.hair, 100), 1.4);
        brow.setCapStyle(Qt::RoundCap);
        p.setPen(brow);
        p.drawArc(QRectF(at(-14, eyeY - 7), QSizeF(10, 5)), 30 * 16, 120 * 16);
        p.drawArc(QRectF(at(4, eyeY - 7), QSizeF(10, 5)), 30 * 16, 120 * 16);
        // eyes
        for (double dx : {-9.0, 9.0}) {
            p.setPen(outline(0.5));
            p.setBrush(Qt::white);
            p.drawEllipse(at(dx, eyeY), 4.0, 2.4);
            p.setPen(Qt::NoPen);
            p.setBrush(s.eyes);
            p.drawEllipse(at(dx, eyeY), 2.0, 2.0);
            p.setBrush(Qt::black);
            p.drawEllipse(at(dx, eyeY), 0.9, 0.9);
            p.setBrush(Qt::white);
            p.drawEllipse(at(dx + 0.7, eyeY - 0.7), 0.5, 0.5);
        }
        // nose
        QPen nosePen(shade(s.skin, 70), 0.9);
        nosePen.setCapStyle(Qt::RoundCap);
        p.setPen(nosePen);
        p.setBrush(Qt::NoBrush);
        QPainterPath nose;
        nose.moveTo(at(-0.5, 2));
        nose.cubicTo(at(-2.5, 8), at(-4, 10), at(-1.5, 11));
        nose.lineTo(at(2, 11));
        p.drawPath(nose);
        // mouth
        QPen lips(QColor(0xa8, 0x4a, 0x48), 1.2);
        lips.setCapStyle(Qt::RoundCap);
        p.setPen(lips);
        if (s.smile)
            p.drawArc(QRectF(at(-6, 12), QSizeF(12, 6)), 200 * 16, 140 * 16);
        else
            p.drawLine(at(-4.5, 17), at(4.5, 17));
        if (s.age == u"old") {
            QPen line(shade(s.skin, 75), 0.6);
            p.setPen(line);
            p.drawArc(QRectF(at(-8, -18), QSizeF(16, 4)), 20 * 16, 140 * 16);
            p.drawArc(QRectF(at(-7, -15), QSizeF(14, 4)), 20 * 16, 140 * 16);
            p.drawArc(QRectF(at(-13, 6), QSizeF(6, 12)), 100 * 16, 80 * 16);
            p.drawArc(QRectF(at(7, 6), QSizeF(6, 12)), 0 * 16, 80 * 16);
        }
    }

    void beard()
    {
        if (s.beard == u"none")
            return;
        p.setPen(Qt::NoPen);
        if (s.beard == u"stubble" || s.beard == u"full") {
            QColor c = s.hair;
            c.setAlpha(s.beard == u"stubble" ? 70 : 235);
            p.setBrush(c);
            QPainterPath jaw;
            jaw.moveTo(at(-rx + 1, 4));
            jaw.cubicTo(at(-rx + 1, ry * 0.55), at(-rx * 0.45, ry + 1),
                        at(0, ry + (s.beard == u"full" ? 4 : 0)));
            jaw.cubicTo(at(rx * 0.45, ry + 1), at(rx - 1, ry * 0.55), at(rx - 1, 4));
            jaw.cubicTo(at(rx - 6, 16), at(6, 12), at(0, 12));
            jaw.cubicTo(at(-6, 12), at(-rx + 6, 16), at(-rx + 1, 4));
            p.drawPath(jaw);
            if (s.beard == u"full") {
                p.setBrush(s.skin);
                p.drawEllipse(at(0, 16), 5.5, 3.2);
            }
        }
        if (s.beard == u"mustache" || s.beard == u"full") {
            p.setBrush(s.hair);
            QPainterPath m;
            m.moveTo(at(0, 12.5));
            m.cubicTo(at(-4, 11), at(-8, 12), at(-9, 16));
            m.cubicTo(at(-6, 14.5), at(-3, 14.5), at(0, 14.5));
            m.cubicTo(at(3, 14.5), at(6, 14.5), at(9, 16));
            m.cubicTo(at(8, 12), at(4, 11), at(0, 12.5));
            p.drawPath(m);
        }
    }

    QPainterPath capPath(double lowY, double extra) const
    {
        // hair covering the top of the head down to lowY at the temples
        QPainterPath cap;
        cap.moveTo(at(-rx - extra, lowY));
        cap.cubicTo(at(-rx - extra - 1, -ry * 1.45), at(rx + extra + 1, -ry * 1.45), at(rx + extra, lowY));
        cap.cubicTo(at(rx - 2, -ry * 0.55), at(rx * 0.3, -ry * 0.75), at(0, -ry * 0.7));
        cap.cubicTo(at(-rx * 0.5, -ry * 0.7), at(-rx + 2, -ry * 0.55), at(-rx - extra, lowY));
        return cap;
    }

    void hairBehind()
    {
        p.setPen(Qt::NoPen);
        p.setBrush(s.hair);
        if (s.style == u"long") {
            QPainterPath back;
            back.moveTo(at(-rx - 4, -6));
            back.cubicTo(at(-rx - 8, -ry * 1.5), at(rx + 8, -ry * 1.5), at(rx + 4, -6));
            back.cubicTo(at(rx + 8, 20), at(rx + 10, 36), at(rx + 6, 46));
            back.lineTo(at(-rx - 6, 46));
            back.cubicTo(at(-rx - 10, 36), at(-rx - 8, 20), at(-rx - 4, -6));
            p.drawPath(back);
        } else if (s.style == u"bob") {
            QPainterPath back;
            back.moveTo(at(-rx - 4, -6));
            back.cubicTo(at(-rx - 8, -ry * 1.5), at(rx + 8, -ry * 1.5), at(rx + 4, -6));
            back.cubicTo(at(rx + 6, 8), at(rx + 6, 16), at(rx + 3, 20));
            back.lineTo(at(-rx - 3, 20));
            back.cubicTo(at(-rx - 6, 16), at(-rx - 6, 8), at(-rx - 4, -6));
            p.drawPath(back);
        } else if (s.style == u"ponytail") {
            QPainterPath tail;
            tail.moveTo(at(rx - 6, -ry * 0.9));
            tail.cubicTo(at(rx + 14, -ry * 0.8), at(rx + 10, 10), at(rx + 4, 24));
            tail.cubicTo(at(rx + 2, 10), at(rx + 2, -6), at(rx - 4, -ry * 0.5));
            tail.closeSubpath();
            p.drawPath(tail);
        } else if (s.style == u"bun") {
            p.drawEllipse(at(0, -ry * 1.12), 9, 7.5);
        }
    }

    void hairFront()
    {
        p.setPen(Qt::NoPen);
        p.setBrush(s.hair);
        const QString& st = s.style;
        if (st == u"short" || st == u"ponytail" || st == u"bun") {
            p.drawPath(capPath(-2, 2.5));
            if (st == u"short") {
                // sideburns down to the ears, so that the hair does not sit on the head like a cap
                p.drawRoundedRect(QRectF(at(-rx - 1.5, -8), QSizeF(4, 11)), 1.5, 1.5);
                p.drawRoundedRect(QRectF(at(rx - 2.5, -8), QSizeF(4, 11)), 1.5, 1.5);
            }
        } else if (st == u"long" || st == u"bob") {
            // fringe parted to one side
            QPainterPath f = capPath(0, 3);
            p.drawPath(f);
            QPainterPath fringe;
            fringe.moveTo(at(-rx + 1, -8));
            fringe.cubicTo(at(-rx + 4, -ry * 0.6), at(4, -ry * 0.9), at(10, -ry * 0.78));
            fringe.cubicTo(at(2, -ry * 0.45), at(-8, -ry * 0.35), at(-rx + 1, -8));
            p.drawPath(fringe);
        } else if (st == u"curly") {
            for (int i = 0; i <= 12; ++i) {
                const double a = 3.14159 * (1.0 + i / 12.0);
                const double px = cx + (rx + 1) * std::cos(a);
                const double py = cy - 8 + (ry + 2) * 0.95 * std::sin(a);
                p.drawEllipse(QPointF(px, py), 6.5, 6.5);
            }
            p.drawPath(capPath(-6, 0));
        } else if (st == u"spiky") {
            p.drawPath(capPath(-4, 1.5));
            // tufts standing out from the crown, of uneven length
            const double deg = 3.14159265 / 180.0;
            const double lengths[] = {1.22, 1.34, 1.28, 1.40, 1.30, 1.38, 1.26, 1.36, 1.24, 1.32, 1.20};
            int k = 0;
            for (int a = 195; a <= 345; a += 15, ++k) {
                const auto onHead = [&](double angle, double scale) {
                    return QPointF(cx + (rx + 1.5) * scale * std::cos(angle * deg),
                                   cy - 7 + ry * 0.95 * scale * std::sin(angle * deg));
                };
                QPolygonF tuft({onHead(a - 10, 0.8), onHead(a + 4, lengths[k % 11]), onHead(a + 10, 0.8)});
                p.drawPolygon(tuft);
            }
        } else if (st == u"bald") {
            // a fringe of hair above the ears only
            p.drawEllipse(at(-rx + 1, -8), 4, 8);
            p.drawEllipse(at(rx - 1, -8), 4, 8);
            QPen shine(QColor(255, 255, 255, 90), 2.0);
            shine.setCapStyle(Qt::RoundCap);
            p.setPen(shine);
            p.drawArc(QRectF(at(-10, -ry * 1.05), QSizeF(14, 8)), 60 * 16, 70 * 16);
        } else if (st == u"bowl") {
            QPainterPath bowl;
            bowl.moveTo(at(-rx - 2, -2));
            bowl.cubicTo(at(-rx - 3, -ry * 1.45), at(rx + 3, -ry * 1.45), at(rx + 2, -2));
            bowl.lineTo(at(rx - 2, -2));
            bowl.lineTo(at(rx - 4, -ry * 0.36));
            bowl.lineTo(at(-rx + 4, -ry * 0.36));
            bowl.lineTo(at(-rx + 2, -2));
            bowl.closeSubpath();
            p.drawPath(bowl);
        } else if (st == u"buzz") {
            QColor c = s.hair;
            c.setAlpha(170);
            p.setBrush(c);
            p.drawPath(capPath(-6, 0.5));
        }
    }

    void hat()
    {
        if (s.hat != u"doppa")
            return;
        // a square embroidered cap sitting on the crown
        QPainterPath cap;
        cap.moveTo(at(-rx + 1, -ry * 0.78));
        cap.lineTo(at(-rx + 4, -ry * 1.28));
        cap.cubicTo(at(-8, -ry * 1.42), at(8, -ry * 1.42), at(rx - 4, -ry * 1.28));
        cap.lineTo(at(rx - 1, -ry * 0.78));
        cap.cubicTo(at(8, -ry * 0.9), at(-8, -ry * 0.9), at(-rx + 1, -ry * 0.78));
        p.setPen(outline());
        p.setBrush(QColor(0x1e, 0x5a, 0x3c));
        p.drawPath(cap);
        p.setPen(QPen(QColor(0xf4, 0xf0, 0xe0), 0.9));
        p.setBrush(Qt::NoBrush);
        for (double dx : {-9.0, 0.0, 9.0}) {
            const QPointF c = at(dx, -ry * 1.1);
            p.drawArc(QRectF(c.x() - 2.5, c.y() - 3, 5, 6), 0, 180 * 16);
            p.drawLine(c, QPointF(c.x(), c.y() + 3));
        }
    }

    void glasses()
    {
        p.setPen(QPen(QColor(0x30, 0x30, 0x38), 1.0));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRectF(at(-15, -5), QSizeF(11, 8)), 2.5, 2.5);
        p.drawRoundedRect(QRectF(at(4, -5), QSizeF(11, 8)), 2.5, 2.5);
        p.drawLine(at(-4, -2), at(4, -2));
        p.drawLine(at(-15, -2), at(-rx, -3));
        p.drawLine(at(15, -2), at(rx, -3));
    }
};

} // namespace

QImage drawPortrait(const QString& lookText, QString* error)
{
    Look look;
    if (!parseLook(lookText, &look, error))
        return {};
    QImage large(kWidth * kScale, kHeight * kScale, QImage::Format_RGB32);
    QPainter painter(&large);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kScale, kScale);
    Painter(painter, look).draw();
    painter.end();
    return large.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace vreader
