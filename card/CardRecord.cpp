/*
 * Turns the raw blocks of a card into a strInfo, judges the result and prepares it for display.
 * DecodeCardText sets the kind first, since the layout, the fault checks and ShowDecodedCard all
 * branch on it, then fills the fields and reports whether CardDataFault objects. DecodeManagement
 * fills the card's management numbers in the same strInfo separately. NationNames supplies the
 * names of nation codes, which CardDataFault does not look up; CardDataErrorMessage and
 * ShowDecodedCard do.
 */
#include "CardRecord.h"

#include "Nationality.h"

#include <QDate>

#include <algorithm>

namespace cv {

namespace {

// Offsets and lengths in bytes of the nine printed fields in the text block.
struct FieldSpan
{
    int offset;
    int length;
};
// Each field begins where the one before it ends, and the last ends at byte 220. A character takes
// two bytes, so the 36 bytes of the number hold 18 characters.
constexpr FieldSpan kName{0, 30}, kSex{30, 2}, kNation{32, 4}, kBirth{36, 16}, kAddress{52, 70},
    kNumber{122, 36}, kAuthority{158, 30}, kFrom{188, 16}, kTo{204, 16};

// Two upper-case digits per byte, so 4 bytes give 8 characters.
QString hexBytes(const QByteArray& bytes, int from, int count)
{
    return QString::fromLatin1(bytes.mid(from, count).toHex().toUpper());
}

// An empty view passes, so the callers fix the length before they ask.
bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// yyyy-mm-dd of a day of the calendar; what FormatCardDate made of eight digits.
bool isCardDate(const QString& date)
{
    // The length and both dashes are settled before the parts are cut out. The calendar has the
    // last word: "1980-02-30" has the right form and still fails.
    if (date.size() != 10 || date.at(4) != u'-' || date.at(7) != u'-')
        return false;
    const QStringView text(date);
    if (!allDigits(text.mid(0, 4)) || !allDigits(text.mid(5, 2)) || !allDigits(text.mid(8, 2)))
        return false;
    return QDate(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt()).isValid();
}

// The form of a number: 17 digits and a digit or X, or the 15 digits of the older cards. Whether
// the check character is right is the check remark's business.
bool isIdNumberForm(const QString& number)
{
    // The length decides which form applies, and a lower-case x is accepted as the last character.
    const QStringView text(number);
    if (number.size() == 15)
        return allDigits(text);
    if (number.size() != 18 || !allDigits(text.left(17)))
        return false;
    const QChar last = number.at(17);
    return (last >= u'0' && last <= u'9') || last == u'X' || last == u'x';
}

// The two 2023-form foreigner card's English name parts: characters 1-35 and 36-46.
constexpr FieldSpan kEnglishFirst{52, 70}, kEnglishRest{220, 22};

// Form only: the three letters are not looked up as a country, and the check character is not
// computed.
bool isForeignerNumberForm(const QString& number)
{
    const QStringView text(number);
    return number.size() == 15 &&
           std::all_of(text.begin(), text.begin() + 3, [](QChar c) { return c >= u'A' && c <= u'Z'; }) &&
           allDigits(text.mid(3));
}

bool isCapitals3(const QString& code)
{
    return code.size() == 3 &&
           std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
}

// Fields 1 to 9 and the kind's own from the layout of a card of another kind than the resident card.
// The fields the kind lacks come out empty, so that nothing of the card before stays.
void decodeOtherKind(const QByteArray& block, strInfo& info)
{
    // The offsets below are used without a bounds check. They rely on DecodeCardText having padded
    // the block; the furthest field ends at byte 256.
    const auto field = [&block](int offset, int length) {
        return DecodeCardField(block.constData() + offset, length);
    };
    KindFields& own = info.KindData;
    QString birth;
    // The caller may reuse one strInfo for card after card. These three are not set by every kind,
    // so they are cleared here, while KindData was reset by the caller.
    info.NationCode.clear();
    info.Address.clear();
    info.IssueOrgan.clear();
    switch (info.Kind) {
    // Up to byte 220 this is the resident layout, except that the nation code at 32 is not read;
    // the permit's own fields follow.
    case CardKind::HkMacaoTaiwan:
        info.Name = field(0, 30);
        info.SexCode = field(30, 2);
        birth = field(36, 16);
        info.Address = field(52, 70);
        info.IDNumber = field(122, 36);
        info.IssueOrgan = field(158, 30);
        own.PassNumber = field(220, 18);
        own.IssueCount = field(238, 4);
        break;
    // The English name takes the first 120 bytes, which moves the sex code and the name fields
    // away from their resident places. The number has 15 characters, hence 30 bytes.
    case CardKind::Foreigner2017:
        own.EnglishName = field(0, 120);
        info.SexCode = field(120, 2);
        info.IDNumber = field(122, 30);
        own.Nationality = field(152, 6);
        own.ChineseName = field(158, 30);
        birth = field(220, 16);
        own.CardVersion = field(236, 4);
        own.AuthorityCode = field(240, 8);
        break;
    case CardKind::Foreigner2023: {
        own.ChineseName = field(0, 30);
        info.SexCode = field(30, 2);
        own.RenewalCount = field(32, 4);
        birth = field(36, 16);
        // One name in two places: the first part keeps its spaces, which may be the name's own.
        const QByteArray english = block.mid(kEnglishFirst.offset, kEnglishFirst.length) +
                                   block.mid(kEnglishRest.offset, kEnglishRest.length);
        // Decoding the joined bytes trims just the two ends of the whole name. Decoded one by one,
        // the parts would lose a space that falls at the seam between characters 35 and 36.
        own.EnglishName = DecodeCardField(english.constData(), int(english.size()));
        info.IDNumber = field(122, 36);
        own.Nationality = field(242, 6);
        // Starts right after the kind letter, which fills bytes 248 and 249.
        own.EarlierNumberLink = field(250, 6);
        break;
    }
    case CardKind::Resident:
        return;
    }
    // The foreigner cards have two names. The Chinese one goes into the common field and the
    // English one stands in when it is blank, so Name is empty only if both are.
    if (info.Kind != CardKind::HkMacaoTaiwan)
        info.Name = own.ChineseName.isEmpty() ? own.EnglishName : own.ChineseName;
    info.BirthDate = FormatCardDate(birth);
    info.ValidFrom = FormatCardDate(field(188, 16));
    info.ValidTo = FormatCardDate(field(204, 16));
}

// An empty date field comes out of FormatCardDate as its two dashes.
bool noDate(const QString& date)
{
    return date.isEmpty() || date == u"--";
}

QString fault(const char16_t* what)
{
    return QStringLiteral("卡数据有错：%1无效，请检查！").arg(QString::fromUtf16(what));
}

// CardDataFault for the cards of other kinds.
QString otherKindFault(const strInfo& info)
{
    const bool permit = info.Kind == CardKind::HkMacaoTaiwan;
    // Missing fields are reported before malformed ones, with one general text. What is required
    // depends on the kind: a permit needs address and authority, a foreigner card a nationality.
    // The other KindData fields may be empty.
    if (info.Name.isEmpty() || info.SexCode.isEmpty() || noDate(info.BirthDate) || info.IDNumber.isEmpty() ||
        noDate(info.ValidFrom) || noDate(info.ValidTo) ||
        (permit && (info.Address.isEmpty() || info.IssueOrgan.isEmpty())) ||
        (!permit && info.KindData.Nationality.isEmpty()))
        return kCardDataErrorText;
    if (!isCardDate(info.BirthDate))
        return fault(u"出生日期");
    if (!isCardDate(info.ValidFrom))
        return fault(u"有效期起始日期");
    // There is no exception for the long-term text here, unlike on the resident card: the end must
    // be a real date.
    if (!isCardDate(info.ValidTo))
        return fault(u"有效期截止日期");
    if (info.SexCode != u"1" && info.SexCode != u"2")
        return fault(u"性别代码");
    // The length is tested separately because isIdNumberForm would also accept the 15 digits of
    // older resident numbers. The 2023 foreigner number below needs the same extra test.
    if (permit)
        return info.IDNumber.size() == 18 && isIdNumberForm(info.IDNumber) ? QString()
                                                                           : fault(u"公民身份号码");
    const bool numberForm = info.Kind == CardKind::Foreigner2017
                                ? isForeignerNumberForm(info.IDNumber)
                                : info.IDNumber.size() == 18 && isIdNumberForm(info.IDNumber);
    if (!numberForm)
        return fault(u"证件号码");
    if (!isCapitals3(info.KindData.Nationality))
        return fault(u"国籍代码");
    return {};
}

} // namespace

// Strips everything up to and including the space (0x20) at both ends, which covers NUL padding as
// well as blanks. Characters inside the text stay, and so does a full-width space. A text of
// nothing but such characters becomes empty.
QString TrimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString DecodeCardField(const char* bytes, int length)
{
    // Two bytes make one character, low byte first: 2D 4E becomes U+4E2D. An odd last byte is
    // ignored. The caller guarantees that length bytes can be read.
    QString text(length / 2, Qt::Uninitialized);
    for (int i = 0; i < length / 2; ++i) {
        // The cast to unsigned matters where char is signed: a byte from 0x80 up would turn
        // negative and set the upper bits of the result.
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = QChar(static_cast<char16_t>(low | (high << 8)));
    }
    // A surrogate without its partner is damage: left in the text it would pair with or swallow the
    // character after it on the way to the screen, GBK or the database.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A complete pair is skipped as a whole, because its low half, met on its own turn, would
        // look like a lone surrogate. A replacement keeps the length of the text unchanged.
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return TrimControls(text);
}

// Returns true when the card data is faulty, not when decoding succeeded. The fields are filled
// either way, so the caller can still show what was read.
bool DecodeCardText(const QByteArray& textBlock, strInfo& info)
{
    // A longer block is cut and a shorter one filled with zeros. The missing part then decodes to
    // empty fields, which the fault check reports, instead of being read past the end.
    QByteArray block = textBlock.left(kTextBlockSize);
    block.append(kTextBlockSize - block.size(), '\0');
    const auto field = [&block](FieldSpan span) {
        return DecodeCardField(block.constData() + span.offset, span.length);
    };

    info.Kind = CardKindOf(block);
    // Removes the special fields of a card decoded earlier into the same strInfo; a resident card
    // would not overwrite them.
    info.KindData = {};
    if (info.Kind != CardKind::Resident) {
        decodeOtherKind(block, info);
        return !CardDataFault(info).isEmpty();
    }

    info.Name = field(kName);
    info.SexCode = field(kSex);
    info.NationCode = field(kNation);
    const QString birth = field(kBirth);
    info.Address = field(kAddress);
    info.IDNumber = field(kNumber);
    info.IssueOrgan = field(kAuthority);
    const QString from = field(kFrom);
    const QString to = field(kTo);

    info.BirthDate = FormatCardDate(birth);
    info.ValidFrom = FormatCardDate(from);
    // The long-term text is kept whole, since FormatCardDate would cut it up and add dashes.
    info.ValidTo = to == kLongTerm ? to : FormatCardDate(to);

    return birth.isEmpty() || from.isEmpty() || to.isEmpty() || !CardDataFault(info).isEmpty();
}

// Returns the first fault found, or an empty string. Missing fields come before malformed ones, so
// a card without a name and with a bad date gets the general text. The nation code is tested for
// presence only, as its names are not at hand here.
QString CardDataFault(const strInfo& info)
{
    if (info.Kind != CardKind::Resident)
        return otherKindFault(info);
    if (info.Name.isEmpty() || info.SexCode.isEmpty() || info.NationCode.isEmpty() ||
        noDate(info.BirthDate) || info.Address.isEmpty() || info.IDNumber.isEmpty() ||
        info.IssueOrgan.isEmpty() || noDate(info.ValidFrom) || noDate(info.ValidTo))
        return kCardDataErrorText;
    if (!isCardDate(info.BirthDate))
        return fault(u"出生日期");
    if (!isCardDate(info.ValidFrom))
        return fault(u"有效期起始日期");
    if (info.ValidTo != kLongTerm && !isCardDate(info.ValidTo))
        return fault(u"有效期截止日期");
    if (info.SexCode != u"1" && info.SexCode != u"2")
        return fault(u"性别代码");
    if (!isIdNumberForm(info.IDNumber))
        return fault(u"公民身份号码");
    return {};
}

// Adds the nation lookup to CardDataFault. An earlier fault takes precedence, and the other kinds
// stop here because they carry no nation code.
QString CardDataErrorMessage(const strInfo& info, const NationNames& nations)
{
    const QString fault = CardDataFault(info);
    if (!fault.isEmpty() || info.Kind != CardKind::Resident)
        return fault;
    QString name;
    // Both tests are needed: lookup succeeds with an empty name for a code in range that has no
    // entry, such as 57.
    if (!nations.lookup(info.NationCode, name) || name.isEmpty())
        return QStringLiteral("卡数据有错：民族代码无效，请检查！");
    return {};
}

// Cuts by position without checking: "19800501" becomes "1980-05-01", and an empty text becomes
// "--", which noDate recognises.
QString FormatCardDate(const QString& yyyymmdd)
{
    return yyyymmdd.mid(0, 4) + u'-' + yyyymmdd.mid(4, 2) + u'-' + yyyymmdd.mid(6, 2);
}

// Any other code gives an empty text; the fault checks are what report it.
QString SexText(const QString& sexCode)
{
    if (sexCode == u"1")
        return QStringLiteral("男");
    if (sexCode == u"2")
        return QStringLiteral("女");
    return {};
}

// Expects the dashed form from FormatCardDate, as the positions 5 and 8 step over the dashes:
// "1980-05-01" becomes 1980年05月01日.
QString BirthText(const QString& birthDate)
{
    return birthDate.mid(0, 4) + u'年' + birthDate.mid(5, 2) + u'月' + birthDate.mid(8, 2) + u'日';
}

void DecodeManagement(const QByteArray& management, strInfo& info)
{
    // Zero filling lets a short answer be cut at the fixed positions below; bytes that were not
    // delivered show as 00.
    QByteArray bytes = management.left(kManagementSize);
    bytes.append(kManagementSize - bytes.size(), '\0');
    info.CardIIN = hexBytes(bytes, 0, 4);
    info.CardSN = hexBytes(bytes, 4, 8);
    info.CardDN = hexBytes(bytes, 12, 16);
}

QString NewAddressText(const QByteArray& seventyBytes)
{
    // The zeros added to a short input are trimmed off again by DecodeCardField, so an empty input
    // gives an empty address.
    QByteArray bytes = seventyBytes.left(kNewAddressSize);
    bytes.append(kNewAddressSize - bytes.size(), '\0');
    return DecodeCardField(bytes.constData(), kNewAddressSize);
}

NationNames::NationNames()
{
    static const struct
    {
        // Written out because the codes have gaps: 57, 58 and 61 to 96 have no entry.
        int code;
        const char16_t* name;
    } names[] = {
        {1, u"汉族"},
        {2, u"蒙古族"},
        {3, u"回族"},
        {4, u"藏族"},
        {5, u"维吾尔族"},
        {6, u"苗族"},
        {7, u"彝族"},
        {8, u"壮族"},
        {9, u"布依族"},
        {10, u"朝鲜族"},
        {11, u"满族"},
        {12, u"侗族"},
        {13, u"瑶族"},
        {14, u"白族"},
        {15, u"土家族"},
        {16, u"哈尼族"},
        {17, u"哈萨克族"},
        {18, u"傣族"},
        {19, u"黎族"},
        {20, u"傈僳族"},
        {21, u"佤族"},
        {22, u"畲族"},
        {23, u"高山族"},
        {24, u"拉祜族"},
        {25, u"水族"},
        {26, u"东乡族"},
        {27, u"纳西族"},
        {28, u"景颇族"},
        {29, u"柯尔克孜族"},
        {30, u"土族"},
        {31, u"达斡尔族"},
        {32, u"仫佬族"},
        {33, u"羌族"},
        {34, u"布朗族"},
        {35, u"撒拉族"},
        {36, u"毛南族"},
        {37, u"仡佬族"},
        {38, u"锡伯族"},
        {39, u"阿昌族"},
        {40, u"普米族"},
        {41, u"塔吉克族"},
        {42, u"怒族"},
        {43, u"乌孜别克族"},
        {44, u"俄罗斯族"},
        {45, u"鄂温克族"},
        {46, u"德昂族"},
        {47, u"保安族"},
        {48, u"裕固族"},
        {49, u"京族"},
        {50, u"塔塔尔族"},
        {51, u"独龙族"},
        {52, u"鄂伦春族"},
        {53, u"赫哲族"},
        {54, u"门巴族"},
        {55, u"珞巴族"},
        {56, u"基诺族"},
        {59, u"穿青人"},
        // The first character is user-defined (GBK F8 DC) and drawn by the rare-character font.
        {60, u"\uE26F家人"},
        {97, u"其他"},
        {98, u"外国血统"},
    };
    // Code 1 sits at index 0 and code 98 at index 97, so m_names needs at least 98 places. Those
    // without an entry here keep an empty name.
    for (const auto& entry : names)
        m_names[entry.code - 1] = QString::fromUtf16(entry.name);
}

bool NationNames::lookup(const QString& code, QString& name) const
{
    bool ok = false;
    // The card gives the code as text with a possible leading zero; base 10 reads "08" as 8. On
    // false the caller's name is left untouched.
    const int value = code.toInt(&ok, 10);
    if (!ok || value < 1 || value > static_cast<int>(m_names.size()))
        return false;
    name = m_names[value - 1];
    return true;
}

// Copies the decoded fields and turns the codes into readable text. cardDataError is set to true
// when a resident card's nation has no name and is otherwise left as it was, so the caller
// initialises it and an error found earlier survives.
CardDisplay ShowDecodedCard(const strInfo& info, const NationNames& nations, bool& cardDataError)
{
    CardDisplay shown;
    shown.esName = info.Name;
    shown.esSex = SexText(info.SexCode);
    shown.kind = info.Kind;
    if (info.Kind != CardKind::Resident) {
        const KindFields& own = info.KindData;
        shown.esEnName = own.EnglishName;
        if (!own.Nationality.isEmpty()) {
            const QString name = NationalityName(own.Nationality);
            // Shows the name and the code together, but the code once when NationalityName gives
            // back the code itself.
            shown.esNation = name == own.Nationality ? name : name + u'/' + own.Nationality;
        }
        shown.esPassNo = own.PassNumber;
        shown.esIssueTimes = own.IssueCount;
        shown.esRenewTimes = own.RenewalCount;
        shown.esCardVer = own.CardVersion;
        shown.esOrganCode = own.AuthorityCode;
        shown.esOldNoLink = own.EarlierNumberLink;
    } else if (!nations.lookup(info.NationCode, shown.esFolk) || shown.esFolk.isEmpty()) {
        shown.esFolk.clear();
        cardDataError = true;
    }
    shown.esBirth = BirthText(info.BirthDate);
    shown.esAddr = info.Address;
    shown.esID = info.IDNumber;
    shown.esIssue = info.IssueOrgan;
    shown.esBegin = info.ValidFrom;
    shown.esEnd = info.ValidTo;
    // These three come from DecodeManagement, which has to run on the same strInfo before this for
    // them to belong to the card shown.
    shown.esCardGL = info.CardIIN;
    shown.esCardSN = info.CardSN;
    shown.esCardDN = info.CardDN;
    return shown;
}

} // namespace cv
