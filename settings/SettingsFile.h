#pragma once

#include "FillComponent.h"
#include "Profile.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace cv {

// The settings file's name; it lies in the program's directory.
inline const QString kSettingsFileName = QStringLiteral("FillInfo.ini");

// One recorded database backup: keys date<number> and mdb<number> of section BackupMdb.
struct BackupEntry
{
    int number = 0;
    QString date; // "yyyy-MM-dd HH:mm:ss"
    QString mdb;  // full path of the copy, as written
};

// The shared server of a site with several desks: section Server. Off by default; the password is
// never here (it comes from the user's PostgreSQL password or service file).
struct ServerSettings
{
    bool enabled = false;
    QString host; // a host name, or the folder of the server's unix socket; empty: libpq's default
    int port = 5432;
    QString database = QStringLiteral("cardverify");
    QString user;                               // empty: libpq's default (the login name)
    QString sslMode = QStringLiteral("prefer"); // disable, allow, prefer, require, verify-ca, verify-full
    QString service;        // a service of the PostgreSQL service file, used instead of the fields above
    QString desk;           // this desk's name on the server; empty: the host name
    int retentionDays = 30; // how long sent entries stay in the desk's outbox

    // The desk's name as the server records it.
    QString deskName() const;
    bool operator==(const ServerSettings&) const = default;
};

// The TLS modes libpq knows, in the order the settings offer them.
inline const QStringList kServerSslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                                            QStringLiteral("prefer"),    QStringLiteral("require"),
                                            QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// FillInfo.ini. Every call opens the file, does its one read or write and closes it again, so a
// value written by one part of the program is what the next reader sees. Reads never fail: a
// missing or unreadable file, an absent key or an unparsable number yields the default. Writes
// replace the file atomically and report a failure instead of taking it as done.
class SettingsFile
{
public:
    explicit SettingsFile(QString path); // programDir + "/" + kSettingsFileName

    const QString& path() const { return m_path; }

    // Fills every field of the record; what the file lacks takes the record's defaults.
    void LoadSettings(FillComponent& record) const;
    // Writes every field of the record, keeping whatever else the file holds.
    WriteResult SaveSettings(const FillComponent& record) const;

    // COMM/bSaveSrv: keep the raw card files.
    bool readSaveSrv() const;
    WriteResult writeSaveSrv(bool on) const;

    // BackGround/bkPic and BackGround/LogoPic: picture paths, empty for none.
    QString readBkPic() const;
    WriteResult writeBkPic(const QString& path) const;
    QString readLogoPic() const;
    WriteResult writeLogoPic(const QString& path) const;

    // RarelyFont/Font: the font for rare characters.
    QString readRarelyFont() const;

    // The backups recorded under numbers 1 to Num, in number order. A number for which neither
    // key is present is left out (it names no file).
    QList<BackupEntry> readBackupList() const;
    // Records one more backup: Num goes up by one and the entry is stored under the new number. The
    // path is stored as given: it names the file that was written (see SettingsFileCanHold).
    WriteResult appendBackup(const QDateTime& when, const QString& mdbPath) const;

    // Section Server; what the file lacks or holds out of range takes the defaults.
    ServerSettings readServer() const;
    WriteResult writeServer(const ServerSettings& server) const;

private:
    QString m_path;
};

// Whether a text written to the settings file reads back unchanged: the file holds GBK, one line
// per entry. A text that fails would be stored altered (a character as "?", a line break as a blank).
bool SettingsFileCanHold(const QString& text);

} // namespace cv
