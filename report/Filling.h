#pragma once

#include "Report.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace cv::report {

// The memos that take the rare-character font, when that font is installed.
const QStringList& RareFontMemos();

// A citizen's stored photo as a picture: JPEG when bytes 6-9 read "JFIF", a Windows bitmap when
// bytes 0-1 read "BM"; nothing for other bytes or bytes that do not decode.
std::optional<QImage> DecodeCardPhoto(const QByteArray& bytes);

// What the browser hands the report before each data pass.
struct FillValues
{
    bool browserActive = false;
    bool photoExportBusy = false;
    QString rareFont; // empty when the rare-character font is not installed
    QString regionText;
    QString cardTime;
    QByteArray photo; // empty when the citizen has no photo row
};

struct FillResult
{
    bool filled = false;      // false: the template's own contents show
    bool photoPlaced = false; // false after filling: the photo was neither JPEG nor bitmap
};

// Fills the named objects that the template holds; a missing one is skipped without a word.
FillResult FillReport(Report& report, const FillValues& values);

} // namespace cv::report
