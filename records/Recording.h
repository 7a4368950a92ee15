#pragma once

#include "CardRecord.h"

#include <QString>

#include <functional>

class QIODevice;
class QSqlField;

namespace cv {

class Database;

inline const QString kRecordFailedText = QStringLiteral("验证记录保存失败！");
inline const QString kWarningCaption = QStringLiteral("警告信息");

// One card to record, as the main window holds it at the moment of recording.
struct CardToRecord
{
    CardDisplay display; // esID, esName, esSex, esFolk, esAddr, esIssue, esBegin, esEnd
    QString esNewAddr;   // the newest address when it was read in the same post-read step, else empty
    QString BirthDate;   // of the card record, yyyy-mm-dd (not the esBirth text)
    QString photoPath;   // the run's ".jpg": stored for a new citizen, deleted in any case
    int MaxRecord = 10000;
    bool browserShowing = false;
    // Reloads the records browser and moves it to the number; called only while it is showing.
    std::function<void(const QString& idNumber)> refreshBrowser;
};

// What the main window does afterwards: show warningText (if any) through ShowMessageBox with
// kWarningCaption and the warning icon, then put statusText (if any) on txtCard.
struct RecordOutcome
{
    bool citizenAdded = false;
    bool verificationAdded = false;
    bool failed = false; // something of this card could not be stored; statusText says so
    QString warningText;
    QString statusText;
};

// Records one verification: the citizen with photo the first time the number is seen, a CardTime row
// every time. Never throws; a failure is reported in the outcome and the next card records normally.
RecordOutcome RecordVerification(Database& db, const CardToRecord& card);

// Reads the whole stream from its start into the field as one byte string; false, leaving the
// field as it was, when either is missing or a step fails.
bool LoadStreamIntoField(QIODevice* stream, QSqlField* field);

} // namespace cv
