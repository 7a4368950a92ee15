/*
 * Shows prepared reports in real preview widgets and checks what is painted, which page is current
 * and how much data was read to get there. Most tests pass a shipped template and generated rows
 * through prepare() and give the result to a ReportPreview or a bare PageView. A widget has to be
 * shown and exposed before its geometry and pixels are examined, and grab() forces a paint at a
 * known moment. The last test swaps the template for a RecordingSource, whose thread list is
 * shared between the painting thread and the test and is therefore guarded by a mutex.
 */
#include "ReportFixture.h"

#include "ReportPreview.h"

#include <QMutex>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QThread>

using namespace cv::report;

namespace {

// Failure ends the whole program through qFatal, because the QVERIFY macros return without a value
// and cannot be used in a function that returns one. The Report is gone when this returns, while
// the prepared report lives on in the view.
std::shared_ptr<const PreparedReport> prepare(const QString& file, std::shared_ptr<cv::test::SampleData> data)
{
    Report report;
    QString error;
    if (report.loadFromFile(cv::test::ShippedTemplate(file), &error) != Report::Load::Loaded)
        qFatal("%s", qPrintable(error));
    return report.prepare(std::move(data));
}

// Black pages as from an opened file, noting the thread each was asked for on.
class RecordingSource : public PageSource
{
public:
    // The page number is ignored: each page is the same A4 sheet.
    Page page(int) const override
    {
        // Called on a painting thread while the test may be reading the list on its own.
        const QMutexLocker lock(&m_mutex);
        m_threads << QThread::currentThread();
        Page page{QSizeF(210, 297), {}};
        // The box covers the sheet from edge to edge, so a pixel probed at the page's centre can
        // only be black once it is painted.
        page.items.emplace_back(BoxItem{QRectF(0, 0, 210, 297), QColor(Qt::black), Frame{}});
        return page;
    }
    // Hands out a copy taken under the lock, so the caller can search it without holding the
    // mutex.
    QList<QThread*> threads() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_threads;
    }

private:
    // Both members are mutable because page() is const in the interface and still has to record
    // its call.
    mutable QMutex m_mutex;
    // The pointers are only compared, never followed, so it does not matter if a thread has ended
    // since.
    mutable QList<QThread*> m_threads;
};

} // namespace

class TestReportPreview : public QObject
{
    Q_OBJECT
private slots:
    void drawsOnlyPagesInView();
    void zoomModes();
    void pageNavigation();
    void emptyingHidesPages();
    void openedPagesArePaintedOffTheWindowThread();
};

void TestReportPreview::drawsOnlyPagesInView()
{
    ReportPreview preview;
    preview.resize(600, 800);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    auto data = std::make_shared<cv::test::SampleData>(1000000, 5);
    preview.setReport(prepare(QStringLiteral("UFRtest.frf"), data));
    // With 12 rows on the first page and 19 on later ones, a million rows make 1 + 1000006 / 19 =
    // 52632 pages, so page 40000 below exists.
    QVERIFY(preview.view()->pageCount() > 50000);
    preview.view()->grab(); // paints
    // At page width a landscape page is short: the view shows a few pages, and only their rows
    // were read from the million.
    QVERIFY2(data->fetched() > 0 && data->fetched() < 5 * 19, qPrintable(QString::number(data->fetched())));
    // The counter only adds up, so the jump is measured as a difference. Fewer than 5 * 19 = 95
    // new rows means that the pages skipped over were not read.
    const qint64 before = data->fetched();
    preview.view()->showPage(40000);
    preview.view()->grab();
    QCOMPARE(preview.view()->currentPage(), 40000);
    QVERIFY(data->fetched() - before < 5 * 19);
}

// Checks relations between page and viewport rather than exact pixels in the fitted modes, where
// the lower limit of 85 % leaves room for a border around the page. Only the percentage modes have
// an exact size.
void TestReportPreview::zoomModes()
{
    PageView view;
    view.resize(700, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setReport(prepare(QStringLiteral("UFRpic.frf"), std::make_shared<cv::test::SampleData>(3, 0)));
    const QRect viewport = view.viewport()->rect();

    QCOMPARE(view.zoom(), PageView::Zoom::PageWidth); // opens at page width
    QRect page = view.pageRect(0);
    QVERIFY2(page.width() > viewport.width() * 0.85 && page.width() <= viewport.width(),
             qPrintable(QStringLiteral("%1 in %2").arg(page.width()).arg(viewport.width())));

    view.setZoom(PageView::Zoom::WholePage);
    page = view.pageRect(0);
    QVERIFY(page.height() <= viewport.height() && page.height() > viewport.height() * 0.85);
    QVERIFY(viewport.contains(page));

    view.setZoom(PageView::Zoom::TwoPages);
    // Two pages side by side share a top edge, and the second starts to the right of the first.
    QVERIFY(view.pageRect(1).top() == view.pageRect(0).top());
    QVERIFY(view.pageRect(1).left() > view.pageRect(0).right());

    view.setZoomPercent(100);
    // At 100 % a page is its printed size on the screen's resolution.
    QCOMPARE(view.pageRect(0).width(), qRound(210 / 25.4 * view.logicalDpiX()));
    // The product is rounded once, after scaling: at 96 dpi 210 mm is 793.7 pixels, shown as 794,
    // and half of it is 396.85, shown as 397.
    view.setZoomPercent(50);
    QCOMPARE(view.pageRect(0).width(), qRound(210 / 25.4 * view.logicalDpiX() * 0.5));
}

void TestReportPreview::pageNavigation()
{
    ReportPreview preview;
    preview.resize(500, 700);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    preview.setReport(prepare(QStringLiteral("UFRtest.frf"), std::make_shared<cv::test::SampleData>(300, 0)));
    PageView* view = preview.view();
    view->setZoom(PageView::Zoom::WholePage);
    const int pages = view->pageCount();
    // Adding 18 before dividing by 19 rounds up: 300 - 12 = 288 rows after the first page need 306
    // / 19 = 16 more, 17 in total.
    QCOMPARE(pages, 1 + (300 - 12 + 18) / 19);
    QCOMPARE(view->currentPage(), 0);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(view->currentPage(), 1);
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->currentPage(), pages - 1);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(view->currentPage(), pages - 2);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->currentPage(), 0);

    auto* box = preview.findChild<QSpinBox*>(QStringLiteral("frPreviewPageBox"));
    QVERIFY(box);
    QCOMPARE(box->maximum(), pages);
    // The box counts from 1 and currentPage() from 0, so 7 in the box is index 6. The key press
    // below checks the opposite direction, from view to box.
    box->setValue(7);
    QCOMPARE(view->currentPage(), 6);
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(box->value(), 8);

    // The wheel scrolls.
    const int before = view->verticalScrollBar()->value();
    // An angle delta of -120 is one notch towards the user, which scrolls down. It is sent to the
    // viewport, where a scroll area receives its wheel events.
    QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)), {},
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(view->verticalScrollBar()->value() > before);

    // A rebuilt report of the same length keeps the page in view.
    preview.setReport(prepare(QStringLiteral("UFRtest.frf"), std::make_shared<cv::test::SampleData>(300, 1)));
    // Index 7 is where Page Down left the view; the single wheel notch did not reach another page.
    QCOMPARE(view->currentPage(), 7);
}

void TestReportPreview::emptyingHidesPages()
{
    ReportPreview preview;
    preview.resize(500, 700);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    preview.setReport(prepare(QStringLiteral("UFRpic.frf"), std::make_shared<cv::test::SampleData>(3, 0)));
    QImage shown = preview.view()->viewport()->grab().toImage();
    // Grey 128 is what the view shows where there is no page. Finding another colour here proves
    // that the probed point lies on a page; without that, the check after clear() could pass for
    // the wrong reason.
    QVERIFY(shown.pixelColor(shown.width() / 2, shown.height() / 3) != QColor(128, 128, 128));
    preview.clear();
    QVERIFY(!preview.report());
    QCOMPARE(preview.view()->pageCount(), 0);
    const QImage empty = preview.view()->viewport()->grab().toImage();
    QCOMPARE(empty.pixelColor(empty.width() / 2, empty.height() / 3), QColor(128, 128, 128));
    QVERIFY(!preview.findChild<QSpinBox*>(QStringLiteral("frPreviewPageBox"))->isVisible());
}

void TestReportPreview::openedPagesArePaintedOffTheWindowThread()
{
    PageView view;
    view.resize(500, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto source = std::make_shared<RecordingSource>();
    view.setReport(PreparedReport::fromSource(
        source, 3, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()),
        QStringLiteral("打开的报表")));
    // Taken in viewport coordinates, the same ones in which the grabbed image is probed.
    const QPoint middle = view.pageRect(0).center();
    // Shown once painted elsewhere: what a file holds never holds up the window.
    QTRY_COMPARE(view.viewport()->grab().toImage().pixelColor(middle), QColor(Qt::black));
    // Checked first, since an empty list would satisfy the next line without a page having been
    // asked for.
    QVERIFY(!source->threads().isEmpty());
    QVERIFY(!source->threads().contains(QThread::currentThread()));
    // A new zoom paints the page again, there too.
    const qsizetype before = source->threads().size();
    view.setZoomPercent(50);
    QTRY_VERIFY(source->threads().size() > before);
    QVERIFY(!source->threads().contains(QThread::currentThread()));
}

QTEST_MAIN(TestReportPreview)
#include "tst_report_preview.moc"
