#pragma once

#include "Page.h"
#include "ReportData.h"
#include "Template.h"

#include <QDateTime>
#include <QHash>
#include <QPageLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cv::report {

// Where a stored report's pages come from when they are not held in memory: a report opened from a
// file reads each page as it is shown, however long the report.
class PageSource
{
public:
    virtual ~PageSource() = default;
    // Page index, 0 .. the report's page count - 1.
    virtual Page page(int index) const = 0;
};

// A report prepared over a list: the template as filled, the list, and the arithmetic that places
// rows on pages. Bands have fixed heights, so the page count follows from the row count and a page
// is laid out from its own rows only when it is shown, printed or written.
class PreparedReport
{
public:
    PreparedReport(Template filled, std::shared_ptr<const ReportData> data, const QDateTime& printed);

    // A report of pages already laid out and held in memory: no template, no rows.
    static std::shared_ptr<const PreparedReport> fromPages(std::vector<Page> pages, const QPageLayout& layout,
                                                           const QString& title);
    // A report of pageCount stored pages, each read from source when it is asked for.
    static std::shared_ptr<const PreparedReport> fromSource(std::shared_ptr<const PageSource> source,
                                                            int pageCount, const QPageLayout& layout,
                                                            const QString& title);
    // This report with page index (0 .. pageCount() - 1) replaced, as the page editor leaves it.
    std::shared_ptr<const PreparedReport> withPage(int index, Page page) const;

    int pageCount() const { return m_pageCount; }
    // A report of stored pages: laid out already, with no template to lay out again.
    bool isStored() const { return m_layout.has_value(); }
    qint64 rowCount() const { return m_rowCount; }
    QSizeF pageSizeMm() const
    {
        return m_layout ? m_layout->fullRect(QPageLayout::Millimeter).size() : m_template.pageSizeMm();
    }
    QPageLayout pageLayout() const { return m_layout ? *m_layout : m_template.pageLayout(); }
    const QString& title() const { return m_template.title; }

    // The rows on page index: [first, first + count).
    struct Rows
    {
        qint64 first = 0;
        qint64 count = 0;
    };
    Rows rowsOnPage(int index) const;
    // Lays out page index (0-based); an empty page outside 0 .. pageCount() - 1.
    Page page(int index) const;

private:
    Page layOut(int index) const;
    void placeBand(Page& page, const Band& band, double top, const ReportRow& row, int pageIndex,
                   qint64 line) const;
    QString expand(const Expression& e, const ReportRow& row, int pageIndex, qint64 line) const;
    std::shared_ptr<const BarcodeShape> barcode(Symbology symbology, const QString& data) const;

    Template m_template;
    std::shared_ptr<const ReportData> m_data;
    ReportRow m_current;
    QString m_date;
    QString m_time;
    qint64 m_rowCount = 0;
    qint64 m_rowsFirstPage = 0;
    qint64 m_rowsPerPage = 0;
    int m_pageCount = 0;
    int m_summaryPage = -1;
    qint64 m_carried = 0; // rows that go over to the summary's page with it
    mutable QHash<QString, std::shared_ptr<const BarcodeShape>> m_barcodes;
    // Pages that are not laid out from the template: all of them for a stored report, the edited
    // ones otherwise. Shared, as pages of a long report are many and copies of a report are cheap.
    std::shared_ptr<const QHash<int, Page>> m_fixed;
    std::optional<QPageLayout> m_layout;        // a stored report's page layout
    std::shared_ptr<const PageSource> m_source; // a stored report's pages not held in memory
};

// The report of the browser: a template loaded from a file, the named objects filled before the
// data pass, and the preparation over a list. Starts as the empty report, which prepares to no page.
class Report
{
public:
    enum class Load { Loaded, Missing, Damaged };

    // A file that is missing or damaged loads nothing: the report keeps what it held. *error says
    // why for a damaged file.
    Load loadFromFile(const QString& path, QString* error);
    bool loadFromData(const QByteArray& xml, QString* error);
    void clear() { m_template = Template(); }
    // A page setup for the loaded template (until the next load); the caller checks the fit.
    void setPageLayout(const QPageLayout& layout) { m_template.setPageLayout(layout); }

    const Template& content() const { return m_template; }
    ReportObject* findObject(const QString& name) { return m_template.findObject(name); }

    // Filling named objects; false when the template has no such object of that kind. A memo's text
    // set here is shown as it is: it is data, not read for field references.
    bool setMemoText(const QString& name, const QString& text);
    bool setMemoFont(const QString& name, const QString& family);
    bool setPicture(const QString& name, const QImage& picture);

    // Called by prepare before the data pass, to fill named objects with the current values.
    void setBeginDoc(std::function<void(Report&)> handler) { m_beginDoc = std::move(handler); }

    // Runs the begin-document handler, then places the list's rows. The prepared report keeps its
    // own copy of the filled template, so later loads and fills do not change it.
    std::shared_ptr<const PreparedReport> prepare(std::shared_ptr<const ReportData> data);

private:
    Template m_template;
    std::function<void(Report&)> m_beginDoc;
};

} // namespace cv::report
