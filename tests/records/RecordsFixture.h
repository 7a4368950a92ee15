/*
 * Gives the record tests a way in and out that bypasses the program's recording code: SQL on a
 * database file, and bytes in ordinary files. A test seeds rows or photos, runs the program, then
 * reads back through RawDb, readFile or FolderListing. Failures come back as a warning, false or
 * an empty result, so the test has to check for them itself.
 */
#pragma once

#include "CardRecord.h"
#include "Recording.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtDebug>

namespace cv::test {

// A second connection to a database file, to set up what another program could have written and
// to read back what the program stored.
class RawDb
{
public:
    // The name is the key in Qt's connection registry, where reusing a live one replaces the older
    // connection, so RawDb objects alive together need different names. A failed open only warns,
    // and later queries then fail. The timeout lets a statement wait up to 5 s for another
    // connection's lock.
    RawDb(const QString& path, const QString& name = QStringLiteral("raw")) : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            qWarning() << "raw open:" << db.lastError().text();
    }
    ~RawDb()
    {
        // The handle is a temporary, so this line leaves none in use when removeDatabase() runs;
        // false keeps the lookup from opening the file again.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // A copy would remove the same named connection a second time.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool run(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        if (query.exec())
            return true;
        qWarning() << sql << query.lastError().text();
        return false;
    }

    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        // A failed query gives the same empty list as one that finds no rows; the warning is what
        // tells them apart.
        if (!query.exec())
            qWarning() << sql << query.lastError().text();
        QList<QVariantList> result;
        while (query.next()) {
            QVariantList row;
            for (int c = 0; c < query.record().count(); ++c)
                row.append(query.value(c));
            result.append(row);
        }
        return result;
    }

    QVariant value(const QString& sql, const QVariantList& values = {})
    {
        const QList<QVariantList> all = rows(sql, values);
        // No row gives an invalid QVariant, which toInt() turns into 0.
        return all.isEmpty() ? QVariant() : all.first().value(0);
    }

private:
    QString m_name;
};

// A photo of about 5 KB whose bytes tell one card from another.
inline QByteArray photoBytes(int seed, int size = 5 * 1024)
{
    QByteArray bytes(size, '\0');
    quint32 x = 2166136261u ^ quint32(seed);
    for (char& b : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes each
        // time and a test can rebuild the photo it expects. The top byte is used because the low
        // bits of such a sequence repeat soonest.
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline CardToRecord sampleCard(const QString& number, const QString& photoPath)
{
    CardToRecord card;
    card.display.esID = number;
    card.display.esName = QStringLiteral("张三");
    card.display.esSex = QStringLiteral("男");
    card.display.esFolk = QStringLiteral("汉");
    card.display.esBirth = QStringLiteral("1980年05月01日");
    card.display.esAddr = QStringLiteral("北京市东城区某街道1号");
    card.display.esIssue = QStringLiteral("北京市公安局东城分局");
    card.display.esBegin = QStringLiteral("2010-01-01");
    card.display.esEnd = QStringLiteral("长期");
    card.esNewAddr = QStringLiteral("北京市西城区新街2号");
    card.BirthDate = QStringLiteral("1980-05-01");
    card.photoPath = photoPath;
    return card;
}

// Every name in a folder with its size and modification time: what "unchanged" means for a folder.
inline QStringList FolderListing(const QString& folder)
{
    QStringList result;
    // Hidden entries are included so that a leftover dot file shows, and sorting by name makes two
    // listings comparable.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries)
        result.append(QStringLiteral("%1 %2 %3")
                          .arg(info.fileName())
                          .arg(info.size())
                          .arg(info.lastModified().toMSecsSinceEpoch()));
    return result;
}

} // namespace cv::test
