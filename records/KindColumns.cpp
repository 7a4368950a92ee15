/*
 * Maps a card's kind-specific fields onto the extra columns of citizen, and checks for or adds
 * those columns in a database. kSources runs parallel to kKindColumns and decides for each column
 * which kinds fill it, so a row's values line up with the column list. The two database functions
 * compare that list with the table's present layout by name.
 */
#include "KindColumns.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace cv {

namespace {

using Field = QString KindFields::*;

struct Source
{
    Field field; // nullptr: the kind letter itself
    bool j, i, y;
};

// In the order of kKindColumns: where each value comes from and which kinds carry it.
constexpr Source kSources[] = {
    {nullptr, true, true, true},
    {&KindFields::EnglishName, false, true, true},
    {&KindFields::Nationality, false, true, true},
    {&KindFields::PassNumber, true, false, false},
    {&KindFields::IssueCount, true, false, false},
    {&KindFields::RenewalCount, false, false, true},
    {&KindFields::CardVersion, false, true, false},
    {&KindFields::AuthorityCode, false, true, false},
    {&KindFields::EarlierNumberLink, false, false, true},
};
// Only the counts are compared; a row moved in one table has to be moved by hand in the other, or
// values land in the wrong column.
static_assert(std::size(kSources) == std::size(kKindColumns));

bool carries(const Source& source, CardKind kind)
{
    switch (kind) {
    case CardKind::HkMacaoTaiwan:
        return source.j;
    case CardKind::Foreigner2017:
        return source.i;
    case CardKind::Foreigner2023:
        return source.y;
    case CardKind::Resident:
        break;
    }
    return false;
}

} // namespace

// A HkMacaoTaiwan card gives its letter, two nulls, PassNumber, IssueCount and four nulls. A
// carried field whose QString is null becomes empty text, so that it is not stored as NULL like a
// field the card lacks.
QVariantList KindColumnValues(CardKind kind, const KindFields& fields)
{
    QVariantList values;
    for (const Source& source : kSources) {
        if (!carries(source, kind))
            values.append(QVariant());
        else if (!source.field)
            values.append(CardKindLetter(kind));
        else
            values.append((fields.*source.field).isNull() ? QStringLiteral("") : fields.*source.field);
    }
    return values;
}

bool HasKindColumns(const QSqlDatabase& db)
{
    const QSqlRecord columns = db.record(QStringLiteral("citizen"));
    for (const KindColumn& c : kKindColumns)
        if (columns.indexOf(QLatin1String(c.column)) < 0)
            return false;
    return true;
}

bool EnsureKindColumns(const QSqlDatabase& db)
{
    const QSqlRecord columns = db.record(QStringLiteral("citizen"));
    if (columns.isEmpty())
        return false;
    QSqlQuery query(db);
    // The exec stands before the && so that one failed column does not keep the remaining ones
    // from being tried.
    bool ok = true;
    // Adding a nullable column rewrites no row: instant at any size.
    for (const KindColumn& c : kKindColumns)
        if (columns.indexOf(QLatin1String(c.column)) < 0)
            ok = query.exec(
                     QStringLiteral("ALTER TABLE citizen ADD COLUMN %1 TEXT").arg(QLatin1String(c.column))) &&
                 ok;
    return ok;
}

} // namespace cv
