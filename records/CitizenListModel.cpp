#include "CitizenListModel.h"

#include "KindColumns.h"
#include "Nationality.h"
#include "SortKeys.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <utility>

namespace cv {

namespace {

// Rows fetched per request: a screen or two of the grid.
constexpr int kWindowRows = 128;
// Keys read at once when a list is opened: more than a screen of the grid. A longer list's whole key
// list follows from the worker.
constexpr int kFirstRows = 256;
// Cached rows beyond this are dropped (the rows in view come back at the next paint).
constexpr int kCacheLimit = 20000;

// The grid's columns as a select list for this file: a file of an earlier version has no kind
// columns, and its rows are resident cards'.
QString columnList(const QSqlDatabase& db)
{
    QStringList columns = CitizenListModel::fieldNames();
    if (!HasKindColumns(db))
        for (int c = CitizenListModel::kResidentColumnCount; c < CitizenListModel::kColumnCount; ++c)
            columns[c] = QStringLiteral("NULL");
    return columns.join(QStringLiteral(", "));
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

QStringList valuesOf(const QSqlQuery& query, int first)
{
    QStringList values;
    values.reserve(CitizenListModel::kColumnCount);
    for (int i = 0; i < CitizenListModel::kColumnCount; ++i)
        values << query.value(first + i).toString();
    return values;
}

// Orders values as the engine does in ORDER BY: NULL, numbers, text, blobs; text by its UTF-8 bytes
// (only ASCII letters folded under NOCASE), blobs byte by byte.
int compareAsEngine(const QVariant& a, const QVariant& b, bool noCase)
{
    const auto rank = [](const QVariant& v) {
        if (v.isNull())
            return 0;
        switch (v.metaType().id()) {
        case QMetaType::QByteArray:
            return 3;
        case QMetaType::QString:
            return 2;
        default:
            return 1;
        }
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1: {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case 2: {
        QByteArray x = a.toString().toUtf8(), y = b.toString().toUtf8();
        if (noCase) {
            x = x.toLower(); // ASCII letters only, as the engine's NOCASE
            y = y.toLower();
        }
        return x.compare(y);
    }
    default:
        return a.toByteArray().compare(b.toByteArray());
    }
}

// Row numbers in ascending order: a radix sort, a few times quicker than a comparison sort on a
// million of them. Row numbers are positive.
void sortKeys(std::vector<qint64>& keys)
{
    if (keys.size() < 2)
        return;
    const qint64 largest = *std::max_element(keys.begin(), keys.end());
    if (keys.size() < 4096 || *std::min_element(keys.begin(), keys.end()) < 0) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t(1) << kBits;
    std::vector<qint64> other(keys.size());
    std::vector<size_t> counts(kBuckets);
    for (int shift = 0; shift < 64 && (quint64(largest) >> shift) != 0; shift += kBits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const qint64 key : keys)
            ++counts[(quint64(key) >> shift) & (kBuckets - 1)];
        size_t total = 0;
        for (size_t& count : counts)
            total += std::exchange(count, total);
        for (const qint64 key : keys)
            other[counts[(quint64(key) >> shift) & (kBuckets - 1)]++] = key;
        keys.swap(other);
    }
}

// The row keys of the citizens that meet `condition`, in the order of `orderBy` ("rowid": the natural
// order), at most `limit` of them when limit >= 0.
QString keySql(const SqlCondition& condition, const QString& orderBy, int limit)
{
    QString sql = QStringLiteral("SELECT rowid FROM citizen");
    if (!condition.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + condition.where;
    // The natural order is the order of insertion. The engine would walk the table itself for it,
    // photos and all; any covering index yields the keys far quicker, and sorting them here is cheap.
    // The first rows only are read straight from the table in its own order.
    const bool natural = orderBy == QLatin1String("rowid");
    if (!natural || limit >= 0)
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    if (limit >= 0)
        sql += QStringLiteral(" LIMIT ") + QString::number(limit);
    return sql;
}

// Whether the engine has to sort the whole result itself (no index gives the order): then the first
// rows cost as much as all of them.
bool sortsWholeResult(sqlite3* handle, const SqlCondition& condition, const QString& orderBy)
{
    if (!handle)
        return false;
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = (QStringLiteral("EXPLAIN QUERY PLAN ") + keySql(condition, orderBy, -1)).toUtf8();
    if (sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    bool sorts = false;
    while (!sorts && sqlite3_step(statement) == SQLITE_ROW) {
        const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        sorts = detail && std::strstr(detail, "TEMP B-TREE") != nullptr;
    }
    sqlite3_finalize(statement);
    return sorts;
}

bool queryKeys(sqlite3* handle, const SqlCondition& condition, const QString& orderBy, int limit,
               std::vector<qint64>* keys, QString* error)
{
    keys->clear();
    if (!handle) {
        *error = QStringLiteral("no database");
        return false;
    }
    const bool natural = orderBy == QLatin1String("rowid");
    const QString sql = keySql(condition, orderBy, limit);

    // Straight through the engine: a million keys in tens of milliseconds, which a row-by-row
    // query object cannot do.
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(statement);
        return false;
    }
    for (int i = 0; i < condition.values.size(); ++i) {
        const QByteArray value = condition.values.at(i).toString().toUtf8();
        sqlite3_bind_text(statement, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        keys->push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
        *error = QString::fromUtf8(sqlite3_errstr(rc));
        keys->clear();
        return false;
    }
    if (natural && limit < 0)
        sortKeys(*keys);
    return true;
}

} // namespace

// ---- The worker: fetches windows of rows by key on its own read connection ----

class RowLoader : public QThread
{
public:
    struct Request
    {
        quint64 generation;
        quint64 epoch;
        int window;
        std::vector<qint64> keys;
        // A request for the whole key list instead of a window of rows.
        bool wholeList = false;
        SqlCondition condition;
        QString orderBy;
        // A whole sorted list that replaces the one shown when it comes (0: the rest of the list
        // whose first rows are shown).
        quint64 sortToken = 0;
    };

    RowLoader(CitizenListModel* model, const QString& sourceConnection)
        : m_model(model), m_source(sourceConnection),
          m_name(QStringLiteral("CitizenListLoader-%1").arg(quintptr(this), 0, 16))
    {
        start();
    }

    ~RowLoader() override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_stopping = true;
            m_wake.wakeAll();
        }
        wait();
    }

    void setGeneration(quint64 generation) { m_generation.store(generation); }

    void request(Request request)
    {
        QMutexLocker lock(&m_mutex);
        // The whole key list waits behind the windows of rows: the screen comes first.
        if (request.wholeList)
            m_queue.push_front(std::move(request));
        else
            m_queue.push_back(std::move(request));
        m_wake.wakeAll();
    }

protected:
    void run() override
    {
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(m_source, m_name);
            // Reading only; a viewed backup is opened read-only in any case.
            QString options = db.connectOptions();
            if (!options.contains(QStringLiteral("QSQLITE_OPEN_READONLY")))
                options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                           QStringLiteral("QSQLITE_OPEN_READONLY");
            db.setConnectOptions(options);
            db.open();
            for (;;) {
                Request next;
                {
                    QMutexLocker lock(&m_mutex);
                    // Superseded lists are of no interest any more.
                    const quint64 current = m_generation.load();
                    std::erase_if(m_queue, [current](const Request& r) { return r.generation != current; });
                    while (!m_stopping && m_queue.empty())
                        m_wake.wait(&m_mutex);
                    if (m_stopping)
                        break;
                    // The newest request first: it is what the grid shows now.
                    next = std::move(m_queue.back());
                    m_queue.pop_back();
                }
                QPointer<CitizenListModel> model = m_model;
                if (next.wholeList) {
                    std::vector<qint64> keys;
                    QString error;
                    const bool ok =
                        queryKeys(sqliteHandle(db), next.condition, next.orderBy, -1, &keys, &error);
                    QMetaObject::invokeMethod(
                        m_model,
                        [model, generation = next.generation, token = next.sortToken, ok,
                         keys = std::move(keys)]() mutable {
                            if (!model)
                                return;
                            if (token != 0)
                                model->sortedArrived(token, ok, std::move(keys));
                            else
                                model->keysArrived(generation, ok, std::move(keys));
                        },
                        Qt::QueuedConnection);
                    continue;
                }
                QHash<qint64, QStringList> rows = fetch(db, next.keys);
                QMetaObject::invokeMethod(
                    m_model,
                    [model, generation = next.generation, epoch = next.epoch, window = next.window,
                     rows = std::move(rows)] {
                        if (model)
                            model->rowsArrived(generation, epoch, window, rows);
                    },
                    Qt::QueuedConnection);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

private:
    static QHash<qint64, QStringList> fetch(const QSqlDatabase& db, const std::vector<qint64>& keys)
    {
        QHash<qint64, QStringList> rows;
        if (keys.empty())
            return rows;
        QStringList marks;
        marks.reserve(qsizetype(keys.size()));
        for (size_t i = 0; i < keys.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT rowid, %1 FROM citizen WHERE rowid IN (%2)")
                               .arg(columnList(db), marks.join(u','))))
            return rows;
        for (size_t i = 0; i < keys.size(); ++i)
            query.bindValue(int(i), keys[i]);
        if (!query.exec())
            return rows;
        while (query.next())
            rows.insert(query.value(0).toLongLong(), valuesOf(query, 1));
        return rows;
    }

    CitizenListModel* m_model;
    QString m_source;
    QString m_name;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Request> m_queue;
    bool m_stopping = false;
    std::atomic<quint64> m_generation{0};
};

// ---- The model ----

const QStringList& CitizenListModel::fieldNames()
{
    static const QStringList names = {QStringLiteral("Name"),
                                      QStringLiteral("sex"),
                                      QStringLiteral("IDCardNum"),
                                      QStringLiteral("Folk"),
                                      QStringLiteral("BirthDay"),
                                      QStringLiteral("Address"),
                                      QStringLiteral("NewAddress"),
                                      QStringLiteral("IssueOrgan"),
                                      QStringLiteral("AvailabilityBegin"),
                                      QStringLiteral("AvailabilityEnd"),
                                      QStringLiteral("CardKind"),
                                      QStringLiteral("Nationality")};
    return names;
}

const QStringList& CitizenListModel::titles()
{
    static const QStringList titles = {
        QStringLiteral("姓名"),     QStringLiteral("性别"),     QStringLiteral("公民身份号码"),
        QStringLiteral("民族"),     QStringLiteral("出生"),     QStringLiteral("住址"),
        QStringLiteral("新住址"),   QStringLiteral("签发机关"), QStringLiteral("有效期始"),
        QStringLiteral("有效期止"), QStringLiteral("证件类型"), QStringLiteral("国籍")};
    return titles;
}

int CitizenListModel::columnWidth(int column)
{
    static const int widths[kColumnCount] = {121, 26, 114, 54, 61, 144, 134, 111, 63, 63, 96, 70};
    return column >= 0 && column < kColumnCount ? widths[column] : 0;
}

QString CitizenListModel::baseSelect()
{
    return QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
                          "AvailabilityBegin, AvailabilityEnd FROM citizen");
}

QString CitizenListModel::kindText(const QString& letter)
{
    return CardKindName(CardKindFromLetter(letter).value_or(CardKind::Resident));
}

QString CitizenListModel::nationalityText(const QString& code)
{
    return code.isEmpty() ? QString() : NationalityName(code);
}

CitizenListModel::CitizenListModel(QObject* parent)
    : QAbstractTableModel(parent), m_joinTimer(new QTimer(this))
{
    m_joinTimer->setSingleShot(true);
    m_joinTimer->setInterval(0);
    connect(m_joinTimer, &QTimer::timeout, this, &CitizenListModel::joinNextSlice);
}

CitizenListModel::~CitizenListModel()
{
    m_loader.reset();
}

QSqlDatabase CitizenListModel::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

void CitizenListModel::setConnectionName(const QString& name)
{
    if (name == m_connectionName && m_loader)
        return;
    m_loader.reset();
    m_connectionName = name;
    close();
    restartLoader();
}

void CitizenListModel::restartLoader()
{
    m_loader.reset();
    if (m_connectionName.isEmpty() || !QSqlDatabase::contains(m_connectionName))
        return;
    m_loader = std::make_unique<RowLoader>(this, m_connectionName);
    m_loader->setGeneration(m_generation);
}

QString CitizenListModel::sortSuffix() const
{
    if (m_direction == SortDirection::None || !m_sortApplied || !m_orderReady)
        return {};
    return QStringLiteral(" ORDER BY ") + fieldNames().at(m_sortColumn) +
           (m_direction == SortDirection::Ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
}

QString CitizenListModel::orderBy() const
{
    return orderByFor(m_sortApplied && m_orderReady ? m_direction : SortDirection::None);
}

QString CitizenListModel::orderByFor(SortDirection direction) const
{
    if (direction == SortDirection::None)
        return QStringLiteral("rowid");
    const QString field = fieldNames().at(m_sortColumn);
    const QString column = m_hasSortKeys ? SortColumnFor(field) : field;
    const QString dir =
        direction == SortDirection::Ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    // The row number breaks ties, so that the order is the same every time and a new row has one place.
    return column + dir + QStringLiteral(", rowid") + dir;
}

SqlCondition CitizenListModel::condition() const
{
    return CitizenCondition(m_criteria, {}, HasKindColumns(database()));
}

bool CitizenListModel::runKeyQuery(const QString& orderBy, std::vector<qint64>* keys, QString* error,
                                   int limit) const
{
    return queryKeys(sqliteHandle(database()), condition(), orderBy, limit, keys, error);
}

bool CitizenListModel::open()
{
    if (!m_loader)
        restartLoader();
    m_hasSortKeys = HasSortKeys(database());
    // Reopening a list whose database has not changed since (no write on this connection, no commit by
    // any other) keeps its keys: showing the browser again costs nothing at any size.
    const QString signature = listSignature();
    if (m_open && m_sortApplied && !m_sorting && !signature.isEmpty() && signature == m_signature) {
        beginResetModel();
        m_currentRow = m_keys->empty() ? -1 : 0;
        endResetModel();
        emit listReset();
        emit currentRowChanged(m_currentRow);
        return true;
    }
    // An order that no index gives is a sort of the whole result: never here, where it would hold
    // the window for seconds on a large table. The worker sorts; the list shown stays usable until
    // the sorted one replaces it.
    m_sortApplied = true;
    if (m_loader && m_direction != SortDirection::None &&
        sortsWholeResult(sqliteHandle(database()), condition(), orderBy())) {
        setSorting(true);
        m_pendingSortSignature = signature;
        m_loader->request({m_generation, m_epoch, -1, {}, true, condition(), orderBy(), ++m_sortToken});
        return true;
    }
    setSorting(false);
    ++m_sortToken; // an answer still on its way is for an order no longer wanted

    // The first screen at once; the whole list from the worker when there is more.
    std::vector<qint64> keys;
    QString error;
    bool ok = runKeyQuery(orderBy(), &keys, &error, kFirstRows);
    if (!ok && m_direction != SortDirection::None) {
        // A sort that cannot run leaves the list in its natural order, without a word.
        m_sortApplied = false;
        ok = runKeyQuery(orderBy(), &keys, &error, kFirstRows);
    }
    return showFirstRows(ok, std::move(keys), signature);
}

bool CitizenListModel::showFirstRows(bool ok, std::vector<qint64> keys, const QString& signature)
{
    const bool partial = ok && keys.size() == size_t(kFirstRows);
    m_open = ok;
    resetTo(std::move(keys), ok ? 0 : -1);
    const QString wholeSignature = ok && m_sortApplied ? signature : QString();
    if (partial) {
        m_complete = false;
        m_pendingSignature = wholeSignature;
        m_signature.clear();
        if (m_loader) {
            // The first screen's rows are asked for before the grid paints, ahead of the whole list.
            requestWindow(0);
            m_loader->request({m_generation, m_epoch, -1, {}, true, condition(), orderBy()});
        } else
            ensureComplete();
    } else {
        m_signature = wholeSignature;
    }
    return ok;
}

void CitizenListModel::sortedArrived(quint64 token, bool ok, std::vector<qint64> keys)
{
    if (token != m_sortToken || !m_sorting)
        return;
    setSorting(false);
    if (!ok) {
        // As when the sort fails at once: the natural order, without a word.
        m_sortApplied = false;
        std::vector<qint64> natural;
        QString error;
        const bool naturalOk = runKeyQuery(orderBy(), &natural, &error, kFirstRows);
        showFirstRows(naturalOk, std::move(natural), m_pendingSortSignature);
        return;
    }
    const qint64 current = m_open ? keyAt(m_currentRow) : -1;
    m_open = true;
    // The citizen that was current stays current in the new order.
    const auto it = current >= 0 ? std::find(keys.begin(), keys.end(), current) : keys.end();
    resetTo(std::move(keys), it != keys.end() ? int(it - keys.begin()) : 0);
    m_signature = m_pendingSortSignature;
}

void CitizenListModel::setSorting(bool sorting)
{
    m_sorting = sorting;
    updateOrderState();
}

void CitizenListModel::updateOrderState()
{
    const bool preparing = preparingOrder();
    if (preparing == m_toldPreparing)
        return;
    m_toldPreparing = preparing;
    emit orderStateChanged();
}

void CitizenListModel::setOrderReady(bool ready)
{
    if (ready == m_orderReady)
        return;
    m_orderReady = ready;
    updateOrderState();
    // A sort asked for while the order was being prepared takes effect now.
    if (ready && m_open && m_direction != SortDirection::None)
        reload();
}

bool CitizenListModel::preparingOrder() const
{
    return m_sorting || (!m_orderReady && m_direction != SortDirection::None);
}

void CitizenListModel::ensureComplete()
{
    if (!m_complete) {
        // The worker's answer has not come yet: read the list here; the answer is dropped when it
        // comes.
        std::vector<qint64> keys;
        QString error;
        if (runKeyQuery(orderBy(), &keys, &error))
            takeWholeList(std::move(keys));
        else
            m_complete = true; // the first rows were read by the same statement a moment ago: keep them
    }
    // Whoever needs the whole list needs its rows too, not only those that had their turn yet.
    joinRows(int(m_keys->size()) - m_rowCount);
}

void CitizenListModel::keysArrived(quint64 generation, bool ok, std::vector<qint64> keys)
{
    if (generation != m_generation || m_complete)
        return;
    if (!ok) {
        ensureComplete();
        return;
    }
    takeWholeList(std::move(keys));
}

void CitizenListModel::takeWholeList(std::vector<qint64> keys)
{
    m_complete = true;
    const bool sameStart =
        keys.size() >= m_keys->size() && std::equal(m_keys->begin(), m_keys->end(), keys.begin());
    if (sameStart) {
        // The usual case: the rows in view stay where they are, the rest joins below them, a slice
        // per turn of the event loop: the grid's share of a million rows at once (its per-row
        // header sections, their memory, the layout) would hold the window for a reading cycle.
        m_signature = m_pendingSignature;
        m_keys = std::make_shared<std::vector<qint64>>(std::move(keys));
        joinNextSlice();
        return;
    }
    // Another program wrote between the two reads: the whole list stands, the current citizen stays
    // current when still listed. The signature is of the earlier state: the next showing reads again.
    const qint64 current = keyAt(m_currentRow);
    const auto it = std::find(keys.begin(), keys.end(), current);
    const int row = it != keys.end() ? int(it - keys.begin()) : 0;
    resetTo(std::move(keys), row);
}

void CitizenListModel::joinRows(int count)
{
    count = std::min(count, int(m_keys->size()) - m_rowCount);
    if (count <= 0)
        return;
    beginInsertRows({}, m_rowCount, m_rowCount + count - 1);
    m_rowCount += count;
    endInsertRows();
}

void CitizenListModel::joinNextSlice()
{
    joinRows(kRowsPerTurn);
    // The next slice at the next turn, after the timers due meanwhile (the reading cycle's among them)
    // and the painting.
    if (size_t(m_rowCount) < m_keys->size())
        m_joinTimer->start();
}

const std::vector<qint64>& CitizenListModel::keys() const
{
    // Whoever asks for the whole list gets it, also before the worker's answer.
    const_cast<CitizenListModel*>(this)->ensureComplete();
    return *m_keys;
}

std::shared_ptr<const std::vector<qint64>> CitizenListModel::keySnapshot() const
{
    keys();
    return m_keys;
}

QString CitizenListModel::listSignature() const
{
    sqlite3* handle = sqliteHandle(database());
    if (!handle)
        return {};
    QSqlQuery version(database());
    if (!version.exec(QStringLiteral("PRAGMA data_version")) || !version.next())
        return {};
    QStringList parts = {m_connectionName, orderBy(), version.value(0).toString(),
                         QString::number(sqlite3_total_changes64(handle))};
    const SqlCondition where = condition();
    parts << where.where;
    for (const QVariant& value : where.values)
        parts << value.toString();
    return parts.join(QChar(0));
}

void CitizenListModel::close()
{
    ++m_sortToken;
    setSorting(false);
    m_open = false;
    m_signature.clear();
    resetTo({}, -1);
}

bool CitizenListModel::reload()
{
    const qint64 current = keyAt(m_currentRow);
    const bool ok = open();
    if (ok && current >= 0) {
        ensureComplete();
        const auto it = std::find(m_keys->begin(), m_keys->end(), current);
        if (it != m_keys->end())
            setCurrentRow(int(it - m_keys->begin()));
    }
    return ok;
}

void CitizenListModel::resetTo(std::vector<qint64> keys, int currentRow)
{
    beginResetModel();
    m_keys = std::make_shared<std::vector<qint64>>(std::move(keys));
    m_rowCount = int(m_keys->size());
    m_joinTimer->stop();
    m_complete = true;
    m_pendingSignature.clear();
    ++m_generation;
    ++m_epoch;
    m_cache.clear();
    m_pendingWindows.clear();
    if (m_loader)
        m_loader->setGeneration(m_generation);
    m_currentRow = m_keys->empty() ? -1 : std::clamp(currentRow, -1, int(m_keys->size()) - 1);
    endResetModel();
    emit listReset();
    emit currentRowChanged(m_currentRow);
}

void CitizenListModel::sortBy(int column)
{
    if (column < 0 || column >= kColumnCount)
        return;
    m_direction =
        m_direction == SortDirection::Ascending ? SortDirection::Descending : SortDirection::Ascending;
    m_sortColumn = column;
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
    if (m_open)
        open();
    updateOrderState();
}

void CitizenListModel::dropSort()
{
    m_direction = SortDirection::None;
    m_sortApplied = true;
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
    updateOrderState();
}

QString CitizenListModel::headerTitle(int column) const
{
    if (column < 0 || column >= kColumnCount)
        return {};
    QString title = titles().at(column);
    if (column == m_sortColumn && m_direction == SortDirection::Ascending)
        title += QStringLiteral("△");
    else if (column == m_sortColumn && m_direction == SortDirection::Descending)
        title += QStringLiteral("▽");
    return title;
}

int CitizenListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int CitizenListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

Qt::ItemFlags CitizenListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

QVariant CitizenListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return headerTitle(section);
    // The row indicator.
    return section == m_currentRow ? QStringLiteral("▶") : QString();
}

QVariant CitizenListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const auto it = m_cache.constFind((*m_keys)[size_t(index.row())]);
    if (it == m_cache.constEnd() || it->epoch != m_epoch)
        requestWindow(index.row());
    if (it == m_cache.constEnd())
        return {};
    const QString value = it->values.value(index.column());
    switch (index.column()) {
    case kKindColumn:
        return kindText(value);
    case kNationalityColumn:
        return nationalityText(value);
    default:
        return value;
    }
}

void CitizenListModel::requestWindow(int row) const
{
    const int window = row / kWindowRows;
    if (!m_loader || m_pendingWindows.contains(window))
        return;
    m_pendingWindows.insert(window);
    const size_t first = size_t(window) * kWindowRows;
    const size_t last = std::min(m_keys->size(), first + kWindowRows);
    m_loader->request(
        {m_generation,
         m_epoch,
         window,
         std::vector<qint64>(m_keys->begin() + qsizetype(first), m_keys->begin() + qsizetype(last)),
         false,
         {},
         {}});
}

void CitizenListModel::rowsArrived(quint64 generation, quint64 epoch, int window,
                                   const QHash<qint64, QStringList>& rows)
{
    if (generation != m_generation)
        return;
    if (epoch == m_epoch)
        m_pendingWindows.remove(window);
    if (m_cache.size() + rows.size() > kCacheLimit)
        m_cache.clear();
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        CachedRow& cached = m_cache[it.key()];
        if (cached.epoch <= epoch)
            cached = {it.value(), epoch};
    }
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1), {Qt::DisplayRole});
}

bool CitizenListModel::rowCached(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    const auto it = m_cache.constFind((*m_keys)[size_t(row)]);
    return it != m_cache.constEnd() && it->epoch == m_epoch;
}

qint64 CitizenListModel::keyAt(int row) const
{
    return row >= 0 && row < rowCount() ? (*m_keys)[size_t(row)] : -1;
}

QStringList CitizenListModel::rowValues(int row) const
{
    const qint64 key = keyAt(row);
    if (key < 0)
        return {};
    const auto it = m_cache.constFind(key);
    if (it != m_cache.constEnd() && it->epoch == m_epoch)
        return it->values;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM citizen WHERE rowid = ?").arg(columnList(database())));
    query.bindValue(0, key);
    if (!query.exec() || !query.next())
        return {};
    QStringList values = valuesOf(query, 0);
    if (m_cache.size() >= kCacheLimit)
        m_cache.clear();
    m_cache.insert(key, {values, m_epoch});
    return values;
}

int CitizenListModel::rowOfIdNumber(const QString& number) const
{
    const std::vector<qint64>& listed = keys();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT rowid FROM citizen WHERE IDCardNum = ? COLLATE NOCASE"));
    query.bindValue(0, number);
    if (!query.exec())
        return -1;
    while (query.next()) {
        const qint64 key = query.value(0).toLongLong();
        const auto it = std::find(listed.begin(), listed.end(), key);
        if (it != listed.end())
            return int(it - listed.begin());
    }
    return -1;
}

void CitizenListModel::setCurrentRow(int row)
{
    row = m_rowCount == 0 ? -1 : std::clamp(row, 0, m_rowCount - 1);
    if (row == m_currentRow)
        return;
    moveCurrent(row);
}

void CitizenListModel::moveCurrent(int row)
{
    const int before = m_currentRow;
    m_currentRow = row;
    if (before >= 0 && before < rowCount())
        emit headerDataChanged(Qt::Vertical, before, before);
    if (row >= 0)
        emit headerDataChanged(Qt::Vertical, row, row);
    emit currentRowChanged(row);
}

int CitizenListModel::insertionPoint(qint64 key) const
{
    const SortDirection direction = m_sortApplied && m_orderReady ? m_direction : SortDirection::None;
    if (direction == SortDirection::None)
        return int(std::lower_bound(m_keys->begin(), m_keys->end(), key) - m_keys->begin());

    // Binary search over the listed rows, reading the sorted column of one row per step.
    const QString field = fieldNames().at(m_sortColumn);
    const QString column = m_hasSortKeys ? SortColumnFor(field) : field;
    const bool noCase = column == QLatin1String("IDCardNum");
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM citizen WHERE rowid = ?").arg(column));
    const auto valueOf = [&query](qint64 rowid) {
        query.bindValue(0, rowid);
        const QVariant value = query.exec() && query.next() ? query.value(0) : QVariant();
        query.finish();
        return value;
    };
    const QVariant mine = valueOf(key);
    const bool ascending = direction == SortDirection::Ascending;
    int lo = 0, hi = int(m_keys->size());
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const qint64 other = (*m_keys)[size_t(mid)];
        int c = compareAsEngine(valueOf(other), mine, noCase);
        if (c == 0)
            c = other < key ? -1 : 1;
        // Does `other` come before the new row?
        if (ascending ? c < 0 : c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int CitizenListModel::recorded(const QString& idNumber)
{
    if (!m_open)
        return -1;
    if (m_sorting) {
        // The order being sorted may have been read before this citizen was written: sort again.
        open();
        return -1;
    }
    // The citizen's place is in the whole list.
    ensureComplete();
    // The recorded citizen's row and its neighbours may have changed in the file: fetch the rows in
    // view again, showing the values held meanwhile.
    ++m_epoch;
    m_pendingWindows.clear();

    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT rowid FROM citizen WHERE IDCardNum = ? COLLATE NOCASE"));
    query.bindValue(0, idNumber);
    if (!query.exec() || !query.next()) {
        emit dataChanged(index(0, 0), index(std::max(0, rowCount() - 1), kColumnCount - 1));
        return -1;
    }
    const qint64 key = query.value(0).toLongLong();
    query.finish();

    int row = -1;
    const auto it = std::find(m_keys->begin(), m_keys->end(), key);
    if (it != m_keys->end()) {
        row = int(it - m_keys->begin());
    } else {
        // New to the list: it joins only when it meets the search.
        const SqlCondition where = condition();
        bool meets = where.where.isEmpty();
        if (!meets) {
            QSqlQuery check(database());
            check.setForwardOnly(true);
            check.prepare(QStringLiteral("SELECT 1 FROM citizen WHERE rowid = ? AND ") + where.where);
            check.bindValue(0, key);
            for (int i = 0; i < where.values.size(); ++i)
                check.bindValue(i + 1, where.values.at(i));
            meets = check.exec() && check.next();
        }
        if (meets) {
            row = insertionPoint(key);
            beginInsertRows({}, row, row);
            // A snapshot given out keeps the list as it was.
            if (m_keys.use_count() > 1)
                m_keys = std::make_shared<std::vector<qint64>>(*m_keys);
            m_keys->insert(m_keys->begin() + row, key);
            ++m_rowCount;
            m_signature.clear();
            if (m_currentRow >= row)
                ++m_currentRow;
            endInsertRows();
        }
    }
    if (m_rowCount > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    if (row < 0)
        return -1;
    // The same row as before still counts as a move: its verifications have changed.
    moveCurrent(row);
    return row;
}

} // namespace cv
