#pragma once

#include "Template.h"

#include <QString>

#include <array>
#include <vector>

namespace cv::report {

// One citizen of the list: the columns of ColumnNames() up to kColumnCount, in that order.
using ReportRow = std::array<QString, kColumnCount>;

// What a report is prepared over: the rows of the list under its search, in its order, fetched a
// page at a time when a page is laid out, and the selected citizen, whom every band outside the
// master data band describes.
class ReportData
{
public:
    virtual ~ReportData() = default;
    virtual qint64 rowCount() const = 0;
    // Rows first .. first + count - 1; fewer at the end of the list.
    virtual std::vector<ReportRow> rows(qint64 first, int count) const = 0;
    // The selected row; all empty when nothing is selected.
    virtual ReportRow currentRow() const = 0;
};

// A list held in memory; for small lists and tests.
class RowListData : public ReportData
{
public:
    RowListData() = default;
    explicit RowListData(std::vector<ReportRow> rows, qint64 current = -1)
        : m_rows(std::move(rows)), m_current(current)
    {
    }
    qint64 rowCount() const override { return qint64(m_rows.size()); }
    std::vector<ReportRow> rows(qint64 first, int count) const override
    {
        std::vector<ReportRow> out;
        for (qint64 i = std::max<qint64>(first, 0); i < first + count && i < rowCount(); ++i)
            out.push_back(m_rows[size_t(i)]);
        return out;
    }
    ReportRow currentRow() const override
    {
        return m_current >= 0 && m_current < rowCount() ? m_rows[size_t(m_current)] : ReportRow{};
    }

private:
    std::vector<ReportRow> m_rows;
    qint64 m_current = -1;
};

} // namespace cv::report
