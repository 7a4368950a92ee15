/*
 * Finds a template file by name, loads it into the report, applies the page setup remembered for
 * it and prepares the result over the list. The timer part decides when a rebuild is due after the
 * current row moved. Page setups are checked against a fresh parse of the file before they are
 * stored, and rebuild checks them again, since the file may have changed in between.
 */
#include "Rebuild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>

namespace cv::report {

namespace {

QString Millimetres(double mm)
{
    // Whole values lose the decimal: 210 gives "210", 209.5 gives "209.5".
    return QString::number(mm, 'f', mm == std::floor(mm) ? 0 : 1);
}

} // namespace

QStringList TemplateDirectories(const QString& programDir, const QString& executableDir)
{
    QStringList dirs{programDir};
    const QString installed = QDir(executableDir).absoluteFilePath(QStringLiteral("../share/cardverify"));
    if (QFileInfo(installed).isDir())
        dirs << QDir::cleanPath(installed);
    return dirs;
}

bool RebuildDue(const QDateTime& lastMove, const QDateTime& now)
{
    const qint64 elapsed = lastMove.msecsTo(now);
    return elapsed < 0 || elapsed >= TimedRebuild::kQuietMs;
}

bool TimedRebuild::tick(const QDateTime& now)
{
    // With a tick every 200 ms, the one 200 ms after the last move returns false and stays armed;
    // the one at 400 ms fires.
    if (!m_armed || !RebuildDue(m_lastMove, now))
        return false;
    // Without this every later tick would be due again, as m_lastMove stays old.
    m_armed = false;
    return true;
}

ReportBuilder::ReportBuilder(QStringList directories) : m_directories(std::move(directories))
{
    m_warn = [](const QString& text) { QTextStream(stderr) << text << '\n'; };
}

QString ReportBuilder::resolve(const QString& templateFile) const
{
    // The name is a bare file name chosen by the program, never a path.
    if (templateFile.isEmpty() || templateFile.contains(u'/') || templateFile.contains(u'\\'))
        return {};
    // The first directory holding the file wins, so the order given by TemplateDirectories decides
    // between two copies.
    for (const QString& dir : m_directories) {
        const QString path = QDir(dir).filePath(templateFile);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

std::shared_ptr<const PreparedReport> ReportBuilder::rebuild(const QString& templateFile,
                                                             std::shared_ptr<const ReportData> data)
{
    const QString path = resolve(templateFile);
    if (!path.isEmpty()) {
        QString error;
        const Report::Load load = m_report.loadFromFile(path, &error);
        if (load == Report::Load::Loaded) {
            // A setup checked against an earlier version of the file is dropped when the bands no
            // longer fit it, rather than laying out a page the bands overrun.
            if (const auto setup = m_layouts.constFind(templateFile); setup != m_layouts.cend()) {
                // The fit is measured on a copy, so the report keeps the template's own page when
                // the setup does not fit. The entry stays in m_layouts and is tried again at the
                // next load.
                Template laidOut = m_report.content();
                laidOut.setPageLayout(*setup);
                if (MeasurePageFit(laidOut).fits())
                    m_report.setPageLayout(*setup);
            }
        } else if (load == Report::Load::Damaged) {
            // With the modification time in the key, a file that was replaced but is still damaged
            // is named again.
            const QString key =
                path + u'\n' + QString::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
            if (!m_named.contains(key)) {
                m_named.insert(key);
                m_warn(QStringLiteral("报表模板 %1 已损坏，未载入：%2")
                           .arg(QDir::toNativeSeparators(path), error));
            }
        }
    }
    return m_report.prepare(std::move(data));
}

// Parses the file afresh without touching m_report, so asking for or changing a page setup leaves
// the loaded report alone. *why is written only on failure.
std::optional<Template> ReportBuilder::readTemplate(const QString& templateFile, QString* why) const
{
    const QString path = resolve(templateFile);
    if (path.isEmpty()) {
        if (why)
            *why = QStringLiteral("报表模板 %1 不存在。").arg(templateFile);
        return std::nullopt;
    }
    QFile file(path);
    QString error;
    std::optional<Template> loaded;
    if (file.open(QIODevice::ReadOnly))
        loaded = ParseTemplate(file.readAll(), &error);
    else
        error = file.errorString();
    if (!loaded && why)
        *why = QStringLiteral("报表模板 %1 已损坏：%2").arg(QDir::toNativeSeparators(path), error);
    return loaded;
}

std::optional<QPageLayout> ReportBuilder::pageLayout(const QString& templateFile, QString* why) const
{
    std::optional<Template> loaded = readTemplate(templateFile, why);
    if (!loaded)
        return std::nullopt;
    if (const auto setup = m_layouts.constFind(templateFile); setup != m_layouts.cend()) {
        // The same test as in rebuild, so the page reported here is the one a rebuild of this file
        // would use.
        Template laidOut = *loaded;
        laidOut.setPageLayout(*setup);
        if (MeasurePageFit(laidOut).fits())
            return *setup;
    }
    return loaded->pageLayout();
}

bool ReportBuilder::setPageLayout(const QString& templateFile, const QPageLayout& layout, QString* why)
{
    std::optional<Template> loaded = readTemplate(templateFile, why);
    if (!loaded)
        return false;
    loaded->setPageLayout(layout);
    const PageFit fit = MeasurePageFit(*loaded);
    if (!fit.fits()) {
        if (why)
            *why = QStringLiteral("纸张边距以内放不下报表：报表需要宽 %1 毫米、高 %2 毫米，"
                                  "这样设置只有宽 %3 毫米、高 %4 毫米（宽、高都至少要 10 毫米）。"
                                  "请换大一些的纸张、改变方向或减小页边距。页面设置未改变。")
                       .arg(Millimetres(fit.needed.width()), Millimetres(fit.needed.height()),
                            Millimetres(fit.available.width()), Millimetres(fit.available.height()));
        return false;
    }
    // Reached only after the fit check, so a refused layout never replaces an earlier one.
    m_layouts.insert(templateFile, layout);
    return true;
}

} // namespace cv::report
