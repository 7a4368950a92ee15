#pragma once

#include <QString>

namespace cv {

// The derived 18-character number (body plus recomputed check character), or a one-character
// failure code: "0" length, "1" non-digit in the body, "2" not a date, "3" date out of range.
QString DeriveIDNumber(const QString& number);

// Empty for a sound number, otherwise one of the "----" remarks.
QString CheckIDNumber(const QString& number);

} // namespace cv
