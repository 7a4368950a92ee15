#pragma once

#include <QString>

namespace cv {

// The folder that holds FillInfo.ini, cardlog.mdb, the work files and Data/: the executable's
// folder when it is writable (a portable install, the build tree) and not an installed program's
// bin/ (one with share/cardverify beside it), else dataHome/cardverify, created readable by the user
// only. Empty when neither can be used.
QString ChooseDataDirectory(const QString& executableDir, const QString& dataHome);

// dataHome as the user's environment names it: $XDG_DATA_HOME, by default ~/.local/share.
QString UserDataHome();

} // namespace cv
