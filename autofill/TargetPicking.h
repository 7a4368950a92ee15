#pragma once

#include "FillComponent.h"
#include "Profile.h"
#include "WindowSystem.h"

#include <QString>

namespace cv {

class SettingsFile;

// Messages of a pick; the window shows them as warnings.
inline const QString kPickOwnWindowText = QStringLiteral("不能够设置自己窗体！");
inline const QString kPickOwnTopWindowText = QStringLiteral("不能够设置自己窗体！！！");
inline const QString kPickNoTopWindowText = QStringLiteral("此处没有可以设置的编辑框，目标未设置！");

// The target a marker belongs to: "S1" is target 1, and so on to "S13"; 0 for any other name.
int MarkerTarget(const QString& markerName);

// The kind target a marker belongs to: "S14" is kind target 1, and so on to "S21"; 0 for any other.
int KindMarkerTarget(const QString& markerName);

// The program's own main window, which is never a target.
struct OwnWindow
{
    NativeWindow window = 0;
    QString caption;
};

// The pick made when the mouse is released after a press on the marker markerName: the target of
// the marker records the control hit (what lies under the cursor), the caption of its top window
// and its offset from that window. A hit in the program's own main window, or anything without a
// top window, leaves the target unset. The markers S14 to S21 pick the kind targets. unavailableReason (of
// the window system) goes into the message of the latter. Returns the message to show, or empty when
// markerName is no marker.
QString PickTarget(const QString& markerName, const PointedControl& hit, const OwnWindow& own,
                   const QString& unavailableReason, FillComponent& settings);

// The four lines that show a pick, each pair separated by CR LF.
QString PickInfoText(const FillComponentInfo& target);

// Target-setting mode of the main window: the markers show and picks are made while it is on.
class TargetMode
{
public:
    bool isOn() const { return m_on; }

    // The caption of the button that switches the mode.
    QString buttonCaption() const;

    // Whether the marker of target (1 to 13) shows: all of them in the mode, but markers 11 to 13
    // only while the management fields are shown.
    bool markerShown(int target, bool managementShown) const;

    // Switches the mode. Entering saves the record and loads it back, so that edits made to the
    // file by hand since the last load apply while no change in memory is lost; leaving saves it.
    // A save that fails is returned and, on entering, keeps the record as it is in memory.
    WriteResult toggle(const SettingsFile& file, FillComponent& record);

private:
    bool m_on = false;
};

} // namespace cv
