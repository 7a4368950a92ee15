/*
 * Fills a program database in the given directory with synthetic citizens for benchmarks to work
 * on. GenerateDatabase opens the database, switches SQLite to writing without a journal, then
 * inserts each citizen and its verification through two prepared statements inside one
 * transaction. The numbers and photos come from the helpers above it. The first failing statement
 * ends the run with false and a message on stderr.
 */
#pragma once

#include "Database.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace cv::bench {

inline constexpr int kPhotoSize = 5 * 1024;

// Spreads consecutive indexes over the number space, so the index grows as with real cards.
inline QString generatedNumber(quint32 i)
{
    // The multiplier is odd, so the product modulo 2^32 differs for each 32-bit index. Padding to
    // ten digits keeps the text at 18 characters: 0 gives 110101190000000000 and 1 gives
    // 110101192654435761.
    return QStringLiteral("11010119") + QString::number(i * 2654435761u).rightJustified(10, u'0');
}

inline QByteArray photo(QRandomGenerator& random)
{
    QByteArray bytes(kPhotoSize, '\0');
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), kPhotoSize / 4);
    return bytes;
}

inline bool run(QSqlQuery& query, const QString& sql)
{
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

// The program's own schema, then citizens (with a photo and one verification each) in one bulk
// transaction without a journal: a generator has nothing to protect.
inline bool GenerateDatabase(const QString& dir, int citizens)
{
    Database db(QStringLiteral("generate"));
    QString error;
    if (!db.open(dir, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    QSqlQuery query(db.connection());
    const QStringList setup = {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode = OFF",
                               "PRAGMA synchronous = OFF", "PRAGMA cache_size = -1000000", "BEGIN"};
    // SQLite does not change the journal mode or synchronous inside a transaction, so BEGIN comes
    // last. The negative cache size counts KiB, here about 1 GB.
    for (const QString& sql : setup)
        if (!run(query, sql))
            return false;

    QSqlQuery citizen(db.connection());
    citizen.prepare(QStringLiteral(
        "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
        "AvailabilityBegin, AvailabilityEnd, Photo) VALUES (?, '张三', '男', '汉', '1980-05-01', "
        "'北京市东城区某街道1号', '', '北京市公安局东城分局', '2010-01-01', '长期', ?)"));
    QSqlQuery verification(db.connection());
    verification.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
    // The fixed seed makes repeated runs write the same photos.
    QRandomGenerator random(7);
    QByteArray bytes = photo(random);
    for (int i = 0; i < citizens; ++i) {
        const QString number = generatedNumber(quint32(i));
        std::memcpy(bytes.data(), &i, sizeof i); // a distinct photo per citizen
        citizen.bindValue(0, number);
        citizen.bindValue(1, bytes);
        verification.bindValue(0, number);
        verification.bindValue(1, QStringLiteral("2023-01-01 08:00:00"));
        if (!citizen.exec() || !verification.exec()) {
            std::fprintf(stderr, "insert: %s %s\n", qPrintable(citizen.lastError().text()),
                         qPrintable(verification.lastError().text()));
            return false;
        }
    }
    // The switch to WAL has to wait until the transaction has ended.
    return run(query, "COMMIT") && run(query, "PRAGMA journal_mode = WAL");
}

} // namespace cv::bench
