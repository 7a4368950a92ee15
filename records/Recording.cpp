#include "Recording.h"

#include "Clock.h"
#include "Database.h"
#include "SortKeys.h"

#include <QFile>
#include <QSqlField>
#include <QSqlQuery>

namespace cv {

namespace {

struct NewCitizen
{
    bool added = false;
    bool photoOpened = false;
};

// The row and its photo go in with one statement, so a failure never leaves a citizen without the
// photo it should have.
NewCitizen addCitizen(const QSqlDatabase& db, const CardToRecord& card)
{
    NewCitizen added;
    QSqlField photo(QStringLiteral("photo"), QMetaType::fromType<QByteArray>(), QStringLiteral("citizen"));
    QFile file(card.photoPath);
    if (!card.photoPath.isEmpty() && file.open(QIODevice::ReadOnly)) {
        added.photoOpened = true;
        LoadStreamIntoField(&file, &photo);
        file.close();
    }

    const CardDisplay& d = card.display;
    QSqlQuery query(db);
    const bool ok =
        query.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, "
                                     "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!ok)
        return added;
    const QString values[] = {d.esID,   d.esName,       d.esSex,   d.esFolk,  card.BirthDate,
                              d.esAddr, card.esNewAddr, d.esIssue, d.esBegin, d.esEnd};
    // An empty field is stored as empty text, as it is shown, not as a missing value.
    for (int i = 0; i < 10; ++i)
        query.bindValue(i, values[i].isNull() ? QStringLiteral("") : values[i]);
    query.bindValue(10, photo.value());
    added.added = query.exec();
    return added;
}

bool addVerification(const QSqlDatabase& db, const QString& number)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)")))
        return false;
    query.bindValue(0, number);
    query.bindValue(1, Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return query.exec();
}

} // namespace

bool LoadStreamIntoField(QIODevice* stream, QSqlField* field)
{
    if (!stream || !field || !stream->isReadable())
        return false;
    if (!stream->isSequential() && !stream->seek(0))
        return false;
    const QByteArray bytes = stream->readAll();
    if (!stream->isSequential() && bytes.size() != stream->size())
        return false;
    field->setValue(bytes);
    return true;
}

RecordOutcome RecordVerification(Database& db, const CardToRecord& card)
{
    RecordOutcome outcome;
    bool citizenLost = false;
    const QSqlDatabase conn = db.connection();
    QSqlQuery transaction(conn);
    // One transaction per card: the lookup and the insertion see the same database even with a second
    // desk writing to it, and the card costs one synchronous commit. BEGIN IMMEDIATE waits (busy
    // timeout) for a writer holding the file. Should it fail, each statement commits on its own.
    const bool inTransaction = transaction.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        const QString number = card.display.esID;

        bool known = false;
        {
            QSqlQuery lookup(conn);
            lookup.setForwardOnly(true);
            citizenLost = !lookup.prepare(QStringLiteral("SELECT IDCardNum FROM citizen WHERE IDCardNum = ? "
                                                         "COLLATE NOCASE"));
            if (!citizenLost) {
                lookup.bindValue(0, number);
                citizenLost = !lookup.exec();
                known = !citizenLost && lookup.next();
            }
        }

        // A citizen that cannot be told known or new is left out; the verification is still kept.
        if (!known && !citizenLost) {
            if (inTransaction)
                transaction.exec(QStringLiteral("SAVEPOINT citizen"));
            const NewCitizen added = addCitizen(conn, card);
            citizenLost = !added.added;
            if (inTransaction) {
                if (citizenLost)
                    transaction.exec(QStringLiteral("ROLLBACK TO citizen"));
                transaction.exec(QStringLiteral("RELEASE citizen"));
            }
            outcome.citizenAdded = added.added;
            // The browser sorts Chinese text by its keys: the new row gets them in the same commit.
            if (added.added)
                FillSortKeys(conn);
            // Without a photo file the size warning waits for the next new citizen.
            if (added.added && added.photoOpened) {
                const qint64 count = db.citizenCount();
                if (count >= 0 && count >= card.MaxRecord) {
                    const QString max = QString::number(card.MaxRecord);
                    outcome.warningText =
                        QStringLiteral("身份证数据已经超过") + max + QStringLiteral("条,") +
                        QStringLiteral("\n\r") +
                        QStringLiteral("请备份数据然后清空数据表，以保证验证身份证的速度！");
                    outcome.statusText = QStringLiteral("身份证数已经超过") + max + QStringLiteral("条,") +
                                         QStringLiteral("请备份数据然后清空数据表，以保证验证速度！");
                }
            }
        }

        if (!card.photoPath.isEmpty())
            QFile::remove(card.photoPath);

        outcome.verificationAdded = addVerification(conn, number);

        if (inTransaction && !transaction.exec(QStringLiteral("COMMIT"))) {
            transaction.exec(QStringLiteral("ROLLBACK"));
            outcome = RecordOutcome();
        }
    } catch (...) {
        if (inTransaction) {
            transaction.exec(QStringLiteral("ROLLBACK"));
            outcome = RecordOutcome();
        }
    }

    try {
        if (card.browserShowing && card.refreshBrowser)
            card.refreshBrowser(card.display.esID);
    } catch (...) {
        // The browser shows the records as they were; nothing of the card is lost.
    }

    outcome.failed = citizenLost || !outcome.verificationAdded;
    if (outcome.failed)
        outcome.statusText = kRecordFailedText;
    return outcome;
}

} // namespace cv
