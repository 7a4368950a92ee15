/*
 * Puts one citizen's values into a report's named objects: the rare-character font first, then two
 * texts, then the photo, decoded from its stored bytes and placed in two pictures. While the
 * browser is inactive or a photo export is busy, the report is left untouched.
 */
#include "Filling.h"

namespace cv::report {

const QStringList& RareFontMemos()
{
    static const QStringList names = {
        QStringLiteral("Memo4"),  QStringLiteral("Memo8"),     QStringLiteral("Memo12"),
        QStringLiteral("Memo16"), QStringLiteral("IssueAddr"), QStringLiteral("Memo34"),
        QStringLiteral("Memo37"), QStringLiteral("Memo36"),    QStringLiteral("Memo46")};
    return names;
}

std::optional<QImage> DecodeCardPhoto(const QByteArray& bytes)
{
    // The format comes from the bytes alone; 10 is the least length that holds the four letters at
    // offset 6.
    const char* format = nullptr;
    if (bytes.size() >= 10 && bytes.mid(6, 4) == "JFIF")
        format = "JPEG";
    else if (bytes.size() >= 2 && bytes.startsWith("BM"))
        format = "BMP";
    if (!format)
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes, format))
        return std::nullopt;
    return image;
}

FillResult FillReport(Report& report, const FillValues& values)
{
    FillResult result;
    if (!values.browserActive || values.photoExportBusy)
        return result;
    result.filled = true;
    if (!values.rareFont.isEmpty())
        for (const QString& memo : RareFontMemos())
            report.setMemoFont(memo, values.rareFont);
    report.setMemoText(QStringLiteral("IssueAddr"), values.regionText);
    report.setMemoText(QStringLiteral("CardTime"), values.cardTime);
    // Without a decodable photo both pictures keep what they held, and photoPlaced stays false.
    if (const std::optional<QImage> photo = DecodeCardPhoto(values.photo)) {
        report.setPicture(QStringLiteral("Picture1"), *photo);
        report.setPicture(QStringLiteral("Picture4"), *photo);
        result.photoPlaced = true;
    }
    return result;
}

} // namespace cv::report
