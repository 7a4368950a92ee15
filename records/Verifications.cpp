/*
 * Counts the rows that carry an identity number and lists the times recorded for one number. The
 * count comes from a one-row counter table when that table and its three triggers are found,
 * otherwise from the counted table itself. EnsureVerificationCounter builds the counter for
 * CardTime; the one for citizen is only read here. The list model keeps a connection, a search and
 * a number, and setting one of them runs reload, which replaces the rows and returns the current
 * row to the first.
 */
#include "Verifications.h"

#include <QSqlQuery>

namespace cv {

namespace {

// The counter covers the rows whose IDCardNum is not null, the same rows COUNT(IDCardNum) finds.
// An update matters only when null turns into a number (+1) or a number into null (-1); one number
// replacing another changes nothing. The names must match kVerificationTriggerNames, by which the
// triggers are looked up and dropped.
const char* const kVerificationTriggers[] = {
    "CREATE TRIGGER cardtime_count_insert AFTER INSERT ON CardTime WHEN NEW.IDCardNum IS NOT NULL "
    "BEGIN UPDATE CardTimeCount SET n = n + 1; END",
    "CREATE TRIGGER cardtime_count_delete AFTER DELETE ON CardTime WHEN OLD.IDCardNum IS NOT NULL "
    "BEGIN UPDATE CardTimeCount SET n = n - 1; END",
    "CREATE TRIGGER cardtime_count_update AFTER UPDATE OF IDCardNum ON CardTime "
    "WHEN (OLD.IDCardNum IS NULL) <> (NEW.IDCardNum IS NULL) "
    "BEGIN UPDATE CardTimeCount SET n = n + CASE WHEN NEW.IDCardNum IS NULL THEN -1 ELSE 1 END; END",
};

// A counter is trusted only with all its triggers and exactly one row: then every writer of the
// file has kept it.
bool counterInPlace(const QSqlDatabase& db, const QString& table, const QStringList& triggers)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The join supplies the inner quotes, so the names a and b become IN ('a', 'b'). They enter
    // the SQL unescaped and must hold no quote.
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? "
                                 "COLLATE NOCASE AND name IN ('%1')")
                      .arg(triggers.join(QStringLiteral("', '"))));
    query.bindValue(0, table);
    if (!query.exec() || !query.next() || query.value(0).toInt() != triggers.size())
        return false;
    QSqlQuery rows(db);
    return rows.exec(QStringLiteral("SELECT COUNT(*) FROM %1Count").arg(table)) && rows.next() &&
           rows.value(0).toInt() == 1;
}

// Both ways count the non-null values, so falling back does not change what the number means. A
// failed read of the counter goes on to the table; -1 stays distinct from 0, the count of an empty
// table.
qint64 counted(const QSqlDatabase& db, const QString& table, const QString& column,
               const QStringList& triggers)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (counterInPlace(db, table, triggers) &&
        query.exec(QStringLiteral("SELECT n FROM %1Count").arg(table)) && query.next())
        return query.value(0).toLongLong();
    if (query.exec(QStringLiteral("SELECT COUNT(%1.%2) AS tNum FROM %1").arg(table, column)) && query.next())
        return query.value(0).toLongLong();
    return -1;
}

const QStringList kCitizenTriggerNames = {QStringLiteral("citizen_count_insert"),
                                          QStringLiteral("citizen_count_delete"),
                                          QStringLiteral("citizen_count_update")};
const QStringList kVerificationTriggerNames = {QStringLiteral("cardtime_count_insert"),
                                               QStringLiteral("cardtime_count_delete"),
                                               QStringLiteral("cardtime_count_update")};

} // namespace

qint64 CitizenCount(const QSqlDatabase& db)
{
    return counted(db, QStringLiteral("citizen"), QStringLiteral("IDCardNum"), kCitizenTriggerNames);
}

qint64 VerificationCount(const QSqlDatabase& db)
{
    return counted(db, QStringLiteral("CardTime"), QStringLiteral("IDCardNum"), kVerificationTriggerNames);
}

bool VerificationCounterInPlace(const QSqlDatabase& db)
{
    return counterInPlace(db, QStringLiteral("CardTime"), kVerificationTriggerNames);
}

void EnsureVerificationCounter(const QSqlDatabase& db)
{
    if (counterInPlace(db, QStringLiteral("CardTime"), kVerificationTriggerNames))
        return;
    QSqlQuery query(db);
    // Taking the write lock first keeps other writers out until COMMIT, so no row slips in between
    // the count and the triggers' first use. Call this outside a transaction: SQLite refuses a
    // BEGIN inside one.
    bool ok = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
    QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS CardTimeCount (n INTEGER NOT NULL)"),
    };
    // CREATE TRIGGER fails on a name that exists, so the remains of an incomplete set must go
    // first.
    for (const QString& name : kVerificationTriggerNames)
        statements << QStringLiteral("DROP TRIGGER IF EXISTS ") + name;
    for (const char* trigger : kVerificationTriggers)
        statements << QString::fromLatin1(trigger);
    // Clearing before inserting leaves exactly one row, which counterInPlace requires.
    statements << QStringLiteral("DELETE FROM CardTimeCount")
               << QStringLiteral("INSERT INTO CardTimeCount (n) SELECT COUNT(IDCardNum) FROM CardTime")
               << QStringLiteral("COMMIT");
    // The first failure skips everything after it, COMMIT included; ROLLBACK then undoes the table
    // and triggers too, as SQLite keeps schema changes inside the transaction.
    for (const QString& statement : statements)
        ok = ok && query.exec(statement);
    if (!ok)
        query.exec(QStringLiteral("ROLLBACK"));
}

// ---- The verification list ----

VerificationListModel::VerificationListModel(QObject* parent) : QAbstractTableModel(parent) {}

void VerificationListModel::setConnectionName(const QString& name)
{
    m_connectionName = name;
    reload();
}

void VerificationListModel::setCriteria(const SearchCriteria& criteria)
{
    m_criteria = criteria;
    reload();
}

void VerificationListModel::setIdNumber(const QString& number)
{
    m_number = number;
    reload();
}

void VerificationListModel::reload()
{
    beginResetModel();
    m_rows.clear();
    if (!m_number.isNull() && QSqlDatabase::contains(m_connectionName)) {
        const SqlCondition range = CheckTimeCondition(m_criteria);
        QString sql =
            QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime WHERE IDCardNum = ? COLLATE NOCASE");
        if (!range.where.isEmpty())
            sql += QStringLiteral(" AND ") + range.where;
        sql += QStringLiteral(" ORDER BY CardTime DESC");
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (query.prepare(sql)) {
            query.bindValue(0, m_number);
            // Position 0 is the number, so two bounds take positions 1 and 2, in the order of the
            // placeholders in range.where.
            for (int i = 0; i < range.values.size(); ++i)
                query.bindValue(i + 1, range.values.at(i));
            if (query.exec())
                while (query.next())
                    m_rows.append({query.value(0).toString(), query.value(1).toString()});
        }
    }
    // Set before the reset ends, so a view that asks again finds the marker matching the new rows.
    m_currentRow = m_rows.isEmpty() ? -1 : 0;
    endResetModel();
}

void VerificationListModel::setCurrentRow(int row)
{
    if (row < 0 || row >= m_rows.size() || row == m_currentRow)
        return;
    // Going from row 0 to row 3 announces both headers, 0 to lose the mark and 3 to gain it; the
    // member changes first because headerData compares against it.
    const int before = m_currentRow;
    m_currentRow = row;
    if (before >= 0)
        emit headerDataChanged(Qt::Vertical, before, before);
    emit headerDataChanged(Qt::Vertical, row, row);
}

int VerificationListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int VerificationListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant VerificationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return m_rows.at(index.row()).value(index.column());
}

QVariant VerificationListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // The row indicator, as in the citizen list.
    if (orientation == Qt::Vertical)
        return section == m_currentRow ? QStringLiteral("▶") : QString();
    return section == 0 ? QStringLiteral("公民身份号码") : QStringLiteral("验证时间");
}

Qt::ItemFlags VerificationListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

QString VerificationListModel::cardTime(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).value(1) : QString();
}

} // namespace cv
