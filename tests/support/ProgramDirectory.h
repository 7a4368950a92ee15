#pragma once

#include "Database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace cv::test {

// Window tests give each test a program directory of its own with a fresh database. Making a
// database fills its region table, so it is made once per test program and copied for each test.
inline bool MakeTemplateDatabase(const QTemporaryDir& templateDir, QString* error)
{
    Database made(QStringLiteral("template"));
    const bool opened = made.open(templateDir.path(), error);
    made.close();
    return opened;
}

// Copies the template's database into the directory; false when the copy fails.
inline bool CopyTemplateDatabase(const QTemporaryDir& templateDir, const QString& programDir)
{
    return QFile::copy(QDir(templateDir.path()).filePath(kDatabaseFileName),
                       QDir(programDir).filePath(kDatabaseFileName));
}

} // namespace cv::test
