#pragma once

#include "CardKinds.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace cv {

constexpr int kTextBlockSize = 256;
constexpr int kPhotoBlockSize = 1024;
constexpr int kManagementSize = 28;
constexpr int kNewAddressSize = 70;

// The card last read. Each read overwrites what it decodes; the rest keeps its value.
struct strInfo
{
    QString Name;
    QString SexCode;
    QString NationCode;
    QString BirthDate; // yyyy-mm-dd
    QString Address;
    QString IDNumber;
    QString IssueOrgan;
    QString ValidFrom; // yyyy-mm-dd
    QString ValidTo;   // yyyy-mm-dd or "长期"
    QString NewAddress;
    QString Reserved11;
    QString Reserved12;
    QString Reserved13;
    QString CardIIN;
    QString CardSN;
    QString CardDN;

    // Beyond the sixteen: which card this is, and what the other kinds carry. For a card of another
    // kind the sixteen hold what stands in the resident card's places: the Chinese name (the
    // English one when there is none), the number, and empty texts for what the kind lacks.
    CardKind Kind = CardKind::Resident;
    KindFields KindData;
};

inline const QString kLongTerm = QStringLiteral("长期");

// The text without leading and trailing characters at or below 0x20 (blanks, NUL, controls).
QString TrimControls(const QString& text);

// UCS-2 little-endian bytes to text, without leading and trailing characters at or below 0x20.
QString DecodeCardField(const char* bytes, int length);

// Fills fields 1 to 9, the kind and the kind's own fields from a 256-byte text block, by the layout
// of its kind (byte 248). Returns the card data error: true when a field the kind has came empty or
// holds what no sound card holds (see CardDataFault). A shorter block is read as if padded with NULs.
bool DecodeCardText(const QByteArray& textBlock, strInfo& info);

// What is wrong with the decoded fields 1 to 9, as the main window says it, or empty when nothing
// is: an empty field; a birth date or validity start that is no real date; a validity end that is
// neither a real date nor "长期"; a sex code other than 1 and 2; a number that is neither 17 digits
// and a digit or X, nor 15 digits. The ethnic group code is judged by ShowDecodedCard. The other
// kinds: the fields they have, their validity ends on a date, and their own number form (the 2017
// foreigner card: three capitals and twelve digits; the others 17 digits and a digit or X), and
// the foreigner cards' nationality is three capitals.
QString CardDataFault(const strInfo& info);

QString FormatCardDate(const QString& yyyymmdd);
QString SexText(const QString& sexCode);
QString BirthText(const QString& birthDate);

// Fields 14 to 16 from the first 28 bytes of the management information.
void DecodeManagement(const QByteArray& management, strInfo& info);
// Field 10 from the 70 address bytes of the new-address block.
QString NewAddressText(const QByteArray& seventyBytes);

// Ethnic group names for the codes 1 to 100; empty slots hold the empty text.
class NationNames
{
public:
    NationNames();
    // The name for a code text such as "01"; false when the text is not a decimal integer in 1..100.
    bool lookup(const QString& code, QString& name) const;

private:
    std::array<QString, 100> m_names;
};

// The texts the main window shows for a decoded card, in the display fields' names.
struct CardDisplay
{
    QString esName, esSex, esFolk, esBirth, esAddr, esID, esIssue, esBegin, esEnd;
    QString esCardGL, esCardSN, esCardDN;
    // The kind and its own fields; empty where the kind lacks the field.
    CardKind kind = CardKind::Resident;
    QString esEnName;     // 英文姓名
    QString esNation;     // 国籍: the Chinese name and the code ("加拿大/CAN")
    QString esPassNo;     // 通行证号码
    QString esIssueTimes; // 签发次数
    QString esRenewTimes; // 换证次数
    QString esCardVer;    // 证件版本
    QString esOrganCode;  // 受理机关代码
    QString esOldNoLink;  // 旧证号码关联
};

// The display step after DecodeCardText: on a resident card, an ethnic group code outside 1..100 or
// of a slot without a name sets cardDataError; the other kinds have no ethnic group.
CardDisplay ShowDecodedCard(const strInfo& info, const NationNames& nations, bool& cardDataError);

inline const QString kCardDataErrorText = QStringLiteral("卡数据有错，部分数据为空，请检查！");

// The message for a card data error: CardDataFault, else the ethnic group code's fault.
QString CardDataErrorMessage(const strInfo& info, const NationNames& nations);

} // namespace cv
