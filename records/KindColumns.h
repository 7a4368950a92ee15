#pragma once

#include "CardKinds.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <iterator>

namespace cv {

// The columns of citizen that hold the card's kind and the kinds' own fields, after the resident
// card's. Each is NULL where the card does not carry that field, so a resident card's row has them
// all NULL; a field the kind carries is stored as read, empty text included. Other programs that
// read and write the resident card's columns and the views see them as they always were.
struct KindColumn
{
    const char* column;
    const char* title; // its title in the export that carries the kinds
    int maxLength;     // its declared size in the XML export
};
inline constexpr KindColumn kKindColumns[] = {
    {"CardKind", "证件类型", 50},            // "J", "I", "Y"
    {"EnglishName", "英文姓名", 255},        // I, Y
    {"Nationality", "国籍", 50},             // I, Y: ISO 3166-1 alpha-3 as on the card
    {"PassNum", "通行证号码", 50},           // J
    {"IssueTimes", "签发次数", 50},          // J
    {"RenewTimes", "换证次数", 50},          // Y
    {"CardVersion", "证件版本", 50},         // I
    {"AcceptOrganCode", "受理机关代码", 50}, // I
    {"EarlierNumLink", "旧证号码关联", 50},  // Y: shown as it is
};
inline constexpr int kKindColumnCount = int(std::size(kKindColumns));

// The card's values for kKindColumns, in their order: a null QVariant where the card lacks the field.
QVariantList KindColumnValues(CardKind kind, const KindFields& fields);

// Adds the columns a file lacks (a file of an earlier version or of another program). Silent; false
// when one could not be added (a read-only file, for example).
bool EnsureKindColumns(const QSqlDatabase& db);

// True when citizen in this database has every kind column.
bool HasKindColumns(const QSqlDatabase& db);

} // namespace cv
