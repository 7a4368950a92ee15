#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace cv {

// Chinese text sorts the way an operator expects it: in the order of its GBK bytes, which puts the
// common characters in pinyin order and Latin text before Chinese. The engine would compare UTF-8
// bytes instead, so each Chinese text column of citizen has a companion column holding these bytes
// as a BLOB (compared byte by byte). The columns are plain data: the file stays readable and writable
// by any program; rows that another program writes or changes are keyed again by FillSortKeys.

// The columns of citizen that get a sort key, and the key column of each.
struct SortKeyColumn
{
    const char* column;
    const char* keyColumn;
};
inline constexpr SortKeyColumn kSortKeyColumns[] = {
    {"Name", "NameSort"},
    {"sex", "sexSort"},
    {"Folk", "FolkSort"},
    {"Address", "AddressSort"},
    {"NewAddress", "NewAddressSort"},
    {"IssueOrgan", "IssueOrganSort"},
};

// The key of one text: its GBK bytes; a character without a GBK form sorts after every GBK
// character, by its code point. A null text gives an empty key.
QByteArray ChineseSortKey(const QString& text);

// The key column of a citizen column, or the column itself when it has none.
QString SortColumnFor(const QString& column);

// The indexes that give the browser every order it offers without a sort: each sortable column's key
// (or the column itself), which the engine keeps with the row number, the order's tie-breaker. The
// identity number's own index is the database's.
inline constexpr const char* kOrderIndexes[] = {
    "CREATE INDEX IF NOT EXISTS citizen_NameSort ON citizen (NameSort)",
    "CREATE INDEX IF NOT EXISTS citizen_sexSort ON citizen (sexSort)",
    "CREATE INDEX IF NOT EXISTS citizen_FolkSort ON citizen (FolkSort)",
    "CREATE INDEX IF NOT EXISTS citizen_BirthDay ON citizen (BirthDay)",
    "CREATE INDEX IF NOT EXISTS citizen_AddressSort ON citizen (AddressSort)",
    "CREATE INDEX IF NOT EXISTS citizen_NewAddressSort ON citizen (NewAddressSort)",
    "CREATE INDEX IF NOT EXISTS citizen_IssueOrganSort ON citizen (IssueOrganSort)",
    "CREATE INDEX IF NOT EXISTS citizen_AvailabilityBegin ON citizen (AvailabilityBegin)",
    "CREATE INDEX IF NOT EXISTS citizen_AvailabilityEnd ON citizen (AvailabilityEnd)",
    // The card kinds' columns (KindColumns.h), which also serve the search by kind and nationality.
    "CREATE INDEX IF NOT EXISTS citizen_CardKind ON citizen (CardKind)",
    "CREATE INDEX IF NOT EXISTS citizen_Nationality ON citizen (Nationality)",
};

// Adds the key columns, the trigger that marks a changed row for keying again and the indexes that
// keep searching and sorting a large table interactive. Silent; false when the schema could not be
// brought up to date (a read-only file, for example).
bool EnsureSortKeys(const QSqlDatabase& db);

// The same in two steps, for a large file: the columns, the trigger and the index that finds rows
// without keys first; the order indexes once the rows are keyed (built once instead of kept up to
// date through a million updates). `built` is told after each index.
bool EnsureSortKeyColumns(const QSqlDatabase& db);
bool EnsureOrderIndexes(const QSqlDatabase& db, const std::function<bool(int built, int total)>& built = {});

// True when citizen in this database has the key columns.
bool HasSortKeys(const QSqlDatabase& db);

// True when the key columns, their trigger and indexes are there and every row has its keys: opening
// the file then changes nothing for them.
bool SortKeysInPlace(const QSqlDatabase& db);

// Keys every row whose keys are missing (new rows, rows written or changed by another program);
// returns how many, or -1 on failure. Runs inside the caller's transaction when there is one.
qint64 FillSortKeys(const QSqlDatabase& db);

// The same for a file with many rows without keys: in batches of `batch` rows, each committed on its
// own, telling `progress` (done, total) after each; progress returning false stops the work (it is
// taken up again by the next call). Returns how many rows were keyed, or -1 on failure.
qint64 FillSortKeysInBatches(const QSqlDatabase& db,
                             const std::function<bool(qint64 done, qint64 total)>& progress,
                             int batch = 2000);

} // namespace cv
