#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace vreader {

// The printed fields of a card, as the text block holds them (dates yyyymmdd, validity end may
// be "长期").
struct CardFields
{
    QString name;
    QString sex;
    QString nation;
    QString birth;
    QString address;
    QString number;
    QString authority;
    QString validFrom;
    QString validTo;

    // The other card kinds: the letter at byte 248 ("J", "I", "Y"; empty for the resident card)
    // and the fields only they have. `name` is the Chinese name (may be blank on a foreigner card).
    QString kind;
    QString englishName;   // I (60 characters), Y (46)
    QString nationality;   // I, Y: ISO 3166-1 alpha-3
    QString passNumber;    // J
    QString issueCount;    // J
    QString renewalCount;  // Y
    QString cardVersion;   // I
    QString authorityCode; // I
    QString earlierLink;   // Y: link to the holder's 2017 number
};

// The option/deck key names of a kind's fields, in the order its card holds them; empty for an
// unknown kind letter.
QStringList kindFieldNames(const QString& kind);
// The field of a card by its option/deck key name, or null for an unknown name.
QString* cardField(CardFields& fields, const QString& name);

// The check character of a 2017 foreigner card number over its first 14 characters (weights 7, 3,
// 1; letters A = 10 to Z = 35; sum modulo 10), or an empty text when one is neither.
QString foreignerCheckCharacter(const QString& first14);

// The check character (ISO 7064 MOD 11-2) of 17 digits, or an empty text for anything else.
QString checkCharacter(const QString& body);

// Problems with the fields that still make a card (an empty field, a wrong check character):
// the deck and tests need such cards. Errors that make no card go to `error`.
QStringList fieldWarnings(const CardFields& fields);

// The 256-byte text block: each field UCS-2 little-endian, padded with spaces, in the card's
// layout. Fails (with a message) when a field does not fit or is not valid for its kind.
bool buildTextBlock(const CardFields& fields, QByteArray* block, QString* error);
CardFields parseTextBlock(const QByteArray& block);

// The new-address block the virtual reader answers with: one count byte (1) ahead of the
// address, 35 UCS-2 little-endian characters padded with spaces: 71 bytes.
bool buildNewAddressBlock(const QString& address, QByteArray* block, QString* error);
QString parseNewAddressBlock(const QByteArray& block);

// The picture scaled and cropped to 102 x 126, then compressed into the 1024-byte photo block.
bool buildPhotoBlock(const QImage& picture, QByteArray* block, int* quality, QString* error);
// The photo block decoded; a null image when it does not decode.
QImage decodePhotoBlock(const QByteArray& block);

// The card file: 256-byte text block + 1024-byte photo block. Sidecar files beside it carry
// the card's new-address block and management data: "<base>.newaddr", "<base>.mng", where
// <base> is the file name without ".id2".
QString sidecarPath(const QString& cardPath, const QString& suffix);

// 56 hexadecimal digits (spaces allowed) into the 28 bytes of management data.
bool parseManagementHex(const QString& hex, QByteArray* bytes, QString* error);

// Makes a card file from fields and a picture, with its sidecars (removed when not given).
// `notes` receives the field warnings and the photo quality used.
bool writeCardFile(const QString& path, const CardFields& fields, const QImage& picture,
                   const QString& newAddress, const QString& mngHex, QStringList* notes, QString* error);

} // namespace vreader
