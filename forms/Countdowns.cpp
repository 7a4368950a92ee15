/*
 * Keeps two start times and compares them with the time passed in; no timer runs here.
 * armAfterCard starts the countdowns, check reports and disarms those run out, so one arming falls
 * due once.
 */
#include "Countdowns.h"

namespace cv {

void Countdowns::armAfterCard(bool autoHide, const QDateTime& now)
{
    if (autoHide) {
        m_hide.armed = true;
        m_hide.start = now;
    }
    m_clear.armed = true;
    m_clear.start = now;
}

bool Countdowns::runOut(const Countdown& c, const QDateTime& now)
{
    // Milliseconds count, so that "more than 5 seconds" is not reached at exactly 5.000 s.
    return c.armed && c.start.msecsTo(now) > qint64(c.delay) * 1000;
}

Countdowns::Due Countdowns::check(bool autoHide, int autoHideTime, bool autoClear, int autoClearTime,
                                  const QDateTime& now)
{
    Due due;
    // With hiding off, an armed countdown is neither reported nor disarmed.
    if (autoHide && runOut(m_hide, now)) {
        m_hide.armed = false;
        m_hide.delay = autoHideTime;
        due.hide = true;
    }
    if (autoClear && runOut(m_clear, now)) {
        m_clear.armed = false;
        m_clear.delay = autoClearTime;
        due.clear = true;
    }
    return due;
}

} // namespace cv
