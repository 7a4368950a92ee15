#pragma once

#include "Report.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QSpinBox;
class QToolButton;

namespace cv::report {

// The pages of a prepared report in a scrolling column (or two side by side), laid out and drawn
// only when they come into view, so a report of tens of thousands of pages opens as fast as one.
// A stored report's pages (opened from a file) are read and painted on a worker thread and shown
// when ready: what a file holds is outside input, and its pages never hold up the window.
class PageView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Zoom { Percent, WholePage, PageWidth, TwoPages };

    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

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
    // Drops what was painted on the worker; with dropImages false, the pictures stay to be shown
    // stretched until the new ones come (a new zoom).
    void restartRendering(bool dropImages);
    // A stored report's page painted at size (device-independent pixels), or null until it is ready.
    const QImage* renderedPage(int index, const QSize& size);

    std::shared_ptr<const PreparedReport> m_report;
    QCache<int, Page> m_pages{24};
    struct Rendered
    {
        QImage image;
        QSize size; // asked for; the image may be smaller at a great zoom
    };
    QCache<int, Rendered> m_rendered{96 * 1024}; // KiB
    QSet<int> m_rendering;
    // Bumped whenever what is being painted on the worker is no longer wanted.
    std::shared_ptr<std::atomic<quint64>> m_generation = std::make_shared<std::atomic<quint64>>(0);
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
