/*
 * Takes cards through the two-step reading cycle on a simulated reader and checks what is shown,
 * filled in, saved and recorded. The first tick after a card is placed reads text and photo and
 * leaves a post-read step pending; the second tick reads a new address if wanted, tests the
 * validity dates, records the card and sets the final status. init() connects the cycle on port
 * 1001 and clears the host's notes, so a test starts right before its first tick. The clock is
 * fixed, which makes dates and work file names predictable and gives all cards of one test the
 * same file names.
 */
#include "CardBlock.h"
#include "Clock.h"
#include "FakeHost.h"
#include "FileSizeLimit.h"
#include "ReadingCycle.h"
#include "VirtualReader.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace cv;
using namespace cv::test;

namespace {

// Today for the validity tests, and the source of the work file names: 09:05:07 and 42
// milliseconds give the stamp 090507042.
const QDateTime kStart(QDate(2024, 6, 15), QTime(9, 5, 7, 42));
const QString kStamp = QStringLiteral("090507042");
const QString kReadOk = QStringLiteral("读卡成功！请放下一张！");

// A file that is missing or cannot be opened gives an empty array, so a comparison with real
// content fails instead of stopping the test.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The reader's new-address block: a count byte, then the address in UCS-2 little-endian, padded with
// spaces to `characters`.
QByteArray newAddressBlock(const QString& address, int characters)
{
    // The count byte is 1 for any address. A block is therefore 1 + 2 * characters bytes long: 71
    // for 35 characters, 5 for 2.
    QByteArray block(1, '\1');
    // leftJustified() only pads; an address longer than `characters` is kept whole and makes the
    // block longer.
    const QString padded = address.leftJustified(characters, u' ');
    for (const QChar c : padded) {
        // The low byte goes first: U+65B0 becomes B0 65.
        block.append(static_cast<char>(c.unicode() & 0xFF));
        block.append(static_cast<char>(c.unicode() >> 8));
    }
    return block;
}

// JPEG markers up to the start of the picture data.
QList<int> jpegMarkers(const QByteArray& jpeg)
{
    QList<int> markers;
    // Skips the two bytes FF D8 that open a JPEG and have no length field.
    int i = 2;
    // A step needs four readable bytes, two for the marker and two for the length. Cut-off data or
    // a byte other than FF ends the walk with the markers found so far.
    while (i + 4 <= jpeg.size() && static_cast<uchar>(jpeg[i]) == 0xFF) {
        const int marker = static_cast<uchar>(jpeg[i + 1]);
        markers << marker;
        // Compressed picture data follows this marker, where bytes can no longer be read as a
        // chain of segments.
        if (marker == 0xDA)
            break;
        // The length is big-endian and counts its own two bytes but not the marker, so a length of
        // 16 moves i on by 18.
        i += 2 + ((static_cast<uchar>(jpeg[i + 2]) << 8) | static_cast<uchar>(jpeg[i + 3]));
    }
    return markers;
}

} // namespace

class TestReaderCycle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VirtualReader> reader;
    std::unique_ptr<QTemporaryDir> programDir;
    std::unique_ptr<FakeHost> host;
    RegionTable regions;
    std::unique_ptr<ReadingCycle> cycle;

    QString inProgramDir(const QString& name) const { return programDir->filePath(name); }

    // One card through a read attempt and its post-read step.
    void readAndFinish(const QByteArray& text)
    {
        // Placing the card also drops the reader's card state, so the same text can be read again
        // as a new card. A QVERIFY that fails in this helper leaves only the helper; the calling
        // test is marked failed but runs on.
        reader->place(text);
        cycle->Timer1Timer();
        QVERIFY(cycle->postReadPending());
        cycle->Timer1Timer();
        QVERIFY(!cycle->postReadPending());
    }

private slots:
    void initTestCase()
    {
        // Loaded once for the whole run, as the tests only look regions up. The table must be
        // filled before init() hands it to a cycle.
        for (const AllIdRow& row : ShippedAllIdRows())
            regions.insert(row.BM, row.DQ);
    }
    void init()
    {
        // Set before a card is read, since the names of the work files come from this clock.
        Clock::setFixed(kStart);
        reader = std::make_unique<VirtualReader>();
        programDir = std::make_unique<QTemporaryDir>();
        host = std::make_unique<FakeHost>();
        cycle = std::make_unique<ReadingCycle>(*host, regions, programDir->path());
        reader->plug(1001);
        cycle->FormCreateConnect();
        QVERIFY(cycle->reading());
        // Connecting has already reported to the host. Without clearing, the exact call lists
        // compared in the tests would start with those entries.
        host->calls.clear();
        host->statuses.clear();
    }
    void cleanup()
    {
        cycle.reset();
        // Destroying the reader unsets VREADER_DIR. Were it left for the assignment in the next
        // init(), the old object would go after the new one had set the variable, and the new test
        // would have no reader directory.
        reader.reset();
        Clock::reset();
    }

    // Follows one card through three ticks: the read attempt, the post-read step, and a search
    // that no longer finds the card. The full lists of host calls are compared, so their order
    // matters as well.
    void aCardThroughTheCycle()
    {
        host->managementShown = true;
        host->settings.AutoFill = true;
        // The last digit is wrong on purpose. The weighted sum of the first 17 digits is 136,
        // which leaves 4 when divided by 11 and calls for the check digit 8, not 9. The region
        // line must say so, yet the card is still filled in and recorded.
        const QByteArray text =
            CardBlock::sample().set(122, 18, QStringLiteral("110101198005010019")).bytes();
        const QByteArray photo = VirtualReader::samplePhoto();
        reader->place(text, photo);

        cycle->Timer1Timer();
        // The old card is cleared before anything of the new one is shown, and ArmAfterCard comes
        // last, after the photo was decoded.
        QCOMPARE(host->calls, (QStringList{
                                  "CheckHideAndClear",
                                  "status 正在读卡...",
                                  "clear",
                                  "management",
                                  "elapsed",
                                  "beep",
                                  "showCard",
                                  "region",
                                  "FillAllTargets",
                                  "photo",
                                  "ArmAfterCard",
                              }));
        // Not called read before the verification is stored.
        QCOMPARE(host->status(), QStringLiteral("正在读卡..."));
        // The interval tells the outcome of a tick: 10 when a post-read step is waiting, 300 after
        // that step, 50 when no card was read.
        QCOMPARE(cycle->Timer1().interval(), 10);
        QVERIFY(cycle->Timer1().isActive());
        QVERIFY(!cycle->tickInProgress());
        QVERIFY(!cycle->promptFlag());
        QVERIFY(cycle->postReadPending());

        QCOMPARE(host->card.esName, QStringLiteral("张三"));
        QCOMPARE(host->card.esSex, QStringLiteral("男"));
        QCOMPARE(host->card.esFolk, QStringLiteral("汉族"));
        QCOMPARE(host->card.esBirth, QStringLiteral("1980年05月01日"));
        QCOMPARE(host->card.esBegin, QStringLiteral("2010-01-01"));
        QCOMPARE(host->card.esEnd, QStringLiteral("2030-01-01"));
        QCOMPARE(host->card.esCardGL.size(), 8);
        // The three numbers are joined by single spaces for display.
        QCOMPARE(host->management,
                 host->card.esCardGL + u' ' + host->card.esCardSN + u' ' + host->card.esCardDN);
        QCOMPARE(host->region, QStringLiteral("北京市东城区----身份证检验码错误"));
        // Only the form is checked, two digits, a colon and three digits, because the time taken
        // differs from run to run.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d\\d$")).match(host->elapsed).hasMatch());

        // The photo as shown: its background colour (that of pixel 2, 2) is transparent.
        QCOMPARE(host->photo.size(), QSize(102, 126));
        // Pixel (2, 2) lies in the white border of the sample photo and (50, 70) inside its brown
        // rectangle, which spans x 25 to 76 and y 30 to 109.
        QCOMPARE(qAlpha(host->photo.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(host->photo.pixel(50, 70)), 255);

        // The work files of this run.
        QCOMPARE(fileBytes(inProgramDir(kStamp + ".wlt")), photo);
        // The photo block is kept twice, under the stamp and under a fixed name. The decoded
        // bitmap remains only under its fixed name b.bmp, while the JPEG keeps the stamp for the
        // recording.
        QCOMPARE(fileBytes(inProgramDir("a.wlt")), photo);
        QVERIFY(!QFile::exists(inProgramDir(kStamp + ".bmp")));
        QCOMPARE(QImage(inProgramDir("b.bmp")).size(), QSize(102, 126));
        const QByteArray jpeg = fileBytes(inProgramDir(kStamp + ".jpg"));
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        QVERIFY(jpegMarkers(jpeg).contains(0xC0)); // baseline
        // 0xC2 would mark a progressive JPEG.
        QVERIFY(!jpegMarkers(jpeg).contains(0xC2));
        QVERIFY(!QDir(inProgramDir("Data")).exists());

        // Switched on only after the read attempt: the post-read step looks at the setting when it
        // runs, so the card is still recorded.
        host->settings.AutoPushDatabase = true;
        host->calls.clear();
        cycle->Timer1Timer();
        QCOMPARE(host->calls, (QStringList{"CheckHideAndClear", "record", "status " + kReadOk}));
        QCOMPARE(cycle->Timer1().interval(), 300);
        QVERIFY(cycle->Timer1().isActive());
        QCOMPARE(host->recordings.size(), 1);
        QCOMPARE(host->recordings[0].card.IDNumber, QStringLiteral("110101198005010019"));
        QCOMPARE(host->recordings[0].jpegPath, inProgramDir(kStamp + ".jpg"));
        QCOMPARE(host->recordings[0].jpeg, jpeg);
        // The JPEG is handed over with the recording and then deleted. Without a recording it
        // stays in the program directory.
        QVERIFY(!QFile::exists(inProgramDir(kStamp + ".jpg")));
        QCOMPARE(host->status(), kReadOk);

        // The card stays on the reader, but is not found again; the status line keeps its text.
        host->calls.clear();
        cycle->Timer1Timer();
        QCOMPARE(host->calls, QStringList{"CheckHideAndClear"});
        QCOMPARE(cycle->Timer1().interval(), 50);
        QCOMPARE(host->status(), kReadOk);
    }

    // Failed attempts raise the prompt flag and show their own message, while a search without a
    // card leaves both alone. None of them beeps or leaves a post-read step.
    void unsuccessfulAttempts_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("prompt");
        QTest::newRow("no card") << ""
                                 << "" << kReadOk << false;
        QTest::newRow("not selected") << "SDT_SelectIDCard"
                                      << "0x81"
                                      << "选卡失败，请重新放卡！" << true;
        QTest::newRow("text not read") << "SDT_ReadBaseMsg"
                                       << "0x41"
                                       << "读固定信息失败，请重新放卡！" << true;
    }
    void unsuccessfulAttempts()
    {
        QFETCH(QString, function);
        QFETCH(QString, result);
        QFETCH(QString, status);
        QFETCH(bool, prompt);
        readAndFinish(CardBlock::sample().bytes()); // leaves the prompt flag down
        QVERIFY(!cycle->promptFlag());
        // With no function named, the reader keeps the card already read, which a new search does
        // not find.
        if (!function.isEmpty()) {
            reader->place(CardBlock::sample().bytes());
            reader->force(function, result);
        }
        host->beeps = 0;

        cycle->Timer1Timer();
        QCOMPARE(host->status(), status);
        QCOMPARE(cycle->promptFlag(), prompt);
        QCOMPARE(cycle->Timer1().interval(), 50);
        QVERIFY(cycle->Timer1().isActive());
        QVERIFY(!cycle->postReadPending());
        QCOMPARE(host->beeps, 0);

        // An empty reader asks for a card only while the prompt flag is up.
        reader->remove();
        // After a failure this tick replaces the error with the request for a card. With the flag
        // down, the success message of the last card stays readable.
        cycle->Timer1Timer();
        QCOMPARE(host->status(), prompt ? QStringLiteral("请放卡！") : status);
    }

    // Reads three cards with the same text, so that numbers left over from the card before would
    // show up: one with its management numbers, one whose management read fails, and one read with
    // the management display off.
    void managementNumbersBelongToOneCard()
    {
        host->managementShown = true;
        readAndFinish(CardBlock::sample().bytes());
        QVERIFY(!host->card.esCardGL.isEmpty());

        reader->force("SDT_ReadMngInfo", "0x41");
        readAndFinish(CardBlock::sample().bytes());
        QVERIFY(host->card.esCardGL.isEmpty());
        QVERIFY(cycle->card().CardDN.isEmpty());

        host->managementShown = false;
        reader->clearLog();
        readAndFinish(CardBlock::sample().bytes());
        QVERIFY(host->card.esCardSN.isEmpty());
        // With the display off the reader is not even asked for the numbers.
        QVERIFY(!reader->log().join(u'\n').contains(QStringLiteral("SDT_ReadMngInfo")));
    }

    // The row with a new address makes sure that reading it in the post-read step does not replace
    // the message that the card was not recorded.
    void cardDataErrorIsShownButNotFilledCheckedOrRecorded_data()
    {
        QTest::addColumn<bool>("readNewAddress");
        QTest::newRow("without new address") << false;
        QTest::newRow("with new address") << true;
    }
    void cardDataErrorIsShownButNotFilledCheckedOrRecorded()
    {
        QFETCH(bool, readNewAddress);
        const QString notRecorded = QStringLiteral("卡数据有错，本卡未记录！");
        // The settings are given by position; the third switches the reading of the new address.
        host->settings = {true, true, readNewAddress, false};
        reader->setNewAddress(newAddressBlock(QStringLiteral("新址"), 35));
        // set() takes a byte offset, a length in characters of two bytes, and the text: 52 + 35 *
        // 2 = 122 is where the number starts, and 188 + 8 * 2 = 204 where the last day starts. The
        // empty text at 52 causes the data error.
        reader->place(
            CardBlock::sample().set(52, 35, QString()).set(188, 8, QStringLiteral("20300101")).bytes());
        cycle->Timer1Timer();
        QCOMPARE(host->messages.size(), 1);
        QCOMPARE(host->messages[0].text, QStringLiteral("卡数据有错，部分数据为空，请检查！"));
        QCOMPARE(host->messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(host->messages[0].icon, MessageIcon::Critical);
        // The error stops the automatic filling but not the photo, which the operator still gets
        // to see.
        QVERIFY(!host->calls.contains("FillAllTargets"));
        QVERIFY(host->calls.contains("photo"));
        QCOMPARE(host->status(), notRecorded);

        host->beeps = 0;
        cycle->Timer1Timer(); // a first day in the future, but no validity test and no record
        QCOMPARE(host->beeps, 0);
        QVERIFY(host->recordings.isEmpty());
        QCOMPARE(host->status(), notRecorded);
        // Nothing took the picture over, so the JPEG stays, although recording may be switched on.
        QVERIFY(QFile::exists(inProgramDir(kStamp + ".jpg")));
    }

    void readerDeliversNoText()
    {
        // Leaves a photo and work files behind. The second card gets the same stamp, so anything
        // carried over from this one would be noticed.
        readAndFinish(CardBlock::sample().bytes());
        reader->place(CardBlock::sample().bytes());
        reader->force("SDT_ReadBaseMsg", "0x90"); // success, but no lengths and no blocks
        host->calls.clear();
        cycle->Timer1Timer();
        QVERIFY(cycle->cardDataError());
        QCOMPARE(host->card.esName, QString());
        // The photo of the card before is not shown for this one.
        QVERIFY(host->photo.isNull());
        // A photo block from the first card would give this file a size other than 0.
        QCOMPARE(QFileInfo(inProgramDir(kStamp + ".wlt")).size(), 0);
        // The last message is compared because the data error has already put up one of its own.
        QCOMPARE(host->messages.last().text, QStringLiteral("wlt文件格式错误"));
    }

    // Every result listed is a failure, 0 included. Results without a text of their own, such as
    // -5, 5 and 99, get the general text with the number added.
    void photoDecoderFailures_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("0") << 0 << "调用sdtapi.dll错误";
        QTest::newRow("-1") << -1 << "相片解码错误";
        QTest::newRow("-2") << -2 << "wlt文件后缀错误";
        QTest::newRow("-3") << -3 << "wlt文件打开错误";
        QTest::newRow("-4") << -4 << "wlt文件格式错误";
        QTest::newRow("-5") << -5 << "相片解码错误（返回值-5）";
        QTest::newRow("-6") << -6 << "设备连接错误";
        QTest::newRow("5") << 5 << "相片解码错误（返回值5）";
        QTest::newRow("99") << 99 << "相片解码错误（返回值99）";
    }
    void photoDecoderFailures()
    {
        QFETCH(int, result);
        QFETCH(QString, message);
        host->settings.AutoPushDatabase = true;
        // The photo of an earlier card that was not recorded must not go with this card.
        QVERIFY(WriteWorkFile(inProgramDir(kStamp + ".jpg"), "earlier card"));
        reader->force("GetBmp", QString::number(result));

        readAndFinish(CardBlock::sample().bytes());
        QCOMPARE(host->messages.size(), 1);
        QCOMPARE(host->messages[0].text, message);
        QCOMPARE(host->messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(host->messages[0].icon, MessageIcon::Warning);
        // The status line does not call the card read as if nothing had gone wrong.
        QCOMPARE(host->status(), QStringLiteral("相片未能解码：") + message);
        QVERIFY(!host->statuses.contains(kReadOk));
        // This call is made only when the photo was decoded as well.
        QVERIFY(!host->calls.contains("ArmAfterCard"));
        QVERIFY(host->photo.isNull());
        QCOMPARE(host->card.esName, QStringLiteral("张三"));
        // A failed photo does not hold back the recording: the card's text is stored with an empty
        // picture.
        QCOMPARE(host->recordings.size(), 1);
        QVERIFY(host->recordings[0].jpeg.isEmpty());
        // The decoder runs once per card; the failure is not retried in the post-read step.
        QCOMPARE(reader->log().filter(QStringLiteral("GetBmp")),
                 QStringList{QStringLiteral("GetBmp 2 %1").arg(result)});
    }

    void photoFileCannotBeWritten()
    {
        // A directory with the name of the photo file makes opening that file for writing fail,
        // whatever rights the test runs with.
        QVERIFY(QDir(programDir->path()).mkdir(kStamp + ".wlt"));
        reader->place(CardBlock::sample().bytes());
        cycle->Timer1Timer();
        QVERIFY(!host->messages.isEmpty());
        // Only the first message is compared, since the failed write may lead to further ones.
        QCOMPARE(host->messages[0].text, QStringLiteral("Wlt文件创建错误，请检查是否被占用！"));
        QCOMPARE(host->messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(host->messages[0].icon, MessageIcon::Warning);
        QCOMPARE(host->card.esName, QStringLiteral("张三"));
        // The text was read, so the card still goes on to its post-read step.
        QVERIFY(cycle->postReadPending());
    }

    void rawCardFile_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("dataIsAFile");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("numberValid");
        QTest::newRow("created with its folder") << true << "110101198005010018" << false << true << true;
        QTest::newRow("saving off") << false << "110101198005010018" << false << false << true;
        // Joined to the Data folder, this number would name a file in the program directory above
        // it. Such a number must create neither a file nor the folder, and the card counts as one
        // with a data error.
        QTest::newRow("number with a path in it") << true << "../11010119800501" << false << false << false;
        QTest::newRow("folder cannot be made") << true << "110101198005010018" << true << false << true;
    }
    void rawCardFile()
    {
        QFETCH(bool, save);
        QFETCH(QString, number);
        QFETCH(bool, dataIsAFile);
        QFETCH(bool, written);
        QFETCH(bool, numberValid);
        host->settings.bSaveSrv = save;
        // A plain file named Data keeps the folder of that name from being made.
        if (dataIsAFile)
            QVERIFY(WriteWorkFile(inProgramDir("Data"), "in the way"));
        const QByteArray text = CardBlock::sample().set(122, 18, number).bytes();
        const QByteArray photo = VirtualReader::samplePhoto();
        reader->place(text, photo);

        cycle->Timer1Timer();
        const QString dataDir = inProgramDir("Data");
        const QString rawFile = dataDir + u'/' + number + ".id2";
        QCOMPARE(QFile::exists(rawFile), written);
        if (written)
            QCOMPARE(fileBytes(rawFile), text + photo);
        else if (!dataIsAFile)
            QVERIFY(!QFileInfo::exists(dataDir));
        // Looks one level above Data, where a number starting with "../" would have put its file.
        QVERIFY(QDir(programDir->path()).entryList({"*.id2"}).isEmpty());

        // The card is read all the same; a folder that cannot be made is said on the status line, and
        // so is a card not recorded for its number.
        QVERIFY(cycle->postReadPending());
        QVERIFY(host->calls.contains("ArmAfterCard"));
        cycle->Timer1Timer();
        // The folder message takes the place of the success text. In the row with the bad number
        // the folder is not attempted, so the data error is reported.
        QCOMPARE(host->status(), dataIsAFile
                                     ? QStringLiteral("无法创建目录 %1，原始卡数据未保存！").arg(dataDir)
                                 : numberValid ? kReadOk
                                               : QStringLiteral("卡数据有错，本卡未记录！"));
        QVERIFY(cycle->Timer1().isActive());
    }

    // A full disk: a raw card file or decoded photo that could not be written whole is not left
    // behind cut short, and the operator is told.
    void filesCutShortAreRemoved()
    {
        host->settings.bSaveSrv = true;
        host->settings.AutoPushDatabase = true;
        reader->place(CardBlock::sample().bytes());
        // The log is a file as well; emptied here, it starts short before the limit is set.
        reader->clearLog();
        {
            // Room for the photo block, not for the raw card file nor the decoded picture.
            const FileSizeLimit full(1100);
            // The limit covers the read attempt alone. It ends with the enclosing block, so the
            // post-read step runs with normal file writing.
            cycle->Timer1Timer();
        }
        const QString rawFile = inProgramDir("Data/110101198005010018.id2");
        QVERIFY(!QFileInfo::exists(rawFile));
        QVERIFY(!QFileInfo::exists(inProgramDir(kStamp + ".bmp")));
        QVERIFY(!QFileInfo::exists(inProgramDir(kStamp + ".jpg")));
        QVERIFY(host->photo.isNull());
        QCOMPARE(host->messages.size(), 1);
        cycle->Timer1Timer();
        // Two failures share one status line here, so each text is looked for separately instead
        // of comparing the whole line.
        QVERIFY(host->status().contains(QStringLiteral("写入 %1 失败，原始卡数据未保存！").arg(rawFile)));
        QVERIFY(host->status().contains(QStringLiteral("相片未能解码")));
        // Losing the picture and the raw file does not cost the record itself.
        QCOMPARE(host->recordings.size(), 1);
        QVERIFY(host->recordings[0].jpeg.isEmpty());
    }

    void newAddress_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("address");
        // These 31 characters take 62 bytes after the count byte. Cutting a 71-byte block to 70
        // removes half of the last padding space and no part of the address.
        const QString full = QStringLiteral("北京市朝阳区建国路甲一百二十三号院五号楼二单元一千二百三十四室");
        // An empty block removes the reader's new-address file, so the reader has none to give.
        // That is an ordinary outcome, unlike a failed read.
        QTest::newRow("no new address") << QByteArray() << ""
                                        << "无最新地址！"
                                        << "";
        QTest::newRow("71 bytes") << newAddressBlock(full, 35) << ""
                                  << "读最新地址成功！" << full;
        QTest::newRow("exactly 70 bytes") << newAddressBlock(full, 35).left(70) << ""
                                          << "读最新地址成功！" << full;
        QTest::newRow("shorter block") << newAddressBlock(QStringLiteral("新址"), 2) << ""
                                       << "读最新地址成功！"
                                       << "新址";
        // A success result that brings no data is treated as a failure, not as an empty address.
        QTest::newRow("success with length 0") << QByteArray() << "0x90"
                                               << "读最新地址失败！"
                                               << "";
        QTest::newRow("failure") << QByteArray() << "0x41"
                                 << "读最新地址失败！"
                                 << "";
    }
    void newAddress()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, forced);
        QFETCH(QString, status);
        QFETCH(QString, address);
        host->settings = {true, true, true, false};
        // A card before with a long new address of its own, which must not show through.
        reader->setNewAddress(
            newAddressBlock(QStringLiteral("旧地址旧地址旧地址旧地址旧地址旧地址旧地址旧地址"), 35));
        readAndFinish(CardBlock::sample().bytes());
        // Drops what the first card filled in and recorded, so the counts below belong to the
        // second card alone.
        host->filledTargets.clear();
        host->recordings.clear();

        reader->place(CardBlock::sample().bytes());
        reader->setNewAddress(block);
        if (!forced.isEmpty())
            reader->force("SDT_ReadNewAppMsg", forced);
        cycle->Timer1Timer();
        // The address is read in the post-read step. After the read attempt the field must be
        // empty, which also shows that the first card's address was cleared.
        QVERIFY(host->newAddress.isEmpty());
        // Makes first() below return the first status of the post-read step.
        host->statuses.clear();
        cycle->Timer1Timer();

        QCOMPARE(host->statuses.first(), QStringLiteral("正在读最新地址..."));
        // The outcome of the address read may be shown only briefly before the final status
        // replaces it, so the whole list is searched.
        QVERIFY(host->statuses.contains(status));
        // Once the card is stored, success, unless reading the new address failed.
        QCOMPARE(host->status(), status == QStringLiteral("读最新地址失败！") ? status : kReadOk);
        QCOMPARE(host->newAddress, address);
        QCOMPARE(cycle->card().NewAddress, address);
        QCOMPARE(host->recordings.size(), 1);
        QCOMPARE(host->recordings[0].card.NewAddress, address);
        QCOMPARE(host->filledTargets.size(), address.isEmpty() ? 0 : 1);
        if (!address.isEmpty())
            QCOMPARE(host->filledTargets[0], std::make_pair(10, address));
        // Only a failed read asks for the card again; a card without a new address is finished.
        QCOMPARE(cycle->promptFlag(), status == QStringLiteral("读最新地址失败！"));
    }

    // Today is 2024-06-15, and both the first and the last day count as valid: a card ending
    // 20240615 passes and one ending 20240614 does not. A card that starts tomorrow gets the same
    // message as an expired one. The long-term text stands in place of a last day, so only the
    // first day can fail.
    void validity_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("status");
        const QString expired = QStringLiteral("身份证已过期！");
        QTest::newRow("valid until today") << "20140615"
                                           << "20240615" << kReadOk;
        QTest::newRow("ended yesterday") << "20040614"
                                         << "20240614" << expired;
        QTest::newRow("valid from today") << "20240615"
                                          << "20440615" << kReadOk;
        QTest::newRow("valid from tomorrow") << "20240616"
                                             << "20440616" << expired;
        QTest::newRow("long-term") << "20040615"
                                   << "长期" << kReadOk;
        QTest::newRow("long-term from tomorrow") << "20240616"
                                                 << "长期" << expired;
    }
    void validity()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, status);
        host->settings.AutoPushDatabase = true;
        reader->place(CardBlock::sample().set(188, 8, from).set(204, 8, to).bytes());
        cycle->Timer1Timer();
        // The read attempt beeps too; from here on only the beep for an invalid date is counted.
        host->beeps = 0;
        cycle->Timer1Timer();
        QCOMPARE(host->status(), status);
        QCOMPARE(host->beeps, status == QStringLiteral("身份证已过期！") ? 1 : 0);
        // A card outside its dates is reported but still recorded.
        QCOMPARE(host->recordings.size(), 1);
        QVERIFY(cycle->Timer1().isActive());
        QCOMPARE(cycle->Timer1().interval(), 300);
    }

    void recordingOnlyWhenSwitchedOn()
    {
        host->settings.AutoPushDatabase = false;
        readAndFinish(CardBlock::sample().bytes());
        QVERIFY(host->recordings.isEmpty());
        // With recording off, the JPEG is not used up by the post-read step.
        QVERIFY(QFile::exists(inProgramDir(kStamp + ".jpg")));

        host->settings.AutoPushDatabase = true;
        // A text the host gives back from recording replaces the success message as the final
        // status.
        host->recordingStatus =
            QStringLiteral("身份证数已经超过1条,请备份数据然后清空数据表，以保证验证速度！");
        readAndFinish(CardBlock::sample().bytes());
        QCOMPARE(host->recordings.size(), 1);
        QCOMPARE(host->status(), host->recordingStatus);
    }

    // The fake host throws from the named call, once in each of the two steps. The tick has to
    // catch it, show it on the status line and leave the timer running and the progress flag down,
    // or no further card would be read.
    void unexpectedFailureKeepsTheCycleGoing_data()
    {
        QTest::addColumn<QString>("failingCall");
        QTest::newRow("in the read attempt") << "FillAllTargets";
        QTest::newRow("in the post-read step") << "record";
    }
    void unexpectedFailureKeepsTheCycleGoing()
    {
        QFETCH(QString, failingCall);
        host->settings = {true, true, false, false};
        host->throwFrom = failingCall;
        reader->place(CardBlock::sample().bytes());
        // Two ticks reach both failing places, the first in the read attempt and the second in the
        // post-read step.
        cycle->Timer1Timer();
        cycle->Timer1Timer();
        QVERIFY(host->status().startsWith(QStringLiteral("读卡出错：")));
        QVERIFY(cycle->Timer1().isActive());
        QVERIFY(!cycle->tickInProgress());
        QVERIFY(cycle->reading());

        host->throwFrom.clear();
        // A whole card after the error shows that no half-finished step was left behind.
        readAndFinish(CardBlock::sample().bytes());
        QCOMPARE(host->status(), kReadOk);
    }

    // A card read just before a stop (or the exit, which stops first) is finished and recorded
    // before the port closes; nothing of it is carried over to the next start.
    void cardReadJustBeforeAStopIsRecorded()
    {
        host->settings = {false, true, true, false};
        reader->setNewAddress(newAddressBlock(QStringLiteral("新址"), 2));
        reader->place(CardBlock::sample().bytes());
        cycle->Timer1Timer();
        QVERIFY(cycle->postReadPending());
        QVERIFY(host->recordings.isEmpty());

        // From here the log holds only the calls made by the click, so first() and last() give the
        // order: new address first, port closed last.
        reader->clearLog();
        cycle->SpeedButton1Click();
        QVERIFY(!cycle->reading());
        QVERIFY(!cycle->postReadPending());
        QCOMPARE(host->recordings.size(), 1);
        // The address can only have been read within the click, as no second tick ran.
        QCOMPARE(host->recordings[0].card.NewAddress, QStringLiteral("新址"));
        QVERIFY(!host->recordings[0].jpeg.isEmpty());
        const QStringList log = reader->log();
        QVERIFY(log.first().startsWith(QStringLiteral("SDT_ReadNewAppMsg 1001")));
        QVERIFY(log.last().startsWith(QStringLiteral("SDT_ClosePort 1001")));

        // Started again, the cycle searches for a card: no step of the card before is left.
        cycle->SpeedButton1Click();
        QVERIFY(cycle->reading());
        // The card is still on the reader but was already found once. A leftover step would make
        // this tick record it a second time.
        cycle->Timer1Timer();
        QCOMPARE(host->recordings.size(), 1);
    }

    // The message callback runs in the middle of a tick, as a click would while the operator has
    // the message open. The stop is only noted then, and reading() stays true until the tick has
    // finished its work.
    void stopClickDuringATickWaitsForItsEnd()
    {
        host->onMessage = [this] {
            cycle->SpeedButton1Click();
            QVERIFY(cycle->reading());
        };
        // The emptied field at offset 0 causes the data error, whose message triggers the click.
        reader->place(CardBlock::sample().set(0, 15, QString()).bytes()); // data error: a message in the tick
        cycle->Timer1Timer();
        QVERIFY(!cycle->reading());
        QVERIFY(!cycle->Timer1().isActive());
        QCOMPARE(host->caption, QStringLiteral("开始读卡"));
        const QStringList log = reader->log();
        // The close comes after all reader calls of the tick, so the port is not taken away in the
        // middle of a card.
        QVERIFY(log.last().startsWith(QStringLiteral("SDT_ClosePort 1001")));
    }
};

// A QCoreApplication is enough: the images are plain QImage objects and the host is a fake, so no
// window system is needed.
QTEST_GUILESS_MAIN(TestReaderCycle)
#include "tst_readercycle.moc"
