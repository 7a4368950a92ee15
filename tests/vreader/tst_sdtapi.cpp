// The virtual reader library as a program polls it while another process (the vreader tool)
// plugs the reader, places cards and scripts faults.
#include "ReaderLibrary.h"
#include "VReaderState.h"
#include "VReaderTestSupport.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace vreadertest;

// Calls the SDT functions inside this process while TOOL_OK changes the reader from a separate
// one, so the two sides meet only in the state directory. init() gives each test function, and
// each row of a data-driven one, an empty directory, which means a reader that is unplugged and
// has no card until the test says otherwise.
class TestSdtapi : public QObject
{
    Q_OBJECT

private:
    StateDirs dirs;
    QString state;

    // Answers seen in these tests: 0x9F for a card found, 0x80 for none to find, 1 for a port that
    // is not open and 2 for an open port whose reader is gone. The buffer is needed for the call,
    // but its content is dropped.
    static int32_t find(int32_t port = 1001)
    {
        unsigned char buffer[2048];
        return SDT_StartFindIDCard(port, buffer, READER_OPEN_MODE);
    }
    // Gives 0x90 once a find() has succeeded and 0x81 otherwise; a successful call uses that
    // search up.
    static int32_t select(int32_t port = 1001)
    {
        unsigned char buffer[2048];
        return SDT_SelectIDCard(port, buffer, READER_OPEN_MODE);
    }
    struct Base
    {
        int32_t result;
        QByteArray text;
        QByteArray photo;
    };
    static Base readBase(int32_t port = 1001)
    {
        // The fill byte and the length 12345 make an untouched output visible. If the call left
        // textLength alone, text.left(12345) would return all 2048 bytes instead of an empty or
        // 256-byte text.
        QByteArray text(2048, '\xAA'), photo(2048, '\xAA');
        uint32_t textLength = 12345, photoLength = 12345;
        const int32_t r =
            SDT_ReadBaseMsg(port, reinterpret_cast<unsigned char*>(text.data()), &textLength,
                            reinterpret_cast<unsigned char*>(photo.data()), &photoLength, READER_OPEN_MODE);
        return {r, text.left(textLength), photo.left(photoLength)};
    }

    // Returns through a pointer because QCOMPARE leaves the function with a plain return, which
    // needs a void result. A failure here ends just this helper, so the caller must check
    // currentTestFailed() itself. Port 1001 must be open already.
    static void readManagement(const QString& card, QByteArray* management)
    {
        TOOL_OK("place", card);
        QCOMPARE(find(), 0x9F);
        QCOMPARE(select(), 0x90);
        QByteArray buffer(2048, '\xAA');
        QCOMPARE(SDT_ReadMngInfo(1001, reinterpret_cast<unsigned char*>(buffer.data()), 1), 0x90);
        // Bytes 28 to 31 must still hold the fill value, which shows that the call does not write
        // past its 28 bytes.
        QCOMPARE(buffer.mid(28, 4), QByteArray(4, '\xAA')); // 28 bytes, no more
        *management = buffer.left(28);
    }

private slots:
    void initTestCase() { dirs.init(); }
    void init() { state = dirs.fresh(); }
    // Runs after a failed test function too, so one early return cannot leave a handle open for
    // the next. Closing a port that is not open merely returns 1, which is ignored. It runs before
    // the next init(), while VREADER_DIR still names the old directory.
    void cleanup()
    {
        // port handles live in this process: close what a test left open
        for (int32_t port : {1, 2, 3, 16, 21, 22, 1001, 1002, 1003, 1016})
            SDT_ClosePort(port);
    }

    void openPortFindsThePluggedReader()
    {
        QCOMPARE(SDT_OpenPort(1001), 1); // unplugged
        TOOL_OK("plug", "1003");
        // There is a single reader, so plugging it on 1003 leaves the neighbouring ports as empty
        // as before.
        QCOMPARE(SDT_OpenPort(1001), 1);
        QCOMPARE(SDT_OpenPort(1002), 1);
        QCOMPARE(SDT_OpenPort(1003), 0x90);
        QCOMPARE(SDT_OpenPort(0), 1);
        QCOMPARE(SDT_OpenPort(17), 1);
        QCOMPARE(SDT_ClosePort(1003), 0x90);
        QCOMPARE(SDT_ClosePort(1003), 1); // no longer open
        // One log line per call, failed calls included, with the result in decimal: 0x90 appears
        // as 144. The tool's own plug command adds no line.
        QCOMPARE(logLines(state),
                 (QStringList{"SDT_OpenPort 1001 1", "SDT_OpenPort 1001 1", "SDT_OpenPort 1002 1",
                              "SDT_OpenPort 1003 144", "SDT_OpenPort 0 1", "SDT_OpenPort 17 1",
                              "SDT_ClosePort 1003 144", "SDT_ClosePort 1003 1"}));
    }

    void callsNeedAnOpenPort()
    {
        TOOL_OK("plug", "1001");
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        // Reader and card are both in place here, so the missing SDT_OpenPort() is the sole reason
        // for the answer 1.
        QCOMPARE(find(), 1);
        QCOMPARE(SDT_GetSAMStatus(1001, 1), 1);
        QCOMPARE(readBase().result, 1);
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        QCOMPARE(find(), 0x9F);
        // An open handle counts for its own port alone; 1001 being open does not help 1002.
        QCOMPARE(find(1002), 1);
    }

    void unpluggedReaderTimesOut()
    {
        TOOL_OK("plug", "1001");
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        TOOL_OK("unplug");
        // The port is still open in this process, so the answer is 2 and not the 1 given for a
        // port that was never opened.
        QCOMPARE(find(), 2);
        QCOMPARE(SDT_GetSAMStatus(1001, 1), 2);
        QCOMPARE(SDT_ResetSAM(1001, 1), 2);
        // plugged in again: the old handle stays dead until the port is opened again
        TOOL_OK("plug", "1001");
        QCOMPARE(find(), 2);
        // Closing a dead handle still succeeds, and it has to come before the port is opened
        // afresh.
        QCOMPARE(SDT_ClosePort(1001), 0x90);
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        QCOMPARE(find(), 0x9F);
        // moved to another port
        TOOL_OK("plug", "1002");
        // Plugging on 1002 takes the reader away from 1001, so the handle opened there goes dead
        // as if the reader had been unplugged.
        QCOMPARE(find(), 2);
    }

    // Each row lists the answers to three status calls in a row and then the answer to a reset. In
    // the "second" row the first status call fails with 0x60 and the later ones, like the reset,
    // give 0x90.
    void securityModule_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<int>>("statusAnswers");
        QTest::addColumn<int>("resetAnswer");
        QTest::newRow("ok") << "ok" << QList<int>{0x90, 0x90, 0x90} << 0x90;
        QTest::newRow("fail") << "fail" << QList<int>{0x60, 0x60, 0x60} << 0x60;
        QTest::newRow("second") << "second" << QList<int>{0x60, 0x90, 0x90} << 0x90;
    }
    void securityModule()
    {
        QFETCH(QString, mode);
        QFETCH(QList<int>, statusAnswers);
        QFETCH(int, resetAnswer);
        TOOL_OK("plug", "2");
        TOOL_OK("sam", mode);
        // Two rounds are needed to see the restart: in the "second" row the other round must begin
        // with 0x60 again, whereas a count that ran on would begin with 0x90.
        for (int round = 0; round < 2; ++round) { // each opening starts the count again
            QCOMPARE(SDT_OpenPort(2), 0x90);
            for (int expected : statusAnswers)
                QCOMPARE(SDT_GetSAMStatus(2, 1), expected);
            QCOMPARE(SDT_ResetSAM(2, 1), resetAnswer);
            QCOMPARE(SDT_ClosePort(2), 0x90);
        }
    }

    void cardIsReadOncePerPlacement()
    {
        const QByteArray card = readAll(deckCard("02-wang-jianguo.id2"));
        // A card file is 256 bytes of text followed by 1024 bytes of photo, which is how the
        // comparisons below split it.
        QCOMPARE(card.size(), 1280);
        TOOL_OK("plug", "1001");
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        QCOMPARE(find(), 0x80);
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(find(), 0x9F);
        QCOMPARE(find(), 0x9F); // not read yet: still found
        QCOMPARE(select(), 0x90);
        const Base base = readBase();
        QCOMPARE(base.result, 0x90);
        QCOMPARE(base.text, card.left(256));
        QCOMPARE(base.photo, card.mid(256));
        // read: a real reader does not find the card again until it has left the field
        QCOMPARE(find(), 0x80);
        QCOMPARE(select(), 0x81);
        // The failed search and the failed selection just before do not cancel the earlier
        // selection; removing or replacing the card does.
        QCOMPARE(readBase().result, 0x90); // still selected: reading again works
        TOOL_OK("remove");
        QCOMPARE(find(), 0x80);
        QCOMPARE(readBase().result, VR_READ_FAILED);
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(find(), 0x9F);
        // placing again without removing counts as a new placement, too
        QCOMPARE(select(), 0x90);
        QCOMPARE(readBase().result, 0x90);
        TOOL_OK("place", deckCard("03-chen-jingyi.id2"));
        QCOMPARE(readBase().result, VR_READ_FAILED); // the new card is not selected
        QCOMPARE(find(), 0x9F);
        QCOMPARE(select(), 0x90);
        QCOMPARE(readBase().text, readAll(deckCard("03-chen-jingyi.id2")).left(256));
    }

    void refindFindsTheCardEveryTime()
    {
        TOOL_OK("plug", "1001");
        TOOL_OK("refind", "on");
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(find(), 0x9F);
            QCOMPARE(select(), 0x90);
            QCOMPARE(readBase().result, 0x90);
        }
        TOOL_OK("refind", "off");
        // The last round has read the card and it has not left the field since, so the ordinary
        // rule hides it as soon as refind is off.
        QCOMPARE(find(), 0x80);
    }

    // Walks through the states in order: no card, placed, found, selected. Reading must fail in
    // each state but the last.
    void readsNeedASelectedCard()
    {
        TOOL_OK("plug", "1001");
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        unsigned char block[2048];
        uint32_t length = 99;
        QCOMPARE(readBase().result, VR_READ_FAILED); // no card
        QCOMPARE(select(), 0x81);
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(readBase().result, VR_READ_FAILED); // not found, not selected
        QCOMPARE(SDT_ReadNewAppMsg(1001, block, &length, 1), VR_READ_FAILED);
        // The length started at 99, so a 0 here shows that a failed read resets it.
        QCOMPARE(length, 0u);
        QCOMPARE(SDT_ReadMngInfo(1001, block, 1), VR_READ_FAILED);
        QCOMPARE(find(), 0x9F);
        QCOMPARE(readBase().result, VR_READ_FAILED); // found, not selected
        QCOMPARE(select(), 0x90);
        QCOMPARE(select(), 0x81); // a selection needs a search before it
        // The refused second selection leaves the first one standing.
        QCOMPARE(readBase().result, 0x90);
    }

    void newAddress()
    {
        TOOL_OK("plug", "1001");
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(find(), 0x9F);
        QCOMPARE(select(), 0x90);
        QByteArray block(2048, '\xAA');
        uint32_t length = 99;
        auto* data = reinterpret_cast<unsigned char*>(block.data());
        // 0x91 means that the selected card has no new address, unlike VR_READ_FAILED, which is
        // the answer without a selected card.
        QCOMPARE(SDT_ReadNewAppMsg(1001, data, &length, 1), 0x91);
        QCOMPARE(length, 0u);

        TOOL_OK("newaddr", "北京市东城区和平里东街1号");
        // Setting the address keeps the selection, so the block can be read without another
        // search.
        QCOMPARE(SDT_ReadNewAppMsg(1001, data, &length, 1), 0x90);
        // One leading byte plus 35 characters of two bytes each: 1 + 70 = 71.
        QCOMPARE(length, 71u);
        QCOMPARE(block.at(0), '\x01'); // one byte ahead of the text
        const QString address = QStringLiteral("北京市东城区和平里东街1号");
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(block.constData() + 1), address.size()),
                 address);
        // The address has 13 characters, so its padding starts at byte 1 + 26 = 27. The explicit
        // size 2 is needed because the space contains a zero byte.
        QCOMPARE(block.mid(1 + 2 * address.size(), 2), QByteArray(" \0", 2)); // padded with spaces

        // the deck's card brings its own new address; a card without one clears it
        TOOL_OK("place", deckCard("09-wu-guoqing.id2"));
        QCOMPARE(find(), 0x9F);
        QCOMPARE(select(), 0x90);
        QCOMPARE(SDT_ReadNewAppMsg(1001, data, &length, 1), 0x90);
        QCOMPARE(block.left(length), readAll(deckCard("09-wu-guoqing.newaddr")));
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(find(), 0x9F);
        QCOMPARE(select(), 0x90);
        QCOMPARE(SDT_ReadNewAppMsg(1001, data, &length, 1), 0x91);
    }

    void managementInformation()
    {
        TOOL_OK("plug", "1001");
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        QByteArray a1, a2, b;
        readManagement(deckCard("02-wang-jianguo.id2"), &a1);
        readManagement(deckCard("02-wang-jianguo.id2"), &a2);
        readManagement(deckCard("03-chen-jingyi.id2"), &b);
        // The helper's checks return from the helper alone. Without this test the comparisons
        // below would run on arrays that were never filled.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(a1, a2); // derived from the card: the same card, the same data
        QVERIFY(a1 != b);
        QVERIFY(a1 != QByteArray(28, '\0'));
        // The groups are 4, 8 and 16 bytes, 28 together, and the tool accepts the spaces between
        // them. The card from the last readManagement() is still selected, so the data can be read
        // at once.
        TOOL_OK("mng", "0A0B0C0D 1112131415161718 2122232425262728292A2B2C2D2E2F30");
        QByteArray buffer(2048, '\0');
        QCOMPARE(SDT_ReadMngInfo(1001, reinterpret_cast<unsigned char*>(buffer.data()), 1), 0x90);
        QCOMPARE(buffer.left(28).toHex().toUpper(),
                 QByteArray("0A0B0C0D11121314151617182122232425262728292A2B2C2D2E2F30"));
    }

    void scriptedResults()
    {
        TOOL_OK("plug", "1001");
        TOOL_OK("place", deckCard("02-wang-jianguo.id2"));
        QCOMPARE(SDT_OpenPort(1001), 0x90);
        // Queues results that are used up one per call, in order. Function names work without the
        // SDT_ prefix and, as "resetsam" below shows, in lower case.
        TOOL_OK("force", "StartFindIDCard", "2", "2", "pass", "0x01");
        TOOL_OK("force", "SDT_StartFindIDCard", "7"); // appended to the queue
        TOOL_OK("force", "resetsam", "1");
        QCOMPARE(find(), 2);
        QCOMPARE(find(), 2);
        QCOMPARE(find(), 0x9F); // "pass": the function works
        QCOMPARE(find(), 1);
        QCOMPARE(find(), 7);
        QCOMPARE(find(), 0x9F); // queue empty
        QCOMPARE(SDT_ResetSAM(1001, 1), 1);
        QCOMPARE(SDT_ResetSAM(1001, 1), 0x90);

        // a forced result replaces the work: a forced success reads nothing
        TOOL_OK("force", "SDT_ReadBaseMsg", "0x90");
        QCOMPARE(select(), 0x90);
        const Base forced = readBase();
        QCOMPARE(forced.result, 0x90);
        // readBase() started the length at 12345, so a size of 0 shows that the forced call set it
        // to 0 and did not just skip it.
        QCOMPARE(forced.text.size(), 0);
        QCOMPARE(readBase().result, 0x90);

        // forced results work without a reader, and on every function
        TOOL_OK("unplug");
        TOOL_OK("force", "SDT_GetCOMBaud", "5");
        TOOL_OK("force", "SDT_SetCOMBaud", "0x21");
        uint32_t baud = 0;
        QCOMPARE(SDT_GetCOMBaud(1, &baud), 5);
        QCOMPARE(SDT_SetCOMBaud(1, 115200, 9600), 0x21);
        // The forced 5 is used up, so the real answer for a missing reader comes through.
        QCOMPARE(SDT_GetCOMBaud(1, &baud), 1);

        const QStringList log = logLines(state);
        const QStringList expectedTail = {"SDT_StartFindIDCard 1001 2",   "SDT_StartFindIDCard 1001 2",
                                          "SDT_StartFindIDCard 1001 159", "SDT_StartFindIDCard 1001 1",
                                          "SDT_StartFindIDCard 1001 7",   "SDT_StartFindIDCard 1001 159",
                                          "SDT_ResetSAM 1001 1",          "SDT_ResetSAM 1001 144"};
        QCOMPARE(log.mid(1, expectedTail.size()), expectedTail);
        QCOMPARE(log.last(), QStringLiteral("SDT_GetCOMBaud 1 1"));
        // A used-up queue leaves no file behind.
        QVERIFY(!QFile::exists(state + QStringLiteral("/force.SDT_StartFindIDCard")));
    }

    // The rate calls work without SDT_OpenPort(). The second argument of SDT_SetCOMBaud() is the
    // rate in use and the third is the new one.
    void baudRate()
    {
        uint32_t baud = 0;
        QCOMPARE(SDT_GetCOMBaud(3, &baud), 1); // no reader
        TOOL_OK("plug", "3");
        QCOMPARE(SDT_GetCOMBaud(3, &baud), 0x90);
        QCOMPARE(baud, 115200u);
        QCOMPARE(SDT_SetCOMBaud(3, 115200, 9600), 0x90);
        QCOMPARE(SDT_GetCOMBaud(3, &baud), 0x90);
        QCOMPARE(baud, 9600u);
        // The reader runs at 9600 since the change above, so naming 115200 as the current rate
        // gets no answer and returns 2.
        QCOMPARE(SDT_SetCOMBaud(3, 115200, 9600), 2); // spoken to at the wrong rate
        // The current rate is right this time, so 0x21 is about the new rate 12345.
        QCOMPARE(SDT_SetCOMBaud(3, 9600, 12345), 0x21);
        QCOMPARE(SDT_GetCOMBaud(4, &baud), 1); // another port
        TOOL_OK("plug", "1001");
        QCOMPARE(SDT_GetCOMBaud(1001, &baud), 5); // a USB reader has no serial line
        QCOMPARE(SDT_SetCOMBaud(1001, 115200, 9600), 5);
    }

    // A polling program never sees half a card while another process swaps them.
    void stateChangesAreAtomic()
    {
        const QByteArray a = readAll(deckCard("02-wang-jianguo.id2"));
        const QByteArray b = readAll(deckCard("03-chen-jingyi.id2"));
        vr_session session{};
        QVERIFY(vr_state_dir(session.dir, sizeof session.dir));
        // A card must be there before the writer starts, since a missing file reads as empty and
        // would count as neither card.
        QVERIFY(vr_write(&session, VR_FILE_CARD, a.constData(), size_t(a.size())));
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // Even rounds write b and odd rounds write a, so each write changes the content and a
            // mixed or truncated file would differ from both.
            for (int i = 0; i < 400; ++i) {
                const QByteArray& card = i % 2 ? a : b;
                vr_write(&session, VR_FILE_CARD, card.constData(), size_t(card.size()));
            }
            done = true;
        });
        int reads = 0;
        // Goes on until the writer has finished and at least 50 reads were made, so a fast writer
        // cannot leave the check with hardly a sample.
        while (!done || reads < 50) {
            const QByteArray seen = readAll(state + QStringLiteral("/card.id2"));
            if (seen != a && seen != b) {
                done.wait(false);
                // Joins before QFAIL returns, because destroying a thread that is still joinable
                // ends the program, and the writer uses locals of this function.
                writer.join();
                QFAIL(qPrintable(
                    QStringLiteral("read a card of %1 bytes that is neither card").arg(seen.size())));
            }
            ++reads;
        }
        writer.join();
    }
};

QTEST_GUILESS_MAIN(TestSdtapi)
#include "tst_sdtapi.moc"
