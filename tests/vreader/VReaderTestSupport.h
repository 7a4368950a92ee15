/*
 * Runs the vreader tool as a child process and prepares the state directory that the tool and the
 * calling test both work on. StateDirs::init() has to run before fresh(), because fresh() appends
 * the current test function's name to the base path and stores the result in VREADER_DIR, which
 * later runTool() calls hand down to the tool. TOOL_OK wraps runTool() for steps that must
 * succeed, while the small file helpers fetch cards and logs for comparison.
 */
#pragma once

// Each test function gets its own reader state directory below the one CTest names
// ($VREADER_DIR), so no two tests ever share a reader.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace vreadertest {

struct ToolResult
{
    // Stays -1 when the tool crashed or overran its time, so a test that expects a failure should
    // check the message in err as well.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the vreader tool; the reader state is the process's current VREADER_DIR.
inline ToolResult runTool(const QStringList& args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(QStringLiteral(VREADER_TOOL), args);
    ToolResult result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("timed out");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A macro rather than a function, because QVERIFY2 has to return from the calling test function.
// The arguments appear twice, so they should have no side effects.
#define TOOL_OK(...)                                                                                         \
    do {                                                                                                     \
        const auto r_ = vreadertest::runTool(QStringList{__VA_ARGS__});                                      \
        QVERIFY2(r_.exitCode == 0,                                                                           \
                 qPrintable(QStringLiteral("vreader %1: %2%3")                                               \
                                .arg(QStringList{__VA_ARGS__}.join(u' '), r_.out, r_.err)));                 \
    } while (0)

class StateDirs
{
public:
    void init()
    {
        base = qEnvironmentVariable("VREADER_DIR");
        if (base.isEmpty()) {
            temp = std::make_unique<QTemporaryDir>();
            base = temp->path();
        }
    }
    // A fresh, empty state directory for the current test function.
    QString fresh()
    {
        const QString dir = base + u'/' + QString::fromLatin1(QTest::currentTestFunction());
        // Clears what an earlier run or data row left, since the rows of one test function share
        // this path.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        qputenv("VREADER_DIR", QFile::encodeName(dir));
        return dir;
    }
    QString base;

private:
    std::unique_ptr<QTemporaryDir> temp;
};

inline QString deckCard(const QString& name)
{
    return QStringLiteral(VREADER_DEMO_DECK) + u'/' + name;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList logLines(const QString& stateDir)
{
    return QString::fromUtf8(readAll(stateDir + QStringLiteral("/log"))).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace vreadertest
