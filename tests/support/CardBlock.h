#pragma once

#include <QByteArray>
#include <QString>

namespace cv::test {

// Builds a 256-byte card text block field by field, as a card would hold it: UCS-2 little-endian,
// each field padded with spaces to its width.
class CardBlock
{
public:
    CardBlock() : m_bytes(256, '\0') {}

    CardBlock& set(int offset, int characters, const QString& text)
    {
        const QString padded = text.leftJustified(characters, u' ', true);
        for (int i = 0; i < characters; ++i) {
            const char16_t c = padded.at(i).unicode();
            m_bytes[offset + 2 * i] = static_cast<char>(c & 0xFF);
            m_bytes[offset + 2 * i + 1] = static_cast<char>(c >> 8);
        }
        return *this;
    }

    // A complete card; each field can then be overwritten.
    static CardBlock sample()
    {
        CardBlock block;
        block.set(0, 15, QStringLiteral("张三"))
            .set(30, 1, QStringLiteral("1"))
            .set(32, 2, QStringLiteral("01"))
            .set(36, 8, QStringLiteral("19800501"))
            .set(52, 35, QStringLiteral("北京市东城区某街道1号"))
            .set(122, 18, QStringLiteral("110101198005010018"))
            .set(158, 15, QStringLiteral("北京市公安局东城分局"))
            .set(188, 8, QStringLiteral("20100101"))
            .set(204, 8, QStringLiteral("20300101"));
        return block;
    }

    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace cv::test
