/*
 * Lays a report's pages out in rows, scrolls and zooms them, and keeps a page-number bar in step.
 * A new report, zoom or size sets the scale first, then the scroll ranges; the scroll positions
 * then decide which pages paintEvent draws. Pages of a stored report are painted into images on a
 * one-thread pool and handed back to the view's thread, while other reports are painted directly
 * from cached pages. A generation counter shared with the worker voids queued work and late
 * results once it is raised. The bar listens to currentPageChanged and steers the view through
 * showPage.
 */
#include "ReportPreview.h"

#include <QFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <climits>
#include <cmath>

namespace cv::report {

namespace {
constexpr int kGap = 12;   // between pages and around them, pixels
constexpr int kShadow = 3; // pixels
const QColor kBackground(128, 128, 128);

// One page at a time: the pages in view come in turn, and a heavy page holds up no other work.
QThreadPool& RenderPool()
{
    // Created on first use and never deleted, so no static destructor has to stop its thread at
    // exit; ~PageView does the waiting instead.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}
} // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Focus by Tab and by click, without which keyPressEvent would not get the paging keys.
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
}

PageView::~PageView()
{
    // What is queued for this view ends at once; a page being painted is waited for, so that none
    // is still painted while the application shuts down.
    m_generation->fetch_add(1);
    // The pool is shared by all views, so this also waits for pages queued by other views.
    RenderPool().waitForDone();
}

// Keeps the reader's place when the new report is long enough. With index 6 in view, a report of 5
// pages gets no showPage call, and the scroll position is whatever the new range leaves.
void PageView::setReport(std::shared_ptr<const PreparedReport> report)
{
    // Read before the swap, because currentPage works from the old report's page height and count.
    const int keep = currentPage();
    m_report = std::move(report);
    m_pages.clear();
    restartRendering(true);
    // Makes the next notifyPage emit even if the page index is the same as before, so that
    // listeners read the new page count.
    m_lastNotified = -1;
    updateScale();
    if (m_report && keep > 0 && keep < pageCount())
        showPage(keep);
    viewport()->update();
    notifyPage();
}

// The report goes first, so that the calls after it see none: the scroll ranges shrink to zero and
// notifyPage sends -1, unless that was the last value sent. Zoom and scale stay for the next
// report.
void PageView::clear()
{
    m_report.reset();
    m_pages.clear();
    restartRendering(true);
    updateScrollBars();
    viewport()->update();
    notifyPage();
}

void PageView::setZoomPercent(int percent)
{
    // The page must be read at the old scale; showPage then finds the same page at the new height.
    const int page = currentPage();
    m_zoom = Zoom::Percent;
    m_percent = std::clamp(percent, 5, 800);
    updateScale();
    showPage(page);
}

// Zoom::Percent brings back the last percentage set, 100 at first. With two columns the view lands
// on the row that holds the page: index 3 shows the row of pages 2 and 3.
void PageView::setZoom(Zoom zoom)
{
    const int page = currentPage();
    m_zoom = zoom;
    updateScale();
    showPage(page);
}

int PageView::pageCount() const
{
    return m_report ? m_report->pageCount() : 0;
}

// The horizontal resolution serves both directions, so a page keeps its proportions. At 96 dpi and
// scale 1.0 a width of 210 mm gives 96 / 25.4 * 210 = 793.7, rounded to 794 pixels.
QSize PageView::pageSizePx() const
{
    if (!m_report)
        return {};
    const double pxPerMm = logicalDpiX() / 25.4 * m_scale;
    const QSizeF mm = m_report->pageSizeMm();
    return QSize(std::max(1, int(mm.width() * pxPerMm + 0.5)), std::max(1, int(mm.height() * pxPerMm + 0.5)));
}

// Callers that want to hold the page read currentPage before this and call showPage after it,
// since the scroll position is not converted to the new scale here.
void PageView::updateScale()
{
    if (m_report && m_zoom != Zoom::Percent) {
        const QSizeF mm = m_report->pageSizeMm();
        const double pxPerMm = logicalDpiX() / 25.4;
        // Fit against the viewport as if the vertical scroll bar were there, so the fit does not
        // flip the scroll bar on and off.
        const double width = std::max(
            50,
            viewport()->width() - kGap * (columns() + 1) -
                (verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
        const double height = std::max(50, viewport()->height() - 2 * kGap);
        const double byWidth = width / columns() / (mm.width() * pxPerMm);
        const double byHeight = height / (mm.height() * pxPerMm);
        // PageWidth lets the page run past the bottom; WholePage and TwoPages take the smaller
        // factor, so that a whole row fits.
        m_scale = m_zoom == Zoom::PageWidth ? byWidth : std::min(byWidth, byHeight);
    } else {
        m_scale = m_percent / 100.0;
    }
    m_pages.clear(); // pages themselves do not depend on the scale; kept simple
    restartRendering(false);
    updateScrollBars();
}

void PageView::updateScrollBars()
{
    const QSize page = pageSizePx();
    // Rounded up, so a last row that is not full counts: 7 pages in two columns make (7 + 1) / 2 =
    // 4 rows.
    const int rows = m_report ? (pageCount() + columns() - 1) / columns() : 0;
    // Summed in 64 bits, as 300,000 rows of 9,000 pixels would overflow an int; the scroll range
    // itself is capped at INT_MAX.
    const qint64 height = rows > 0 ? qint64(rows) * (page.height() + kGap) + kGap : 0;
    const qint64 width = rows > 0 ? qint64(columns()) * (page.width() + kGap) + kGap : 0;
    const QSize view = viewport()->size();
    verticalScrollBar()->setRange(0, int(std::clamp<qint64>(height - view.height(), 0, INT_MAX)));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(std::max(20, page.height() / 20));
    horizontalScrollBar()->setRange(0, int(std::clamp<qint64>(width - view.width(), 0, INT_MAX)));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(20);
}

// Columns narrower than the viewport are centred, wider ones follow the horizontal scroll bar. One
// page of 794 pixels in a viewport of 1000 gives a content width of 818, a left edge of 91 and a
// page starting at 103.
QRect PageView::pageRect(int index) const
{
    const QSize page = pageSizePx();
    const int cols = columns();
    const int contentWidth = cols * (page.width() + kGap) + kGap;
    const int left = contentWidth < viewport()->width() ? (viewport()->width() - contentWidth) / 2
                                                        : -horizontalScrollBar()->value();
    const qint64 top = kGap + qint64(index / cols) * (page.height() + kGap) - verticalScrollBar()->value();
    // The top is held to half the int range, so that adding the page height to it for a far-off
    // row cannot overflow.
    return QRect(left + kGap + (index % cols) * (page.width() + kGap),
                 int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2)), page.width(), page.height());
}

// Gives the first page of a row, or 0 when there is no report. At the end of the scroll range, 8
// pages in two columns give 7 / 2 * 2 = 6.
int PageView::currentPage() const
{
    if (!m_report || pageCount() == 0)
        return 0;
    const int rowHeight = pageSizePx().height() + kGap;
    // Scrolled to the end, the last pages are in view however short they are.
    if (verticalScrollBar()->maximum() > 0 && verticalScrollBar()->value() >= verticalScrollBar()->maximum())
        return (pageCount() - 1) / columns() * columns();
    // The page that holds the upper third of the view.
    const qint64 y = verticalScrollBar()->value() + viewport()->height() / 3;
    // Half a gap taken off puts the change of row in the middle of the gap. With rows of 1012
    // pixels, row 1 begins to count at y = 1018, between the page ending at 1012 and the one
    // starting at 1024.
    const qint64 row = std::max<qint64>(0, (y - kGap / 2) / rowHeight);
    return int(std::min<qint64>(row * columns(), pageCount() - 1));
}

// The index is clamped, so keys may ask for a page before the first or after the last.
void PageView::showPage(int index)
{
    if (!m_report)
        return;
    index = std::clamp(index, 0, std::max(0, pageCount() - 1));
    const int rowHeight = pageSizePx().height() + kGap;
    verticalScrollBar()->setValue(int(std::min<qint64>(qint64(index / columns()) * rowHeight, INT_MAX)));
    // Moving the scroll bar reaches scrollContentsBy only if its value changes, so the repaint and
    // the notice are also given here.
    viewport()->update();
    notifyPage();
}

// The page belongs to m_pages, and a later insert or clear may delete it, so the reference is for
// use before the next call.
const Page& PageView::cachedPage(int index)
{
    if (Page* page = m_pages.object(index))
        return *page;
    auto* page = new Page(m_report->page(index));
    m_pages.insert(index, page);
    return *page;
}

void PageView::restartRendering(bool dropImages)
{
    m_generation->fetch_add(1);
    // Results of an older generation never take their index out of this set. Left in, such a page
    // would count as being painted and would not be asked for again.
    m_rendering.clear();
    if (dropImages)
        m_rendered.clear();
}

// Never waits for the worker: it returns the image at hand, even one of another size, and queues
// at most one task per page for the current generation.
const QImage* PageView::renderedPage(int index, const QSize& size)
{
    const Rendered* rendered = m_rendered.object(index);
    const QImage* image = rendered ? &rendered->image : nullptr;
    if ((rendered && rendered->size == size) || m_rendering.contains(index))
        return image;
    m_rendering.insert(index);
    // The worker gets copies only. The shared pointers keep the report and the counter alive if
    // the view drops them, and the widget's resolution is read here, on its own thread.
    const std::shared_ptr<const PreparedReport> report = m_report;
    const std::shared_ptr<std::atomic<quint64>> current = m_generation;
    const quint64 generation = current->load();
    // At a great zoom the page is painted smaller and stretched, rather than into a picture of
    // hundreds of megabytes.
    constexpr double kMostPixels = 16 * 1024 * 1024;
    // A page of 6400 x 9000 at ratio 1 has 57.6 million pixels; the root of 16.8 / 57.6 is about
    // 0.54, which gives an image of about 3454 x 4857.
    const qreal ratio = devicePixelRatioF() *
                        std::min(1.0, std::sqrt(kMostPixels / (double(size.width()) * size.height() *
                                                               devicePixelRatioF() * devicePixelRatioF())));
    const int dpiX = logicalDpiX();
    const int dpiY = logicalDpiY();
    QtConcurrent::run(&RenderPool(), [report, current, generation, index, size, ratio, dpiX, dpiY] {
        // Asked for by a view that has moved on before this began.
        if (current->load() != generation)
            return QImage();
        QImage image((QSizeF(size) * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        // Text is sized for the view's resolution, as it is when painted there.
        image.setDotsPerMeterX(qRound(dpiX / 0.0254));
        image.setDotsPerMeterY(qRound(dpiY / 0.0254));
        image.fill(Qt::white);
        QPainter painter(&image);
        paintPage(report->page(index), painter, QRectF(QPointF(0, 0), image.deviceIndependentSize()));
        return image;
    }).then(this, [this, generation, index, size](const QImage& image) {
        // The context object given to then() brings this to the view's thread, so the caches need
        // no lock. An old result must leave m_rendering alone, as the index may stand there for a
        // newer task.
        if (generation != m_generation->load())
            return;
        m_rendering.remove(index);
        if (image.isNull())
            return;
        // The size asked for is stored rather than the image's own, or a reduced image would never
        // match and would be painted again on each repaint. The cost is in KiB: 1000 x 1400 pixels
        // of 4 bytes cost 5468, so 17 such pages fit.
        m_rendered.insert(index, new Rendered{image, size},
                          int(std::max<qsizetype>(1, image.sizeInBytes() / 1024)));
        viewport()->update();
    });
    return image;
}

void PageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), kBackground);
    if (!m_report || pageCount() == 0)
        return;
    const QSize page = pageSizePx();
    const int cols = columns();
    const int rowHeight = page.height() + kGap;
    const qint64 top = verticalScrollBar()->value();
    // Only rows that can touch the view are visited, whatever the page count. With rows of 1012, a
    // scroll value of 3000 and a view of 700, these are rows 2988 / 1012 = 2 to 3700 / 1012 = 3.
    const qint64 firstRow = std::max<qint64>(0, (top - kGap) / rowHeight);
    const qint64 lastRow = (top + viewport()->height()) / rowHeight;
    for (qint64 row = firstRow; row <= lastRow; ++row) {
        for (int col = 0; col < cols; ++col) {
            const qint64 index = row * cols + col;
            if (index >= pageCount())
                return;
            const QRect rect = pageRect(int(index));
            if (!rect.intersects(event->rect()))
                continue;
            painter.fillRect(rect.translated(kShadow, kShadow), QColor(60, 60, 60));
            painter.fillRect(rect, Qt::white);
            if (m_report->isStored()) {
                // Shown as painted on the worker; stretched from another zoom until then.
                if (const QImage* image = renderedPage(int(index), rect.size()))
                    painter.drawImage(rect, *image);
                else
                    painter.fillRect(rect, QColor(235, 235, 235));
                continue;
            }
            // Saved and restored so that the clip and whatever paintPage sets do not carry over to
            // the next page.
            painter.save();
            painter.setClipRect(rect);
            paintPage(cachedPage(int(index)), painter, rect);
            painter.restore();
        }
    }
}

// The scale is worked out again even for a fixed percentage, because the scroll ranges depend on
// the viewport. Only the fitted zooms go back to the page's top; a fixed one keeps its exact
// position.
void PageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int page = currentPage();
    updateScale();
    if (m_zoom != Zoom::Percent && m_report)
        showPage(page);
}

// Paging moves by a whole row and relies on showPage to clamp at both ends. Keys handled here
// return early, so the base class does not scroll a second time.
void PageView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageDown:
        showPage(currentPage() + columns());
        return;
    case Qt::Key_PageUp:
        showPage(currentPage() - columns());
        return;
    case Qt::Key_Home:
        showPage(0);
        return;
    case Qt::Key_End:
        showPage(pageCount() - 1);
        return;
    case Qt::Key_Down:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_Up:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// Repaints everything instead of shifting pixels, since pageRect reads the scroll bars afresh.
void PageView::scrollContentsBy(int, int)
{
    viewport()->update();
    notifyPage();
}

void PageView::notifyPage()
{
    const int page = m_report ? currentPage() : -1;
    if (page == m_lastNotified)
        return;
    // Stored before the signal goes out, so a listener that calls showPage does not set off the
    // same notice again.
    m_lastNotified = page;
    emit currentPageChanged(page);
}

ReportPreview::ReportPreview(QWidget* parent)
    : QWidget(parent), m_view(new PageView(this)), m_bar(new QWidget(this)),
      m_previous(new QToolButton(m_bar)), m_next(new QToolButton(m_bar)), m_pageBox(new QSpinBox(m_bar)),
      m_total(new QLabel(m_bar))
{
    m_view->setObjectName(QStringLiteral("frPreviewPages"));
    m_pageBox->setObjectName(QStringLiteral("frPreviewPageBox"));
    m_previous->setArrowType(Qt::LeftArrow);
    m_previous->setToolTip(QStringLiteral("上一页 (PgUp)"));
    m_next->setArrowType(Qt::RightArrow);
    m_next->setToolTip(QStringLiteral("下一页 (PgDn)"));
    m_pageBox->setToolTip(QStringLiteral("页码"));
    // Otherwise typing 125 would show pages 1 and 12 on the way.
    m_pageBox->setKeyboardTracking(false);
    m_pageBox->setPrefix(QStringLiteral("第 "));
    m_pageBox->setSuffix(QStringLiteral(" 页"));

    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addStretch();
    bar->addWidget(m_previous);
    bar->addWidget(m_pageBox);
    bar->addWidget(m_total);
    bar->addWidget(m_next);
    bar->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_bar);

    connect(m_previous, &QToolButton::clicked, this, [this] { m_view->showPage(m_view->currentPage() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_view->showPage(m_view->currentPage() + 1); });
    // The box counts from 1 and the view from 0. Entering the page already current does nothing,
    // so the view does not jump to that page's top.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) {
        if (page - 1 != m_view->currentPage())
            m_view->showPage(page - 1);
    });
    connect(m_view, &PageView::currentPageChanged, this, [this] { updatePageBox(); });
    setFocusProxy(m_view);
    updatePageBox();
}

void ReportPreview::setReport(std::shared_ptr<const PreparedReport> report)
{
    m_view->setReport(std::move(report));
    // Needed for a null report, for which the view may send no signal.
    updatePageBox();
}

void ReportPreview::clear()
{
    m_view->clear();
    updatePageBox();
}

void ReportPreview::updatePageBox()
{
    const int count = m_view->pageCount();
    m_bar->setVisible(count > 0);
    // Without this, setting the range or value would come back as valueChanged and could scroll
    // the view.
    const QSignalBlocker block(m_pageBox);
    // With no pages the range is 1 to 1, as the box shows page numbers from 1; the bar is hidden
    // then anyway.
    m_pageBox->setRange(1, std::max(1, count));
    m_pageBox->setValue(m_view->currentPage() + 1);
    m_total->setText(QStringLiteral("共 %1 页").arg(count));
    m_previous->setEnabled(m_view->currentPage() > 0);
    m_next->setEnabled(m_view->currentPage() + 1 < count);
}

} // namespace cv::report
