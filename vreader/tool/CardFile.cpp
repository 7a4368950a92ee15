#include "CardFile.h"

#include "PhotoBlock.h"
#include "VReaderState.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <span>

namespace vreader {

namespace {

struct FieldSlot
{
    const char* label;
    QString CardFields::*member;
    int offset;
    int characters;
};

const FieldSlot kSlots[] = {
    {"name", &CardFields::name, 0, 15},
    {"sex", &CardFields::sex, 30, 1},
    {"nation", &CardFields::nation, 32, 2},
    {"birth", &CardFields::birth, 36, 8},
    {"address", &CardFields::address, 52, 35},
    {"number", &CardFields::number, 122, 18},
    {"authority", &CardFields::authority, 158, 15},
    {"from", &CardFields::validFrom, 188, 8},
    {"to", &CardFields::validTo, 204, 8},
};

// The other kinds' layouts. The 2023 card's English name stands in two places (characters 1-35 at
// byte 52, 36-46 at byte 220): one slot of 46 characters, split on writing.
const FieldSlot kPermitSlots[] = {
    {"name", &CardFields::name, 0, 15},
    {"sex", &CardFields::sex, 30, 1},
    {"birth", &CardFields::birth, 36, 8},
    {"address", &CardFields::address, 52, 35},
    {"number", &CardFields::number, 122, 18},
    {"authority", &CardFields::authority, 158, 15},
    {"from", &CardFields::validFrom, 188, 8},
    {"to", &CardFields::validTo, 204, 8},
    {"pass-number", &CardFields::passNumber, 220, 9},
    {"issue-count", &CardFields::issueCount, 238, 2},
};
const FieldSlot kForeigner2017Slots[] = {
    {"english-name", &CardFields::englishName, 0, 60},
    {"sex", &CardFields::sex, 120, 1},
    {"number", &CardFields::number, 122, 15},
    {"nationality", &CardFields::nationality, 152, 3},
    {"name", &CardFields::name, 158, 15},
    {"from", &CardFields::validFrom, 188, 8},
    {"to", &CardFields::validTo, 204, 8},
    {"birth", &CardFields::birth, 220, 8},
    {"card-version", &CardFields::cardVersion, 236, 2},
    {"authority-code", &CardFields::authorityCode, 240, 4},
};
constexpr int kEnglishSplit = 35;
const FieldSlot kForeigner2023Slots[] = {
    {"name", &CardFields::name, 0, 15},
    {"sex", &CardFields::sex, 30, 1},
    {"renewal-count", &CardFields::renewalCount, 32, 2},
    {"birth", &CardFields::birth, 36, 8},
    {"english-name", &CardFields::englishName, 52, 46},
    {"number", &CardFields::number, 122, 18},
    {"from", &CardFields::validFrom, 188, 8},
    {"to", &CardFields::validTo, 204, 8},
    {"nationality", &CardFields::nationality, 242, 3},
    {"earlier-link", &CardFields::earlierLink, 250, 3},
};
constexpr int kKindOffset = 248;

std::span<const FieldSlot> slotsOf(const QString& kind)
{
    if (kind == u"J")
        return kPermitSlots;
    if (kind == u"I")
        return kForeigner2017Slots;
    if (kind == u"Y")
        return kForeigner2023Slots;
    return kSlots;
}

// Fields a card of the kind may lack: a foreigner without a Chinese name, a 2023 card without an
// earlier number.
bool optionalField(const QString& kind, const char* label)
{
    return (kind == u"I" && qstrcmp(label, "name") == 0) || qstrcmp(label, "earlier-link") == 0;
}

const QString kLongTerm = QStringLiteral("长期");

void putUcs2(QByteArray* block, int offset, int characters, const QString& text)
{
    for (int i = 0; i < characters; ++i) {
        const char16_t c = i < text.size() ? text.at(i).unicode() : u' ';
        (*block)[offset + 2 * i] = char(c & 0xFF);
        (*block)[offset + 2 * i + 1] = char(c >> 8);
    }
}

QString getUcs2(const QByteArray& block, int offset, int characters)
{
    QString text;
    for (int i = 0; i < characters && offset + 2 * i + 1 < block.size(); ++i) {
        const auto lo = uchar(block.at(offset + 2 * i));
        const auto hi = uchar(block.at(offset + 2 * i + 1));
        text.append(QChar(char16_t(lo | (hi << 8))));
    }
    // the card pads with spaces; NUL and control characters count as padding too
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).unicode() <= 0x20)
        --end;
    qsizetype start = 0;
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    return text.mid(start, end - start);
}

bool isCardDate(const QString& text)
{
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    return eightDigits.match(text).hasMatch() &&
           QDate::fromString(text, QStringLiteral("yyyyMMdd")).isValid();
}

bool hasSurrogates(const QString& text)
{
    for (QChar c : text)
        if (c.isSurrogate())
            return true;
    return false;
}

} // namespace

QString checkCharacter(const QString& body)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char table[] = "10X98765432";
    if (body.size() != 17)
        return {};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const QChar c = body.at(i);
        if (c < u'0' || c > u'9')
            return {};
        sum += (c.unicode() - u'0') * weights[i];
    }
    return QString(QChar::fromLatin1(table[sum % 11]));
}

QString foreignerCheckCharacter(const QString& first14)
{
    static const int weights[3] = {7, 3, 1};
    if (first14.size() != 14)
        return {};
    int sum = 0;
    for (int i = 0; i < 14; ++i) {
        const QChar c = first14.at(i);
        int value = 0;
        if (c >= u'0' && c <= u'9')
            value = c.unicode() - u'0';
        else if (c >= u'A' && c <= u'Z')
            value = c.unicode() - u'A' + 10;
        else
            return {};
        sum += value * weights[i % 3];
    }
    return QString(QChar(u'0' + sum % 10));
}

QStringList kindFieldNames(const QString& kind)
{
    if (!kind.isEmpty() && kind != u"J" && kind != u"I" && kind != u"Y")
        return {};
    QStringList names;
    for (const FieldSlot& slot : slotsOf(kind))
        names << QString::fromLatin1(slot.label);
    return names;
}

QString* cardField(CardFields& fields, const QString& name)
{
    for (const std::span<const FieldSlot> layout :
         {std::span<const FieldSlot>(kSlots), std::span<const FieldSlot>(kPermitSlots),
          std::span<const FieldSlot>(kForeigner2017Slots), std::span<const FieldSlot>(kForeigner2023Slots)})
        for (const FieldSlot& slot : layout)
            if (name == QLatin1String(slot.label))
                return &(fields.*slot.member);
    return nullptr;
}

QStringList fieldWarnings(const CardFields& fields)
{
    QStringList warnings;
    for (const FieldSlot& slot : slotsOf(fields.kind))
        if ((fields.*slot.member).trimmed().isEmpty() && !optionalField(fields.kind, slot.label))
            warnings
                << QStringLiteral("field \"%1\" is empty: readers flag this card as faulty").arg(slot.label);
    const QString& number = fields.number;
    if (fields.kind == u"I") {
        if (number.size() == 15) {
            const QString expected = foreignerCheckCharacter(number.left(14));
            if (expected != number.right(1))
                warnings << QStringLiteral("number %1 has the check character %2, %3 would be right")
                                .arg(number, number.right(1), expected);
        } else if (!number.isEmpty()) {
            warnings << QStringLiteral("number %1 has %2 characters, not 15").arg(number).arg(number.size());
        }
    } else if (number.size() == 18) {
        const QString expected = checkCharacter(number.left(17));
        if (expected.isEmpty())
            warnings << QStringLiteral("number %1 has a non-digit among its first 17 characters").arg(number);
        else if (expected.compare(number.right(1), Qt::CaseInsensitive) != 0)
            warnings << QStringLiteral("number %1 has the check character %2, %3 would be right")
                            .arg(number, number.right(1), expected);
    } else if (!number.isEmpty()) {
        warnings << QStringLiteral("number %1 has %2 characters, not 18").arg(number).arg(number.size());
    }
    return warnings;
}

bool buildTextBlock(const CardFields& fields, QByteArray* block, QString* error)
{
    if (kindFieldNames(fields.kind).isEmpty()) {
        *error = QStringLiteral("kind: \"%1\" is none of J, I, Y").arg(fields.kind);
        return false;
    }
    const std::span<const FieldSlot> layout = slotsOf(fields.kind);
    for (const FieldSlot& slot : layout) {
        const QString& value = fields.*slot.member;
        if (hasSurrogates(value)) {
            *error = QStringLiteral("%1: \"%2\" has a character outside UCS-2").arg(slot.label, value);
            return false;
        }
        if (value.size() > slot.characters) {
            *error = QStringLiteral("%1: \"%2\" has %3 characters, the card holds %4")
                         .arg(slot.label, value)
                         .arg(value.size())
                         .arg(slot.characters);
            return false;
        }
    }
    if (!fields.sex.isEmpty() && !fields.sex.at(0).isDigit()) {
        *error = QStringLiteral("sex: \"%1\" is not a code (1 male, 2 female)").arg(fields.sex);
        return false;
    }
    if (!fields.nation.isEmpty() &&
        (fields.nation.size() != 2 || !fields.nation.at(0).isDigit() || !fields.nation.at(1).isDigit())) {
        *error = QStringLiteral("nation: \"%1\" is not a two-digit code such as 01").arg(fields.nation);
        return false;
    }
    const std::pair<const char*, const QString*> dates[] = {
        {"birth", &fields.birth}, {"from", &fields.validFrom}, {"to", &fields.validTo}};
    for (const auto& [label, value] : dates) {
        if (value->isEmpty() || isCardDate(*value))
            continue;
        if (value == &fields.validTo && *value == kLongTerm)
            continue;
        *error = QStringLiteral("%1: \"%2\" is not a date yyyymmdd%3")
                     .arg(label, *value, value == &fields.validTo ? QStringLiteral(" or 长期") : QString());
        return false;
    }
    if (fields.kind == u"I") {
        static const QRegularExpression foreignerChars(QStringLiteral("^[A-Z]{0,3}[0-9]*$"));
        if (!foreignerChars.match(fields.number).hasMatch()) {
            *error =
                QStringLiteral("number: \"%1\" may hold three capitals and digits only").arg(fields.number);
            return false;
        }
    } else {
        static const QRegularExpression numberChars(QStringLiteral("^[0-9]*[0-9Xx]?$"));
        if (!numberChars.match(fields.number).hasMatch()) {
            *error = QStringLiteral("number: \"%1\" may hold digits and a final X only").arg(fields.number);
            return false;
        }
    }
    static const QRegularExpression alpha3(QStringLiteral("^([A-Z]{3})?$"));
    if (!alpha3.match(fields.nationality).hasMatch()) {
        *error = QStringLiteral("nationality: \"%1\" is not a code of three capitals such as CAN")
                     .arg(fields.nationality);
        return false;
    }
    if (!fields.kind.isEmpty() && fields.validTo == kLongTerm) {
        *error = QStringLiteral("to: only a resident card is valid 长期");
        return false;
    }

    block->resize(VR_CARD_TEXT_SIZE);
    putUcs2(block, 0, VR_CARD_TEXT_SIZE / 2, QString()); // spaces throughout, the reserved part too
    for (const FieldSlot& slot : layout) {
        const QString& value = fields.*slot.member;
        if (fields.kind == u"Y" && slot.member == &CardFields::englishName) {
            putUcs2(block, slot.offset, kEnglishSplit, value.left(kEnglishSplit));
            putUcs2(block, 220, slot.characters - kEnglishSplit, value.mid(kEnglishSplit));
        } else {
            putUcs2(block, slot.offset, slot.characters, value);
        }
    }
    if (!fields.kind.isEmpty())
        putUcs2(block, kKindOffset, 1, fields.kind);
    return true;
}

CardFields parseTextBlock(const QByteArray& block)
{
    CardFields fields;
    const QString kind = getUcs2(block, kKindOffset, 1);
    if (!kindFieldNames(kind).isEmpty())
        fields.kind = kind;
    for (const FieldSlot& slot : slotsOf(fields.kind)) {
        if (fields.kind == u"Y" && slot.member == &CardFields::englishName) {
            // The first part keeps its spaces: they may be the name's own.
            QString first;
            for (int i = 0; i < kEnglishSplit; ++i)
                first.append(QChar(char16_t(uchar(block.at(slot.offset + 2 * i)) |
                                            (uchar(block.at(slot.offset + 2 * i + 1)) << 8))));
            fields.englishName = (first + getUcs2(block, 220, slot.characters - kEnglishSplit)).trimmed();
        } else {
            fields.*slot.member = getUcs2(block, slot.offset, slot.characters);
        }
    }
    return fields;
}

bool buildNewAddressBlock(const QString& address, QByteArray* block, QString* error)
{
    if (hasSurrogates(address) || address.size() > 35) {
        *error = QStringLiteral("new address: \"%1\" must be at most 35 UCS-2 characters").arg(address);
        return false;
    }
    block->resize(71);
    (*block)[0] = 1;
    putUcs2(block, 1, 35, address);
    return true;
}

QString parseNewAddressBlock(const QByteArray& block)
{
    return getUcs2(block, 1, 35);
}

bool buildPhotoBlock(const QImage& picture, QByteArray* block, int* quality, QString* error)
{
    if (picture.isNull()) {
        *error = QStringLiteral("the picture is empty");
        return false;
    }
    // Fill the card's frame and cut what sticks out, centred: a portrait keeps its proportions.
    QImage fitted = picture.convertToFormat(QImage::Format_ARGB32)
                        .scaled(VR_PHOTO_WIDTH, VR_PHOTO_HEIGHT, Qt::KeepAspectRatioByExpanding,
                                Qt::SmoothTransformation);
    fitted = fitted.copy((fitted.width() - VR_PHOTO_WIDTH) / 2, (fitted.height() - VR_PHOTO_HEIGHT) / 2,
                         VR_PHOTO_WIDTH, VR_PHOTO_HEIGHT);
    // transparent parts become white, as on a printed photo
    QImage flat(VR_PHOTO_WIDTH, VR_PHOTO_HEIGHT, QImage::Format_RGB888);
    flat.fill(Qt::white);
    for (int y = 0; y < VR_PHOTO_HEIGHT; ++y) {
        for (int x = 0; x < VR_PHOTO_WIDTH; ++x) {
            const QRgb p = fitted.pixel(x, y);
            const int a = qAlpha(p);
            const auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
            flat.setPixel(x, y, qRgb(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p))));
        }
    }
    block->resize(VR_PHOTO_BLOCK_SIZE);
    if (!vr_photo_encode(flat.constBits(), int(flat.bytesPerLine()),
                         reinterpret_cast<uint8_t*>(block->data()), quality)) {
        *error = QStringLiteral("the picture does not fit into %1 bytes even at the lowest quality")
                     .arg(VR_PHOTO_MAX_PAYLOAD);
        return false;
    }
    return true;
}

QImage decodePhotoBlock(const QByteArray& block)
{
    QImage image(VR_PHOTO_WIDTH, VR_PHOTO_HEIGHT, QImage::Format_RGB888);
    QByteArray rgb(VR_PHOTO_RGB_SIZE, '\0');
    if (vr_photo_decode(reinterpret_cast<const uint8_t*>(block.constData()), size_t(block.size()),
                        reinterpret_cast<uint8_t*>(rgb.data())) != VR_PHOTO_OK)
        return {};
    for (int y = 0; y < VR_PHOTO_HEIGHT; ++y)
        memcpy(image.scanLine(y), rgb.constData() + y * VR_PHOTO_WIDTH * 3, VR_PHOTO_WIDTH * 3);
    return image;
}

QString sidecarPath(const QString& cardPath, const QString& suffix)
{
    QString base = cardPath;
    if (base.endsWith(QStringLiteral(".id2"), Qt::CaseInsensitive))
        base.chop(4);
    return base + suffix;
}

bool parseManagementHex(const QString& hex, QByteArray* bytes, QString* error)
{
    QString digits = hex;
    digits.remove(u' ');
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (digits.size() != 2 * VR_MNG_SIZE || !hexDigits.match(digits).hasMatch()) {
        *error = QStringLiteral("management data: \"%1\" must be %2 hexadecimal digits")
                     .arg(hex)
                     .arg(2 * VR_MNG_SIZE);
        return false;
    }
    *bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

namespace {

bool saveFile(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool writeCardFile(const QString& path, const CardFields& fields, const QImage& picture,
                   const QString& newAddress, const QString& mngHex, QStringList* notes, QString* error)
{
    QByteArray text, photo, newAddressBlock, management;
    int quality = 0;
    if (!buildTextBlock(fields, &text, error))
        return false;
    if (!newAddress.isEmpty() && !buildNewAddressBlock(newAddress, &newAddressBlock, error))
        return false;
    if (!mngHex.isEmpty() && !parseManagementHex(mngHex, &management, error))
        return false;
    if (!buildPhotoBlock(picture, &photo, &quality, error))
        return false;
    *notes << fieldWarnings(fields);
    *notes << QStringLiteral("photo compressed at quality %1").arg(quality);

    const QString newAddressPath = sidecarPath(path, QStringLiteral(".newaddr"));
    const QString mngPath = sidecarPath(path, QStringLiteral(".mng"));
    if (!saveFile(path, text + photo, error))
        return false;
    if (!newAddressBlock.isEmpty() ? !saveFile(newAddressPath, newAddressBlock, error)
                                   : (QFile::exists(newAddressPath) && !QFile::remove(newAddressPath))) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot remove the old %1").arg(newAddressPath);
        return false;
    }
    if (!management.isEmpty() ? !saveFile(mngPath, management, error)
                              : (QFile::exists(mngPath) && !QFile::remove(mngPath))) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot remove the old %1").arg(mngPath);
        return false;
    }
    return true;
}

} // namespace vreader
