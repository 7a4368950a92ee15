#pragma once

#include "Filling.h"
#include "Report.h"
#include "ReportData.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <atomic>

namespace cv::test {

inline QString ShippedTemplate(const QString& name)
{
    return QDir(QStringLiteral(REPORT_TEMPLATES)).filePath(name);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Row i of a made-up list: every column names its row, so a page shows which rows it holds.
inline report::ReportRow SampleRow(qint64 i)
{
    const QString n = QString::number(i + 1);
    return {QStringLiteral("市民") + n,
            i % 2 ? QStringLiteral("女") : QStringLiteral("男"),
            QStringLiteral("11010519800101%1").arg(i % 10000, 4, 10, QLatin1Char('0')),
            QStringLiteral("汉"),
            QStringLiteral("1980-01-01"),
            QStringLiteral("北京市朝阳区某街%1号").arg(n),
            QString(),
            QStringLiteral("北京市公安局朝阳分局"),
            QStringLiteral("2015-03-01"),
            QStringLiteral("2035-03-01")};
}

// A list of any length made up on demand, counting the rows it was asked for.
class SampleData : public report::ReportData
{
public:
    explicit SampleData(qint64 count, qint64 current = 0) : m_count(count), m_current(current) {}
    qint64 rowCount() const override { return m_count; }
    std::vector<report::ReportRow> rows(qint64 first, int count) const override
    {
        std::vector<report::ReportRow> out;
        for (qint64 i = first; i < first + count && i < m_count; ++i)
            out.push_back(SampleRow(i));
        m_fetched += qint64(out.size());
        return out;
    }
    report::ReportRow currentRow() const override
    {
        return m_current >= 0 && m_current < m_count ? SampleRow(m_current) : report::ReportRow{};
    }
    qint64 fetched() const { return m_fetched; }

private:
    qint64 m_count;
    qint64 m_current;
    mutable std::atomic<qint64> m_fetched{0};
};

// Every piece of text that a page shows.
inline QStringList PageTexts(const report::Page& page)
{
    QStringList texts;
    for (const report::PageItem& item : page.items)
        if (const auto* text = std::get_if<report::TextItem>(&item))
            texts << text->text;
    return texts;
}

// A shipped template prepared over rows of the sample list, filled as the browser fills it for an
// active browser: region, verification time and, where given, the photo's bytes.
inline std::shared_ptr<const report::PreparedReport>
PrepareShipped(const QString& file, qint64 rows, qint64 current, const QByteArray& photo = {})
{
    report::Report report;
    QString error;
    if (report.loadFromFile(ShippedTemplate(file), &error) != report::Report::Load::Loaded)
        qFatal("%s", qPrintable(error));
    report::FillValues values;
    values.browserActive = true;
    values.regionText = QStringLiteral("北京市北京市朝阳区");
    values.cardTime = QStringLiteral("2026-12-16 09:30:00");
    values.photo = photo;
    report.setBeginDoc([values](report::Report& r) { report::FillReport(r, values); });
    return report.prepare(std::make_shared<SampleData>(rows, current));
}

} // namespace cv::test
