#pragma once

#include "Report.h"

#include <QDateTime>
#include <QHash>
#include <QPageLayout>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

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
// on standard error, not at every rebuild. A page setup made for a template file holds for the rest
// of the run: every load of that file is laid out on it.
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

    // The page the template file is laid out on: its page setup, else the template's own page;
    // none when the file is missing or damaged (*why says which, in the operator's words).
    std::optional<QPageLayout> pageLayout(const QString& templateFile, QString* why) const;
    // Page setup for the template file from the next rebuild on. Refused, with *why in the
    // operator's words, when the file cannot be read or its bands do not fit the page inside the
    // margins; the setup made before then stays.
    bool setPageLayout(const QString& templateFile, const QPageLayout& layout, QString* why);

private:
    std::optional<Template> readTemplate(const QString& templateFile, QString* why) const;

    Report m_report;
    QStringList m_directories;
    std::function<void(const QString&)> m_warn;
    QSet<QString> m_named;                 // damaged files already named, by path and modification time
    QHash<QString, QPageLayout> m_layouts; // page setups, by template file name
};

} // namespace cv::report
