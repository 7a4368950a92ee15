#pragma once

#include <QDateTime>

namespace cv {

// The hide and clear countdowns that follow each card. Pure bookkeeping: the window asks what is
// due at each timer tick and does the hiding and clearing itself.
class Countdowns
{
public:
    struct Due
    {
        bool hide = false;
        bool clear = false;
    };

    // A card's photo is shown: the hide countdown starts only when hiding is on, the clear countdown
    // always (clearing itself still waits for bAutoClear when it falls due).
    void armAfterCard(bool autoHide, const QDateTime& now);

    // What falls due at now. A countdown is due when strictly more than its delay in effect has
    // passed; a due countdown is disarmed and its delay in effect refreshed from the settings.
    Due check(bool autoHide, int autoHideTime, bool autoClear, int autoClearTime, const QDateTime& now);

    // The delays in effect, taken from the settings at start and by the settings dialog.
    void setHideDelay(int seconds) { m_hide.delay = seconds; }
    void setClearDelay(int seconds) { m_clear.delay = seconds; }
    // Turning hiding or clearing on in the settings dialog drops a countdown that is running.
    void disarmHide() { m_hide.armed = false; }
    void disarmClear() { m_clear.armed = false; }
    int hideDelay() const { return m_hide.delay; }
    int clearDelay() const { return m_clear.delay; }
    bool hideArmed() const { return m_hide.armed; }
    bool clearArmed() const { return m_clear.armed; }

private:
    struct Countdown
    {
        bool armed = false;
        QDateTime start;
        int delay = 0; // whole seconds
    };

    static bool runOut(const Countdown& c, const QDateTime& now);

    Countdown m_hide;
    Countdown m_clear;
};

} // namespace cv
