// Measures saving and opening prepared reports of growing length: the report file (write, open with
// its full check, a random page read from the opened file) and the PDF, with sizes and the process's
// peak memory, over the standard template and a list made up in memory (no database).
//
//   bench_report_file [--dir DIR] [--pages 1000,30000] [--no-pdf]
//
// Files are written under DIR (default /tmp/cardverify-report-file-bench) and removed afterwards.

#include "Filling.h"
#include "Output.h"
#include "ProcessMemory.h"
#include "Rebuild.h"
#include "Report.h"
#include "ReportFile.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace cv;

namespace {

// A data source that works each row out from its index when asked and stores only the count, so a
// list of hundreds of thousands of rows adds almost nothing to the peak memory being measured.
class MadeUpList : public report::ReportData
{
public:
    explicit MadeUpList(qint64 count) : m_count(count) {}
    qint64 rowCount() const override { return m_count; }
    std::vector<report::ReportRow> rows(qint64 first, int count) const override
    {
        // The range is cut at the end of the list: with 12 rows, asking for 5 from row 10 gives
        // rows 10 and 11, and asking from row 12 on gives an empty vector. A negative first is not
        // checked.
        std::vector<report::ReportRow> out;
        for (qint64 i = first; i < first + count && i < m_count; ++i)
            out.push_back(row(i));
        return out;
    }
    // Stays on row 0 whatever was last fetched, and does not look at the count.
    report::ReportRow currentRow() const override { return row(0); }

private:
    // Depends on nothing but i, so fetching a row again gives the same text. The product in the
    // number wraps at 32 bits; the multiplier is odd, so indexes below 2^32 give different
    // numbers. Padding keeps them the same length: i = 0 ends in 0000000000, i = 1 in 2654435761,
    // i = 2 in 1013904226.
    static report::ReportRow row(qint64 i)
    {
        return {QStringLiteral("市民%1").arg(i),
                i % 2 ? QStringLiteral("女") : QStringLiteral("男"),
                QStringLiteral("11010119%1").arg(quint32(i) * 2654435761u, 10, 10, QLatin1Char('0')),
                QStringLiteral("汉族"),
                QStringLiteral("1980-01-01"),
                QStringLiteral("北京市朝阳区某某街道%1号院%2号楼").arg(i % 997).arg(i % 31),
                QString(),
                QStringLiteral("北京市公安局朝阳分局"),
                QStringLiteral("2015-03-01"),
                QStringLiteral("2035-03-01")};
    }
    qint64 m_count;
};

// Draws a colour gradient and returns it as JPEG bytes, so no image file is needed and each run
// uses the same picture. The channels wrap at 256: red falls from 255 back to 0 at x = 256.
QByteArray photo()
{
    QImage image(358, 441, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    QByteArray bytes;
    // The buffer writes straight into bytes, which therefore has to be declared first and outlive
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // The GUI application, not the core one, because drawing text for the PDF needs Qt's fonts.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("dir"), QStringLiteral("Where the files go."), QStringLiteral("dir"),
                      QStringLiteral("/tmp/cardverify-report-file-bench")});
    parser.addOption({QStringLiteral("pages"), QStringLiteral("Report lengths, comma-separated."),
                      QStringLiteral("list"), QStringLiteral("1000,30000")});
    parser.addOption({QStringLiteral("no-pdf"), QStringLiteral("Skip the PDF.")});
    parser.process(app);
    const QDir dir(parser.value(QStringLiteral("dir")));
    QDir().mkpath(dir.path());

    report::Report templ;
    QString error;
    // Looked up beside the executable, so the current directory does not matter.
    const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(report::kStandardTemplate);
    if (templ.loadFromFile(file, &error) != report::Report::Load::Loaded) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(error));
        return 1;
    }
    report::FillValues values;
    values.browserActive = true;
    values.regionText = QStringLiteral("北京市北京市朝阳区");
    values.cardTime = QStringLiteral("2026-12-16 09:30:00");
    values.photo = photo();
    // Set once, before the first prepare, and kept for every length in the loop. The lambda holds
    // its own copy of the values.
    templ.setBeginDoc([values](report::Report& r) { report::FillReport(r, values); });

    std::printf("%-8s %-6s %10s %10s %10s %12s %10s\n", "pages", "what", "ms", "ms/page", "MB",
                "page read ms", "peak MB");
    for (const QString& size : parser.value(QStringLiteral("pages")).split(u',', Qt::SkipEmptyParts)) {
        // For 1000 pages the list gets 12 + 999 * 19 = 18993 rows. The figures below are divided
        // by the page count the report really came to, not by this one.
        const int wanted = size.toInt();
        // The standard template holds 12 rows on its first page and 19 on each further one.
        const auto prepared = templ.prepare(std::make_shared<MadeUpList>(12 + qint64(wanted - 1) * 19));
        const int pages = prepared->pageCount();
        const QString frp = dir.filePath(QStringLiteral("bench.frp"));
        QElapsedTimer timer;
        {
            QFile out(frp);
            out.open(QIODevice::WriteOnly);
            // Started after the file is opened and read after it is closed, so flushing counts as
            // writing and the size is taken from a complete file.
            timer.start();
            report::WriteReportFile(*prepared, out, {}, &error);
            out.close();
        }
        const double writeMs = double(timer.nsecsElapsed()) / 1e6;
        const double frpMb = double(QFileInfo(frp).size()) / 1e6;
        // VmHWM is the high-water mark of the whole process and does not fall between steps: each
        // row's peak includes all that ran before it, so lengths are best given in ascending
        // order.
        std::printf("%-8d %-6s %10.0f %10.3f %10.1f %12s %10.1f\n", pages, "save", writeMs, writeMs / pages,
                    frpMb, "", double(bench::StatusKb("VmHWM:")) / 1024);

        std::shared_ptr<const report::PreparedReport> opened;
        timer.start();
        if (report::ReadReportFile(frp, &opened, {}, &error) != report::PaintOutcome::Done) {
            std::fprintf(stderr, "open: %s\n", qPrintable(error));
            return 1;
        }
        const double openMs = double(timer.nsecsElapsed()) / 1e6;
        std::vector<double> reads;
        // Indexes run from 0 to pages - 1 and may repeat, as they must in a report under 200
        // pages. The generator is not seeded here, so runs read different pages.
        for (int i = 0; i < 200; ++i) {
            const int index = QRandomGenerator::global()->bounded(pages);
            timer.start();
            const report::Page page = opened->page(index);
            reads.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Checked after the clock has been read, so the check adds nothing to the sample.
            if (page.items.empty())
                std::fprintf(stderr, "page %d came back empty\n", index + 1);
        }
        std::sort(reads.begin(), reads.end());
        // With 200 sorted samples, index 100 is the upper of the two middle ones, so a few slow
        // reads barely move the figure.
        std::printf("%-8d %-6s %10.0f %10.3f %10s %12.3f %10.1f\n", pages, "open", openMs, openMs / pages, "",
                    reads[reads.size() / 2], double(bench::StatusKb("VmHWM:")) / 1024);
        // Let go before its file is removed and before the PDF is made, so that the two are not
        // held together.
        opened.reset();
        QFile::remove(frp);

        if (parser.isSet(QStringLiteral("no-pdf")))
            continue;
        const QString pdf = dir.filePath(QStringLiteral("bench.pdf"));
        {
            QFile out(pdf);
            out.open(QIODevice::WriteOnly);
            QPdfWriter writer(&out);
            writer.setPageLayout(prepared->pageLayout());
            timer.start();
            // The last page is given by index and is included, hence pages - 1.
            report::PaintPages(*prepared, writer, 0, pages - 1, {}, &error);
        }
        // Read after the block has closed, so what the writer and the file still do on destruction
        // is part of the time.
        const double pdfMs = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%-8d %-6s %10.0f %10.3f %10.1f %12s %10.1f\n", pages, "pdf", pdfMs, pdfMs / pages,
                    double(QFileInfo(pdf).size()) / 1e6, "", double(bench::StatusKb("VmHWM:")) / 1024);
        QFile::remove(pdf);
    }
    return 0;
}
