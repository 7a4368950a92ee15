#pragma once

#include "SettingsFile.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

namespace cv {

// The shared server of a site's desks: a PostgreSQL database holding the same records as a desk's
// file (citizens, verifications, the region table) plus what many desks need: the desk of each
// verification, a unique event key per verification so that a verification sent twice is stored
// once, a number key without regard to letter case, and per-desk counters so that counting never
// makes every desk's insert update one row.

// The version of the server's tables this program writes; kept in the table cv_schema.
constexpr int kServerSchemaVersion = 1;

// The statements that create the server's tables at kServerSchemaVersion, in order, each without
// its closing semicolon. The region rows are added by CreateServerSchema, not here.
QStringList ServerSchemaStatements();
// The whole script, as `cardtool server init --print-sql` prints it for an administrator: the
// statements, then the region rows, in one transaction.
QString ServerSchemaScript();

// Opens a connection to the server under the given Qt connection name, in the calling thread
// (a connection is used only by the thread that opened it). The password comes from the user's
// PostgreSQL password file or service file, never from the settings. False with *error in
// Chinese (what is wrong, then the server's or the network's own words) when it cannot.
bool OpenServerConnection(const ServerSettings& settings, const QString& connectionName, QString* error);
// Closes and removes a connection opened by OpenServerConnection.
void CloseServerConnection(const QString& connectionName);

// What the server's tables are, as seen through an open connection.
enum class ServerSchemaState {
    Current, // kServerSchemaVersion
    Missing, // no tables of ours yet
    Older,   // an earlier version: this program would migrate it (none so far)
    Newer,   // a later version: a newer program is needed
    Unknown, // the version cannot be read (rights, a broken table): *error says why
};
ServerSchemaState ReadServerSchema(const QSqlDatabase& db, int* version, QString* error);

// Makes sure the server's tables are there at this program's version: creates them when missing
// (in one transaction, with the shipped region rows) if the role may. False with *error in Chinese
// when they are of another version or cannot be created.
bool EnsureServerSchema(const QSqlDatabase& db, QString* error);

// Connects and checks the tables without changing anything: the text the settings' connection test
// shows, in Chinese. Blocks for up to the connection's time-out: call it off the user-interface thread.
struct ServerTest
{
    bool ok = false;
    QString text;
};
ServerTest TestServerConnection(const ServerSettings& settings);

// Why a connection or statement failed, in Chinese words an operator understands, followed by the
// server's own first line. Never contains a password: libpq's messages do not carry one.
QString DescribeServerError(const QSqlError& error);

// True when the error means the connection itself is gone or was never made (the server is down,
// the network is cut, a backend was killed): the entries are sent again once it is back. False for
// a statement the server refused on a live connection.
bool IsConnectionLost(const QSqlError& error, const QSqlDatabase& db);

// The number key of a citizen on the server: the number without regard to letter case.
QString ServerNumberKey(const QString& number);

} // namespace cv
