#pragma once

#include "Report.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::report {

inline const QString kStandardTemplate = QStringLiteral("UFRtest.frf");
inline const QString kCardTemplate = QStringLiteral("UFRpic.frf");

// Where templates are looked for: the program's directory, then, for an installed program, the
// data folder beside its bin/ (share/cardverify).
QStringList TemplateDirectories(const QString& programDir, const QString& executableDir);

// Whether the timed rebuild is due: kQuietMs (300 ms) have passed since the last move of the current
// row. A clock set back since the move counts as due, rather than waiting for the clock to catch up.
bool RebuildDue(const QDateTime& lastMove, const QDateTime& now);

// The timed rebuild: every move of the current row arms it and stamps the time; a tick (every
// kTickMs while armed) rebuilds once kQuietMs have passed since the last move, and disarms.
class TimedRebuild
{
public:
    static constexpr int kTickMs = 200;
    static constexpr int kQuietMs = 300;

    void moved(const QDateTime& now)
    {
        m_armed = true;
        m_lastMove = now;
    }
    bool armed() const { return m_armed; }
    const QDateTime& lastMove() const { return m_lastMove; }

    // True when the rebuild is due at this tick; the timer is then off until the next move.
    bool tick(const QDateTime& now);

private:
    bool m_armed = false;
    QDateTime m_lastMove;
};

// One rebuild: load the template by name, fill, prepare. A missing template builds the report
// loaded before (at first the empty report); a damaged one is treated the same way and named once
// on standard error, not at every rebuild.
class ReportBuilder
{
public:
    explicit ReportBuilder(QStringList directories);

    Report& report() { return m_report; }
    void setDirectories(const QStringList& directories) { m_directories = directories; }
    // Where a damaged template is named; standard error unless set.
    void setWarningSink(std::function<void(const QString&)> sink) { m_warn = std::move(sink); }

    std::shared_ptr<const PreparedReport> rebuild(const QString& templateFile,
                                                  std::shared_ptr<const ReportData> data);

    // The path the template name resolves to; empty when no directory holds it.
    QString resolve(const QString& templateFile) const;

private:
    Report m_report;
    QStringList m_directories;
    std::function<void(const QString&)> m_warn;
    QSet<QString> m_named; // damaged files already named, by path and modification time
};

} // namespace cv::report
