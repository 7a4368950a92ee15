#include "CardFile.h"

#include "PhotoBlock.h"
#include "VReaderState.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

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

QStringList fieldWarnings(const CardFields& fields)
{
    QStringList warnings;
    for (const FieldSlot& slot : kSlots)
        if ((fields.*slot.member).trimmed().isEmpty())
            warnings
                << QStringLiteral("field \"%1\" is empty: readers flag this card as faulty").arg(slot.label);
    const QString& number = fields.number;
    if (number.size() == 18) {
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
    for (const FieldSlot& slot : kSlots) {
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
    static const QRegularExpression numberChars(QStringLiteral("^[0-9]*[0-9Xx]?$"));
    if (!numberChars.match(fields.number).hasMatch()) {
        *error = QStringLiteral("number: \"%1\" may hold digits and a final X only").arg(fields.number);
        return false;
    }

    block->resize(VR_CARD_TEXT_SIZE);
    putUcs2(block, 0, VR_CARD_TEXT_SIZE / 2, QString()); // spaces throughout, the reserved part too
    for (const FieldSlot& slot : kSlots)
        putUcs2(block, slot.offset, slot.characters, fields.*slot.member);
    return true;
}

CardFields parseTextBlock(const QByteArray& block)
{
    CardFields fields;
    for (const FieldSlot& slot : kSlots)
        fields.*slot.member = getUcs2(block, slot.offset, slot.characters);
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
