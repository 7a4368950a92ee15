// Measures the records browser's exports against the sqlite3 shell doing the same job: CSV and XML of
// every citizen, and the photos of 100 thousand citizens; time, peak memory, and how late the reading
// cycle's ticks come while an export runs beside them.
//
//   bench_export [--dir DIR] [--sizes 1000,100000,1000000] [--photos 100000] [--reuse]
//
// Databases are generated under DIR (default /tmp/cardverify-export-bench), one folder per size,
// each citizen with a 4 KB photo and one to three verifications; --reuse keeps a folder generated
// by an earlier run. Every export runs in a child process, so that its peak memory is its own.

#include "Database.h"
#include "Export.h"
#include "ExportTask.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cv;

namespace {

constexpr int kPhotoSize = 4 * 1024;

QString generatedNumber(quint32 i)
{
    return QStringLiteral("11010119") + QString::number(i * 2654435761u).rightJustified(10, u'0');
}

bool run(QSqlQuery& query, const QString& sql)
{
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

bool generate(const QString& dir, int citizens)
{
    Database db(QStringLiteral("generate"));
    QString error;
    if (!db.open(dir, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    QSqlQuery query(db.connection());
    for (const char* sql :
         {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "BEGIN"})
        if (!run(query, QString::fromLatin1(sql)))
            return false;
    QSqlQuery citizen(db.connection());
    citizen.prepare(QStringLiteral(
        "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, "
        "IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo) "
        "VALUES (?, ?, ?, '汉', '1980-05-01', ?, ?, '北京市公安局东城分局', '2010-01-01', ?, ?)"));
    QSqlQuery verification(db.connection());
    verification.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
    const QStringList names = {"张三", "李四", "王五", "赵六", "欧阳明月", "司马长风", "陈静", "刘洋"};
    QRandomGenerator random(7);
    QByteArray photo(kPhotoSize, '\0');
    random.fillRange(reinterpret_cast<quint32*>(photo.data()), kPhotoSize / 4);
    for (int i = 0; i < citizens; ++i) {
        const QString number = generatedNumber(quint32(i));
        std::memcpy(photo.data(), &i, sizeof i);
        // One address in a thousand holds an ASCII comma, as a typed-in one might.
        const QString address =
            QStringLiteral("北京市东城区东华门街道某某胡同%1号%2").arg(i).arg(i % 1000 ? "" : ",二层");
        citizen.bindValue(0, number);
        citizen.bindValue(1, names.at(i % names.size()));
        citizen.bindValue(2, i % 2 ? QStringLiteral("女") : QStringLiteral("男"));
        citizen.bindValue(3, address);
        citizen.bindValue(4, i % 3 ? QString("") : QStringLiteral("北京市西城区新街%1号").arg(i));
        citizen.bindValue(5, i % 5 ? QStringLiteral("2030-01-01") : QStringLiteral("长期"));
        citizen.bindValue(6, photo);
        if (!citizen.exec()) {
            std::fprintf(stderr, "insert: %s\n", qPrintable(citizen.lastError().text()));
            return false;
        }
        for (int v = 0; v < 1 + i % 3; ++v) {
            verification.bindValue(0, number);
            verification.bindValue(1, QStringLiteral("2023-0%1-1%2 08:%3:00")
                                          .arg(1 + v)
                                          .arg(i % 10)
                                          .arg(i % 60, 2, 10, QChar('0')));
            if (!verification.exec())
                return false;
        }
    }
    return run(query, "COMMIT") && run(query, "PRAGMA journal_mode = WAL");
}

struct Measured
{
    double seconds = 0;
    double cpu = 0; // user + system: the machine may be shared, wall time then says little
    long peakKb = 0;
    int status = -1;
};

// Runs argv with its standard output into outFile; wall time and the child's peak resident memory.
Measured measure(const QStringList& args, const QString& outFile)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray out = outFile.toLocal8Bit();

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measured m;
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.peakKb = usage.ru_maxrss;
    m.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The child: one export on its worker thread while this thread runs a 50 ms tick, as the reading
// cycle does while it searches. Prints how late the ticks came.
int child(const QString& kind, const QString& dbDir, const QString& target, int photos)
{
    const QString dbFile = QDir(dbDir).filePath(kDatabaseFileName);
    ExportTask::Work work;
    if (kind == u"photos") {
        PhotoExportJob job;
        job.databasePath = dbFile;
        job.all = true;
        job.folder = target;
        job.keys = CitizenKeys(dbFile, {});
        job.keys.resize(std::min<size_t>(job.keys.size(), size_t(photos)));
        work = [job](const ExportControl& c) { return RunPhotoExport(job, c); };
    } else {
        const RecordExportJob job{dbFile, {}, kind == u"xml" ? ExportFormat::Xml : ExportFormat::Csv, target};
        work = [job](const ExportControl& c) { return RunRecordExport(job, c); };
    }

    std::vector<double> lateness;
    QElapsedTimer sinceLast;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        lateness.push_back(std::max(0.0, double(sinceLast.nsecsElapsed()) / 1e6 - 50.0));
        sinceLast.restart();
    });

    ExportTask task;
    ExportResult result;
    QObject::connect(&task, &ExportTask::finished, [&](const ExportResult& r) {
        result = r;
        QCoreApplication::quit();
    });
    sinceLast.start();
    tick.start();
    task.start(work, [](const ExportQuestion&) { return ExportAnswer::Yes; });
    QCoreApplication::exec();
    if (result.status != ExportResult::Done) {
        std::fprintf(stderr, "export: %s\n", qPrintable(result.message()));
        return 2;
    }
    std::printf("%lld %zu %.1f %.1f %.1f\n", qint64(result.written), lateness.size(),
                percentile(lateness, 0.5), percentile(lateness, 0.99),
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
    return 0;
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()).trimmed() : QString();
}

void clearFolder(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"dir", "Where the databases are generated.", "dir", "/tmp/cardverify-export-bench"});
    parser.addOption({"sizes", "Citizens per database.", "list", "1000,100000,1000000"});
    parser.addOption({"photos", "Photos exported.", "n", "100000"});
    parser.addOption({"reuse", "Keep databases generated earlier."});
    parser.addOption({"child", "(internal) run one export.", "kind"});
    parser.addPositionalArgument("args", "(internal)");
    parser.process(app);

    if (parser.isSet("child")) {
        const QStringList args = parser.positionalArguments();
        if (parser.value("child") == u"generate")
            return generate(args.value(0), args.value(2).toInt()) ? 0 : 1;
        if (parser.value("child") == u"prepare") {
            // What the program does on its first start with a file written by others (sort keys and
            // the like) is done here, not inside a measured export.
            Database db(QStringLiteral("prepare"));
            QString error;
            if (db.open(args.value(0), &error))
                return 0;
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return child(parser.value("child"), args.value(0), args.value(1), args.value(2).toInt());
    }

    const QString base = parser.value("dir");
    const int photos = parser.value("photos").toInt();
    std::printf("%-9s %-7s %15s %15s %11s %8s %8s   %s\n", "citizens", "export", "ours s wall/cpu",
                "shell s wall/cpu", "ratio w/cpu", "ours MB", "shell MB", "ticks: n, p50/p99/max late ms");
    for (const QString& sizeText : parser.value("sizes").split(u',')) {
        const int size = sizeText.toInt();
        const QString dir = QDir(base).filePath(sizeText);
        const QString dbFile = QDir(dir).filePath(kDatabaseFileName);
        // Generated and prepared in a child of its own: a child inherits the parent's resident size as
        // its starting peak, so this process must stay small for the peaks measured below.
        const QString self = QCoreApplication::applicationFilePath();
        if (!parser.isSet("reuse") || !QFile::exists(dbFile)) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
            const Measured generated = measure({self, "--child", "generate", dir, "", sizeText}, "/dev/null");
            if (generated.status != 0)
                return 1;
            std::fprintf(stderr, "generated %d citizens in %.1f s\n", size, generated.seconds);
        }
        if (measure({self, "--child", "prepare", dir}, "/dev/null").status != 0)
            return 1;
        const QString out = QDir(base).filePath(QStringLiteral("out"));
        clearFolder(out);
        const QString figures = QDir(out).filePath(QStringLiteral("figures.txt"));
        // The shell runs the export's own statement (no search: every citizen).
        const QString select = RecordExportStatement(SearchCriteria()).sql;

        // Warm the file cache once, so that neither side pays for the first read.
        measure({"sqlite3", dbFile, "SELECT COUNT(*), SUM(LENGTH(Photo)) FROM citizen"}, "/dev/null");

        const Measured shellCsv =
            measure({"sqlite3", "-csv", dbFile, select}, QDir(out).filePath("shell.csv"));
        for (const QString& kind : {QStringLiteral("csv"), QStringLiteral("xml")}) {
            const Measured ours =
                measure({self, "--child", kind, dir, QDir(out).filePath("OURS." + kind.toUpper())}, figures);
            if (ours.status != 0)
                return 1;
            const QStringList f = readAll(figures).split(u' ');
            std::printf("%-9d %-7s %7.2f/%7.2f %7.2f/%7.2f %5.2f/%5.2f %8.1f %8.1f   %s, %s/%s/%s\n", size,
                        qPrintable(kind), ours.seconds, ours.cpu, shellCsv.seconds, shellCsv.cpu,
                        ours.seconds / shellCsv.seconds, ours.cpu / shellCsv.cpu, ours.peakKb / 1024.0,
                        shellCsv.peakKb / 1024.0, qPrintable(f.value(1)), qPrintable(f.value(2)),
                        qPrintable(f.value(3)), qPrintable(f.value(4)));
        }
        if (size >= photos) {
            const QString ourPhotos = QDir(out).filePath("photos-ours");
            const QString shellPhotos = QDir(out).filePath("photos-shell");
            clearFolder(ourPhotos);
            clearFolder(shellPhotos);
            const Measured ours =
                measure({self, "--child", "photos", dir, ourPhotos, QString::number(photos)}, figures);
            if (ours.status != 0)
                return 1;
            const QString sql =
                QStringLiteral("SELECT SUM(writefile('%1/' || IDCardNum || '.jpg', Photo)) FROM citizen "
                               "WHERE rowid IN (SELECT rowid FROM citizen ORDER BY IDCardNum LIMIT %2)")
                    .arg(shellPhotos)
                    .arg(photos);
            const Measured shell = measure({"sqlite3", dbFile, sql}, "/dev/null");
            const QStringList f = readAll(figures).split(u' ');
            std::printf("%-9d %-7s %7.2f/%7.2f %7.2f/%7.2f %5.2f/%5.2f %8.1f %8.1f   %s, %s/%s/%s\n", size,
                        "photos", ours.seconds, ours.cpu, shell.seconds, shell.cpu,
                        ours.seconds / shell.seconds, ours.cpu / shell.cpu, ours.peakKb / 1024.0,
                        shell.peakKb / 1024.0, qPrintable(f.value(1)), qPrintable(f.value(2)),
                        qPrintable(f.value(3)), qPrintable(f.value(4)));
            clearFolder(ourPhotos);
            clearFolder(shellPhotos);
        }
        std::fflush(stdout);
        clearFolder(out);
    }
    return 0;
}
