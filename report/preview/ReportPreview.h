#pragma once

#include "Report.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QWidget>

#include <memory>

class QLabel;
class QSpinBox;
class QToolButton;

namespace cv::report {

// The pages of a prepared report in a scrolling column (or two side by side), laid out and drawn
// only when they come into view, so a report of tens of thousands of pages opens as fast as one.
class PageView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Zoom { Percent, WholePage, PageWidth, TwoPages };

    explicit PageView(QWidget* parent = nullptr);

    void setReport(std::shared_ptr<const PreparedReport> report);
    const std::shared_ptr<const PreparedReport>& report() const { return m_report; }
    void clear();

    void setZoomPercent(int percent);
    void setZoom(Zoom zoom);
    Zoom zoom() const { return m_zoom; }
    // The scale in use: 1.0 shows the page at its printed size.
    double scale() const { return m_scale; }

    int pageCount() const;
    // The page at the top of the view, 0-based.
    int currentPage() const;
    void showPage(int index);

    // Where page index lies in the view's coordinates; for tests and tools.
    QRect pageRect(int index) const;

signals:
    void currentPageChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSize pageSizePx() const;
    int columns() const { return m_zoom == Zoom::TwoPages ? 2 : 1; }
    void updateScale();
    void updateScrollBars();
    const Page& cachedPage(int index);
    void notifyPage();

    std::shared_ptr<const PreparedReport> m_report;
    QCache<int, Page> m_pages{24};
    Zoom m_zoom = Zoom::PageWidth;
    int m_percent = 100;
    double m_scale = 1.0;
    int m_lastNotified = -1;
};

// The embedded preview: the page view with a page-number box beneath it.
class ReportPreview : public QWidget
{
    Q_OBJECT
public:
    explicit ReportPreview(QWidget* parent = nullptr);

    // Shows a prepared report; the view keeps its page where the new report has it.
    void setReport(std::shared_ptr<const PreparedReport> report);
    const std::shared_ptr<const PreparedReport>& report() const { return m_view->report(); }
    // Empties the preview: pages dropped, page area hidden until the next report is shown.
    void clear();

    void setZoomPercent(int percent) { m_view->setZoomPercent(percent); }
    void setZoom(PageView::Zoom zoom) { m_view->setZoom(zoom); }
    PageView* view() const { return m_view; }

private:
    void updatePageBox();

    PageView* m_view;
    QWidget* m_bar;
    QToolButton* m_previous;
    QToolButton* m_next;
    QSpinBox* m_pageBox;
    QLabel* m_total;
};

} // namespace cv::report
