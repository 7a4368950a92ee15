/*
 * Turns the program's options into keys of one INI file and back. The object holds nothing but the
 * path: each read or write builds its own Profile, so no state is carried from one call to the
 * next. Reads go through ReadProfile, which drops a read error and lets the getters answer with
 * their fallbacks. Writes go through update(), which loads the file first, lets a lambda change
 * single keys and then writes the whole snapshot back, so keys the lambda does not touch survive.
 */
#include "SettingsFile.h"

#include "Gbk.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QSysInfo>

#include <limits>

namespace cv {

namespace {

constexpr const char* kProgram = "Program";
constexpr const char* kAutoHide = "AutoHide";
constexpr const char* kAutoClear = "AutoClear";
constexpr const char* kComm = "COMM";
constexpr const char* kNewAddr = "NewAddr";
constexpr const char* kDateBase = "DateBase";
constexpr const char* kBackGround = "BackGround";
constexpr const char* kServer = "Server";
constexpr const char* kRarelyFont = "RarelyFont";
constexpr const char* kBackupMdb = "BackupMdb";

// Default-constructed records supply the fallbacks for loading, so a default is changed in the
// struct's member initialisers and nowhere here.
const FillComponent kDefaults;
const FillComponentInfo kTargetDefaults;

// Takes 64 bits because appendBackup may count past the 32-bit range before it refuses. "date" and
// 12 give "date12".
QByteArray backupKey(const char* word, qint64 number)
{
    return word + QByteArray::number(number);
}

// Reads the file, lets change() alter the snapshot and writes it back. A file that exists but
// cannot be read is left alone: rewriting it would drop everything it holds.
template <typename Change>
WriteResult update(const QString& path, Change change)
{
    Profile profile(path);
    // A missing file gives no error here, so the first write starts from an empty snapshot and
    // creates the file.
    const QString readError = profile.read();
    if (!readError.isEmpty()) {
        return {QStringLiteral("设置文件 %1 无法读取，未作改动：%2")
                    .arg(QDir::toNativeSeparators(path), readError)};
    }
    // A change that reports an error ends the update before write(), so the file keeps its old
    // content even if the snapshot was already altered.
    if (WriteResult changed = change(profile); !changed.ok()) {
        return changed;
    }
    return profile.write();
}

// For the reads: an unreadable file reads as defaults and nothing is reported.
class ReadProfile : public Profile
{
public:
    // After a failed read the snapshot holds no entries, so each getter returns the fallback its
    // caller passes.
    explicit ReadProfile(const QString& path) : Profile(path) { (void)read(); }
};

} // namespace

SettingsFile::SettingsFile(QString path) : m_path(std::move(path)) {}

void SettingsFile::LoadSettings(FillComponent& record) const
{
    // One snapshot serves the whole record, so its fields cannot come from two different states of
    // the file.
    const ReadProfile file(m_path);
    record.AutoFill = file.boolean(kProgram, "AutoFill", kDefaults.AutoFill);
    record.AutoPushDatabase = file.boolean(kProgram, "AutoPushDatabase", kDefaults.AutoPushDatabase);
    // The fallback stands in only for an absent key; a key that is present but empty loads as
    // empty text. The default, a single blank, survives saving because setText wraps it in quotes
    // and text() takes them off again.
    record.ProgramName = file.text(kProgram, "ProgramName", kDefaults.ProgramName);
    const auto loadTarget = [&file](const char* section, FillComponentInfo& target) {
        target.ProgramName = file.text(section, "ProgramName", kTargetDefaults.ProgramName);
        target.ClassName = file.text(section, "ClassName", kTargetDefaults.ClassName);
        target.cName = file.text(section, "cName", kTargetDefaults.cName);
        target.CanFill = file.boolean(section, "CanFill", kTargetDefaults.CanFill);
        target.X = file.integer(section, "X", kTargetDefaults.X);
        target.Y = file.integer(section, "Y", kTargetDefaults.Y);
    };
    for (int i = 0; i < kTargetCount; ++i)
        loadTarget(kTargetSections[i], record.Targets[i]);
    // A section that SaveSettings left out loads as the default target, so skipping it there loses
    // nothing.
    for (int i = 0; i < kKindTargetCount; ++i)
        loadTarget(kKindTargetSections[i], record.KindTargets[i]);
    record.bAutoHide = file.boolean(kAutoHide, "bAutoHide", kDefaults.bAutoHide);
    record.nAutoHideTime = file.integer(kAutoHide, "nAutoHideTime", kDefaults.nAutoHideTime);
    record.bAutoClear = file.boolean(kAutoClear, "bAutoClear", kDefaults.bAutoClear);
    record.nAutoClearTime = file.integer(kAutoClear, "nAutoClearTime", kDefaults.nAutoClearTime);
    record.CurBAUD = file.integer(kComm, "CurBAUD", kDefaults.CurBAUD);
    record.bReadNewAddr = file.boolean(kNewAddr, "bReadNewAddr", kDefaults.bReadNewAddr);
    record.MaxRecord = file.integer(kDateBase, "MaxRecord", kDefaults.MaxRecord);

    // A number below what makes sense (edited by hand) gets the default, as the settings dialog does
    // with one it cannot read: a negative delay would hide or clear at once, a size limit under one
    // would warn for every card.
    if (record.nAutoHideTime < 0)
        record.nAutoHideTime = kDefaults.nAutoHideTime;
    // Zero is a valid delay: nAutoClearTime=0 stays 0, while -3 becomes 15. Text that is no number
    // has already become the default inside integer().
    if (record.nAutoClearTime < 0)
        record.nAutoClearTime = kDefaults.nAutoClearTime;
    // Here zero is refused as well, so MaxRecord=0 becomes 10000.
    if (record.MaxRecord < 1)
        record.MaxRecord = kDefaults.MaxRecord;
    if (record.CurBAUD < 1)
        record.CurBAUD = kDefaults.CurBAUD;
}

WriteResult SettingsFile::SaveSettings(const FillComponent& record) const
{
    // The order of the writes is the order of the sections and keys in a new file.
    return update(m_path, [&record](Profile& file) {
        file.setText(kProgram, "ProgramName", record.ProgramName);
        file.setBoolean(kProgram, "AutoFill", record.AutoFill);
        file.setBoolean(kProgram, "AutoPushDatabase", record.AutoPushDatabase);
        const auto saveTarget = [&file](const char* section, const FillComponentInfo& target) {
            file.setText(section, "ProgramName", target.ProgramName);
            file.setText(section, "ClassName", target.ClassName);
            file.setText(section, "cName", target.cName);
            file.setBoolean(section, "CanFill", target.CanFill);
            file.setInteger(section, "X", target.X);
            file.setInteger(section, "Y", target.Y);
        };
        for (int i = 0; i < kTargetCount; ++i)
            saveTarget(kTargetSections[i], record.Targets[i]);
        for (int i = 0; i < kKindTargetCount; ++i) {
            const char* section = kKindTargetSections[i];
            const FillComponentInfo& target = record.KindTargets[i];
            // A default target is skipped only while its section is absent. Once the section
            // exists, a target set back to default must be written over it, or the old position
            // would return on the next load. CanFill can stand for the whole section because
            // saveTarget writes it along with the other keys.
            if (target == kTargetDefaults && !file.contains(section, "CanFill"))
                continue;
            saveTarget(section, target);
        }
        file.setBoolean(kAutoHide, "bAutoHide", record.bAutoHide);
        file.setInteger(kAutoHide, "nAutoHideTime", record.nAutoHideTime);
        file.setBoolean(kAutoClear, "bAutoClear", record.bAutoClear);
        file.setInteger(kAutoClear, "nAutoClearTime", record.nAutoClearTime);
        file.setInteger(kComm, "CurBAUD", record.CurBAUD);
        file.setBoolean(kNewAddr, "bReadNewAddr", record.bReadNewAddr);
        file.setInteger(kDateBase, "MaxRecord", record.MaxRecord);
        return WriteResult{};
    });
}

bool SettingsFile::readSaveSrv() const
{
    // Without a usable entry the answer is true; it takes a number equal to zero, as in
    // bSaveSrv=0, to turn this off.
    return ReadProfile(m_path).boolean(kComm, "bSaveSrv", true);
}

WriteResult SettingsFile::writeSaveSrv(bool on) const
{
    return update(m_path, [on](Profile& file) {
        file.setBoolean(kComm, "bSaveSrv", on);
        return WriteResult{};
    });
}

QString SettingsFile::readBkPic() const
{
    return ReadProfile(m_path).text(kBackGround, "bkPic", QString());
}

WriteResult SettingsFile::writeBkPic(const QString& path) const
{
    // An empty path leaves the key in place with an empty value, which readBkPic returns just as
    // it does for an absent key.
    return update(m_path, [&path](Profile& file) {
        file.setText(kBackGround, "bkPic", path);
        return WriteResult{};
    });
}

QString SettingsFile::readLogoPic() const
{
    return ReadProfile(m_path).text(kBackGround, "LogoPic", QString());
}

WriteResult SettingsFile::writeLogoPic(const QString& path) const
{
    return update(m_path, [&path](Profile& file) {
        file.setText(kBackGround, "LogoPic", path);
        return WriteResult{};
    });
}

QString SettingsFile::readRarelyFont() const
{
    return ReadProfile(m_path).text(kRarelyFont, "Font", QStringLiteral("宋体"));
}

QList<BackupEntry> SettingsFile::readBackupList() const
{
    const ReadProfile file(m_path);
    // An absent or unparsable Num counts as 0, and since entry numbers start at 1 the list is then
    // empty.
    const qint32 num = file.integer(kBackupMdb, "Num", 0);
    // Walk the keys present rather than 1..Num, so a damaged Num cannot make this loop for long.
    static const QRegularExpression entryKey(QStringLiteral("^(date|mdb)([1-9][0-9]{0,9})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Keyed by number, so the date and mdb keys of one backup meet wherever they stand in the
    // section, and values() comes out in numeric order: 2 before 10.
    QMap<int, BackupEntry> entries;
    for (const QString& key : file.keys(kBackupMdb)) {
        const QRegularExpressionMatch match = entryKey.match(key);
        bool ok = false;
        // The pattern lets through up to ten digits, such as 9999999999, which needs 64 bits. It
        // refuses leading zeros, so date01 cannot be mixed up with date1.
        const qint64 number = match.hasMatch() ? match.captured(2).toLongLong(&ok) : 0;
        // Num is a 32-bit value, so a number that passes this test also fits the int casts below.
        if (!ok || number > num) {
            continue;
        }
        // The first of the two keys creates the entry and the second completes it; if one is
        // absent, its field stays empty.
        BackupEntry& entry = entries[int(number)];
        entry.number = int(number);
        // The match guarantees a key of plain ASCII letters and digits, so toLatin1 gives back the
        // exact name to look up.
        const QString value = file.text(kBackupMdb, key.toLatin1().constData(), QString());
        (match.captured(1).compare(QLatin1String("date"), Qt::CaseInsensitive) == 0 ? entry.date
                                                                                    : entry.mdb) = value;
    }
    return entries.values();
}

WriteResult SettingsFile::appendBackup(const QDateTime& when, const QString& mdbPath) const
{
    return update(m_path, [&](Profile& file) {
        // With Num=3 and a leftover mdb4 in the file, the search passes over 4 and the new backup
        // becomes 5. A negative Num counts as 0.
        qint64 number = qMax(file.integer(kBackupMdb, "Num", 0), 0) + 1;
        // Entries are never overwritten, not even when Num was lowered or damaged by hand.
        while (file.contains(kBackupMdb, backupKey("date", number).constData()) ||
               file.contains(kBackupMdb, backupKey("mdb", number).constData())) {
            ++number;
        }
        // Num is read back as a 32-bit integer, so a larger number could not be found again.
        // Returning the error here keeps update() from writing.
        if (number > std::numeric_limits<qint32>::max()) {
            return WriteResult{
                QStringLiteral("设置文件 %1 中的备份记录已满").arg(QDir::toNativeSeparators(m_path))};
        }
        // Num and both entry keys go into the same snapshot and reach the file in one replacement,
        // so Num cannot advance without its entry.
        file.setInteger(kBackupMdb, "Num", qint32(number));
        file.setText(kBackupMdb, backupKey("date", number).constData(),
                     when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        file.setText(kBackupMdb, backupKey("mdb", number).constData(), mdbPath);
        return WriteResult{};
    });
}

bool SettingsFileCanHold(const QString& text)
{
    // Line breaks need their own test because setText turns them into blanks before encoding,
    // which the GBK round trip alone would not show.
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
           gbk::decode(gbk::encode(text)) == text;
}

QString ServerSettings::deskName() const
{
    // A name of blanks only counts as not set. The host name is looked up on each call and is not
    // stored in desk.
    const QString name = desk.trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

ServerSettings SettingsFile::readServer() const
{
    const ReadProfile file(m_path);
    // The fresh object provides the fallbacks: each getter is passed the member's current value,
    // and a rejected value simply leaves that member alone.
    ServerSettings server;
    server.enabled = file.boolean(kServer, "Enabled", server.enabled);
    // Trimmed after reading because blanks inside enclosing quotes survive text(): a Host of " db1
    // " in quotes becomes db1.
    server.host = file.text(kServer, "Host", server.host).trimmed();
    const int port = file.integer(kServer, "Port", server.port);
    // Port 0 or 70000 leaves 5432 in place.
    if (port > 0 && port < 65536)
        server.port = port;
    server.database = file.text(kServer, "Database", server.database).trimmed();
    server.user = file.text(kServer, "User", server.user).trimmed();
    // The list holds lower-case names and is compared exactly, so "Require" is folded to "require"
    // first; an unknown mode leaves "prefer".
    const QString ssl = file.text(kServer, "SslMode", server.sslMode).trimmed().toLower();
    if (kServerSslModes.contains(ssl))
        server.sslMode = ssl;
    server.service = file.text(kServer, "Service", server.service).trimmed();
    server.desk = file.text(kServer, "Desk", server.desk).trimmed();
    const int days = file.integer(kServer, "RetentionDays", server.retentionDays);
    // Zero days is accepted as a setting; a negative number keeps 30.
    if (days >= 0)
        server.retentionDays = days;
    return server;
}

WriteResult SettingsFile::writeServer(const ServerSettings& server) const
{
    // Values are stored as given; trimming, the mode check and the range checks take place in
    // readServer.
    return update(m_path, [&server](Profile& file) {
        file.setBoolean(kServer, "Enabled", server.enabled);
        file.setText(kServer, "Host", server.host);
        file.setInteger(kServer, "Port", server.port);
        file.setText(kServer, "Database", server.database);
        file.setText(kServer, "User", server.user);
        file.setText(kServer, "SslMode", server.sslMode);
        file.setText(kServer, "Service", server.service);
        file.setText(kServer, "Desk", server.desk);
        file.setInteger(kServer, "RetentionDays", server.retentionDays);
        return WriteResult{};
    });
}

} // namespace cv
