#pragma once

#include <QString>

#include <array>

namespace cv {

// One auto-fill target: the edit control in another application's window that one card field is
// typed into. A default target is "not set".
struct FillComponentInfo
{
    QString ProgramName = QStringLiteral("sErr"); // caption of the top window, matched exactly
    QString ClassName = QStringLiteral("sErr");   // class of the control, only shown to the operator
    QString cName = QStringLiteral("sErr");       // "OK" once picked; informational
    bool CanFill = false;
    qint32 X = 0; // offset of the control from the top window's client-area origin, screen pixels
    qint32 Y = 0;

    bool operator==(const FillComponentInfo&) const = default;
};

constexpr int kTargetCount = 13;

// The section of each target in FillInfo.ini, in target order (marker S1 ... S13).
inline constexpr std::array<const char*, kTargetCount> kTargetSections = {
    "Name",  "Sex", "Folk",    "Birth",   "Addr",   "ID",     "Issue",
    "Begin", "End", "NewAddr", "CardIIN", "CardSN", "CardDN",
};

// The targets of the fields only the other card kinds have (marker S14 ... S21), each with a
// section of its own; a section is written only once its target was picked, so a file of the
// resident card's program keeps exactly its sections.
constexpr int kKindTargetCount = 8;
inline constexpr std::array<const char*, kKindTargetCount> kKindTargetSections = {
    "EnName", "Nationality", "PassNo", "IssueTimes", "RenewTimes", "CardVer", "OrganCode", "OldNoLink",
};

// The settings record: every option of the program plus the thirteen targets. The member
// initialisers are the values used when the file has no usable entry.
struct FillComponent
{
    bool AutoFill = false;
    bool AutoPushDatabase = true;
    QString ProgramName = QStringLiteral(" ");
    std::array<FillComponentInfo, kTargetCount> Targets;
    std::array<FillComponentInfo, kKindTargetCount> KindTargets;
    bool bAutoHide = false;
    qint32 nAutoHideTime = 5; // seconds
    bool bAutoClear = false;
    qint32 nAutoClearTime = 15; // seconds
    bool bReadNewAddr = false;
    qint32 CurBAUD = 115200;
    qint32 MaxRecord = 10000;

    bool operator==(const FillComponent&) const = default;
};

} // namespace cv
