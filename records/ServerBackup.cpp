/*
 * Copies the server's records into a SQLite backup file, and later deletes from the server what
 * such a file holds. The copy reads page by page inside one server snapshot and keeps each
 * verification's server id as its ID in the file. The emptying depends on that: it loads the
 * file's rows into temporary tables on the server and deletes by matching them, verifications
 * first and then citizens left without any. Both open their own connection under a random name and
 * close it before returning.
 */
#include "ServerBackup.h"

#include "Database.h"
#include "KindColumns.h"
#include "Outbox.h"
#include "Server.h"
#include "SortKeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <atomic>

namespace cv {

namespace {

// Rows per page, and so per transaction in the file. Citizen rows carry a photo, so their pages
// are smaller to limit what is held in memory.
constexpr int kCitizenPage = 1000;
constexpr int kVerificationPage = 5000;

// For errors of the SQLite side; errors of the server go through DescribeServerError instead.
QString engineText(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// Qt's connection names are shared by the whole process, so a random part keeps two runs at once
// from replacing each other's connection.
QString uniqueName(const char* what)
{
    return QString::fromLatin1(what) + QUuid::createUuid().toString(QUuid::Id128);
}

// The citizen's columns a backup file holds, in the server's names (the same, folded to lower case
// by the server).
QStringList citizenColumns()
{
    // The same list builds both the SELECT and the INSERT, so values can be bound by position. The
    // sort keys are copied as stored and not computed anew.
    QStringList columns = OutboxCitizenColumns();
    for (const SortKeyColumn& key : kSortKeyColumns)
        columns << QLatin1String(key.keyColumn);
    columns << QStringLiteral("Photo");
    return columns;
}

// Copies the server's rows into the empty file at temp, within one snapshot of the server.
QString fillFromServer(const ServerSettings& settings, const QString& temp,
                       const std::function<bool(qint64, qint64)>& progress)
{
    // Two connections are used, the server's for reading and the file's for writing. Once the
    // server's is open, control runs through to the clean-up at the end instead of returning
    // early; ok makes later steps fall through.
    const QString pgName = uniqueName("server-backup-pg-");
    const QString fileName = uniqueName("server-backup-file-");
    QString error;
    if (!OpenServerConnection(settings, pgName, &error))
        return error;
    {
        QSqlDatabase pg = QSqlDatabase::database(pgName, false);
        QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fileName);
        file.setDatabaseName(temp);
        QSqlQuery out(file);
        QSqlQuery in(pg);
        // Rows are read once from first to last, so the query need not support going back.
        in.setForwardOnly(true);
        // These helpers set the error text and return false, so that "step || serverFailed(in)"
        // yields true on success and otherwise records the cause and stops the chain.
        auto serverFailed = [&](const QSqlQuery& q) {
            error = QStringLiteral("读取服务器的记录时出错：") + DescribeServerError(q.lastError());
            return false;
        };
        auto fileFailed = [&](const QSqlQuery& q) {
            error = QStringLiteral("无法写入备份文件：") + engineText(q.lastError());
            return false;
        };

        bool ok = file.open();
        if (!ok)
            error = QStringLiteral("无法打开备份文件：") + engineText(file.lastError());
        // Nothing in the new file needs protecting until it is complete; it is synced once at the end.
        ok = ok && out.exec(QStringLiteral("PRAGMA journal_mode = OFF")) &&
             out.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        // The added columns must exist before the citizen insert is prepared, because it names the
        // sort keys.
        if (ok && !(CreateRecordTables(file, false, &error) && EnsureKindColumns(file) &&
                    EnsureSortKeyColumns(file))) {
            ok = false;
            if (error.isEmpty())
                error = QStringLiteral("无法在备份文件中建表");
        }

        int version = 0;
        if (ok) {
            // Checked before copying because the statements below name this version's columns;
            // unlike an upload, a backup does not create missing tables. ReadServerSchema has
            // already set the error for Unknown, so that text is kept.
            const ServerSchemaState state = ReadServerSchema(pg, &version, &error);
            if (state != ServerSchemaState::Current) {
                ok = false;
                if (state != ServerSchemaState::Unknown)
                    error =
                        QStringLiteral("服务器上没有本程序这一版本的数据表（版本%1），不能备份").arg(version);
            }
        }
        // One snapshot for every table: what a desk commits meanwhile is in the next backup.
        ok = ok &&
             (in.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) || serverFailed(in));
        // PostgreSQL takes the snapshot at the transaction's first query, which is this one, so
        // the total agrees with the rows copied below. Region rows are not counted.
        qint64 total = 0;
        if (ok &&
            in.exec(QStringLiteral(
                "SELECT (SELECT count(*) FROM citizen) + (SELECT count(*) FROM verification)")) &&
            in.next())
            total = in.value(0).toLongLong();
        else if (ok)
            ok = serverFailed(in);
        qint64 done = 0;
        // Called after each page is committed; a false from the callback cancels the copy. With
        // 2500 citizens and 7000 verifications the calls report 1000, 2000, 2500, 7500 and 9500 of
        // 9500.
        auto tell = [&] {
            if (progress && !progress(done, total)) {
                error = QStringLiteral("备份已取消");
                return false;
            }
            return true;
        };

        const QStringList columns = citizenColumns();
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        const QString insertCitizen =
            QStringLiteral("INSERT INTO citizen (%1) VALUES (%2)")
                .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        // Paging continues from the last id seen instead of using OFFSET, so the primary key leads
        // straight to the next page. Each page is a statement of its own, so the session's
        // statement time limit applies to a page and not to the whole table.
        const QString readCitizens =
            QStringLiteral("SELECT id, %1 FROM citizen WHERE id > ? ORDER BY id LIMIT %2")
                .arg(columns.join(QStringLiteral(", ")))
                .arg(kCitizenPage);
        // The server's identity column counts from 1, so 0 lies before the first row.
        qint64 last = 0;
        while (ok) {
            ok = (in.prepare(readCitizens) || serverFailed(in));
            in.bindValue(0, last);
            ok = ok && (in.exec() || serverFailed(in));
            if (!ok)
                break;
            // Counts this page only. 2500 citizens come as 1000, 1000 and 500, and the short page
            // ends the loop; exactly 2000 need a third, empty page to show the end.
            int rows = 0;
            ok = out.exec(QStringLiteral("BEGIN")) && out.prepare(insertCitizen);
            while (ok && in.next()) {
                ++rows;
                // Column 0 is the id, used for paging and not stored in the file, hence the shift
                // by one when binding the others.
                last = in.value(0).toLongLong();
                for (int i = 0; i < columns.size(); ++i)
                    out.bindValue(i, in.value(i + 1));
                ok = out.exec() || fileFailed(out);
            }
            // One transaction per page spares SQLite a commit for each row.
            ok = ok && (out.exec(QStringLiteral("COMMIT")) || fileFailed(out));
            done += rows;
            ok = ok && tell();
            if (rows < kCitizenPage)
                break;
        }

        // The server's row number becomes the verification's ID: the emptying goes by it.
        last = 0;
        while (ok) {
            ok = (in.prepare(
                      QStringLiteral("SELECT id, IDCardNum, CardTime FROM verification WHERE id > ? ORDER BY "
                                     "id LIMIT %1")
                          .arg(kVerificationPage)) ||
                  serverFailed(in));
            in.bindValue(0, last);
            ok = ok && (in.exec() || serverFailed(in));
            if (!ok)
                break;
            int rows = 0;
            ok = out.exec(QStringLiteral("BEGIN")) &&
                 out.prepare(
                     QStringLiteral("INSERT INTO CardTime (ID, IDCardNum, CardTime) VALUES (?, ?, ?)"));
            while (ok && in.next()) {
                ++rows;
                last = in.value(0).toLongLong();
                // Binding the ID explicitly keeps SQLite from numbering the rows itself; with
                // other numbers EmptyServerBackedUpRecords would find no match.
                out.bindValue(0, last);
                out.bindValue(1, in.value(1));
                out.bindValue(2, in.value(2));
                ok = out.exec() || fileFailed(out);
            }
            ok = ok && (out.exec(QStringLiteral("COMMIT")) || fileFailed(out));
            done += rows;
            ok = ok && tell();
            if (rows < kVerificationPage)
                break;
        }

        // The region table is read in one go without paging. It still belongs to the snapshot, as
        // the server's transaction is open until after this.
        if (ok) {
            ok = (in.exec(QStringLiteral("SELECT BM, DQ FROM AllID")) || serverFailed(in)) &&
                 out.exec(QStringLiteral("BEGIN")) &&
                 out.prepare(QStringLiteral("INSERT INTO AllID (BM, DQ) VALUES (?, ?)"));
            while (ok && in.next()) {
                out.bindValue(0, in.value(0));
                out.bindValue(1, in.value(1));
                ok = out.exec() || fileFailed(out);
            }
            ok = ok && (out.exec(QStringLiteral("COMMIT")) || fileFailed(out));
        }
        // The server's transaction only read, so COMMIT or ROLLBACK changes no records there; it
        // ends the snapshot, which while open keeps the server from clearing old row versions.
        if (ok)
            ok = in.exec(QStringLiteral("COMMIT")) || serverFailed(in);
        else
            QSqlQuery(pg).exec(QStringLiteral("ROLLBACK"));
        // The indexes, counters and stored queries a desk's file has, built once over the rows.
        if (ok)
            PrepareSchema(file);
        // Results are released before the file is closed, and the handles and queries end with
        // this block, as removeDatabase below requires.
        in.finish();
        out.finish();
        file.close();
    }
    QSqlDatabase::removeDatabase(fileName);
    CloseServerConnection(pgName);
    return error;
}

// A PostgreSQL array literal of texts, passed as one bound value.
QString textArray(const QStringList& texts)
{
    // Quoting each element keeps commas, braces, an empty text and the word NULL as plain text;
    // unquoted, NULL would become a null element.
    QStringList quoted;
    quoted.reserve(texts.size());
    for (QString text : texts) {
        // Backslashes must be doubled first: a"b becomes a\"b. In the other order the backslash
        // added for the quote would itself be doubled and the quote would end the element early.
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted << QLatin1Char('"') + text + QLatin1Char('"');
    }
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

BackupCopyResult ServerBackupCopy(const ServerSettings& settings, const QString& dataDir,
                                  const QString& target,
                                  const std::function<bool(qint64 done, qint64 total)>& progress)
{
    // The lambda holds references to this call's arguments, so it is valid only while this call
    // runs.
    return WriteBackupFile(dataDir, target,
                           [&](const QString& temp) { return fillFromServer(settings, temp, progress); });
}

// Deletes only what the backup proves to hold, so records that arrived after the backup stay. The
// backup is opened before the server is contacted, so an unreadable file ends the call without a
// connection.
bool EmptyServerBackedUpRecords(const ServerSettings& settings, const QString& backupPath, QString* error)
{
    ReadOnlyDatabase backup;
    QString why;
    if (!backup.open(backupPath, &why)) {
        if (error)
            *error = QStringLiteral("无法读取备份文件：") + why;
        return false;
    }
    const QString pgName = uniqueName("server-emptying-");
    if (!OpenServerConnection(settings, pgName, &why)) {
        if (error)
            *error = why;
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase pg = QSqlDatabase::database(pgName, false);
        QSqlQuery query(pg);
        QSqlError failure;
        // Keeps the first failing statement's error in failure, since the && chains stop there and
        // the later ROLLBACK uses another query object.
        auto run = [&](const QString& sql, const QVariantList& values = {}) {
            // Only a statement with values is prepared: the server prepares neither BEGIN nor LOCK.
            if (values.isEmpty()) {
                if (query.exec(sql))
                    return true;
                failure = query.lastError();
                return false;
            }
            if (!query.prepare(sql)) {
                failure = query.lastError();
                return false;
            }
            for (qsizetype i = 0; i < values.size(); ++i)
                query.bindValue(int(i), values.at(i));
            if (query.exec())
                return true;
            failure = query.lastError();
            return false;
        };
        // Desks' inserts wait for this transaction (their cards wait in their own files), so no
        // verification can slip in between the two deletions and leave a citizen deleted under it.
        ok = run(QStringLiteral("BEGIN")) &&
             run(QStringLiteral("LOCK TABLE citizen, verification IN SHARE ROW EXCLUSIVE MODE")) &&
             run(QStringLiteral("CREATE TEMP TABLE backed_up_verification (id bigint, number text, at text) "
                                "ON COMMIT DROP")) &&
             run(QStringLiteral("CREATE TEMP TABLE backed_up_citizen (numberkey text) ON COMMIT DROP"));

        QSqlQuery rows(backup.connection());
        rows.setForwardOnly(true);
        if (ok && !rows.exec(QStringLiteral("SELECT ID, IDCardNum, CardTime FROM CardTime"))) {
            ok = false;
            why = QStringLiteral("无法读取备份文件：") + engineText(rows.lastError());
        }
        QStringList ids, numbers, times;
        // Sends three parallel arrays that unnest turns back into rows, so the lists must stay
        // equally long. An empty batch counts as sent, and the lists are cleared whatever the
        // outcome.
        auto flushVerifications = [&] {
            const bool sent =
                ids.isEmpty() ||
                run(QStringLiteral("INSERT INTO backed_up_verification SELECT * FROM unnest(CAST(? AS "
                                   "bigint[]), CAST(? AS text[]), CAST(? AS text[]))"),
                    {QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'), textArray(numbers),
                     textArray(times)});
            ids.clear();
            numbers.clear();
            times.clear();
            return sent;
        };
        // 12000 rows go as batches of 5000 and 5000, and the flush after the loop sends the
        // remaining 2000. One statement per batch avoids a round trip for each row.
        while (ok && rows.next()) {
            ids << QString::number(rows.value(0).toLongLong());
            numbers << rows.value(1).toString();
            times << rows.value(2).toString();
            if (ids.size() >= 5000)
                ok = flushVerifications();
        }
        ok = ok && flushVerifications();
        if (ok && !rows.exec(QStringLiteral("SELECT IDCardNum FROM citizen WHERE IDCardNum IS NOT NULL"))) {
            ok = false;
            why = QStringLiteral("无法读取备份文件：") + engineText(rows.lastError());
        }
        QStringList keys;
        auto flushCitizens = [&] {
            const bool sent =
                keys.isEmpty() || run(QStringLiteral("INSERT INTO backed_up_citizen SELECT * FROM "
                                                     "unnest(CAST(? AS text[]))"),
                                      {textArray(keys)});
            keys.clear();
            return sent;
        };
        while (ok && rows.next()) {
            // The key is computed from the number as the server's NumberKey is, so letter case
            // does not prevent a match.
            keys << ServerNumberKey(rows.value(0).toString());
            if (keys.size() >= 5000)
                ok = flushCitizens();
        }
        ok = ok && flushCitizens();
        rows.finish();

        // A verification must agree in id, number and time, so an id that belongs to a different
        // record in another database's backup deletes nothing. Citizens come second because NOT
        // EXISTS must see the first deletion: with three verifications of which two are backed up,
        // one remains and the citizen stays.
        ok = ok &&
             run(QStringLiteral(
                 "DELETE FROM verification v USING backed_up_verification b WHERE v.id = b.id AND "
                 "v.IDCardNum = b.number AND v.CardTime = b.at")) &&
             run(QStringLiteral(
                 "DELETE FROM citizen c USING backed_up_citizen b WHERE c.NumberKey = b.numberkey AND "
                 "NOT EXISTS (SELECT 1 FROM verification v WHERE v.NumberKey = c.NumberKey)")) &&
             run(QStringLiteral("COMMIT"));
        // The rollback undoes the deletions and the temporary tables together and releases the
        // locks.
        if (!ok) {
            QSqlQuery(pg).exec(QStringLiteral("ROLLBACK"));
            if (error) {
                // A problem with the backup file is in why and one with the server in failure; why
                // goes first because failure is then unset. A lack of rights gets its own text, as
                // a role may be allowed to add records but not to delete them.
                if (!why.isEmpty())
                    *error = why;
                else if (failure.nativeErrorCode() == QLatin1String("42501"))
                    *error = kServerEmptyingRefusedText;
                else
                    *error = DescribeServerError(failure) + QStringLiteral("，未删除任何记录");
            }
        }
        query.finish();
    }
    CloseServerConnection(pgName);
    return ok;
}

} // namespace cv
