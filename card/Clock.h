#pragma once

#include <QDate>
#include <QDateTime>

namespace cv {

// The one source of "now" for the program; tests fix it to a chosen moment.
class Clock
{
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    static void setFixed(const QDateTime& moment);
    static void reset();
};

} // namespace cv
