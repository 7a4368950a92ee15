/*
 * Answers with the system's local time unless a valid moment is fixed; fixing an invalid one has
 * the effect of a reset.
 */
#include "Clock.h"

namespace cv {

namespace {
QDateTime fixedMoment;
}

QDateTime Clock::now()
{
    return fixedMoment.isValid() ? fixedMoment : QDateTime::currentDateTime();
}

void Clock::setFixed(const QDateTime& moment)
{
    fixedMoment = moment;
}

void Clock::reset()
{
    fixedMoment = QDateTime();
}

} // namespace cv
