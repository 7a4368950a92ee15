#pragma once

#include "Search.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTimer;

namespace cv {

class RowLoader;

// The records browser's citizen list over the whole table, for any size of database.
//
// Per query the model runs the search as one statement with bound values that yields only the row
// keys (rowid of citizen) in the wanted order; the ten columns of the rows in view are fetched by
// key, in windows, on a worker thread with a read connection of its own, and cached. Answers to a
// superseded query are dropped. A recorded card is slotted into the current order without running
// the query again.
//
// A long list shows its first rows at once: open() reads only the first screen's keys of the ordered
// statement and the worker reads the whole key list, which then replaces them. The rest of the rows
// join the grid kRowsPerTurn at a time, one slice per turn of the event loop, so that no single step
// of the window's thread grows the grid by a million rows. Until they are all in, rowCount() counts
// the rows joined so far; keys(), and any move that needs the whole list, wait for it
// (ensureComplete()).
//
// No sort of the whole table ever runs on the caller's thread: every column's order comes from an
// index, and an order that none gives (a file without the indexes, a search the engine sorts) is
// read by the worker while the list before it stays shown (preparingOrder()).
//
// What the other parts of the browser rely on (keep stable):
//   criteria() / setCriteria()  the current search; the export applies the same conditions
//   rowCount(), keyAt(i), keys() the rows in the current order (rowid of citizen)
//   rowValues(i)                the columns of row i, in column order, fetched on demand: the ten
//                               of the resident card, then the kind letter and the nationality code
//                               as stored (empty where the file has no such columns)
//   currentRow() / setCurrentRow(), currentRowChanged
//   orderBy()                   the current ORDER BY clause (empty in natural order)
//   setConnectionName()         shows another database (a backup, read-only) or the main one again
class CitizenListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The grid's columns: the ten that every file has (the resident card's), then the card's kind
    // and the nationality, which a file of an earlier version lacks.
    static constexpr int kColumnCount = 12;
    static constexpr int kResidentColumnCount = 10;
    static constexpr int kKindColumn = 10;
    static constexpr int kNationalityColumn = 11;
    // Rows that join the grid per turn of the event loop while a long list arrives.
    static constexpr int kRowsPerTurn = 65536;
    // The grid's columns: field names, titles and widths, in column order.
    static const QStringList& fieldNames();
    static const QStringList& titles();
    static int columnWidth(int column);
    // BaseSelect: the list statement without sort suffix.
    static QString baseSelect();

    enum class SortDirection { None, Ascending, Descending };

    explicit CitizenListModel(QObject* parent = nullptr);
    ~CitizenListModel() override;

    // The connection the list reads; switching drops the rows until the next open().
    void setConnectionName(const QString& name);
    QString connectionName() const { return m_connectionName; }
    // What the grid shows of a stored kind letter and nationality code: the card's name (a row
    // without a kind is a resident card's) and the country's Chinese name.
    static QString kindText(const QString& letter);
    static QString nationalityText(const QString& code);
    QSqlDatabase database() const;

    // The search; a change takes effect at the next open() or reload().
    const SearchCriteria& criteria() const { return m_criteria; }
    void setCriteria(const SearchCriteria& criteria) { m_criteria = criteria; }

    // Runs the statement and shows its rows from the first; false (and an empty list) when even the
    // unsorted statement fails.
    bool open();
    void close();
    bool isOpen() const { return m_open; }
    // Runs the statement again, keeping the current row's citizen current when it is still listed.
    bool reload();

    // Sorting by title click: the direction alternates with every click, whichever column is clicked.
    // The column sorted last carries the marker "△" or "▽" after its title.
    void sortBy(int column);
    // "全部": natural order and no marker; the column sorted last stays the reference for the next click.
    void dropSort();
    int sortColumn() const { return m_sortColumn; }
    SortDirection sortDirection() const { return m_direction; }
    QString headerTitle(int column) const;
    // " ORDER BY <field> ASC|DESC" as the list is sorted, or empty; field names come from the columns.
    QString sortSuffix() const;
    // The clause the model actually orders by (sort key columns, the row number as tie-breaker).
    QString orderBy() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    qint64 keyAt(int row) const;
    // The whole list: waits for it when only the first rows are read yet.
    const std::vector<qint64>& keys() const;
    // The same list as a snapshot that stays as it is while the list changes later; it shares the
    // list's own storage until a change, so a reader that keeps it (the report) costs nothing per
    // rebuild, nor does a million keys' copy hold the window.
    std::shared_ptr<const std::vector<qint64>> keySnapshot() const;
    // Whether the whole key list is in and every row of it counted by rowCount(); ensureComplete()
    // reads it here and now when the worker's answer has not arrived yet, and joins the rows still
    // waiting for their turn at once.
    bool isComplete() const { return m_complete && size_t(m_rowCount) == m_keys->size(); }
    void ensureComplete();
    // The columns of a row in column order, as stored; fetched at once when not cached. Empty for a
    // row out of range or gone from the table.
    QStringList rowValues(int row) const;
    // The row of a citizen by number, without regard to letter case; -1 when not listed.
    int rowOfIdNumber(const QString& number) const;

    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);

    // After a card was recorded: the citizen's row is slotted into the current order when it is new
    // and meets the search, and becomes the current row. Returns the row, or -1 when not listed.
    int recorded(const QString& idNumber);

    // Rows fetched so far in the background (for tests and the benchmark).
    bool rowCached(int row) const;

    // Whether the database has what ordering by a column needs (the rows' sort keys and the
    // indexes); until it is told so, a sort asked for is kept with its marker and the list stays in
    // its natural order, and it takes effect once ready.
    void setOrderReady(bool ready);
    bool orderReady() const { return m_orderReady; }
    // True while the list shown is not yet in the order asked for: the order is being prepared, or
    // the worker sorts a result that no index orders (the list shown stays usable meanwhile).
    bool preparingOrder() const;

signals:
    void currentRowChanged(int row);
    // The whole list was replaced (open, reload, sort, close).
    void listReset();
    // preparingOrder() may have changed.
    void orderStateChanged();

private:
    struct CachedRow
    {
        QStringList values;
        quint64 epoch = 0;
    };
    friend class RowLoader;

    // The search's condition over the file shown.
    SqlCondition condition() const;
    bool runKeyQuery(const QString& orderBy, std::vector<qint64>* keys, QString* error, int limit = -1) const;
    void keysArrived(quint64 generation, bool ok, std::vector<qint64> keys);
    void sortedArrived(quint64 token, bool ok, std::vector<qint64> keys);
    bool showFirstRows(bool ok, std::vector<qint64> keys, const QString& signature);
    void setSorting(bool sorting);
    void updateOrderState();
    void takeWholeList(std::vector<qint64> keys);
    void joinRows(int count);
    void joinNextSlice();
    void resetTo(std::vector<qint64> keys, int currentRow);
    void requestWindow(int row) const;
    void rowsArrived(quint64 generation, quint64 epoch, int window, const QHash<qint64, QStringList>& rows);
    QString orderByFor(SortDirection direction) const;
    int insertionPoint(qint64 key) const;
    void moveCurrent(int row);
    QString listSignature() const;
    void restartLoader();

    QString m_connectionName;
    SearchCriteria m_criteria;
    int m_sortColumn = 0;
    SortDirection m_direction = SortDirection::None;
    bool m_open = false;
    bool m_sortApplied = true; // false while the sorted statement failed and the natural order stands
    bool m_hasSortKeys = false;
    bool m_orderReady = true;
    // The worker sorts the whole result for the order asked for (token m_sortToken); the list shown
    // is the one before.
    bool m_sorting = false;
    quint64 m_sortToken = 0;
    bool m_toldPreparing = false; // preparingOrder() as last told by orderStateChanged
    QString m_pendingSortSignature;
    // Shared with the snapshots given out (keySnapshot()), copied before a change while one is held.
    std::shared_ptr<std::vector<qint64>> m_keys = std::make_shared<std::vector<qint64>>();
    // False while m_keys holds only the first rows and the worker reads the whole list.
    bool m_complete = true;
    // The rows of m_keys the grid has been told of; fewer while a long list joins slice by slice.
    int m_rowCount = 0;
    QTimer* m_joinTimer;        // the next slice of rows
    QString m_pendingSignature; // the signature m_keys gets once the whole list is in
    QString m_signature;        // of the statement and database state that gave m_keys; empty: unknown
    int m_currentRow = -1;

    // The generation changes with every new list or connection; answers of an older one are dropped.
    quint64 m_generation = 1;
    // The epoch changes when the rows may have changed in the file; older cached rows are shown until
    // their fresh values arrive.
    quint64 m_epoch = 1;
    mutable QHash<qint64, CachedRow> m_cache;
    mutable QSet<int> m_pendingWindows;
    std::unique_ptr<RowLoader> m_loader;
};

} // namespace cv
