#include "Recording.h"

#include "Clock.h"
#include "Database.h"
#include "KindColumns.h"
#include "Outbox.h"
#include "SortKeys.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlField>
#include <QSqlQuery>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace cv {

namespace {

struct NewCitizen
{
    bool added = false;
    bool photoOpened = false;
};

// The row and its photo go in with one statement, so a failure never leaves a citizen without the
// photo it should have.
// The card's photo: the bytes it carries, else its photo file; nothing when neither is there.
std::optional<QByteArray> photoOf(const CardToRecord& card)
{
    if (card.photo)
        return card.photo;
    QFile file(card.photoPath);
    if (card.photoPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSqlField field(QStringLiteral("photo"), QMetaType::fromType<QByteArray>(), QStringLiteral("citizen"));
    LoadStreamIntoField(&file, &field);
    return field.value().toByteArray();
}

NewCitizen addCitizen(const QSqlDatabase& db, const CardToRecord& card,
                      const std::optional<QByteArray>& bytes)
{
    NewCitizen added;
    QSqlField photo(QStringLiteral("photo"), QMetaType::fromType<QByteArray>(), QStringLiteral("citizen"));
    if (bytes) {
        added.photoOpened = true;
        QByteArray data = *bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        LoadStreamIntoField(&buffer, &photo);
    }

    const CardDisplay& d = card.display;
    // A resident card names only the columns every version of the file has.
    const bool kinds = d.kind != CardKind::Resident;
    QString columns = QStringLiteral("IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
                                     "AvailabilityBegin, AvailabilityEnd, Photo");
    QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    if (kinds) {
        for (const KindColumn& c : kKindColumns) {
            columns += QStringLiteral(", ") + QLatin1String(c.column);
            marks += QStringLiteral(", ?");
        }
    }
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("INSERT INTO citizen (%1) VALUES (%2)").arg(columns, marks)))
        return added;
    const QString values[] = {d.esID,   d.esName,       d.esSex,   d.esFolk,  card.BirthDate,
                              d.esAddr, card.esNewAddr, d.esIssue, d.esBegin, d.esEnd};
    // An empty field is stored as empty text, as it is shown, not as a missing value.
    for (int i = 0; i < 10; ++i)
        query.bindValue(i, values[i].isNull() ? QStringLiteral("") : values[i]);
    query.bindValue(10, photo.value());
    if (kinds) {
        const QVariantList own = KindColumnValues(d.kind, card.kindData);
        for (int i = 0; i < own.size(); ++i)
            query.bindValue(11 + i, own.at(i));
    }
    added.added = query.exec();
    return added;
}

// A known citizen gets what an earlier read could not give: the photo, the new address. A value that
// is there stays as it is.
bool completeCitizen(const QSqlDatabase& db, const CardToRecord& card, const std::optional<QByteArray>& photo)
{
    bool completed = false;
    QSqlQuery query(db);
    if (photo && !photo->isEmpty() &&
        query.prepare(QStringLiteral("UPDATE citizen SET Photo = ? WHERE IDCardNum = ? COLLATE NOCASE AND "
                                     "(Photo IS NULL OR length(Photo) = 0)"))) {
        query.bindValue(0, *photo);
        query.bindValue(1, card.display.esID);
        completed = query.exec() && query.numRowsAffected() > 0;
    }
    if (!card.esNewAddr.isEmpty() &&
        query.prepare(QStringLiteral("UPDATE citizen SET NewAddress = ? WHERE IDCardNum = ? COLLATE NOCASE "
                                     "AND (NewAddress IS NULL OR NewAddress = '')"))) {
        query.bindValue(0, card.esNewAddr);
        query.bindValue(1, card.display.esID);
        completed = (query.exec() && query.numRowsAffected() > 0) || completed;
    }
    // The kind and its fields, for a row stored before they were kept or with a field left empty.
    QStringList sets, empties;
    QVariantList values;
    const QVariantList own = KindColumnValues(card.display.kind, card.kindData);
    for (int i = 0; i < kKindColumnCount; ++i) {
        if (own.at(i).toString().isEmpty())
            continue;
        const QString column = QLatin1String(kKindColumns[i].column);
        const QString empty = QStringLiteral("(%1 IS NULL OR %1 = '')").arg(column);
        sets << QStringLiteral("%1 = CASE WHEN %2 THEN ? ELSE %1 END").arg(column, empty);
        empties << empty;
        values << own.at(i);
    }
    if (!sets.isEmpty() &&
        query.prepare(QStringLiteral("UPDATE citizen SET %1 WHERE IDCardNum = ? COLLATE NOCASE AND (%2)")
                          .arg(sets.join(QStringLiteral(", ")), empties.join(QStringLiteral(" OR "))))) {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        query.bindValue(int(values.size()), card.display.esID);
        completed = (query.exec() && query.numRowsAffected() > 0) || completed;
    }
    return completed;
}

struct AddedVerification
{
    bool stored = false; // the row is in the file: added now, or found from before a crash
    qint64 id = 0;       // the new row's ID when it was added now
    QString time;
};

AddedVerification addVerification(const QSqlDatabase& db, const CardToRecord& card)
{
    AddedVerification added;
    const QString time = (card.checkTime.isValid() ? card.checkTime : Clock::now())
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    added.time = time;
    QSqlQuery query(db);
    const QString statement =
        card.mayBeStored
            ? QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) SELECT ?, ? WHERE NOT EXISTS "
                             "(SELECT 1 FROM CardTime WHERE IDCardNum = ? AND CardTime = ?)")
            : QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)");
    if (!query.prepare(statement))
        return added;
    query.bindValue(0, card.display.esID);
    query.bindValue(1, time);
    if (card.mayBeStored) {
        query.bindValue(2, card.display.esID);
        query.bindValue(3, time);
    }
    added.stored = query.exec();
    if (added.stored && query.numRowsAffected() > 0)
        added.id = query.lastInsertId().toLongLong();
    return added;
}

void setBusyTimeout(const QSqlDatabase& db, int ms)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(std::max(0, ms)));
}

const QString kPendingText = QStringLiteral("数据库被占用，验证记录已暂存，可写时自动保存（%1条待保存）");
const QString kSavedText = QStringLiteral("暂存的验证记录已保存（%1条）！");
const QString kCheckingText =
    QStringLiteral("正在检查数据库，验证记录已暂存，检查完毕后自动保存（%1条待保存）");
const QString kHeldText =
    QStringLiteral("正在清除已备份的数据，验证记录已暂存，清除完毕后自动保存（%1条待保存）");
const QString kDamagedText = QStringLiteral("数据库已损坏，验证记录已暂存，未写入数据库（%1条待保存）");
const QString kJournalFailedText = QStringLiteral("暂存文件写入失败！");

constexpr quint32 kJournalMagic = 0x43565051; // "CVPQ"
// Version 2 adds the card's kind and the kind's own fields; a journal of version 1 (resident cards
// only) is still read.
constexpr quint32 kJournalVersion = 2;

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

CardToRecord CardToRecordFrom(const strInfo& card)
{
    static const NationNames nations;
    bool cardDataError = false;
    CardToRecord record;
    record.display = ShowDecodedCard(card, nations, cardDataError);
    record.kindData = card.KindData;
    record.esNewAddr = card.NewAddress;
    record.BirthDate = card.BirthDate;
    return record;
}

RecordOutcome RecordVerification(Database& db, const CardToRecord& card, int lockWaitMs)
{
    RecordOutcome outcome;
    // Nothing is written before the start-up check has found the file sound; a small file is
    // checked in moments, a large one keeps the card for later.
    QElapsedTimer checkWait;
    checkWait.start();
    // The start-up's preparation of a large file takes minutes: the card is kept at once.
    while (db.integrity() == Database::Integrity::Checking && db.orderReady() &&
           checkWait.elapsed() < lockWaitMs)
        QThread::msleep(2);
    // Nor while the program itself rewrites the file at length: the card would wait for nothing.
    if (db.integrity() != Database::Integrity::Sound || db.writesHeld()) {
        outcome.locked = true;
        outcome.failed = true;
        return outcome;
    }
    lockWaitMs = std::max<int>(0, lockWaitMs - static_cast<int>(checkWait.elapsed()));

    bool citizenLost = false;
    const QSqlDatabase conn = db.connection();
    QSqlQuery transaction(conn);
    // One transaction per card: the lookup and the insertion see the same database even with a second
    // desk writing to it, and the card costs one synchronous commit. BEGIN IMMEDIATE waits a bounded
    // time for a writer holding the file; without the lock nothing is written and the card stays
    // whole for a later attempt, rather than each statement waiting again on its own.
    setBusyTimeout(conn, lockWaitMs);
    const bool inTransaction = transaction.exec(QStringLiteral("BEGIN IMMEDIATE"));
    setBusyTimeout(conn, kBusyTimeoutMs);
    if (!inTransaction) {
        outcome.locked = true;
        outcome.failed = true;
        return outcome;
    }
    try {
        const QString number = card.display.esID;
        const std::optional<QByteArray> photo = photoOf(card);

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

        if (known) {
            transaction.exec(QStringLiteral("SAVEPOINT citizen"));
            outcome.citizenCompleted = completeCitizen(conn, card, photo);
            transaction.exec(QStringLiteral("RELEASE citizen"));
            // Completing the row drops its sort keys (a trigger marks changed text): key it again
            // in the same commit, as a new row is.
            if (outcome.citizenCompleted)
                FillSortKeys(conn);
        }

        // A citizen that cannot be told known or new is left out; the verification is still kept.
        if (!known && !citizenLost) {
            transaction.exec(QStringLiteral("SAVEPOINT citizen"));
            const NewCitizen added = addCitizen(conn, card, photo);
            citizenLost = !added.added;
            if (citizenLost)
                transaction.exec(QStringLiteral("ROLLBACK TO citizen"));
            transaction.exec(QStringLiteral("RELEASE citizen"));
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

        const AddedVerification verification = addVerification(conn, card);
        outcome.verificationAdded = verification.stored;

        // The server's entry goes in with the card or not at all; a card kept from before a crash
        // that was already stored has its entry from then.
        // The photo goes with every card: the server keeps the first it has, and a citizen emptied
        // there after a backup gets it again with the next card.
        const bool entryDue = db.serverConfigured() && verification.id > 0;
        if (entryDue &&
            !WriteOutboxEntry(conn, verification.id, card.display.esID, verification.time, photo)) {
            transaction.exec(QStringLiteral("ROLLBACK"));
            outcome = RecordOutcome();
            outcome.locked = true;
            outcome.failed = true;
            return outcome;
        }

        if (!transaction.exec(QStringLiteral("COMMIT"))) {
            transaction.exec(QStringLiteral("ROLLBACK"));
            // Nothing of the card is in the database: it is still whole for a later attempt.
            outcome = RecordOutcome();
            outcome.locked = true;
            outcome.failed = true;
            return outcome;
        }
    } catch (...) {
        transaction.exec(QStringLiteral("ROLLBACK"));
        outcome = RecordOutcome();
    }
    if (!card.photoPath.isEmpty())
        QFile::remove(card.photoPath);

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

Recorder::Recorder(Database& db, QObject* parent)
    : QObject(parent), m_db(db), m_journalPath(QFileInfo(db.filePath()).dir().filePath(kPendingJournalName))
{
    m_retryTimer.setObjectName(QStringLiteral("RecordRetryTimer"));
    m_retryTimer.setInterval(1000);
    connect(&m_retryTimer, &QTimer::timeout, this, &Recorder::retry);
    m_checkWatch.setInterval(200);
    connect(&m_checkWatch, &QTimer::timeout, this, &Recorder::watchCheck);
    if (m_db.integrity() == Database::Integrity::Checking)
        m_checkWatch.start();
    loadJournal();
    if (!m_pending.isEmpty()) {
        m_retryTimer.start();
        QTimer::singleShot(0, this, &Recorder::retry);
    }
}

Recorder::~Recorder() = default;

RecordOutcome Recorder::record(const CardToRecord& card)
{
    QElapsedTimer clock;
    clock.start();
    // The card as it is now: its photo read, its time taken, so that it can wait for a later attempt.
    CardToRecord entry = card;
    if (!entry.checkTime.isValid())
        entry.checkTime = Clock::now();
    if (!entry.photo)
        entry.photo = photoOf(entry);
    if (!entry.photoPath.isEmpty()) {
        QFile::remove(entry.photoPath);
        entry.photoPath.clear();
    }

    int written = 0;
    RecordOutcome outcome;
    if (writePending(kCardLockWaitMs, &written)) {
        const int left = std::max<int>(0, kCardLockWaitMs - static_cast<int>(clock.elapsed()));
        outcome = RecordVerification(m_db, entry, left);
        if (!outcome.locked)
            return outcome;
    } else {
        outcome.locked = true;
        outcome.failed = true;
    }
    m_pending.append(entry);
    outcome.statusText = pendingText();
    if (!saveJournal())
        outcome.statusText += kJournalFailedText;
    m_retryTimer.start();
    return outcome;
}

QString Recorder::pendingText() const
{
    switch (m_db.integrity()) {
    case Database::Integrity::Checking:
        return kCheckingText.arg(m_pending.size());
    case Database::Integrity::Damaged:
        return kDamagedText.arg(m_pending.size());
    case Database::Integrity::Sound:
        break;
    }
    if (m_db.writesHeld())
        return kHeldText.arg(m_pending.size());
    return kPendingText.arg(m_pending.size());
}

void Recorder::watchCheck()
{
    switch (m_db.integrity()) {
    case Database::Integrity::Checking:
        return;
    case Database::Integrity::Damaged:
        emit databaseDamaged(m_db.damageText());
        break;
    case Database::Integrity::Sound:
        break;
    }
    m_checkWatch.stop();
}

int Recorder::retry()
{
    if (m_pending.isEmpty()) {
        m_retryTimer.stop();
        return 0;
    }
    int written = 0;
    const bool all = writePending(0, &written);
    if (written > 0)
        emit statusChanged(all ? kSavedText.arg(written) : kSavedText.arg(written) + pendingText());
    return written;
}

bool Recorder::writePending(int waitMs, int* written)
{
    QElapsedTimer clock;
    clock.start();
    while (!m_pending.isEmpty()) {
        const int left = std::max<int>(0, waitMs - static_cast<int>(clock.elapsed()));
        const RecordOutcome outcome = RecordVerification(m_db, m_pending.constFirst(), left);
        if (outcome.locked) {
            if (*written > 0)
                saveJournal();
            return false;
        }
        m_pending.removeFirst();
        ++*written;
    }
    if (*written > 0)
        saveJournal();
    m_retryTimer.stop();
    return true;
}

bool Recorder::saveJournal()
{
    if (m_pending.isEmpty())
        return !QFileInfo::exists(m_journalPath) || QFile::remove(m_journalPath);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kJournalMagic << kJournalVersion << quint32(m_pending.size());
        for (const CardToRecord& c : m_pending) {
            const CardDisplay& d = c.display;
            out << d.esID << d.esName << d.esSex << d.esFolk << d.esAddr << d.esIssue << d.esBegin << d.esEnd
                << c.esNewAddr << c.BirthDate << c.checkTime << bool(c.photo)
                << c.photo.value_or(QByteArray()) << qint32(c.MaxRecord) << CardKindLetter(d.kind);
            const KindFields& k = c.kindData;
            out << k.EnglishName << k.ChineseName << k.Nationality << k.PassNumber << k.IssueCount
                << k.RenewalCount << k.CardVersion << k.AuthorityCode << k.EarlierNumberLink;
        }
    }
    // A new file beside the journal, readable by the user only, synced, then renamed over it: a crash
    // leaves either the old journal or the new one.
    const QString temporary = m_journalPath + QStringLiteral(".new");
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    bool ok = file.write(bytes) == bytes.size() && file.flush();
#if defined(Q_OS_UNIX)
    ok = ok && ::fsync(file.handle()) == 0;
#endif
    file.close();
    if (ok) {
        const QByteArray from = QFile::encodeName(temporary);
        const QByteArray to = QFile::encodeName(m_journalPath);
        ok = std::rename(from.constData(), to.constData()) == 0;
        if (!ok && QFile::remove(m_journalPath))
            ok = std::rename(from.constData(), to.constData()) == 0;
    }
    if (!ok)
        QFile::remove(temporary);
    return ok;
}

void Recorder::loadJournal()
{
    const QFileInfo info(m_journalPath);
    if (!info.exists())
        return;
    QFile file(m_journalPath);
    // Only a regular file: a FIFO or device of that name would hang or feed anything.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "cannot read" << m_journalPath;
        return;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, version = 0, count = 0;
    in >> magic >> version >> count;
    QList<CardToRecord> loaded;
    const bool known = magic == kJournalMagic && (version == 1 || version == kJournalVersion);
    for (quint32 i = 0; in.status() == QDataStream::Ok && known && i < count; ++i) {
        CardToRecord c;
        CardDisplay& d = c.display;
        bool hasPhoto = false;
        QByteArray photo;
        qint32 maxRecord = 0;
        in >> d.esID >> d.esName >> d.esSex >> d.esFolk >> d.esAddr >> d.esIssue >> d.esBegin >> d.esEnd >>
            c.esNewAddr >> c.BirthDate >> c.checkTime >> hasPhoto >> photo >> maxRecord;
        if (version >= 2) {
            QString letter;
            KindFields& k = c.kindData;
            in >> letter >> k.EnglishName >> k.ChineseName >> k.Nationality >> k.PassNumber >> k.IssueCount >>
                k.RenewalCount >> k.CardVersion >> k.AuthorityCode >> k.EarlierNumberLink;
            d.kind = CardKindFromLetter(letter).value_or(CardKind::Resident);
        }
        if (hasPhoto)
            c.photo = photo;
        c.MaxRecord = maxRecord;
        c.mayBeStored = true;
        loaded.append(c);
    }
    if (!known || in.status() != QDataStream::Ok || loaded.size() != qsizetype(count)) {
        // Kept aside rather than overwritten: what it holds may still be read by hand.
        file.close();
        const QString aside = m_journalPath + QStringLiteral(".damaged");
        QFile::remove(aside);
        QFile::rename(m_journalPath, aside);
        qWarning().noquote() << "damaged journal of kept verifications moved to" << aside;
        // What could be read is kept all the same.
    }
    m_pending = loaded;
    saveJournal();
}

} // namespace cv
