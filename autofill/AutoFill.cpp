/*
 * Sends card texts into the controls of other programs' windows. The public functions turn a
 * target number counted from 1 into a record of the settings, and fill() then finds the window by
 * its caption and hands the shortened text to the active window system. No window is remembered
 * between calls, so each text looks its window up afresh.
 */
#include "AutoFill.h"

#include "Gbk.h"
#include "WindowSystem.h"

namespace cv {

QString CutToGbkBytes(const QString& text, int maxBytes)
{
    int bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A character outside the basic plane is a surrogate pair: it goes whole or not at all.
        const qsizetype length = text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int size = int(gbk::encode(text.mid(end, length)).size());
        // With the limit of 129, 64 two-byte characters take 128 bytes; a 65th would make 130, so
        // the text ends before it.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += length;
    }
    return text.left(end);
}

namespace {

bool fill(const FillComponentInfo& target, const QString& text)
{
    if (!target.CanFill)
        return false;
    WindowSystem& windowSystem = ActiveWindowSystem();
    const std::optional<TopWindow> top = windowSystem.findTopWindow(target.ProgramName);
    if (!top)
        return false;
    // The offset is added to the window's present corner, so a window moved since the pick is
    // still hit: corner (100, 50) and offset (20, 30) give (120, 80).
    const QPoint point = top->origin + QPoint(target.X, target.Y);
    switch (windowSystem.setControlText(*top, point, CutToGbkBytes(text))) {
    case SetTextResult::Confirmed:
    case SetTextResult::Unconfirmed:
    // A receiver that does not confirm or answer still counts as sent to.
    case SetTextResult::NoAnswer:
        return true;
    case SetTextResult::NoControl:
    case SetTextResult::NotEditable:
        break;
    }
    return false;
}

} // namespace

bool FillTarget(int index, const QString& text, const FillComponent& settings)
{
    if (index < 1 || index > kTargetCount)
        return false;
    return fill(settings.Targets[index - 1], text);
}

bool FillKindTarget(int index, const QString& text, const FillComponent& settings)
{
    if (index < 1 || index > kKindTargetCount)
        return false;
    return fill(settings.KindTargets[index - 1], text);
}

void FillKindTargets(const KindTargetTexts& texts, const FillComponent& settings)
{
    // Results are ignored, so a target that is not set or not found does not stop those after it.
    for (int i = 0; i < kKindTargetCount; ++i)
        FillKindTarget(i + 1, texts[i], settings);
}

void FillAllTargets(const TargetTexts& displayTexts, const QString& birthDate, const FillComponent& settings)
{
    for (int i = 0; i < kTargetCount; ++i) {
        const int index = i + 1;
        FillTarget(index, index == 4 ? birthDate : displayTexts[i], settings);
    }
}

} // namespace cv
