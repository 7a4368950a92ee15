/*
 * Checks picking, filling, marker display and saving of auto-fill targets against a scripted
 * window system, so no display or other program is needed. Most tests add a made-up window, record
 * a control's offset from its window's corner in the settings, run a fill, then compare the
 * requests the window system logged with the texts its controls hold. The pick tests go the other
 * way, from a described control under the cursor to the stored record and the message shown. The
 * last tests switch the target mode on and off against a settings file in a temporary directory.
 * The window system is shared by the tests, so it is emptied and registered again before each one.
 */
#include "AutoFill.h"
#include "FileSizeLimit.h"
#include "Gbk.h"
#include "SettingsFile.h"
#include "TargetPicking.h"
#include "TestWindowSystem.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using cv::FillComponent;
using cv::FillComponentInfo;
using cv::PointedControl;
using cv::TestWindowSystem;

// Lets QTest::addColumn and QFETCH carry these two types. The declarations must stand at global
// scope and come before the first use of the types in a data table.
Q_DECLARE_METATYPE(cv::PointedControl)
Q_DECLARE_METATYPE(cv::FillComponentInfo)

namespace {

const QString kOwnCaption = QStringLiteral("澜棱第二代居民身份证验证软件");
// Must differ from the handles given to the made-up windows (0x2200005, 0x1e00003, 0x100, 0x200),
// or a pick on one of those would be refused as the program's own.
constexpr cv::NativeWindow kOwnWindow = 0x4000001;
// Built from the two constants above, so it must stay below them: globals of one source file are
// initialized from top to bottom.
const cv::OwnWindow kOwn{kOwnWindow, kOwnCaption};

// A hotel program's check-in form: thirteen edit boxes, one under the other, 30 pixels apart.
TestWindowSystem::Window
hotelForm(const QString& caption = QStringLiteral("旅馆业治安管理信息系统 - 入住登记"))
{
    TestWindowSystem::Window w;
    w.window = 0x2200005;
    w.caption = caption;
    w.frame = QRect(200, 100, 500, 480);
    w.pid = 4321;
    // Control rectangles are in screen pixels, like the frame. Control i therefore lies at offset
    // (100, 20 + 30 * i) from the frame's corner: (100, 20) for the first, (100, 380) for the
    // last. Several tests below rely on these offsets.
    for (int i = 0; i < cv::kTargetCount; ++i)
        w.controls.append(
            {QRect(300, 120 + 30 * i, 200, 24), QStringLiteral("gtk:text"), 0, true, QString()});
    return w;
}

// Target index picked onto control index of the hotel form.
void pickHotelControl(FillComponent& settings, int target, const TestWindowSystem::Window& w, int control)
{
    // Targets are numbered from 1 and stored from 0, while control is already an index from 0.
    // Target 5 is Targets[4].
    FillComponentInfo& t = settings.Targets[target - 1];
    t.ProgramName = w.caption;
    t.ClassName = QStringLiteral("gtk:text");
    t.cName = QStringLiteral("OK");
    t.CanFill = true;
    // Only the distance from the window's corner is stored. For control 4 that is 300 - 200 = 100
    // across and 240 - 100 = 140 down, which stays right when the window moves.
    t.X = w.controls[control].rect.x() - w.frame.x();
    t.Y = w.controls[control].rect.y() - w.frame.y();
}

// The record a refused pick leaves behind: no program, no class, but still "OK" in cName. The
// names are cleared here explicitly, so the expectation does not depend on what the constructor
// puts in them.
FillComponentInfo unsetTarget()
{
    FillComponentInfo t;
    t.ProgramName.clear();
    t.ClassName.clear();
    t.cName = QStringLiteral("OK");
    return t;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from a file without
// content.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the slot named without that ending. Since the class is declared in a source file,
// Q_OBJECT needs the moc include at the end.
class TestAutoFill : public QObject
{
    Q_OBJECT

    TestWindowSystem windows;

private slots:
    void init()
    {
        // Runs before each row of a table too, so windows and logged requests from an earlier row
        // cannot affect the counts below. Assigning to the member keeps its address the same.
        windows = TestWindowSystem();
        cv::SetWindowSystem(&windows);
    }
    // Qt Test calls this even after a failed check, so the pointer to the member is not left
    // registered once the test is over.
    void cleanup() { cv::SetWindowSystem(nullptr); }

    // The limit is 129 bytes in GBK, where an ASCII letter takes one byte and a Chinese character
    // two. The rows sit on either side of it.
    void cutsAtGbkCharacterBoundary_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");
        const QString zhang = QStringLiteral("张");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("129 ASCII bytes fit") << QString(129, u'a') << QString(129, u'a');
        QTest::newRow("130 ASCII bytes") << QString(130, u'a') << QString(129, u'a');
        // 64 * 2 + 1 = 129 bytes, exactly the limit, though the string has only 65 characters: the
        // cut must count bytes.
        QTest::newRow("64 two-byte characters and one byte fit")
            << zhang.repeated(64) + u'a' << zhang.repeated(64) + u'a';
        // 2 + 64 * 2 = 130 bytes, one too many. Dropping the last character whole leaves 128,
        // since the one byte still free cannot hold half of it.
        QTest::newRow("a two-byte character that would straddle the end goes whole")
            << QStringLiteral("ab") + zhang.repeated(64) << QStringLiteral("ab") + zhang.repeated(63);
        // 127 + 2 fills the limit, so only the final b goes. Were the character counted as one
        // byte, b would be kept.
        QTest::newRow("the user-defined character is two bytes")
            << QString(127, u'a') + QChar(0xE26F) + u'b' << QString(127, u'a') + QChar(0xE26F);
        // The letters alone use up the limit, so both UTF-16 halves of the emoji go. Keeping the
        // first would leave a lone surrogate.
        QTest::newRow("a surrogate pair is never split")
            << QString(129, u'a') + QStringLiteral("😀") << QString(129, u'a');
    }
    void cutsAtGbkCharacterBoundary()
    {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        QCOMPARE(cv::CutToGbkBytes(text), sent);
        // Measures the result with the encoder itself, so the limit is checked apart from the
        // expected strings in the table.
        QVERIFY(cv::gbk::encode(cv::CutToGbkBytes(text)).size() <= cv::kFillTextBytes);
    }

    // The text goes to the control at the stored offset from the window's current corner, whole,
    // and cut to what the control takes; the window may have moved since the pick.
    void fillsTheControlAtTheOffset()
    {
        const int form = windows.addWindow(hotelForm());
        FillComponent settings;
        pickHotelControl(settings, 5, windows.window(form), 4);
        windows.moveWindow(form, QPoint(10, 20));

        // Six characters twenty times over are 240 bytes in GBK. The cut leaves 64 characters, or
        // 128 bytes, because a 65th would make 130.
        const QString address = QStringLiteral("北京市东城区").repeated(20);
        QVERIFY(cv::FillTarget(5, address, settings));
        QCOMPARE(windows.sent().size(), 1);
        // The control's rectangle is read after the move. A fill that reused the screen position
        // from the time of the pick would miss it.
        QCOMPARE(windows.sent()[0].point, windows.window(form).controls[4].rect.topLeft());
        QCOMPARE(windows.window(form).controls[4].text, cv::CutToGbkBytes(address));
        QCOMPARE(windows.window(form).controls[4].text.size(), 64);
    }

    // Each way a target cannot be filled: false, and nothing typed anywhere.
    void skipsTargetsThatCannotBeFilled_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("canFill");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("editable");
        // Tells where the fill gave up: 0 when it stopped before asking the window system to set a
        // text, 1 when it asked and the request failed.
        QTest::addColumn<int>("requests");
        const QString found = hotelForm().caption;
        QTest::newRow("not set") << 1 << false << found << QPoint(100, 20) << true << 0;
        // This caption is only the beginning of the form's caption, so the row also shows that a
        // window must match by its whole caption.
        QTest::newRow("no window with the caption")
            << 1 << true << QStringLiteral("旅馆业治安管理信息系统") << QPoint(100, 20) << true << 0;
        // Offset (5, 5) is inside the frame but left of and above the edit boxes, which start at
        // (100, 20).
        QTest::newRow("nothing at the offset") << 1 << true << found << QPoint(5, 5) << true << 1;
        QTest::newRow("a control that takes no text") << 1 << true << found << QPoint(100, 20) << false << 1;
        // One past the last target. The number has to be refused before it is used as an index
        // into Targets.
        QTest::newRow("no such target") << 14 << true << found << QPoint(100, 20) << true << 0;
    }
    void skipsTargetsThatCannotBeFilled()
    {
        QFETCH(int, index);
        QFETCH(bool, canFill);
        QFETCH(QString, caption);
        QFETCH(QPoint, offset);
        QFETCH(bool, editable);
        QFETCH(int, requests);
        TestWindowSystem::Window w = hotelForm();
        w.controls[0].editable = editable;
        const int form = windows.addWindow(w);
        FillComponent settings;
        // All targets get the same record, so the row with number 14 can fail only because of its
        // number, not because some target was unset.
        for (FillComponentInfo& t : settings.Targets) {
            t.ProgramName = caption;
            t.CanFill = canFill;
            t.X = offset.x();
            t.Y = offset.y();
        }
        QVERIFY(!cv::FillTarget(index, QStringLiteral("张三"), settings));
        QCOMPARE(windows.sent().size(), requests);
        QCOMPARE(windows.window(form).controls[0].text, QString());
    }

    // An application that does not answer: the text was sent even though nobody confirmed it.
    void hangingApplicationCountsAsSent()
    {
        TestWindowSystem::Window w = hotelForm();
        w.answers = false;
        windows.addWindow(w);
        FillComponent settings;
        pickHotelControl(settings, 1, w, 0);
        QVERIFY(cv::FillTarget(1, QStringLiteral("张三"), settings));
        QCOMPARE(windows.sent().size(), 1);
        // NoAnswer is logged as the outcome, yet FillTarget returned true above: it reports that
        // the text was sent, not that it was confirmed.
        QCOMPARE(windows.sent()[0].result, cv::SetTextResult::NoAnswer);
    }

    // Two windows with the caption: the topmost gets the text.
    void topmostOfTwoWindowsWithTheCaption()
    {
        TestWindowSystem::Window lower = hotelForm();
        lower.window = 0x100;
        TestWindowSystem::Window upper = hotelForm();
        upper.window = 0x200;
        upper.frame.translate(40, 40);
        // The controls must move with the frame because their rectangles are screen positions. The
        // offset stays (100, 20), so the pick made on the lower window fits the upper one as well.
        for (auto& c : upper.controls)
            c.rect.translate(40, 40);
        const int below = windows.addWindow(lower);
        const int above = windows.addWindow(upper);
        FillComponent settings;
        pickHotelControl(settings, 1, lower, 0);
        QVERIFY(cv::FillTarget(1, QStringLiteral("张三"), settings));
        QCOMPARE(windows.window(above).controls[0].text, QStringLiteral("张三"));
        QCOMPARE(windows.window(below).controls[0].text, QString());
    }

    // All thirteen in target order, each with its display text; target 4 with the birth date in
    // the yyyy-mm-dd form.
    void fillAllSendsTheTableOfTexts()
    {
        const int form = windows.addWindow(hotelForm());
        FillComponent settings;
        // Targets are laid onto the controls in reverse: target 1 on the bottom box, target 13 on
        // the top one. A fill that followed the screen order instead of the target order would
        // fail the checks below.
        for (int target = 1; target <= cv::kTargetCount; ++target)
            pickHotelControl(settings, target, windows.window(form), cv::kTargetCount - target);
        const cv::TargetTexts texts = {
            QStringLiteral("张三"),
            QStringLiteral("男"),
            QStringLiteral("汉"),
            QStringLiteral("1980年05月01日"),
            QStringLiteral("北京市东城区某街道1号"),
            QStringLiteral("110101198005010018"),
            QStringLiteral("北京市公安局东城分局"),
            QStringLiteral("2010-01-01"),
            QStringLiteral("2030-01-01"),
            QStringLiteral("北京市西城区新街口"),
            QStringLiteral("1234567"),
            QStringLiteral("89ABCDEF"),
            QStringLiteral("0011223344"),
        };
        // The birth date for target 4 is passed separately. The table holds its display form,
        // 1980年05月01日, which must not reach the control.
        cv::FillAllTargets(texts, QStringLiteral("1980-05-01"), settings);

        QCOMPARE(windows.sent().size(), cv::kTargetCount);
        for (int target = 1; target <= cv::kTargetCount; ++target) {
            const QString expected = target == 4 ? QStringLiteral("1980-05-01") : texts[target - 1];
            const TestWindowSystem::Control& control =
                windows.window(form).controls[cv::kTargetCount - target];
            QCOMPARE(windows.sent()[target - 1].text, expected);
            QCOMPARE(windows.sent()[target - 1].point, control.rect.topLeft());
            QCOMPARE(control.text, expected);
        }
    }

    // Only the identity number set: one text typed, the other twelve skipped.
    void onlyTargetSixSet()
    {
        const int form = windows.addWindow(hotelForm());
        FillComponent settings;
        pickHotelControl(settings, 6, windows.window(form), 0);
        cv::TargetTexts texts;
        // The other twelve texts are not empty, so those targets are skipped because they are
        // unset and not for want of a text.
        texts.fill(QStringLiteral("x"));
        texts[5] = QStringLiteral("110101198005010018");
        cv::FillAllTargets(texts, QStringLiteral("1980-05-01"), settings);
        QCOMPARE(windows.sent().size(), 1);
        QCOMPARE(windows.sent()[0].text, QStringLiteral("110101198005010018"));
    }

    // A marker is a capital S followed by 1 to 13 without a leading zero. Every other name gives
    // 0, which is no target number.
    void markerNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("target");
        QTest::newRow("S1") << "S1" << 1;
        QTest::newRow("S9") << "S9" << 9;
        QTest::newRow("S13") << "S13" << 13;
        QTest::newRow("S0") << "S0" << 0;
        QTest::newRow("S14") << "S14" << 0;
        QTest::newRow("S01") << "S01" << 0;
        QTest::newRow("s1") << "s1" << 0;
        QTest::newRow("S") << "S" << 0;
        QTest::newRow("esName") << "esName" << 0;
    }
    void markerNames()
    {
        QFETCH(QString, name);
        QFETCH(int, target);
        QCOMPARE(cv::MarkerTarget(name), target);
    }

    // What a pick records and says, for each kind of thing under the cursor.
    void pick_data()
    {
        QTest::addColumn<PointedControl>("hit");
        QTest::addColumn<QString>("message");
        QTest::addColumn<FillComponentInfo>("target");

        // The base for most rows, which copy it and change one thing. Its offset is 300 - 200 =
        // 100 and 250 - 100 = 150, hence 100:150 in the message.
        PointedControl other;
        other.found = true;
        other.topWindow = 0x2200005;
        other.className = QStringLiteral("gtk:text");
        other.topCaption = QStringLiteral("旅馆业治安管理信息系统");
        other.origin = QPoint(300, 250);
        other.topOrigin = QPoint(200, 100);
        FillComponentInfo set;
        set.ProgramName = other.topCaption;
        set.ClassName = QStringLiteral("gtk:text");
        set.cName = QStringLiteral("OK");
        set.CanFill = true;
        set.X = 100;
        set.Y = 150;
        QTest::newRow("another program's edit box")
            << other
            << QStringLiteral("程序：旅馆业治安管理信息系统\r\n类  ：gtk:text\r\n状态：OK\r\n坐标：100:150")
            << set;

        // 195 - 200 = -5 and 90 - 100 = -10: a negative offset is stored and shown as it is, not
        // raised to zero.
        PointedControl left = other;
        left.origin = QPoint(195, 90);
        FillComponentInfo leftSet = set;
        leftSet.X = -5;
        leftSet.Y = -10;
        QTest::newRow("a control beyond the corner")
            << left
            << QStringLiteral("程序：旅馆业治安管理信息系统\r\n类  ：gtk:text\r\n状态：OK\r\n坐标：-5:-10")
            << leftSet;

        PointedControl longClass = other;
        longClass.className = QString(200, u'c');
        FillComponentInfo longSet = set;
        longSet.ClassName = QString(127, u'c');
        // The expected message is built from the shortened record, so the operator sees the class
        // name as stored, not the 200 characters found.
        QTest::newRow("class name cut to 127") << longClass << cv::PickInfoText(longSet) << longSet;

        // The window handle is a foreign one here, so the caption alone is enough for a refusal.
        PointedControl ownCaption = other;
        ownCaption.topCaption = kOwnCaption;
        QTest::newRow("another program with the program's caption")
            << ownCaption << cv::kPickOwnWindowText << unsetTarget();

        PointedControl mainWindow;
        mainWindow.found = true;
        mainWindow.window = kOwnWindow;
        mainWindow.origin = QPoint(240, 180);
        QTest::newRow("the main window itself") << mainWindow << cv::kPickOwnWindowText << unsetTarget();

        // The reverse case: the caption is foreign and only the top window's handle matches. It
        // has a message of its own.
        PointedControl inMain = other;
        inMain.topWindow = kOwnWindow;
        QTest::newRow("a control whose top window is the main window")
            << inMain << cv::kPickOwnTopWindowText << unsetTarget();

        PointedControl bare;
        bare.found = true;
        bare.window = 0x1e00003;
        bare.origin = QPoint(10, 10);
        QTest::newRow("a window without a top window") << bare << cv::kPickNoTopWindowText << unsetTarget();
        QTest::newRow("nothing under the cursor")
            << PointedControl() << cv::kPickNoTopWindowText << unsetTarget();
    }
    void pick()
    {
        QFETCH(PointedControl, hit);
        QFETCH(QString, message);
        QFETCH(FillComponentInfo, target);
        // The first and the last marker, to cover both ends of Targets. Each starts from fresh
        // settings.
        for (const QString& marker : {QStringLiteral("S1"), QStringLiteral("S13")}) {
            FillComponent settings;
            QCOMPARE(cv::PickTarget(marker, hit, kOwn, QString(), settings), message);
            const int index = cv::MarkerTarget(marker) - 1;
            QCOMPARE(settings.Targets[index], target);
            // The other targets are untouched.
            QCOMPARE(settings.Targets[index == 0 ? 1 : 0], FillComponentInfo());
        }
    }

    // A later pick replaces an earlier one; a refused pick leaves the target unset even when it
    // was set before; a pick from another sender changes nothing.
    void picksReplaceEachOther()
    {
        TestWindowSystem::Window w = hotelForm();
        windows.addWindow(w);
        FillComponent settings;
        const QPoint inFirst = w.controls[0].rect.center();
        const QPoint inSecond = w.controls[1].rect.center();
        cv::PickTarget(QStringLiteral("S4"), windows.controlAt(inFirst), kOwn, QString(), settings);
        cv::PickTarget(QStringLiteral("S4"), windows.controlAt(inSecond), kOwn, QString(), settings);
        // The first pick stored 20 and the second must store 50, the offset of the box below it.
        QCOMPARE(settings.Targets[3].Y, w.controls[1].rect.y() - w.frame.y());
        QVERIFY(settings.Targets[3].CanFill);

        const FillComponent before = settings;
        // The cursor is over a valid edit box, so only the sender's name, which is no marker,
        // keeps the pick from being recorded. The empty return value means there is nothing to
        // show.
        QCOMPARE(
            cv::PickTarget(QStringLiteral("Label1"), windows.controlAt(inFirst), kOwn, QString(), settings),
            QString());
        QCOMPARE(settings, before);

        PointedControl mainWindow;
        mainWindow.found = true;
        mainWindow.window = kOwnWindow;
        cv::PickTarget(QStringLiteral("S4"), mainWindow, kOwn, QString(), settings);
        QCOMPARE(settings.Targets[3], unsetTarget());
        QVERIFY(!cv::FillTarget(4, QStringLiteral("1980-05-01"), settings));
        QVERIFY(windows.sent().isEmpty());
    }

    // When other programs cannot be seen at all, the operator learns why.
    void noTopWindowTellsWhyWhenUnavailable()
    {
        const QString reason =
            QStringLiteral("无法连接辅助功能总线（AT-SPI），不能识别其他程序的编辑框，自动填充不可用。");
        FillComponent settings;
        PointedControl bare;
        bare.found = true;
        bare.window = 0x1e00003;
        // The reason follows the usual message on a line of its own. The picks above pass an empty
        // reason and get the message alone.
        QCOMPARE(cv::PickTarget(QStringLiteral("S2"), bare, kOwn, reason, settings),
                 cv::kPickNoTopWindowText + QStringLiteral("\r\n") + reason);
        QVERIFY(!settings.Targets[1].CanFill);
    }

    void markersShown_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("management");
        // Markers 1 up to this number are shown and the rest hidden; 0 means none. Targets 11 to
        // 13 appear only with the management fields, and those fields alone show nothing while the
        // mode is off.
        QTest::addColumn<int>("lastShown");
        QTest::newRow("mode off") << false << true << 0;
        QTest::newRow("mode on") << true << false << 10;
        QTest::newRow("mode on with the management fields") << true << true << 13;
    }
    void markersShown()
    {
        QFETCH(bool, on);
        QFETCH(bool, management);
        QFETCH(int, lastShown);
        QTemporaryDir dir;
        const cv::SettingsFile file(dir.filePath(cv::kSettingsFileName));
        FillComponent record;
        cv::TargetMode mode;
        if (on)
            QVERIFY(mode.toggle(file, record).ok());
        QCOMPARE(mode.isOn(), on);
        QCOMPARE(mode.buttonCaption(), on ? QStringLiteral("保存设置") : QStringLiteral("设置目标"));
        for (int target = 1; target <= cv::kTargetCount; ++target)
            QCOMPARE(mode.markerShown(target, management), target <= lastShown);
    }

    // In and out of the mode without a pick: the file is written with the same values each time,
    // and a change made in memory before entering survives the reload.
    void modeSavesThenLoads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(cv::kSettingsFileName);
        const cv::SettingsFile file(path);
        FillComponent record;
        record.Targets[2].ProgramName = QStringLiteral("旅馆业治安管理信息系统");
        record.Targets[2].CanFill = true;
        record.Targets[2].X = 7;
        QVERIFY(file.SaveSettings(record).ok());
        const QByteArray saved = fileBytes(path);

        record.AutoFill = true; // the settings dialog's change, not saved yet
        cv::TargetMode mode;
        // Entering saves first and then loads. The file still says AutoFill=0, so loading without
        // that save would reset the flag checked below.
        QVERIFY(mode.toggle(file, record).ok());
        QVERIFY(mode.isOn());
        QVERIFY(record.AutoFill);
        QCOMPARE(record.Targets[2].X, 7);
        const QByteArray entered = fileBytes(path);
        // Only this one entry may differ between the two files. Latin-1 turns each byte into one
        // character, so the comparison stays exact whatever encoding the captions are in.
        QCOMPARE(QString::fromLatin1(entered),
                 QString::fromLatin1(saved).replace("AutoFill=0", "AutoFill=1"));

        QVERIFY(mode.toggle(file, record).ok());
        QVERIFY(!mode.isOn());
        QCOMPARE(fileBytes(path), entered);
    }

    // A save that fails on entering the mode must not be followed by the reload, which would
    // drop what was changed in memory.
    void failedSaveKeepsTheRecord()
    {
        QTemporaryDir dir;
        const cv::SettingsFile file(dir.filePath(cv::kSettingsFileName));
        FillComponent record;
        // Leaves a complete older file on disk. A reload after the failed save would then succeed
        // and turn both flags set below off again.
        QVERIFY(file.SaveSettings(record).ok());
        record.AutoFill = true;
        record.Targets[0].CanFill = true;

        cv::TargetMode mode;
        cv::WriteResult result;
        {
            // The block confines the limit to the toggle call, and result is declared outside it
            // so that it can be checked afterwards.
            const cv::test::FileSizeLimit full(256);
            result = mode.toggle(file, record);
        }
        QVERIFY(!result.ok());
        // The mode is entered although the save failed. The caller learns of the failure only from
        // the returned result.
        QVERIFY(mode.isOn());
        QVERIFY(record.AutoFill);
        QVERIFY(record.Targets[0].CanFill);
    }
};

// Creates an application object without a GUI, which is enough because the windows here are plain
// data.
QTEST_GUILESS_MAIN(TestAutoFill)
#include "tst_autofill.moc"
