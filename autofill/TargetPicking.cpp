/*
 * Turns a press on a marker into a stored fill target and runs the mode in which that is possible.
 * PickTarget maps the marker's name to a record, fills it from the control under the cursor, and
 * clears it again if the hit is refused. TargetMode decides which markers show and ties each
 * switch of the mode to saving the settings, so picks made in memory reach the file when the mode
 * is left.
 */
#include "TargetPicking.h"

#include "SettingsFile.h"

namespace cv {

namespace {

// The class name buffer held 128 bytes with the terminating zero.
constexpr int kClassNameLength = 127;

void unset(FillComponentInfo& target)
{
    target.ProgramName.clear();
    target.ClassName.clear();
    target.X = 0;
    target.Y = 0;
    // This flag is what makes a later fill skip the target.
    target.CanFill = false;
}

} // namespace

int MarkerTarget(const QString& markerName)
{
    if (!markerName.startsWith(u'S'))
        return 0;
    bool ok = false;
    const int target = markerName.mid(1).toInt(&ok);
    // Building the name again from the number refuses other spellings that toInt() accepts: "S01"
    // and "S+1" both give 1 but differ from "S1".
    if (!ok || target < 1 || target > kTargetCount || markerName != QStringLiteral("S%1").arg(target))
        return 0;
    return target;
}

int KindMarkerTarget(const QString& markerName)
{
    bool ok = false;
    const int number = markerName.mid(1).toInt(&ok);
    // The first character was dropped unseen, so the comparison with the rebuilt name is also what
    // demands the "S". With 13 ordinary targets, "S14" gives 14 - 13 = 1 and "S13" is out of range
    // here.
    if (!ok || number <= kTargetCount || number > kTargetCount + kKindTargetCount ||
        markerName != QStringLiteral("S%1").arg(number))
        return 0;
    return number - kTargetCount;
}

QString PickInfoText(const FillComponentInfo& target)
{
    return QStringLiteral("程序：") + target.ProgramName + QStringLiteral("\r\n类  ：") + target.ClassName +
           QStringLiteral("\r\n状态：") + target.cName + QStringLiteral("\r\n坐标：") +
           QString::number(target.X) + u':' + QString::number(target.Y);
}

QString PickTarget(const QString& markerName, const PointedControl& hit, const OwnWindow& own,
                   const QString& unavailableReason, FillComponent& settings)
{
    const int index = MarkerTarget(markerName);
    const int kindIndex = index == 0 ? KindMarkerTarget(markerName) : 0;
    if (index == 0 && kindIndex == 0)
        return {};
    FillComponentInfo& target =
        index != 0 ? settings.Targets[index - 1] : settings.KindTargets[kindIndex - 1];

    const bool hasTop = hit.found && hit.topWindow != 0;
    target.ClassName = hit.className.left(kClassNameLength);
    target.ProgramName = hasTop ? hit.topCaption : QString();
    // A control at (320, 240) in a window whose corner is at (300, 200) is stored as (20, 40).
    const QPoint offset = hasTop ? hit.origin - hit.topOrigin : QPoint();
    target.X = offset.x();
    target.Y = offset.y();
    target.CanFill = true;
    target.cName = QStringLiteral("OK");

    QString refusal;
    // The first match decides the message. The caption is compared as well as the handle because
    // filling finds a window by caption alone: a target with the program's own caption could lead
    // back to this window.
    if (target.ProgramName == own.caption)
        refusal = kPickOwnWindowText;
    else if (hit.found && hit.window != 0 && hit.window == own.window)
        refusal = kPickOwnWindowText;
    else if (hasTop && hit.topWindow == own.window)
        refusal = kPickOwnTopWindowText;
    else if (!hasTop) {
        // No top window: there is no caption to find it by, and no corner to measure from.
        refusal = kPickNoTopWindowText;
        if (!unavailableReason.isEmpty())
            refusal += QStringLiteral("\r\n") + unavailableReason;
    }
    // The record was already overwritten above, so a refused pick also loses the target set before
    // it.
    if (!refusal.isEmpty()) {
        unset(target);
        return refusal;
    }
    return PickInfoText(target);
}

QString TargetMode::buttonCaption() const
{
    return m_on ? QStringLiteral("保存设置") : QStringLiteral("设置目标");
}

bool TargetMode::markerShown(int target, bool managementShown) const
{
    if (!m_on)
        return false;
    return target <= 10 || managementShown;
}

WriteResult TargetMode::toggle(const SettingsFile& file, FillComponent& record)
{
    // The save must come before the load, or the file would overwrite changes held only in memory.
    // After a failed save the load is skipped for the same reason, yet the mode still switches.
    WriteResult saved = file.SaveSettings(record);
    if (!m_on && saved.ok())
        file.LoadSettings(record);
    m_on = !m_on;
    return saved;
}

} // namespace cv
