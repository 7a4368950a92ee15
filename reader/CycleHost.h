#pragma once

#include "CardRecord.h"

#include <QImage>
#include <QString>

namespace cv {

enum class MessageIcon { Information, Warning, Critical, Question };

// The options the reading cycle reads at the moment it needs them, so that a change made in the
// settings dialog applies to the next card.
struct CycleSettings
{
    bool AutoFill = false;
    bool AutoPushDatabase = true;
    bool bReadNewAddr = false;
    bool bSaveSrv = false; // keep each card's raw file under Data/
};

// Everything the reading cycle needs from the main window and the modules behind it. The window
// implements it; the cycle holds no widgets, so it runs headless in tests and benchmarks.
class CycleHost
{
public:
    virtual ~CycleHost() = default;

    // txtCard, repainted at once: the cycle may block in a reader call right after.
    virtual void setStatusText(const QString& text) = 0;
    // SpeedButton1.
    virtual void setStartButtonCaption(const QString& caption) = 0;
    // SpeedButton10, SpeedButton3 and SpeedButton7 together.
    virtual void setReaderButtonsEnabled(bool enabled) = 0;

    // Empties the photo Image1 (its 102 x 126 area blanked), the thirteen display fields and
    // Label25, and repaints them.
    virtual void clearCardDisplay() = 0;
    // The display fields of a decoded card (esName ... esEnd, esCardGL, esCardSN, esCardDN).
    virtual void showCard(const CardDisplay& card) = 0;
    // esCardGL, esCardSN, esCardDN, as soon as the management data are read.
    virtual void showManagement(const QString& iin, const QString& sn, const QString& dn) = 0;
    // Label12: how long the card took to read, "ss:zzz".
    virtual void setElapsedText(const QString& text) = 0;
    // Label25: region text followed by the check remark.
    virtual void setRegionText(const QString& text) = 0;
    // esNewAddr.
    virtual void showNewAddress(const QString& text) = 0;
    // Image1; the picture already carries its transparent colour.
    virtual void showPhoto(const QImage& photo) = 0;

    // The window's one message box: modal, an OK button, non-topmost windows meanwhile.
    virtual void ShowMessageBox(const QString& text, const QString& caption, MessageIcon icon) = 0;
    virtual void beep() = 0;
    // Waits ms milliseconds with the event loop running.
    virtual void wait(int ms) = 0;

    // The hide and clear countdowns, and re-arming them after a card's photo is shown.
    virtual void CheckHideAndClear() = 0;
    virtual void ArmAfterCard() = 0;

    // Auto-fill: all thirteen targets from the display fields, or one target (1 to 13).
    virtual void FillAllTargets() = 0;
    virtual void FillTarget(int target, const QString& text) = 0;

    // Whether the management fields are shown (SpeedButton5); only then are they read.
    virtual bool managementFieldsShown() const = 0;
    virtual CycleSettings cycleSettings() const = 0;

    // Records the verification of the card on display. card.NewAddress is this card's newest address,
    // empty unless it was read in this step; photoJpeg is the card's photo file, absent when the photo
    // was not decoded (the cycle removes it afterwards). Returns a text for the status line, or empty.
    virtual QString recordVerification(const strInfo& card, const QString& photoJpeg) = 0;

    // The reader was lost while the program was exiting.
    virtual void closeMainWindow() = 0;
};

} // namespace cv
