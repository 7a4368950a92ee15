/*
 * Saves a prepared report as one binary stream and opens it again: a header, then picture and page
 * records, then a trailer with the counts and an end mark. WriteReportFile takes each page through
 * pageExcess and encodePage and writes new pictures ahead of the page that first shows them, so a
 * picture's number is its position among the picture records. ReadReportFile walks the whole file
 * once with the decoders and keeps only where the records lie; FilePages uses those positions to
 * decode a page on request. Out and In mirror each other field by field, as do encodePage and
 * decodePage, so both sides must change together.
 */
#include "ReportFile.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QStringDecoder>
#include <QtEndian>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace cv::report {

namespace {

// The layout is described in report/README.md; keep the two together.
constexpr char kMagic[8] = {'\x89', 'C', 'V', 'R', '\r', '\n', '\x1a', '\n'};
constexpr char kEndMagic[8] = {'\x89', 'C', 'V', 'R', 'E', 'N', 'D', '\n'};
constexpr quint32 kVersion = 1;
constexpr qint64 kTrailerSize = 16;     // page count, picture count, end mark
constexpr qint64 kRecordHeaderSize = 5; // kind, payload length
constexpr quint8 kPictureRecord = 1;
constexpr quint8 kPageRecord = 2;
// These values are stored as the first byte of each item, counting from 1 to LineKind = 5.
// Renumbering them would make existing files decode as the wrong items.
enum ItemKind : quint8 { BoxKind = 1, TextKind, ImageKind, BarcodeKind, LineKind };

// Bounds that no real report comes near; a file beyond them is damaged, and nothing is allocated
// for it before the check.
constexpr quint32 kMaxPageBytes = 64u << 20; // one page's primitives, uncompressed
constexpr double kMaxLength = 100000;        // mm (100 m): positions, sizes, line widths
constexpr double kMaxFontSize = 5000;        // points
// QCache counts in the unit its callers use, here KiB: 131072 of them make 128 MiB of decoded
// pixels.
constexpr int kPictureCacheKiB = 128 * 1024;

// What a page holds beyond what a page of ours can (Page.h), said after "第 N 页".
QString tooManyItems(qint64 count)
{
    return QStringLiteral("有 %1 个对象（一页至多 %2 个）").arg(count).arg(kMaxPageItems);
}
QString tooManyBars(qint64 count)
{
    return QStringLiteral("的一个条码有 %1 条（一个条码至多 %2 条）").arg(count).arg(kMaxBarcodeBars);
}
QString pageBarsTooMany(qint64 count)
{
    return QStringLiteral("的条码共有 %1 条（一页至多 %2 条）").arg(count).arg(kMaxPageBars);
}
QString textTooLong(qint64 length)
{
    return QStringLiteral("有一段文字长 %1 字（一段至多 %2 字）").arg(length).arg(kMaxTextLength);
}
QString pageTextTooLong(qint64 length)
{
    return QStringLiteral("的文字共有 %1 字（一页至多 %2 字）").arg(length).arg(kMaxPageTextLength);
}
// pageIndex counts from 0 and is shown from 1; what follows the page number directly, so index 2
// gives "第 3 页" and then the text of one of the helpers above.
QString beyondLimits(int pageIndex, const QString& what)
{
    return QStringLiteral("报表超出本程序的限度：第 %1 页%2").arg(pageIndex + 1).arg(what);
}

// Counts a page's texts against the limits, one text after the other; the first excess is kept.
class TextBudget
{
public:
    void add(const QString& text)
    {
        // Once an excess is set, later texts are not even counted, so the message names the first
        // limit crossed and its figure at that moment.
        if (!m_excess.isEmpty())
            return;
        m_total += text.size();
        // Lengths are in UTF-16 units as QString counts them, not in the UTF-8 bytes the file
        // stores. The single text is tested before the page's total, so one overlong text is named
        // as such.
        if (text.size() > kMaxTextLength)
            m_excess = textTooLong(text.size());
        else if (m_total > kMaxPageTextLength)
            m_excess = pageTextTooLong(m_total);
    }
    const QString& excess() const { return m_excess; }

private:
    qint64 m_total = 0;
    QString m_excess;
};

// Why the page could not be opened again once saved; empty when it can.
QString pageExcess(const Page& page)
{
    if (page.items.size() > size_t(kMaxPageItems))
        return tooManyItems(qint64(page.items.size()));
    TextBudget texts;
    qint64 bars = 0;
    for (const PageItem& item : page.items) {
        if (const auto* text = std::get_if<TextItem>(&item)) {
            texts.add(text->text);
            texts.add(text->fontFamily);
        } else if (const auto* barcode = std::get_if<BarcodeItem>(&item)) {
            texts.add(barcode->text);
            texts.add(barcode->fontFamily);
            if (barcode->shape) {
                texts.add(barcode->shape->error);
                // Too many bars end the check at once, while an excess of text is only returned
                // after the loop; a page with both is therefore reported for its bars.
                if (barcode->shape->bars.size() > kMaxBarcodeBars)
                    return tooManyBars(barcode->shape->bars.size());
                bars += barcode->shape->bars.size();
                if (bars > kMaxPageBars)
                    return pageBarsTooMany(bars);
            }
        }
    }
    return texts.excess();
}

// ---- Writing ----

class Out
{
public:
    void u8(quint8 v) { m_data.append(char(v)); }
    void u16(quint16 v) { fixed(v); }
    void u32(quint32 v) { fixed(v); }
    void f64(double v)
    {
        // The bit pattern is copied unchanged, so a double comes back exactly, including the -1 of
        // an unset size.
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        fixed(bits);
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void string(const QString& s)
    {
        // The length counts UTF-8 bytes, not characters: "第1页" is 3 + 1 + 3 = 7 bytes and takes 11
        // with its prefix. In::string() slices by this number.
        const QByteArray utf8 = s.toUtf8();
        u32(quint32(utf8.size()));
        m_data.append(utf8);
    }
    void color(const QColor& c)
    {
        // An invalid colour is the single byte 0; a valid one takes 9 bytes, a 1 and four 16-bit
        // channels. In::color() must see the flag first to know whether channels follow.
        boolean(c.isValid());
        if (!c.isValid())
            return;
        const QRgba64 rgba = c.rgba64();
        u16(rgba.red());
        u16(rgba.green());
        u16(rgba.blue());
        u16(rgba.alpha());
    }
    void rect(const QRectF& r)
    {
        f64(r.x());
        f64(r.y());
        f64(r.width());
        f64(r.height());
    }
    void bytes(const QByteArray& b) { m_data.append(b); }
    QByteArray& data() { return m_data; }

private:
    template <class T>
    void fixed(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian(v, b);
        m_data.append(b, sizeof(T));
    }
    QByteArray m_data;
};

// zlib stream after the uncompressed length (4 bytes, little-endian).
QByteArray compress(const QByteArray& data)
{
    // compressBound gives the worst case, so compress2 has room even for data that does not
    // shrink. It then sets size to the bytes really used, and the buffer is cut to that plus the
    // 4-byte length.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(4 + size), Qt::Uninitialized);
    qToLittleEndian(quint32(data.size()), out.data());
    if (::compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size,
                    reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()),
                    Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(qsizetype(4 + size));
    return out;
}

// Pictures are stored once however many pages show them (a report's photo is on every page):
// known first by the image's own key, then by its content.
class PictureTable
{
public:
    // The picture's number and, when it is new, its record to write first.
    quint32 number(const QImage& image, QByteArray* newRecord, bool* ok)
    {
        *ok = true;
        // The quick way: copies of a QImage share their cacheKey, so a picture seen before needs
        // neither hashing nor encoding.
        if (const auto found = m_byKey.constFind(image.cacheKey()); found != m_byKey.cend())
            return *found;
        const QByteArray content = contentHash(image);
        if (const auto found = m_byContent.constFind(content); found != m_byContent.cend()) {
            // Same pixels under another key, such as a picture loaded a second time. Remembering
            // this key too spares the hash the next time it comes.
            m_byKey.insert(image.cacheKey(), *found);
            return *found;
        }
        Out record;
        // PNG may come back in a different pixel format from the one saved, so the format goes in
        // front of it and decodePicture converts back.
        record.u32(quint32(image.format()));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        // A picture that cannot be encoded gets no number and no entry in either table; encodePage
        // then gives up the whole page, so the 0 returned here never reaches the file.
        if (!writer.write(image)) {
            *ok = false;
            return 0;
        }
        record.bytes(png);
        *newRecord = record.data();
        // Numbers run 0, 1, 2 in the order of first use. The caller must write the records in that
        // same order, because the file does not store the number with the picture.
        const quint32 n = m_count++;
        m_byKey.insert(image.cacheKey(), n);
        m_byContent.insert(content, n);
        return n;
    }
    quint32 count() const { return m_count; }

private:
    // Width, height and format go in first, so that equal bytes in another shape do not match: 2 x
    // 8 and 4 x 4 pixels of the same depth hold equally many. Bits are rounded up to whole bytes:
    // a line of 10 one-bit pixels gives (10 + 7) / 8 = 2 bytes. The colour table counts too, since
    // indexed pixels mean nothing without it.
    static QByteArray contentHash(const QImage& image)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const qint32 head[3] = {image.width(), image.height(), qint32(image.format())};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(head), sizeof head));
        // Only the pixels of each line: the padding at a line's end may hold anything.
        const qsizetype lineBytes = (qsizetype(image.width()) * image.depth() + 7) / 8;
        for (int y = 0; y < image.height(); ++y)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), lineBytes));
        for (const QRgb c : image.colorTable())
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&c), sizeof c));
        return hash.result();
    }

    QHash<qint64, quint32> m_byKey;
    QHash<QByteArray, quint32> m_byContent;
    quint32 m_count = 0;
};

// Turns one page into its compressed record and hands out the records of pictures not met on
// earlier pages. The fields go out in exactly the order decodePage reads them; nothing in the
// block names a field, so a swapped pair would be read as wrong values.
bool encodePage(const Page& page, PictureTable& pictures, QByteArrayList* pictureRecords,
                QByteArray* pageRecord)
{
    Out out;
    out.f64(page.sizeMm.width());
    out.f64(page.sizeMm.height());
    out.u32(quint32(page.items.size()));
    bool ok = true;
    for (const PageItem& item : page.items) {
        // The last branch takes whatever is none of the four types before it. A new kind of item
        // needs a branch ahead of it here, a value in ItemKind and a case in decodePage.
        std::visit(
            [&](const auto& i) {
                using T = std::decay_t<decltype(i)>;
                if constexpr (std::is_same_v<T, BoxItem>) {
                    out.u8(BoxKind);
                    out.rect(i.rect);
                    out.color(i.fill);
                    // One bit for each side: a frame with only left and bottom lines is 1 | 8 = 9.
                    // The reader refuses anything above 15.
                    out.u8(quint8((i.frame.left ? 1 : 0) | (i.frame.top ? 2 : 0) | (i.frame.right ? 4 : 0) |
                                  (i.frame.bottom ? 8 : 0)));
                    out.f64(i.frame.width);
                    out.color(i.frame.color);
                } else if constexpr (std::is_same_v<T, TextItem>) {
                    out.u8(TextKind);
                    out.rect(i.rect);
                    out.string(i.text);
                    out.string(i.fontFamily);
                    out.f64(i.fontSize);
                    out.u8(quint8((i.bold ? 1 : 0) | (i.italic ? 2 : 0) | (i.wordWrap ? 4 : 0)));
                    out.color(i.color);
                    out.u32(quint32(i.alignment.toInt()));
                } else if constexpr (std::is_same_v<T, ImageItem>) {
                    out.u8(ImageKind);
                    out.rect(i.rect);
                    QByteArray record;
                    bool written = true;
                    out.u32(pictures.number(i.image, &record, &written));
                    if (!written)
                        ok = false;
                    // An empty record means the picture was already known (or failed); only a
                    // first use adds one. Appending keeps the list in number order.
                    if (!record.isEmpty())
                        pictureRecords->append(record);
                    out.boolean(i.keepAspect);
                } else if constexpr (std::is_same_v<T, BarcodeItem>) {
                    out.u8(BarcodeKind);
                    out.rect(i.rect);
                    // Everything but a QR code is written as 0, which decodePage reads as Code128;
                    // a third symbology would need a value of its own on both sides.
                    out.u8(i.symbology == Symbology::QrCode ? 1 : 0);
                    out.string(i.text);
                    out.boolean(i.showText);
                    out.string(i.fontFamily);
                    // This flag separates a barcode without a shape from one whose shape is there
                    // but has no bars, perhaps only an error text.
                    out.boolean(bool(i.shape));
                    if (i.shape) {
                        out.f64(i.shape->size.width());
                        out.f64(i.shape->size.height());
                        out.string(i.shape->error);
                        out.u32(quint32(i.shape->bars.size()));
                        for (const QRectF& bar : i.shape->bars)
                            out.rect(bar);
                    }
                } else {
                    out.u8(LineKind);
                    out.f64(i.line.x1());
                    out.f64(i.line.y1());
                    out.f64(i.line.x2());
                    out.f64(i.line.y2());
                    out.f64(i.width);
                    out.color(i.color);
                }
            },
            item);
    }
    // The size is tested before compression because uncompress() checks the same limit against the
    // uncompressed length. compress() signals failure by an empty array, since a good result has
    // at least its 4 length bytes.
    if (!ok || out.data().size() > qsizetype(kMaxPageBytes))
        return false;
    *pageRecord = compress(out.data());
    return !pageRecord->isEmpty();
}

// ---- Reading ----

// Reads numbers and texts from a block, each checked against what is left of it; after the first
// fault every read yields zero and ok() stays false.
class In
{
public:
    // Only a view is kept, so the bytes must outlive the reader; callers hold the array in a local
    // variable beside it.
    explicit In(QByteArrayView data) : m_data(data) {}

    bool ok() const { return m_ok; }
    qsizetype remaining() const { return m_data.size() - m_pos; }
    void fail() { m_ok = false; }

    quint8 u8() { return fixed<quint8>(); }
    quint16 u16() { return fixed<quint16>(); }
    quint32 u32() { return fixed<quint32>(); }
    double f64()
    {
        const quint64 bits = fixed<quint64>();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A number that must lie in [low, high] (so also not NaN).
    double number(double low, double high)
    {
        // The test is written as a negated "inside" because every comparison with NaN is false:
        // NaN < low would let it through, while !(NaN >= low) fails it.
        const double v = f64();
        if (!(v >= low && v <= high))
            fail();
        return m_ok ? v : 0.0;
    }
    // Negative values are allowed, for positions left of or above the origin and for unset sizes.
    double length() { return number(-kMaxLength, kMaxLength); }
    bool boolean()
    {
        const quint8 v = u8();
        if (v > 1)
            fail();
        return v == 1;
    }
    QString string()
    {
        const quint32 size = u32();
        // The length is compared before anything is sliced, so a damaged prefix claiming 4 GB
        // costs no memory. The comparison is in 64 bits, where a large quint32 cannot turn
        // negative.
        if (!m_ok || size > quint64(remaining())) {
            fail();
            return {};
        }
        const QByteArrayView utf8 = m_data.sliced(m_pos, size);
        m_pos += size;
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString s = decoder(utf8);
        // Malformed UTF-8 counts as damage; without this test the decoder's replacement characters
        // would pass as text.
        if (decoder.hasError())
            fail();
        return m_ok ? s : QString();
    }
    QColor color()
    {
        if (!boolean())
            return QColor();
        const quint16 r = u16(), g = u16(), b = u16(), a = u16();
        return m_ok ? QColor(QRgba64::fromRgba64(r, g, b, a)) : QColor();
    }
    QRectF rect()
    {
        // Named variables, not calls inside the constructor's brackets: declarators are evaluated
        // from left to right, while the order of function arguments is unspecified and could swap
        // x and y.
        const double x = length(), y = length(), w = length(), h = length();
        return QRectF(x, y, w, h);
    }

private:
    template <class T>
    T fixed()
    {
        // Too few bytes left is a fault like any other: the position stays put and later reads
        // return zero. Callers can therefore read a group of fields and test ok() once at the end.
        if (!m_ok || remaining() < qsizetype(sizeof(T))) {
            m_ok = false;
            return 0;
        }
        const T v = qFromLittleEndian<T>(m_data.data() + m_pos);
        m_pos += sizeof(T);
        return v;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// The page's block inflated into exactly the length it names, never more.
bool uncompress(QByteArrayView record, QByteArray* data)
{
    if (record.size() < 4)
        return false;
    // Checked before the buffer is allocated. A record of 100 bytes may claim at most 111099, as
    // 111100 / 1100 = 101 is more than 100.
    const quint32 size = qFromLittleEndian<quint32>(record.data());
    // zlib shrinks nothing by more than about 1:1032; a larger claim is a lie.
    if (size == 0 || size > kMaxPageBytes || size / 1100 > quint64(record.size()))
        return false;
    data->resize(qsizetype(size));
    uLongf produced = size;
    uLong consumed = uLong(record.size() - 4);
    const int result = ::uncompress2(reinterpret_cast<Bytef*>(data->data()), &produced,
                                     reinterpret_cast<const Bytef*>(record.data() + 4), &consumed);
    // All three must hold: the stream ends properly, it fills the claimed length exactly, and no
    // bytes of the record remain behind it.
    return result == Z_OK && produced == size && consumed == uLong(record.size() - 4);
}

using PictureLookup = std::function<QImage(quint32)>;

// *excess says why when the page is sound but holds more than a page of ours can; nothing beyond
// that is read.
bool decodePage(QByteArrayView record, quint32 pictureCount, const PictureLookup& picture, Page* page,
                QString* excess = nullptr)
{
    QByteArray data;
    if (!uncompress(record, &data))
        return false;
    In in(data);
    // Sizes may be unset (-1), as they are in memory.
    const double pageWidth = in.length();
    const double pageHeight = in.length();
    page->sizeMm = QSizeF(pageWidth, pageHeight);
    const quint32 count = in.u32();
    // Every item takes more than one byte: a count beyond what is left is damage.
    if (!in.ok() || count > quint64(in.remaining()))
        return false;
    // Tells "too much" apart from "damaged": both return false, but only this one fills *excess.
    // FilePages passes no excess and shows an empty page in either case.
    const auto beyond = [excess](const QString& why) {
        if (excess)
            *excess = why;
        return false;
    };
    if (count > quint32(kMaxPageItems))
        return beyond(tooManyItems(count));
    TextBudget texts;
    qint64 pageBars = 0;
    page->items.clear();
    page->items.reserve(count);
    // A fault ends the loop at the next test of in.ok(). On a false return the page may be half
    // filled, so callers must not use it.
    for (quint32 n = 0; n < count && in.ok(); ++n) {
        switch (in.u8()) {
        case BoxKind: {
            BoxItem box;
            box.rect = in.rect();
            box.fill = in.color();
            const quint8 sides = in.u8();
            if (sides > 15)
                in.fail();
            box.frame.left = sides & 1;
            box.frame.top = sides & 2;
            box.frame.right = sides & 4;
            box.frame.bottom = sides & 8;
            box.frame.width = in.number(0, kMaxLength);
            box.frame.color = in.color();
            page->items.emplace_back(std::move(box));
            break;
        }
        case TextKind: {
            TextItem text;
            text.rect = in.rect();
            text.text = in.string();
            text.fontFamily = in.string();
            texts.add(text.text);
            texts.add(text.fontFamily);
            text.fontSize = in.number(0, kMaxFontSize);
            const quint8 flags = in.u8();
            if (flags > 7)
                in.fail();
            text.bold = flags & 1;
            text.italic = flags & 2;
            text.wordWrap = flags & 4;
            text.color = in.color();
            const quint32 alignment = in.u32();
            // Only horizontal and vertical alignment bits are accepted. Any other flag fails the
            // page instead of reaching the code that draws it.
            if (alignment & ~quint32(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask))
                in.fail();
            text.alignment = Qt::Alignment(int(alignment));
            page->items.emplace_back(std::move(text));
            break;
        }
        case ImageKind: {
            ImageItem image;
            image.rect = in.rect();
            const quint32 number = in.u32();
            // pictureCount is the number of picture records in the whole file, so a number below
            // it is a valid index into FilePages' list.
            if (number >= pictureCount)
                in.fail();
            image.keepAspect = in.boolean();
            // ReadReportFile passes no lookup: it has decoded each picture from its own record,
            // and fetching them again for every page would repeat that work.
            if (in.ok() && picture)
                image.image = picture(number);
            page->items.emplace_back(std::move(image));
            break;
        }
        case BarcodeKind: {
            BarcodeItem barcode;
            barcode.rect = in.rect();
            const quint8 symbology = in.u8();
            if (symbology > 1)
                in.fail();
            barcode.symbology = symbology == 1 ? Symbology::QrCode : Symbology::Code128;
            barcode.text = in.string();
            barcode.showText = in.boolean();
            barcode.fontFamily = in.string();
            texts.add(barcode.text);
            texts.add(barcode.fontFamily);
            if (in.boolean()) {
                auto shape = std::make_shared<BarcodeShape>();
                const double symbolWidth = in.length();
                const double symbolHeight = in.length();
                shape->size = QSizeF(symbolWidth, symbolHeight);
                shape->error = in.string();
                texts.add(shape->error);
                const quint32 bars = in.u32();
                // Dividing what is left by 32 avoids a product that could overflow: with 320 bytes
                // left, 10 bars pass and 11 are damage. This comes before the limits, so a
                // nonsense count is reported as damage, not as a page too large.
                if (bars > quint64(in.remaining()) / 32) // four numbers each
                    in.fail();
                else if (bars > quint32(kMaxBarcodeBars))
                    return beyond(tooManyBars(bars));
                else if ((pageBars += bars) > kMaxPageBars)
                    return beyond(pageBarsTooMany(pageBars));
                for (quint32 b = 0; b < bars && in.ok(); ++b)
                    shape->bars.append(in.rect());
                barcode.shape = std::move(shape);
            }
            page->items.emplace_back(std::move(barcode));
            break;
        }
        case LineKind: {
            LineItem line;
            const double x1 = in.length(), y1 = in.length(), x2 = in.length(), y2 = in.length();
            line.line = QLineF(x1, y1, x2, y2);
            line.width = in.number(0, kMaxLength);
            line.color = in.color();
            page->items.emplace_back(std::move(line));
            break;
        }
        default:
            in.fail();
        }
        // Texts are judged after each item, and only while the block reads cleanly, so damage is
        // not reported as an excess.
        if (in.ok() && !texts.excess().isEmpty())
            return beyond(texts.excess());
    }
    // Anything after the last item is damage too.
    return in.ok() && in.remaining() == 0;
}

// Returns a null image for every kind of failure, which is what the callers test for. The format
// number is range-checked before it is cast to the enum.
QImage decodePicture(QByteArrayView record)
{
    In in(record);
    const quint32 format = in.u32();
    if (!in.ok() || format == QImage::Format_Invalid || format >= QImage::NImageFormats)
        return {};
    QByteArray png = record.sliced(4).toByteArray();
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    // Qt's reader refuses pictures whose pixels would take more than its allocation limit.
    QImageReader reader(&buffer, "png");
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.format() == QImage::Format(format) ? image : image.convertToFormat(QImage::Format(format));
}

// Where a record's payload lies in the file. Keeping these few bytes per record lets a long report
// stay open without its pages in memory.
struct Span
{
    qint64 offset = 0; // of the payload
    quint32 size = 0;
};

bool readSpan(QFile& file, const Span& span, QByteArray* data)
{
    if (!file.seek(span.offset))
        return false;
    *data = file.read(span.size);
    // A short read counts as failure, which happens when the file was truncated after it was
    // opened.
    return data->size() == qsizetype(span.size);
}

// The pages of an opened file, read as they are asked for. The file stays open: on Linux the pages
// remain readable even when the file is replaced by a new save under its name.
class FilePages final : public PageSource
{
public:
    FilePages(std::unique_ptr<QFile> file, std::vector<Span> pages, std::vector<Span> pictures,
              const QSizeF& pageSize)
        : m_file(std::move(file)), m_pages(std::move(pages)), m_pictures(std::move(pictures)),
          m_pageSize(pageSize)
    {
    }

    Page page(int index) const override
    {
        // Reading moves the file's one position and changes the cache, even though the method is
        // const, so calls from several threads must take turns. picture() runs inside this lock
        // through the lambda and must not take it again: QMutex is not recursive.
        QMutexLocker lock(&m_mutex);
        Page page;
        QByteArray record;
        // Checked when the file was opened; a file changed since shows empty pages, never garbage.
        if (index < 0 || size_t(index) >= m_pages.size() ||
            !readSpan(*m_file, m_pages[size_t(index)], &record) ||
            !decodePage(
                record, quint32(m_pictures.size()), [this](quint32 n) { return picture(n); }, &page))
            return Page{m_pageSize, {}};
        return page;
    }

private:
    QImage picture(quint32 number) const
    {
        // The cached pointer is only good until the next insert, which may delete the entry.
        // Returning a QImage by value shares its pixels and keeps them alive.
        if (const QImage* cached = m_cache.object(number))
            return *cached;
        QByteArray record;
        if (!readSpan(*m_file, m_pictures[number], &record))
            return {};
        const QImage image = decodePicture(record);
        // The cache owns the copy and deletes it at once if it costs more than the whole cache, so
        // the local image is returned, not the pointer. The cost is in KiB and at least 1: a 4000
        // x 3000 picture at 32 bits costs 46875, so two fit and a third drives out the least
        // recently used.
        m_cache.insert(number, new QImage(image), int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
        return image;
    }

    mutable QMutex m_mutex;
    // Held here for as long as the source lives; the spans are offsets into this open file.
    std::unique_ptr<QFile> m_file;
    std::vector<Span> m_pages;
    std::vector<Span> m_pictures;
    QSizeF m_pageSize;
    mutable QCache<quint32, QImage> m_cache{kPictureCacheKiB};
};

void writeHeader(Out& out, const PreparedReport& report)
{
    out.bytes(QByteArray(kMagic, sizeof kMagic));
    out.u32(kVersion);
    out.string(report.title());
    const QPageLayout layout = report.pageLayout();
    // The size before orientation is applied; the orientation follows as a byte of its own. A4
    // landscape is stored as 210, 297 and 1, and turned again when the reader builds its layout.
    const QSizeF sheet = layout.pageSize().size(QPageSize::Millimeter);
    out.f64(sheet.width());
    out.f64(sheet.height());
    out.u8(layout.orientation() == QPageLayout::Landscape ? 1 : 0);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    out.f64(margins.left());
    out.f64(margins.top());
    out.f64(margins.right());
    out.f64(margins.bottom());
}

bool writeAll(QIODevice& device, const QByteArray& data, QString* error)
{
    if (device.write(data) == data.size())
        return true;
    if (error)
        *error = device.errorString();
    return false;
}

} // namespace

PaintOutcome WriteReportFile(const PreparedReport& report, QIODevice& device,
                             const std::function<bool(int done, int total)>& progress, QString* error)
{
    // Keeps a message that is already there, so the device's own reason set by writeAll wins over
    // the general text. *error should therefore be empty when the function is called.
    const auto failed = [error](const QString& why) {
        if (error && error->isEmpty())
            *error = why;
        return PaintOutcome::Failed;
    };
    Out header;
    writeHeader(header, report);
    if (!writeAll(device, header.data(), error))
        return failed(QStringLiteral("无法写入文件"));

    // Frames a payload with its kind and length, the 5 bytes of kRecordHeaderSize, so that the
    // reader can find the next record without decoding this one.
    const auto record = [](quint8 kind, const QByteArray& payload) {
        Out out;
        out.u8(kind);
        out.u32(quint32(payload.size()));
        out.bytes(payload);
        return out.data();
    };
    // One table for the whole report, not one per page; this is what lets later pages refer to a
    // picture written earlier.
    PictureTable pictures;
    const int total = report.pageCount();
    for (int i = 0; i < total; ++i) {
        QByteArrayList pictureRecords;
        QByteArray pageRecord;
        const Page page = report.page(i);
        // A file that could not be opened again is not written.
        if (const QString excess = pageExcess(page); !excess.isEmpty())
            return failed(beyondLimits(i, excess));
        if (!encodePage(page, pictures, &pictureRecords, &pageRecord))
            return failed(QStringLiteral("第 %1 页无法写入文件").arg(i + 1));
        // A page's pictures go before it.
        for (const QByteArray& picture : pictureRecords)
            if (!writeAll(device, record(kPictureRecord, picture), error))
                return failed(QStringLiteral("无法写入文件"));
        if (!writeAll(device, record(kPageRecord, pageRecord), error))
            return failed(QStringLiteral("无法写入文件"));
        // Stopping here, even after the last page, leaves what was written on the device without a
        // trailer, and *error unchanged.
        if (progress && !progress(i + 1, total))
            return PaintOutcome::Cancelled;
    }
    // Comes last because the number of distinct pictures is only known after the last page, and
    // because its end mark shows that every record before it was written.
    Out trailer;
    trailer.u32(quint32(total));
    trailer.u32(pictures.count());
    trailer.bytes(QByteArray(kEndMagic, sizeof kEndMagic));
    if (!writeAll(device, trailer.data(), error))
        return failed(QStringLiteral("无法写入文件"));
    return PaintOutcome::Done;
}

PaintOutcome ReadReportFile(const QString& path, std::shared_ptr<const PreparedReport>* report,
                            const std::function<bool(int done, int total)>& progress, QString* error)
{
    // Cleared first, so a failed or cancelled opening leaves the caller with no report, not an
    // earlier one.
    report->reset();
    const auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return PaintOutcome::Failed;
    };
    const QString damaged = QStringLiteral("文件已损坏");
    const QString cut = QStringLiteral("文件不完整：保存时中断了，或文件被截断");
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return failed(file->errorString());
    const qint64 fileSize = file->size();

    // Header: what the file is, its version, title and page layout.
    const QByteArray head = file->read(12);
    if (head.size() < qsizetype(sizeof kMagic) || std::memcmp(head.constData(), kMagic, sizeof kMagic) != 0)
        return failed(QStringLiteral("不是预览报表文件"));
    // The first 8 bytes are tested before the length: a short file of another type is "not a
    // report", while one that starts rightly but ends within these 12 bytes was cut off.
    if (head.size() < 12)
        return failed(cut);
    const quint32 version = qFromLittleEndian<quint32>(head.constData() + 8);
    if (version != kVersion)
        return failed(
            QStringLiteral("这是第 %1 版的报表文件，本程序只能打开第 %2 版").arg(version).arg(kVersion));
    const QByteArray titleSize = file->read(4);
    if (titleSize.size() < 4)
        return failed(cut);
    const quint32 titleBytes = qFromLittleEndian<quint32>(titleSize.constData());
    constexpr qint64 kLayoutBytes = 8 * 6 + 1;
    // A title longer than the rest of the file is refused before memory is asked for it. The sum
    // below is in 64 bits, so adding the 49 layout bytes (six doubles and the orientation) cannot
    // wrap.
    if (qint64(titleBytes) > fileSize - file->pos())
        return failed(cut);
    const QByteArray rest = file->read(qint64(titleBytes) + kLayoutBytes);
    if (rest.size() < qint64(titleBytes) + kLayoutBytes)
        return failed(cut);
    // In::string() expects the length in front of the text, so the 4 bytes read separately are put
    // back before the rest.
    const QByteArray headerBytes = titleSize + rest;
    In in(headerBytes);
    const QString title = in.string();
    const double width = in.number(1, kMaxLength), height = in.number(1, kMaxLength);
    const quint8 orientation = in.u8();
    const double left = in.number(0, kMaxLength), top = in.number(0, kMaxLength);
    const double right = in.number(0, kMaxLength), bottom = in.number(0, kMaxLength);
    if (!in.ok() || orientation > 1)
        return failed(damaged);
    // ExactMatch keeps the stored size as it is; the looser policies could replace it with a
    // nearby standard sheet.
    const QPageLayout layout(
        QPageSize(QSizeF(width, height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
        orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(left, top, right, bottom), QPageLayout::Millimeter);
    if (!layout.isValid())
        return failed(damaged);

    // Trailer: the counts, and the mark that the file was written to its end.
    const qint64 bodyStart = file->pos();
    const qint64 bodyEnd = fileSize - kTrailerSize;
    // bodyEnd falls before bodyStart when too few bytes follow the header for the 16 of the
    // trailer.
    if (bodyEnd < bodyStart || !file->seek(bodyEnd))
        return failed(cut);
    const QByteArray trailer = file->read(kTrailerSize);
    if (trailer.size() < kTrailerSize ||
        trailer.sliced(8, sizeof kEndMagic) != QByteArrayView(kEndMagic, sizeof kEndMagic))
        return failed(cut);
    const quint32 pageCount = qFromLittleEndian<quint32>(trailer.constData());
    const quint32 pictureCount = qFromLittleEndian<quint32>(trailer.constData() + 4);
    // Each record takes at least 5 bytes, so a body of 50 cannot hold more than 10. This keeps a
    // damaged count from reserving huge vectors below, and the sum is in 64 bits so that two large
    // counts cannot wrap to a small one. Pages are numbered by int, hence the first limit.
    if (pageCount > quint32(std::numeric_limits<int>::max()) ||
        quint64(pageCount) + pictureCount > quint64(bodyEnd - bodyStart) / kRecordHeaderSize)
        return failed(damaged);

    // Every record, in order: pictures must decode, pages must hold only what a page can hold.
    std::vector<Span> pages;
    std::vector<Span> pictures;
    pages.reserve(pageCount);
    pictures.reserve(pictureCount);
    qint64 pos = bodyStart;
    if (!file->seek(pos))
        return failed(damaged);
    // Header and payload are read one after the other, so the file position keeps step with pos
    // and no further seek is needed.
    while (pos < bodyEnd) {
        const QByteArray recordHead = file->read(kRecordHeaderSize);
        // With fewer than 5 bytes left in the body the read still succeeds by running into the
        // trailer; the second condition catches that.
        if (recordHead.size() < kRecordHeaderSize || bodyEnd - pos < kRecordHeaderSize)
            return failed(damaged);
        const quint8 kind = quint8(recordHead.at(0));
        const quint32 size = qFromLittleEndian<quint32>(recordHead.constData() + 1);
        if (qint64(size) > bodyEnd - pos - kRecordHeaderSize)
            return failed(damaged);
        const Span span{pos + kRecordHeaderSize, size};
        const QByteArray payload = file->read(size);
        // The size was just found to fit in the file, so a short read here is a reading error and
        // the file's own message is given.
        if (payload.size() != qsizetype(size))
            return failed(file->errorString());
        if (kind == kPictureRecord) {
            if (pictures.size() >= pictureCount || decodePicture(payload).isNull())
                return failed(damaged + QStringLiteral("：第 %1 张图片无法读取").arg(pictures.size() + 1));
            pictures.push_back(span);
        } else if (kind == kPageRecord) {
            Page page;
            QString excess;
            // The decoded page is dropped after the check and only its span is kept, so memory
            // does not grow with the length of the report.
            if (pages.size() >= pageCount || !decodePage(payload, pictureCount, {}, &page, &excess))
                return failed(excess.isEmpty()
                                  ? damaged + QStringLiteral("：第 %1 页无法读取").arg(pages.size() + 1)
                                  : beyondLimits(int(pages.size()), excess));
            pages.push_back(span);
            if (progress && !progress(int(pages.size()), int(pageCount)))
                return PaintOutcome::Cancelled;
        } else {
            return failed(damaged);
        }
        pos = span.offset + size;
    }
    // Too many records were refused in the loop; this catches too few. Pages were checked against
    // the trailer's picture count, so their picture numbers are only valid once the list is known
    // to be that long.
    if (pages.size() != pageCount || pictures.size() != pictureCount)
        return failed(damaged + QStringLiteral("：页数与内容不符"));

    // The full sheet with orientation applied, 297 x 210 for A4 landscape. FilePages gives this
    // size to the empty page it returns when a record can no longer be read.
    const QSizeF pageSize = layout.fullRect(QPageLayout::Millimeter).size();
    auto source =
        std::make_shared<FilePages>(std::move(file), std::move(pages), std::move(pictures), pageSize);
    *report = PreparedReport::fromSource(std::move(source), int(pageCount), layout, title);
    return PaintOutcome::Done;
}

} // namespace cv::report
