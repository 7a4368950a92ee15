// The installed programs, run as a desk runs them: an install into a temporary DESTDIR, started with
// nothing of the build tree in reach, and the Debian packages built from the same install rules.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Result of one finished child process. The exit code starts at -1, and run() returns -1 for a
// process that never started, crashed or timed out, so a test comparing with 0 fails in those
// cases too.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams as UTF-8 text. With the default empty
// environment the child inherits this process's own; a non-empty one replaces it entirely, which
// is why callers start from systemEnvironment() and change single variables.
Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {},
        int timeoutMs = 120000)
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    // A start failure also makes waitForFinished() return false, so a missing program ends here as
    // well. After kill() the second wait reaps the child before the QProcess is destroyed.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, program + QStringLiteral(" did not finish normally")};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Every file and link below root, as paths relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    // Files alone would pass over dangling symbolic links and special files; System brings those
    // in and Hidden adds dot files, so nothing stray escapes the listing.
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // Directory order is not fixed, so sorting makes two listings of the same tree compare equal,
    // as the check of bin before and after a program run needs.
    files.sort();
    return files;
}

// The citizen number looked up in the database after the demo card has been read; it has to be the
// number stored in 02-wang-jianguo.id2.
const QString kNumber = QStringLiteral("310115198507211376");

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Empty until initTestCase() has installed the tree, so installed() gives usable paths only
    // after that.
    QString m_prefix; // the install prefix inside DESTDIR

    QString installed(const QString& relative) const { return QDir(m_prefix).filePath(relative); }

private slots:
    // Qt Test calls this before the other slots and runs none of them when it fails, so each test
    // can rely on a complete install below m_prefix. The temporary folder goes away with the test
    // object.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString destdir = m_tmp.filePath(QStringLiteral("root"));
        env.insert(QStringLiteral("DESTDIR"), destdir);
        const Run install =
            run(QStringLiteral(CMAKE_COMMAND), {QStringLiteral("--install"), QStringLiteral(BUILD_DIR)}, env);
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
        // Plain concatenation is deliberate: QDir::filePath() would return an absolute prefix
        // unchanged and lose DESTDIR. With a prefix of /usr/local the result is
        // <tmp>/root/usr/local.
        m_prefix = destdir + QStringLiteral(INSTALL_PREFIX);
    }

    // What a desk needs lands where the desktop and the loader look for it.
    void layout()
    {
        // Paths are relative to the prefix, so the expected names below hold wherever the
        // temporary folder lies.
        const QStringList files = filesBelow(m_prefix);
        const QString lib = QStringLiteral(INSTALL_LIBDIR);
        for (const QString& expected :
             {QStringLiteral("bin/cardverify"),
              QStringLiteral("bin/cardtool"),
              QStringLiteral("bin/vreader"),
              lib + QStringLiteral("/libidlink.so.1"),
              lib + QStringLiteral("/libidlink.so"),
              lib + QStringLiteral("/cardverify/libsdtapi.so"),
              lib + QStringLiteral("/cardverify/libWltRS.so"),
              QStringLiteral("include/idlink.h"),
              QStringLiteral("share/applications/cardverify.desktop"),
              QStringLiteral("share/metainfo/example.cardverify.cardverify.metainfo.xml"),
              QStringLiteral("share/icons/hicolor/48x48/apps/cardverify.png"),
              QStringLiteral("share/icons/hicolor/256x256/apps/cardverify.png"),
              QStringLiteral("share/cardverify/regions/gb2260.tsv"),
              QStringLiteral("share/cardverify/demo-deck/02-wang-jianguo.id2"),
              QStringLiteral("share/doc/cardverify/copyright"),
              QStringLiteral("share/doc/cardverify/changelog.gz"),
              QStringLiteral("share/doc/cardverify/regions/yescallop-areacodes-LICENSE-CC0-1.0.txt"),
              QStringLiteral("share/man/man1/cardverify.1.gz"),
              QStringLiteral("share/man/man1/cardtool.1.gz"),
              QStringLiteral("share/man/man1/vreader.1.gz")})
            QVERIFY2(files.contains(expected), qPrintable(expected + QStringLiteral(" is not installed")));
        // The reader libraries only in the private folder, where a vendor's can replace them.
        QCOMPARE(files.filter(QRegularExpression(QStringLiteral("libsdtapi|libWltRS"))).size(), 2);
        // A lower bound, so cards can be added to the deck without touching this test, while a
        // deck that is lost or cut short still fails.
        QVERIFY(files.filter(QStringLiteral("demo-deck/")).size() >= 13);
    }

    // The program and idlink find the reader libraries in the private folder through their run paths,
    // wherever the install lies, with nothing on the library path.
    void readerLibrariesFound_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::newRow("cardverify") << QStringLiteral("bin/cardverify");
        QTest::newRow("idlink") << QStringLiteral(INSTALL_LIBDIR "/libidlink.so.1");
    }
    void readerLibrariesFound()
    {
        QFETCH(QString, binary);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A library path inherited from the developer's shell could supply the reader libraries
        // and hide a missing run path.
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        const Run ldd = run(QStringLiteral("ldd"), {installed(binary)}, env);
        QCOMPARE(ldd.exitCode, 0);
        // The comparison below is textual, so redundant separators or dots in the expected folder
        // have to go first.
        const QString privateDir = QDir::cleanPath(installed(QStringLiteral(INSTALL_LIBDIR "/cardverify")));
        for (const QString& library : {QStringLiteral("libsdtapi.so"), QStringLiteral("libWltRS.so")}) {
            // ldd prints a line such as "libsdtapi.so => /prefix/lib/cardverify/libsdtapi.so
            // (0x...)", and \S+ captures the path up to the space. For "=> not found" it captures
            // "not", which resolves to the working directory and so fails the folder comparison.
            // The escape keeps the dot in the name literal.
            const QRegularExpression line(QRegularExpression::escape(library) + QStringLiteral(" => (\\S+)"));
            const QRegularExpressionMatch found = line.match(ldd.out);
            QVERIFY2(found.hasMatch(), qPrintable(ldd.out));
            QCOMPARE(QFileInfo(found.captured(1)).absolutePath(), privateDir);
        }
    }

    // The menu entry and the software-centre metadata as the desktop's own validators see them.
    void desktopFilesValidate_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("desktop entry") << QStringLiteral("desktop-file-validate") << QStringList()
                                       << QStringLiteral("share/applications/cardverify.desktop");
        // With --no-net appstreamcli does not try to reach the web addresses in the metadata, so
        // the result does not depend on a connection.
        QTest::newRow("metainfo") << QStringLiteral("appstreamcli")
                                  << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net")}
                                  << QStringLiteral(
                                         "share/metainfo/example.cardverify.cardverify.metainfo.xml");
    }
    void desktopFilesValidate()
    {
        QFETCH(QString, validator);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        const QString program = QStandardPaths::findExecutable(validator);
        // A missing validator skips this row alone; the other row still runs with its own tool.
        if (program.isEmpty())
            QSKIP(qPrintable(validator + QStringLiteral(" is not here")));
        const Run check = run(program, arguments << installed(file));
        QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    }

    // The installed tool works on its own: its region table travels inside it.
    void cardtoolChecks()
    {
        // The first six digits, 440305, are the division code that the tool turns into the
        // province, city and district name. The expected line has three tab-separated fields, the
        // last one empty, and the comparison is exact down to the newline.
        const Run check = run(installed(QStringLiteral("bin/cardtool")),
                              {QStringLiteral("check"), QStringLiteral("440305199912319876")});
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(check.out, QStringLiteral("440305199912319876\t广东省深圳市南山区\t\n"));
    }

    // The installed program starts with a fresh user: it makes its database under XDG_DATA_HOME, reads a
    // demo card from the installed virtual reader and records it. Nothing lands beside the program, though
    // its folder is writable here.
    void programReadsAndRecordsACard()
    {
        // Fresh folders under the temporary one keep the run away from the real user's settings
        // and data, and make the database found later certain to come from this run.
        const QString data = m_tmp.filePath(QStringLiteral("data"));
        const QString runtime = m_tmp.filePath(QStringLiteral("runtime"));
        const QString home = m_tmp.filePath(QStringLiteral("home"));
        for (const QString& dir : {data, runtime, home})
            QVERIFY(QDir().mkpath(dir));
        // The XDG base directory rules want the runtime folder accessible to its owner only, and
        // mkpath() creates it with whatever the umask allows.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LD_LIBRARY_PATH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The vreader calls and the program below get this same environment, so they all work on
        // one virtual reader folder.
        env.insert(QStringLiteral("VREADER_DIR"), m_tmp.filePath(QStringLiteral("reader")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), home);

        const QString vreader = installed(QStringLiteral("bin/vreader"));
        const QString card = installed(QStringLiteral("share/cardverify/demo-deck/02-wang-jianguo.id2"));
        // The order matters: the reader is plugged in before the card is placed on it, and both
        // steps finish before the program starts, so the card is already waiting for it.
        for (const QStringList& arguments : {QStringList{QStringLiteral("plug"), QStringLiteral("1001")},
                                             QStringList{QStringLiteral("place"), card}}) {
            const Run step = run(vreader, arguments, env);
            QVERIFY2(step.exitCode == 0, qPrintable(step.out + step.err));
        }

        // Taken before the start, so that any file the program writes beside itself shows up as a
        // difference at the end.
        const QStringList binBefore = filesBelow(installed(QStringLiteral("bin")));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(m_tmp.path());
        // Both streams go into one channel, so a single readAll() gives the whole output for the
        // failure message if the program ends early.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(installed(QStringLiteral("bin/cardverify")), {});
        QVERIFY(program.waitForStarted());

        // The program is expected to create this folder itself; the test made only its parent.
        const QString dataDir = QDir(data).filePath(QStringLiteral("cardverify"));
        const QString database = QDir(dataDir).filePath(QStringLiteral("cardlog.mdb"));
        QString name;
        int verifications = 0;
        {
            // The connection object lives in this inner block because removeDatabase() below needs
            // every copy of it gone; otherwise Qt warns that the connection is still in use.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("installed"));
            db.setDatabaseName(database);
            // Without the read-only option SQLite could create or change the file, and the test
            // would then be looking at its own doing instead of the program's.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            // Reading the card and the post-read step take well under a second; allow a slow machine.
            for (int i = 0; i < 600 && verifications == 0 && program.state() == QProcess::Running; ++i) {
                // Up to 600 rounds of 100 ms give about a minute. The loop leaves early once a
                // verification is counted or the program has ended.
                QTest::qWait(100);
                // During startup the file may be missing or not yet openable; that is no failure,
                // just a reason to try again in the next round.
                if (!QFile::exists(database) || !db.open())
                    continue;
                QSqlQuery query(db);
                // One row per citizen with the number of CardTime entries for the same number. A
                // person stored without an entry yet gives 0, so polling goes on until both
                // records are there.
                query.prepare(QStringLiteral("SELECT citizen.Name, (SELECT COUNT(*) FROM CardTime WHERE "
                                             "CardTime.IDCardNum = citizen.IDCardNum) FROM citizen "
                                             "WHERE citizen.IDCardNum = ?"));
                query.addBindValue(kNumber);
                // A failing query, for instance while the tables do not exist yet, counts as
                // nothing found and leads to another round.
                if (query.exec() && query.next()) {
                    name = query.value(0).toString();
                    verifications = query.value(1).toInt();
                }
                // Ending the statement and closing the file after each look releases SQLite's read
                // lock, so the polling does not hold up the program's writes.
                query.finish();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("installed"));
        // Read before terminate(), since afterwards the state could no longer tell an early exit
        // from the stop made here.
        const bool ran = program.state() == QProcess::Running;
        program.terminate();
        // The program gets ten seconds to close on request before it is killed. The checks come
        // after this, because a failing QVERIFY leaves the function at once and would skip the
        // orderly stop.
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(ran, qPrintable(QStringLiteral("cardverify ended: ") +
                                 QString::fromLocal8Bit(program.readAll())));
        QCOMPARE(name, QStringLiteral("王建国"));
        QCOMPARE(verifications, 1);

        // Only the two read bits for group and others are looked at: mode 0700 leaves nothing and
        // passes, 0755 leaves both and fails.
        QCOMPARE(QFile::permissions(dataDir) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        QCOMPARE(filesBelow(installed(QStringLiteral("bin"))), binBefore);
    }

    // The Debian packages built from the same rules: the program's package holds the programs, the
    // libraries and the desktop files, depends on what the binaries link and what is loaded at run time;
    // the -dev package holds what building against idlink needs.
    void debianPackages()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty())
            QSKIP("no dpkg-deb and dpkg-shlibdeps here");
        const QString out = m_tmp.filePath(QStringLiteral("packages"));
        // Packaging gets ten minutes instead of the default two. The empty environment argument
        // means that cpack inherits the current one.
        const Run cpack = run(QStringLiteral(CPACK_COMMAND),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out,
                               QStringLiteral("--config"), QStringLiteral(BUILD_DIR "/CPackConfig.cmake")},
                              {}, 600000);
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.out + cpack.err));

        const QString version = QStringLiteral(PROJECT_VERSION);
        const QString arch =
            run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
        // Debian file names carry name, version and architecture: version 1.2.0 on amd64 gives
        // cardverify_1.2.0_amd64.deb.
        const QString program = QDir(out).filePath(QStringLiteral("cardverify_%1_%2.deb").arg(version, arch));
        const QString dev = QDir(out).filePath(QStringLiteral("cardverify-dev_%1_%2.deb").arg(version, arch));
        QVERIFY2(QFile::exists(program), qPrintable(program));
        QVERIFY2(QFile::exists(dev), qPrintable(dev));

        // Lists a package's paths as absolute names. If dpkg-deb fails the list is empty, so the
        // checks for expected files have to accompany those for absent ones, which an empty list
        // would satisfy.
        const auto contents = [](const QString& deb) {
            QStringList paths;
            const QStringList lines =
                run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb}).out.split(u'\n');
            for (const QString& line : lines) {
                // Each listing line ends in a path like " ./usr/bin/cardtool". Skipping two
                // characters from the match drops the space and the dot and leaves
                // /usr/bin/cardtool; for a link, the part from " -> " on is cut off. The empty
                // last line has no match and is passed over.
                const qsizetype at = line.indexOf(QStringLiteral(" ./"));
                if (at >= 0)
                    paths << line.mid(at + 2).section(QStringLiteral(" -> "), 0, 0);
            }
            return paths;
        };
        const auto field = [](const QString& deb, const QString& name) {
            return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, name}).out.trimmed();
        };

        // The packages install under /usr whatever INSTALL_PREFIX the build tree was configured
        // with, so that macro is not used here.
        const QString lib = QStringLiteral("/usr/" INSTALL_LIBDIR);
        const QStringList programFiles = contents(program);
        for (const QString& expected :
             {QStringLiteral("/usr/bin/cardverify"), QStringLiteral("/usr/bin/cardtool"),
              QStringLiteral("/usr/bin/vreader"), lib + QStringLiteral("/libidlink.so.1"),
              lib + QStringLiteral("/cardverify/libsdtapi.so"),
              lib + QStringLiteral("/cardverify/libWltRS.so"),
              QStringLiteral("/usr/share/applications/cardverify.desktop"),
              QStringLiteral("/usr/share/metainfo/example.cardverify.cardverify.metainfo.xml"),
              QStringLiteral("/usr/share/icons/hicolor/64x64/apps/cardverify.png"),
              QStringLiteral("/usr/share/cardverify/demo-deck/02-wang-jianguo.id2"),
              QStringLiteral("/usr/share/doc/cardverify/copyright"),
              QStringLiteral("/usr/share/man/man1/cardverify.1.gz")})
            QVERIFY2(programFiles.contains(expected),
                     qPrintable(expected + QStringLiteral(" is not in the package")));
        // The unversioned link serves only the linker when building against idlink, so it must be
        // in the -dev package and not here; otherwise both packages would own the same path.
        QVERIFY(!programFiles.contains(lib + QStringLiteral("/libidlink.so")));
        QVERIFY(programFiles.filter(QStringLiteral("/include/")).isEmpty());
        QVERIFY(programFiles.filter(QStringLiteral("/usr/local")).isEmpty());

        const QStringList devFiles = contents(dev);
        for (const QString& expected :
             {lib + QStringLiteral("/libidlink.so"), QStringLiteral("/usr/include/idlink.h"),
              QStringLiteral("/usr/share/doc/cardverify-dev/copyright")})
            QVERIFY2(devFiles.contains(expected),
                     qPrintable(expected + QStringLiteral(" is not in the -dev package")));

        // Computed from the binaries (Qt, SQLite's driver aside, libwebp, X11, AT-SPI) plus what is loaded
        // at run time; the private reader libraries are the package's own.
        const QStringList depends = field(program, QStringLiteral("Depends")).split(QStringLiteral(", "));
        // Matches the bare name or the name followed by a space, so "libc6 (>= 2.34)" satisfies
        // libc6, while "libqt6sql6-sqlite" does not pass for libqt6sql6. An entry with
        // alternatives is matched as its whole text.
        const auto dependsOn = [&](const QString& package) {
            return std::any_of(depends.begin(), depends.end(), [&](const QString& d) {
                return d == package || d.startsWith(package + u' ');
            });
        };
        for (const QString& package :
             {QStringLiteral("libc6"), QStringLiteral("libqt6widgets6"), QStringLiteral("libqt6sql6"),
              QStringLiteral("libwebp7"), QStringLiteral("libatspi2.0-0"), QStringLiteral("libx11-6"),
              QStringLiteral("libqt6sql6-sqlite"), QStringLiteral("qt6-qpa-plugins"),
              QStringLiteral("at-spi2-core"), QStringLiteral("fonts-noto-cjk | fonts-wqy-microhei")})
            QVERIFY2(dependsOn(package),
                     qPrintable(package + QStringLiteral(" missing from: ") + depends.join(u',')));
        // The private libraries must not make the package depend on itself.
        QVERIFY(!dependsOn(QStringLiteral("cardverify")));
        // The exact version ties the header and link to the library they were built with: for
        // 1.2.0 the field reads "cardverify (= 1.2.0)".
        QCOMPARE(field(dev, QStringLiteral("Depends")), QStringLiteral("cardverify (= %1)").arg(version));
    }
};

// A core application is enough, as windows exist only in the child process; it still provides the
// event handling that qWait() uses. The moc include below is needed because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
