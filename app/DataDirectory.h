#pragma once

#include <QString>

namespace cv {

// The folder that holds FillInfo.ini, cardlog.mdb, the work files and Data/: the executable's
// folder when it is writable (a portable install, the build tree) and not an installed program's
// bin/ (one with share/cardverify beside it), else dataHome/cardverify, created readable by the user
// only. Empty when neither can be used.
QString ChooseDataDirectory(const QString& executableDir, const QString& dataHome);

// When the executable's folder holds cardlog.mdb but cannot be written (the database cannot be used
// there: the engine must make its journal beside it): the text that says where the records are,
// why and what to do, so that the program does not start a second, empty database elsewhere.
// Empty otherwise.
QString ReadOnlyProgramFolderProblem(const QString& executableDir, const QString& dataHome);

// A FillInfo.ini in the folder that is not a regular file (a FIFO would hang the start): the text
// that says so; the program then runs with the default settings. Empty otherwise.
QString SettingsFileProblem(const QString& dataDir);

// dataHome as the user's environment names it: $XDG_DATA_HOME, by default ~/.local/share.
QString UserDataHome();

} // namespace cv
