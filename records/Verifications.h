#pragma once

#include "Search.h"

#include <QAbstractTableModel>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace cv {

// The verification times of the selected citizen (the browser's second grid), newest first,
// narrowed by the search's time range when one is ticked. A citizen has a handful of rows; they
// are read at once through the index on the number.
class VerificationListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit VerificationListModel(QObject* parent = nullptr);

    void setConnectionName(const QString& name);
    QString connectionName() const { return m_connectionName; }

    // The time range of the search (both bounds included); the other conditions do not apply here.
    void setCriteria(const SearchCriteria& criteria);
    // Reads the rows of this number (compared without regard to letter case); empty: no rows.
    void setIdNumber(const QString& number);
    QString idNumber() const { return m_number; }
    // Reads the rows again, as after a new verification.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The CardTime of a row ("yyyy-MM-dd HH:mm:ss"), or empty.
    QString cardTime(int row) const;

    // The row the grid is on, marked by the row indicator; the first row after each reading, -1
    // without rows.
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);

    static int columnWidth(int column) { return column == 0 ? 115 : 126; }

private:
    QString m_connectionName;
    SearchCriteria m_criteria;
    QString m_number;
    QList<QStringList> m_rows; // IDCardNum, CardTime
    int m_currentRow = -1;
};

// Citizens with a number: the counter that the triggers keep when it is in place and complete,
// otherwise a count of the table. -1 when neither can be read.
qint64 CitizenCount(const QSqlDatabase& db);

// Verifications: likewise from the counter of CardTime rows, or a count of the table.
qint64 VerificationCount(const QSqlDatabase& db);

// Creates the counter of CardTime rows with its triggers, counting once, when it is missing or
// incomplete. Silent.
void EnsureVerificationCounter(const QSqlDatabase& db);
// True when the verification counter and its triggers are in place, so opening changes nothing.
bool VerificationCounterInPlace(const QSqlDatabase& db);

} // namespace cv
