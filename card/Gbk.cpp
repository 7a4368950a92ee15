#include "Gbk.h"

#include "Utf8.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <memory>

namespace cv::gbk {

QByteArray encode(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString decode(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

bool available()
{
    return QStringEncoder("GBK").isValid() && QStringDecoder("GBK").isValid();
}

namespace {

// The codec's form of every character of the Basic Multilingual Plane, looked up per character:
// 0 none, below 0x100 one byte, kDropped nothing at all (the codec drops invisible format characters
// such as U+200B), else lead byte * 256 + trail byte. Read once from the codec itself, so it cannot
// differ from encode().
constexpr quint16 kDropped = 0xFFFF;

const quint16* bmpTable()
{
    static const std::unique_ptr<quint16[]> table = [] {
        auto t = std::make_unique<quint16[]>(0x10000);
        QStringEncoder encoder("GBK");
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000)
                continue;
            const QChar ch{char16_t(c)};
            const QByteArray bytes = encoder.encode(QStringView(&ch, 1));
            // The codec writes "?" for a character it cannot hold.
            if (bytes.isEmpty())
                t[c] = kDropped;
            else if (bytes.size() == 1 && bytes[0] != '?')
                t[c] = quint8(bytes[0]);
            else if (bytes.size() == 2)
                t[c] = quint16(quint8(bytes[0]) << 8 | quint8(bytes[1]));
        }
        return t;
    }();
    return table.get();
}

} // namespace

qsizetype appendFromUtf8(QByteArray& out, const char* utf8, qsizetype size)
{
    const quint16* table = nullptr;
    qsizetype missing = 0;
    auto p = reinterpret_cast<const unsigned char*>(utf8);
    const auto end = p + size;
    while (p < end) {
        // Runs of ASCII, most of every record, are copied as they are.
        const unsigned char* run = p;
        while (p < end && *p < 0x80)
            ++p;
        if (p > run)
            out.append(reinterpret_cast<const char*>(run), p - run);
        if (p == end)
            break;
        if (!table)
            table = bmpTable();
        const char32_t c = utf8::next(p, end);
        const quint16 code = c < 0x10000 ? table[c] : 0;
        if (code == 0) {
            out.append('?');
            ++missing;
        } else if (code == kDropped) {
            continue;
        } else if (code < 0x100) {
            out.append(char(code));
        } else {
            const char pair[2] = {char(code >> 8), char(code & 0xFF)};
            out.append(pair, 2);
        }
    }
    return missing;
}

} // namespace cv::gbk
