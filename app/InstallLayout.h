#pragma once

#include <QString>

namespace cv {

// share/cardverify of an installed program: the folder beside the executable's bin/ folder. Empty
// when the program runs from anywhere else (the build tree, a portable folder).
QString InstalledShareDirectory(const QString& executableDir);

// A read-only resource file such as a report template, by its plain file name: the copy in the
// program's directory when there is one (the build tree, a portable folder, a copy the user keeps),
// otherwise the one the install ships in its share directory. Empty when neither has it, or when the
// name is not a plain file name.
QString FindResourceFile(const QString& name, const QString& programDir, const QString& executableDir);

// The same for the running program, whose executable's folder Qt knows.
QString FindResourceFile(const QString& name, const QString& programDir);

} // namespace cv
