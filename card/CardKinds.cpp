/*
 * Tells the card kinds apart and applies the number rules of each. The kind comes from the text
 * block (CardKindOf), from a letter, or from the shape of a bare number (NumberKind);
 * CheckCardNumber and CardRegionText then branch on it to the matching check or region text. The
 * functions keep no state and take the region table from the caller. A check returns the remark of
 * the first rule that fails, and an empty string when all of its rules pass.
 */
#include "CardKinds.h"

#include "Gbk.h"
#include "IdNumber.h"
#include "Nationality.h"
#include "Region.h"

#include <QDate>

#include <algorithm>

namespace cv {

namespace {

// ASCII digits alone; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isCapital(QChar c)
{
    return c >= u'A' && c <= u'Z';
}

// True for an empty view, so callers test the length first.
bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), isDigit);
}

// The permit's number begins with the code of the region its holder comes from.
QString permitRegion(QStringView number)
{
    const QStringView prefix = number.left(6);
    if (prefix == u"810000")
        return QStringLiteral("香港特别行政区");
    if (prefix == u"820000")
        return QStringLiteral("澳门特别行政区");
    if (prefix == u"830000")
        return QStringLiteral("台湾地区");
    return {};
}

QString provinceName(const QString& twoDigits, const RegionTable& regions)
{
    // A number that is too short yields fewer than two characters from mid() and ends here.
    // Otherwise the digits are widened to a province code: "11" is looked up as "110000".
    if (twoDigits.size() != 2 || !allDigits(twoDigits))
        return {};
    const QString code = twoDigits + QStringLiteral("0000");
    const std::optional<QString> dq = regions.find(code);
    return dq ? gbk::decode(DecodeRegionName(code, *dq)) : QString();
}

// YYMMDD of the 2017 card: a day of the calendar in one of the two centuries it may stand for.
bool isShortDate(QStringView yymmdd)
{
    if (yymmdd.size() != 6 || !allDigits(yymmdd))
        return false;
    const int yy = yymmdd.left(2).toInt();
    const int mm = yymmdd.mid(2, 2).toInt();
    const int dd = yymmdd.mid(4, 2).toInt();
    // "000229" passes because 2000 was a leap year although 1900 was not; "010229" fails in both
    // centuries.
    return QDate(1900 + yy, mm, dd).isValid() || QDate(2000 + yy, mm, dd).isValid();
}

const QString kFormRemark = QStringLiteral("----身份证号码格式错");

// The number is three letters and twelve digits, with the date at index 7 to 12 and the check
// character at 14. Length and form are tested first because the later steps index into the text on
// the strength of them.
QString checkForeigner2017(const QString& number)
{
    if (number.size() != 15)
        return kFormRemark;
    const QStringView text(number);
    if (!std::all_of(text.begin(), text.begin() + 3, isCapital) || !allDigits(text.mid(3)))
        return kFormRemark;
    if (!isShortDate(text.mid(7, 6)))
        return QStringLiteral("----身份证号码时间错");
    // An empty optional compares unequal to any character, so a text that has no check character
    // would count as wrong too.
    if (ForeignerCheckCharacter(text.left(14)) != number.at(14))
        return QStringLiteral("----身份证检验码错误");
    if (!CountryByAlpha3(number.left(3)))
        return kNationalityCodeRemark;
    return {};
}

QString checkForeigner2023(const QString& number, const RegionTable& regions)
{
    if (number.size() != 18 || number.at(0) != u'9')
        return kFormRemark;
    if (const QString remark = CheckIDNumber(number); !remark.isEmpty())
        return remark;
    // After the leading 9 come two province digits and a three-digit country code: a number
    // beginning 911840 has province 11 and country 840.
    if (provinceName(number.mid(1, 2), regions).isEmpty())
        return kRegionCodeRemark;
    if (!CountryByNumeric(number.mid(3, 3)))
        return kNationalityCodeRemark;
    return {};
}

QString checkPermit(const QString& number)
{
    if (number.size() != 18)
        return kFormRemark;
    if (permitRegion(number).isEmpty())
        return kRegionCodeRemark;
    return CheckIDNumber(number);
}

} // namespace

CardKind CardKindOf(const QByteArray& textBlock)
{
    // The letter is one little-endian UCS-2 character, so both bytes 248 and 249 must be there and
    // the second must be zero: "J" is 4A 00. A block shorter than 250 bytes counts as a resident
    // card.
    if (textBlock.size() < kCardKindOffset + 2 || textBlock.at(kCardKindOffset + 1) != 0)
        return CardKind::Resident;
    switch (textBlock.at(kCardKindOffset)) {
    case 'J':
        return CardKind::HkMacaoTaiwan;
    case 'I':
        return CardKind::Foreigner2017;
    case 'Y':
        return CardKind::Foreigner2023;
    default:
        return CardKind::Resident;
    }
}

QString CardKindLetter(CardKind kind)
{
    switch (kind) {
    case CardKind::HkMacaoTaiwan:
        return QStringLiteral("J");
    case CardKind::Foreigner2017:
        return QStringLiteral("I");
    case CardKind::Foreigner2023:
        return QStringLiteral("Y");
    case CardKind::Resident:
        break;
    }
    return {};
}

std::optional<CardKind> CardKindFromLetter(const QString& letter)
{
    // The resident card is left out because its letter is empty, and an empty text would otherwise
    // match it.
    for (CardKind kind : {CardKind::HkMacaoTaiwan, CardKind::Foreigner2017, CardKind::Foreigner2023}) {
        if (letter.compare(CardKindLetter(kind), Qt::CaseInsensitive) == 0)
            return kind;
    }
    return std::nullopt;
}

QString CardKindName(CardKind kind)
{
    switch (kind) {
    case CardKind::HkMacaoTaiwan:
        return QStringLiteral("港澳台居民居住证");
    case CardKind::Foreigner2017:
        return QStringLiteral("外国人永久居留身份证（2017版）");
    case CardKind::Foreigner2023:
        return QStringLiteral("外国人永久居留身份证（2023版）");
    case CardKind::Resident:
        break;
    }
    return QStringLiteral("居民身份证");
}

// Looks at the form alone and checks neither date nor check character. The size tests come first
// in each condition because the character access after them needs that length. A 15-digit number
// has no leading letters and falls through to the resident card.
CardKind NumberKind(const QString& number)
{
    const QStringView text(number);
    if (number.size() == 15 && std::all_of(text.begin(), text.begin() + 3, isCapital))
        return CardKind::Foreigner2017;
    if (number.size() == 18 && number.at(0) == u'9')
        return CardKind::Foreigner2023;
    if (number.size() == 18 && !permitRegion(text).isEmpty())
        return CardKind::HkMacaoTaiwan;
    return CardKind::Resident;
}

QString CheckCardNumber(CardKind kind, const QString& number, const RegionTable& regions)
{
    switch (kind) {
    case CardKind::HkMacaoTaiwan:
        return checkPermit(number);
    case CardKind::Foreigner2017:
        return checkForeigner2017(number);
    case CardKind::Foreigner2023:
        return checkForeigner2023(number, regions);
    case CardKind::Resident:
        break;
    }
    return CheckIDNumber(number);
}

QString CardRegionText(CardKind kind, const QString& number, const RegionTable& regions)
{
    QString province;
    QString nationality;
    switch (kind) {
    case CardKind::Resident:
        return LookupRegion(regions, number);
    case CardKind::HkMacaoTaiwan:
        return permitRegion(number);
    case CardKind::Foreigner2017:
        province = provinceName(number.mid(3, 2), regions);
        nationality = number.left(3);
        break;
    case CardKind::Foreigner2023:
        province = provinceName(number.mid(1, 2), regions);
        nationality = number.mid(3, 3);
        break;
    }
    // The number may be unchecked here, and a short one gives a cut nationality code; then the
    // province stands alone, possibly empty.
    if (nationality.size() != 3)
        return province;
    const QString name = NationalityName(nationality);
    return province.isEmpty() ? name : province + QStringLiteral("，") + name;
}

QString CardRegionCaption(CardKind kind)
{
    switch (kind) {
    case CardKind::HkMacaoTaiwan:
        return QStringLiteral("居民所属地区：");
    case CardKind::Foreigner2017:
    case CardKind::Foreigner2023:
        return QStringLiteral("受理省份及国籍：");
    case CardKind::Resident:
        break;
    }
    return QStringLiteral("初次编号户口所在地行政区：");
}

std::optional<QChar> ForeignerCheckCharacter(QStringView first14)
{
    static constexpr int kWeights[] = {7, 3, 1};
    // The position picks the weight, and the length is left to the caller. For "AB1" the sum is
    // 10*7 + 11*3 + 1*1 = 104, which gives the character 4.
    int sum = 0;
    for (qsizetype i = 0; i < first14.size(); ++i) {
        const QChar c = first14.at(i);
        int value = 0;
        if (isDigit(c))
            value = c.unicode() - u'0';
        else if (isCapital(c))
            value = c.unicode() - u'A' + 10;
        else
            return std::nullopt;
        sum += value * kWeights[i % 3];
    }
    return QChar(u'0' + sum % 10);
}

} // namespace cv
