#pragma once

#include <QString>

namespace cv {

// A name that stays inside the folder it is put in: not empty, not "." or "..", no path separator,
// drive colon or control character. Text read from a card or a database names a file only if it is one.
bool IsPlainFileName(const QString& name);

} // namespace cv
