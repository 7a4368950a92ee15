/*
 * Turns an identity number's first six characters into a place name, using a table whose names are
 * stored as XOR-scrambled GBK bytes in hexadecimal. The key comes from the row's own division
 * code, so a name must be decoded with the code it was encoded with. A lookup reads the province,
 * city and county rows, decodes each and joins them; a missing row adds nothing.
 */
#include "Region.h"

#include "CardRecord.h"
#include "Gbk.h"

#include <QFile>

namespace cv {

namespace {

int hexDigitValue(QChar c)
{
    // Deliberately the stored data's rule: anything above '9' counts from 'A', lower case included.
    return c <= u'9' ? c.unicode() - 48 : c.unicode() - 55;
}

// The key is the low seven bits of the decimal code: 110000 is hex 01ADB0, its last pair B0 is
// 176, and 176 & 127 gives 48.
quint8 regionKey(const QString& code)
{
    const QString hex = QString::number(code.toLongLong(), 16).toUpper().rightJustified(6, u'0');
    return HexPairValue(hex, hex.size() - 1) & 127;
}

// True for an empty text too; LookupRegion checks the length first, so its slice has four
// characters.
bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

void RegionTable::insert(const QString& bm, const QString& dq)
{
    // A table with a code twice answers with its first row, as a lookup in the table itself would.
    const QString key = bm.toUpper();
    if (!m_rows.contains(key))
        m_rows.insert(key, dq);
}

std::optional<QString> RegionTable::find(const QString& code) const
{
    const auto it = m_rows.constFind(code.toUpper());
    if (it == m_rows.constEnd())
        return std::nullopt;
    return *it;
}

quint8 HexPairValue(const QString& text, int position)
{
    int high = 0;
    int low = 0;
    // In "1A5" position 1 gives 26, position 3 only the low digit 5, and position 4 gives 0.
    // Position must be at least 1.
    if (text.size() >= position + 1) {
        high = hexDigitValue(text.at(position - 1));
        low = hexDigitValue(text.at(position));
    } else if (text.size() == position) {
        low = hexDigitValue(text.at(position - 1));
    } else {
        return 0;
    }
    return static_cast<quint8>((16 * high + low) & 0xFF);
}

QByteArray DecodeRegionName(const QString& code, const QString& dq)
{
    const quint8 key = regionKey(code);
    const QString scrambled = TrimControls(dq);
    QByteArray name;
    name.reserve(scrambled.size() / 2);
    // Pairs start at positions 1, 3, 5 and so on; an odd digit left at the end is ignored.
    for (int i = 1; i <= scrambled.size() / 2; ++i)
        name.append(static_cast<char>(HexPairValue(scrambled, 2 * i - 1) ^ key));
    return name;
}

QString EncodeRegionName(const QString& code, const QString& name)
{
    const quint8 key = regionKey(code);
    QByteArray bytes = gbk::encode(name);
    for (char& byte : bytes)
        byte = static_cast<char>(static_cast<quint8>(byte) ^ key);
    // Capitals are needed for the way back: hexDigitValue gives 10 for "A" but 42 for "a".
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString LookupRegion(const RegionTable& table, const QString& number)
{
    if (number.size() < 6 || !allDigits(QStringView(number).mid(2, 4)))
        return {};

    const QString code = number.left(6);
    const auto nameOf = [&table](const QString& levelCode) {
        const std::optional<QString> dq = table.find(levelCode);
        return dq ? gbk::decode(DecodeRegionName(levelCode, *dq)) : QString();
    };
    const QString province = nameOf(number.left(2) + QStringLiteral("0000"));
    QString city = nameOf(number.left(4) + QStringLiteral("00"));
    const QString county = nameOf(code);

    // These city names are mere placeholders and are left out before a county. For a code ending
    // in 00, city and county are the same row, so the name stays.
    if ((city == u"县" || city == u"市辖区") && county != city)
        city.clear();

    const int countyDigits = QStringView(number).mid(4, 2).toInt();
    const int cityDigits = QStringView(number).mid(2, 2).toInt();
    // County digits 81 to 99 skip the city: 330281 joins the names of 330000 and 330281 without
    // that of 330200.
    if (countyDigits >= 81 && countyDigits <= 99)
        return province + county;
    if (countyDigits != 0)
        return cityDigits != 0 ? province + city + county : province + county;
    return cityDigits != 0 ? province + city : province;
}

QList<AllIdRow> AllIdRowsFromTsv(const QByteArray& tsv)
{
    QList<AllIdRow> rows;
    const QList<QByteArray> lines = tsv.split('\n');
    // Starts at 1 to pass over the header line; columns after the second are ignored.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> columns = lines.at(i).trimmed().split('\t');
        if (columns.size() < 2 || columns.at(0).isEmpty())
            continue;
        const QString code = QString::fromUtf8(columns.at(0));
        rows.append({code, EncodeRegionName(code, QString::fromUtf8(columns.at(1)))});
    }
    return rows;
}

QList<AllIdRow> ShippedAllIdRows()
{
    QFile file(QStringLiteral(":/regions/gb2260.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return AllIdRowsFromTsv(file.readAll());
}

} // namespace cv
