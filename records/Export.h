#pragma once

#include "Captions.h"
#include "FileName.h"
#include "Search.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace cv {

// Writing the records browser's data to files the operator chose: the matching citizens as CSV or
// as ADO's XML recordset format, and the stored photos as files named by identity number. Each run
// reads on a connection of its own to the database the browser shows (opened read-only) and writes
// every file into a temporary file beside it, renamed to its name only when complete.

// CsvWithKinds: the CSV's eleven fields, then the card's kind and the kinds' own fields.
enum class ExportFormat { Xml, Csv, CsvWithKinds };

inline const QString kExportDialogTitle = QStringLiteral("导出文件");
inline const QString kExportXmlFileType = QStringLiteral("XML记录格式(*.xml)");
inline const QString kExportCsvFileType = QStringLiteral("Excel文本CSV(*.csv)");
inline const QString kExportCsvKindsFileType = QStringLiteral("Excel文本CSV，含证件类型(*.csv)");
inline const QString kPhotoDialogTitle = QStringLiteral("导出照片");
inline const QString kPhotoFileType = QStringLiteral("图片文件(*.jpg)");
inline const QString kPhotoScopeCaption = QStringLiteral("请确定");
// Yes: the current photo; No: every listed citizen's photo; Cancel: none.
inline const QString kPhotoScopeQuestion = QStringLiteral("导出当前单张照片还是所有人的照片？\n\r"
                                                          "单张照片按“是(Y)”\n\r"
                                                          "所有照片按“否(N)”\n\r"
                                                          "不导出按“取消”");

// The export file name the save dialog proposes: "ID" and the date as yymmdd.
QString ProposedExportName(const QDate& today);

// The file a record export writes for the path chosen in the save dialog: the file name in capital
// letters, with ".XML" or ".CSV" appended unless the capitalised name holds it somewhere, in the
// folder as chosen (only the name of the file about to be created changes case).
QString ExportTargetPath(const QString& chosenPath, ExportFormat format);

// The file the single-photo export writes: the chosen path, with ".jpg" appended unless its
// capitalised form holds ".JPG".
QString SinglePhotoPath(const QString& chosenPath);

// A whole statement with the values of its "?" placeholders, in order.
struct BoundStatement
{
    QString sql;
    QVariantList values;
};

// The export statement with the search's citizen conditions as bound values: the rows of the stored
// query SeekOut (every listed citizen with its latest verification time), ordered by number, then the
// kind columns (kKindColumns). For a file without them (kindColumns false: a file of an earlier
// version, viewed read-only) those come out NULL.
BoundStatement RecordExportStatement(const SearchCriteria& criteria, bool kindColumns = true);

// A question the export needs answered before it replaces a file.
struct ExportQuestion
{
    enum Kind {
        ReplaceExportFile,   // OK / Cancel
        ReplacePhotoFile,    // single photo: Yes / No
        ReplaceListedPhotos, // photo walk: Yes (all) / No (this one) / Cancel (none)
    };
    Kind kind = ReplaceExportFile;
    QString fileName; // the walk: identity number and ".jpg"; otherwise the full path

    QString text() const;
    QString caption() const { return kNoticeCaption; }
};

enum class ExportAnswer { Yes, No, Cancel }; // OK counts as Yes

// What a running export asks of its caller. Called on the export's own thread; ask blocks until
// the operator answered. progress comes a few times a second at most.
struct ExportControl
{
    std::function<ExportAnswer(const ExportQuestion&)> ask;
    std::function<void(qint64 done, qint64 total)> progress;
    const std::atomic_bool* cancel = nullptr; // set: stop as soon as possible

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

struct ExportResult
{
    enum Status {
        Done,
        Declined,  // the operator kept an existing file: nothing written
        Cancelled, // stopped by the progress dialog
        Failed,
    };
    Status status = Done;
    bool photos = false;
    bool allPhotos = false;
    ExportFormat format = ExportFormat::Csv;
    qint64 written = 0;            // records in the file, or photo files written
    qint64 replacedCharacters = 0; // records holding a character the file cannot hold, written as "?"
    qint64 unsafeNames = 0;        // photo walk: numbers that are no plain file name, skipped
    qint64 keptFiles = 0;          // photo walk: existing files left as they were
    QString file;                  // the file written, or the one that failed
    QString reason;                // why it failed

    // The message that ends the command, or an empty text where it ends silently.
    QString message() const;
    QString caption() const { return status == Failed ? kWarningCaption : kNoticeCaption; }
};

struct RecordExportJob
{
    // The database the browser shows: a path, or the file: URI through which a viewed backup is read.
    QString databasePath;
    SearchCriteria criteria;
    ExportFormat format = ExportFormat::Csv;
    QString targetPath; // as ExportTargetPath gave it
};

// Writes the matching citizens, newest verification time included, in the statement's order. An
// existing file is replaced only after ask() said Yes; a run that does not finish leaves no file and
// any earlier file of that name as it was.
ExportResult RunRecordExport(const RecordExportJob& job, const ExportControl& control);

struct PhotoExportJob
{
    QString databasePath; // as in RecordExportJob
    // Single photo: one key and the file it goes to. All photos: the list's keys in the list's
    // order, each written as identity number + ".jpg" into folder.
    bool all = false;
    std::vector<qint64> keys; // rowids of citizen
    QString singlePath;       // as SinglePhotoPath gave it
    QString folder;
};

// Writes the stored photo bytes unchanged (an empty or missing photo gives an empty file). The walk
// keeps an overwrite mode as the operator chose it: ask, overwrite all, skip all.
ExportResult RunPhotoExport(const PhotoExportJob& job, const ExportControl& control);

// The citizens' keys of a search in identity-number order, read from the database file.
std::vector<qint64> CitizenKeys(const QString& databasePath, const SearchCriteria& criteria,
                                QString* error = nullptr);

} // namespace cv
