#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cv {

class RegionTable;

// The cards the readers return in the same 256-byte text block. The character at byte 248 tells
// them apart; the resident card leaves it blank.
enum class CardKind {
    Resident,      // 居民身份证
    HkMacaoTaiwan, // 港澳台居民居住证, "J"
    Foreigner2017, // 外国人永久居留身份证, "I"
    Foreigner2023, // 外国人永久居留身份证 of the 2023 form, "Y"
};

constexpr int kCardKindOffset = 248;

// The kind from the text block: "J", "I" or "Y" at byte 248 (UCS-2), anything else the resident card.
CardKind CardKindOf(const QByteArray& textBlock);
// The kind letter ("J", "I", "Y"), empty for the resident card.
QString CardKindLetter(CardKind kind);
// The kind of a letter as the tools take it: "J", "I", "Y" (either case); nothing for another text.
std::optional<CardKind> CardKindFromLetter(const QString& letter);
// The card's name as the operator reads it.
QString CardKindName(CardKind kind);

// What the other kinds carry beyond the resident card's fields, trimmed as every field is. A kind
// leaves the fields it does not have empty.
struct KindFields
{
    QString EnglishName;       // I, Y (Y: its two parts joined)
    QString ChineseName;       // I, Y: the Chinese name as on the card, possibly blank
    QString Nationality;       // I, Y: ISO 3166-1 alpha-3 as on the card
    QString PassNumber;        // J: 通行证号码
    QString IssueCount;        // J: 签发次数
    QString RenewalCount;      // Y: 换证次数
    QString CardVersion;       // I: 证件版本
    QString AuthorityCode;     // I: code of the accepting authority
    QString EarlierNumberLink; // Y: link to the holder's 2017 number, shown as it is

    bool operator==(const KindFields&) const = default;
};

// The kind a number has the form of, for a number seen without its card: 15 characters beginning
// with three letters the 2017 foreigner card, 18 beginning with 9 the 2023 one, 810000, 820000 or
// 830000 the residence permit; any other the resident card.
CardKind NumberKind(const QString& number);

// The check remark of a card's number, empty when it is sound. The resident card's is
// CheckIDNumber; the other kinds add their own rules and speak with the same remarks, plus
// kRegionCodeRemark and kNationalityCodeRemark.
QString CheckCardNumber(CardKind kind, const QString& number, const RegionTable& regions);

inline const QString kRegionCodeRemark = QStringLiteral("----身份证号码地区码错误");
inline const QString kNationalityCodeRemark = QStringLiteral("----身份证号码国籍代码错误");

// What the region line says for the number: the region of first registration of a resident card,
// the home region of a permit ("香港特别行政区", "澳门特别行政区", "台湾地区"), and for a foreigner
// card the province of acceptance and the nationality.
QString CardRegionText(CardKind kind, const QString& number, const RegionTable& regions);

// The caption before the region line.
QString CardRegionCaption(CardKind kind);

// The check character of a 2017 foreigner card number over its first 14 characters: weights 7, 3, 1
// repeated, digits as themselves, letters A = 10 to Z = 35, sum modulo 10. Nothing for a character
// that is neither.
std::optional<QChar> ForeignerCheckCharacter(QStringView first14);

} // namespace cv
