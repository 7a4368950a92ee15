#pragma once

#include "FillComponent.h"

#include <QString>

#include <array>

namespace cv {

// The texts of the thirteen targets in target order, as the main window's display fields hold them:
// esName, esSex, esFolk, esBirth, esAddr, esID, esIssue, esBegin, esEnd, esNewAddr, esCardGL,
// esCardSN, esCardDN.
using TargetTexts = std::array<QString, kTargetCount>;

// The texts of the kind targets in their order (kKindTargetSections): esEnName, esNation, esPassNo,
// esIssueTimes, esRenewTimes, esCardVer, esOrganCode, esOldNoLink.
using KindTargetTexts = std::array<QString, kKindTargetCount>;

// Receiving controls took at most this many bytes in GBK, the terminating zero not counted.
constexpr int kFillTextBytes = 129;

// The longest start of text that takes at most maxBytes bytes in GBK, never splitting a character.
QString CutToGbkBytes(const QString& text, int maxBytes = kFillTextBytes);

// Types text into target index (1 to 13) of settings: the control found at the stored offset from
// the top window with the stored caption gets its whole text replaced. True when the text was sent;
// false when the target is not set, its window was not found or nothing there takes text. Never
// shows a message. Goes through ActiveWindowSystem().
bool FillTarget(int index, const QString& text, const FillComponent& settings);

// Types text into kind target index (1 to 8), as FillTarget does.
bool FillKindTarget(int index, const QString& text, const FillComponent& settings);

// Fills the kind targets 1 to 8 in order; a field the card's kind lacks comes as an empty text, so
// that the receiving box never keeps the card before's.
void FillKindTargets(const KindTargetTexts& texts, const FillComponent& settings);

// Fills targets 1 to 13 in order. Target 4 receives birthDate (yyyy-mm-dd) instead of the display
// text of esBirth, which shows the same date with 年, 月 and 日.
void FillAllTargets(const TargetTexts& displayTexts, const QString& birthDate, const FillComponent& settings);

} // namespace cv
