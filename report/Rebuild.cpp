#include "Rebuild.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace cv::report {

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
    if (!m_armed || !RebuildDue(m_lastMove, now))
        return false;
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
        if (m_report.loadFromFile(path, &error) == Report::Load::Damaged) {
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

} // namespace cv::report
