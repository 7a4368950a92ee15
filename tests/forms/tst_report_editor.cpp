// "修 改" in the records browser: the page editor over the preview's page, its keys and text panel,
// its save that writes nothing, what closing and cancelling leave in the preview, and the tray
// bringing it forward while it runs.
#include "BrowserReport.h"
#include "Database.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "RecordsFixture.h"
#include "ReportEditor.h"
#include "Umain.h"
#include "Ureport.h"
#include "Usee.h"
#include "VirtualReader.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace cv;
using cv::test::RawDb;

namespace {

QByteArray Sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// A small page: a framed memo and a free text.
report::Page SmallPage()
{
    report::Page page;
    page.sizeMm = QSizeF(100, 80);
    report::Frame all;
    all.left = all.top = all.right = all.bottom = true;
    page.items.emplace_back(report::BoxItem{QRectF(10, 10, 40, 10), QColor(), all});
    report::TextItem text;
    text.rect = QRectF(10.5, 10.2, 39, 9.6);
    text.text = QStringLiteral("姓名");
    text.fontFamily = QStringLiteral("WenQuanYi Micro Hei");
    page.items.emplace_back(text);
    text.rect = QRectF(60, 40, 30, 8);
    text.text = QStringLiteral("张三");
    page.items.emplace_back(text);
    return page;
}

} // namespace

class TestReportEditor : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDb;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TFreport> browser;
    std::unique_ptr<TFDlgSee> search;
    QList<MessageRequest> messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    BrowserReport& report() { return browser->report(); }
    std::shared_ptr<const report::PreparedReport> shown() { return report().frPreview1->report(); }

    // Main window, browser and search dialog as the program makes them, over three citizens and
    // the shipped templates; the browser shown with its report built.
    void create()
    {
        for (const QString& name : {report::kStandardTemplate, report::kCardTemplate})
            QVERIFY(QFile::copy(QDir(QStringLiteral(REPORT_TEMPLATES)).filePath(name), dir->filePath(name)));
        {
            RawDb raw(dir->filePath(kDatabaseFileName));
            for (int i = 0; i < 3; ++i)
                QVERIFY(
                    raw.run("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, "
                            "IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, '男', '汉族', "
                            "'1980-05-01', '北京市东城区某街道', '', '北京市公安局', '2010-01-01', '长期')",
                            {QStringLiteral("11010119800501%1").arg(i, 4, 10, QChar(u'0')),
                             QStringLiteral("公民%1").arg(i)}));
        }
        db = std::make_unique<Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        browser = std::make_unique<TFreport>(*db, dir->path());
        search = std::make_unique<TFDlgSee>(form.get());
        CompanionWindows companions;
        AttachBrowser(companions, *browser, *search);
        form->setCompanions(companions);
        form->widgets().SpeedButton6->click();
        QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
        QApplication::setActiveWindow(browser.get());
        QTRY_COMPARE(QApplication::activeWindow(), browser.get());
        QTRY_COMPARE(browser->IDSet().rowCount(), 3);
        browser->widgets().ToolButton9->click();
        QVERIFY(shown() && shown()->pageCount() > 0);
        messages.clear();
    }

    // Presses "修 改" and runs `during` on the editor while it is open; the editor is closed
    // afterwards by `during` or, if it left it open, with OK.
    void runEditor(const std::function<void(ReportEditor&)>& during)
    {
        bool ran = false;
        QTimer::singleShot(0, this, [&] {
            auto* editor = qobject_cast<ReportEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            // Its shortcuts work in the active window.
            QApplication::setActiveWindow(editor);
            QTRY_COMPARE(QApplication::activeWindow(), editor);
            ran = true;
            during(*editor);
            if (editor->isVisible())
                editor->accept();
        });
        report().ToolButton6->click();
        QVERIFY(ran);
    }

    // The first object on the editor's page that shows text.
    static int someText(ReportEditor& editor, const QString& text)
    {
        for (int i = 0; i < editor.edit().objectCount(); ++i)
            if (const report::TextItem* t = editor.edit().objectText(i); t && t->text == text)
                return i;
        return -1;
    }

    // Drags object from its middle by pixels on the canvas; returns the distance in millimetres.
    static QPointF drag(ReportEditor& editor, int object, const QPoint& by)
    {
        const QPoint from = editor.toCanvas(editor.edit().objectRect(object).center()).toPoint();
        QTest::mousePress(editor.canvas(), Qt::LeftButton, {}, from);
        QTest::mouseMove(editor.canvas(), from + by / 2);
        QTest::mouseMove(editor.canvas(), from + by);
        QTest::mouseRelease(editor.canvas(), Qt::LeftButton, {}, from + by);
        return editor.toPage(from + by) - editor.toPage(from);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(cv::test::MakeTemplateDatabase(templateDb, &error), qPrintable(error));
    }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(cv::test::CopyTemplateDatabase(templateDb, dir->path()));
        reader = std::make_unique<cv::test::VirtualReader>();
        messages.clear();
        answer = QMessageBox::Yes;
        SetMessageResponder([this](const MessageRequest& request) {
            messages << request;
            return answer;
        });
    }
    void cleanup()
    {
        search.reset();
        browser.reset();
        form.reset();
        db.reset();
        reader.reset();
        dir.reset();
        SetMessageResponder({});
    }

    // The editor's keys and text panel, on a page of its own.
    void keysAndTextPanel()
    {
        ReportEditor editor(SmallPage());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(editor.windowTitle(), QStringLiteral("设计器 - Untitled"));
        QWidget* canvas = editor.canvas();
        canvas->setFocus();
        report::PageEdit& edit = editor.edit();

        QTest::keyClick(canvas, Qt::Key_Tab);
        QTest::keyClick(canvas, Qt::Key_Tab);
        QCOMPARE(edit.selected(), 1);
        QTest::keyClick(canvas, Qt::Key_Backtab);
        QCOMPARE(edit.selected(), 0);
        QCOMPARE(QApplication::focusWidget(), canvas); // Tab stays on the page
        QTest::keyClick(canvas, Qt::Key_Right);
        QTest::keyClick(canvas, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(edit.objectRect(0), QRectF(11, 10.1, 40, 10));
        QTest::keyClick(canvas, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(edit.objectRect(0), QRectF(11, 10.1, 39, 10));
        QTest::keyClick(canvas, Qt::Key_Delete);
        QCOMPARE(edit.objectCount(), 1);
        QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit.objectCount(), 2);
        QCOMPARE(edit.selected(), 0);
        QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(canvas, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(edit.objectRect(0), QRectF(11, 10.1, 39, 10));

        // The panel follows the selection and edits its text and font.
        auto* text = editor.findChild<QPlainTextEdit*>(QStringLiteral("textEdit"));
        auto* bold = editor.findChild<QCheckBox*>(QStringLiteral("bold"));
        QCOMPARE(text->toPlainText(), QStringLiteral("姓名"));
        QTest::keyClick(canvas, Qt::Key_Return); // to the text, all of it selected
        QCOMPARE(QApplication::focusWidget(), text);
        QTest::keyClicks(text, QStringLiteral("Name"));
        QCOMPARE(edit.objectText(0)->text, QStringLiteral("Name"));
        bold->click();
        QVERIFY(edit.objectText(0)->bold);
        QCOMPARE(edit.objectText(0)->fontFamily, QStringLiteral("WenQuanYi Micro Hei"));
        edit.select(1);
        QCOMPARE(text->toPlainText(), QStringLiteral("张三"));
        QVERIFY(!bold->isChecked());

        // Ctrl+S answers that it saved and the status says so until the next change.
        QVERIFY(editor.statusText().isEmpty());
        QTest::keyClick(canvas, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(editor.statusText(), QStringLiteral("已保存"));
        QTest::keyClick(canvas, Qt::Key_Up);
        QVERIFY(editor.statusText().isEmpty());
        QVERIFY(editor.edited());
    }

    // Move a text with the mouse and save: PreviewDialogKind is 4 and the editor is the command's
    // dialog while it runs; the templates stay byte for byte; after closing, the preview shows the
    // moved text, until a rebuild lays the page out from the template again.
    void moveSaveAndClose()
    {
        create();
        const QString templates[] = {dir->filePath(report::kStandardTemplate),
                                     dir->filePath(report::kCardTemplate)};
        const QByteArray hashes[] = {Sha256(templates[0]), Sha256(templates[1])};
        QVERIFY(!hashes[0].isEmpty() && !hashes[1].isEmpty());
        const report::Page original = shown()->page(0);

        int item = -1;
        QRectF before;
        QPointF moved;
        runEditor([&](ReportEditor& editor) {
            QCOMPARE(report().PreviewDialogKind, int(BrowserReport::EditCommand));
            QCOMPARE(report().commandDialog(), &editor);
            const int object = someText(editor, QStringLiteral("公民0"));
            QVERIFY(object >= 0);
            const report::EditObject o = editor.edit().object(object);
            item = o.first + o.count - 1; // the text itself
            before = report::ItemRect(editor.page().items[size_t(item)]);
            moved = drag(editor, object, QPoint(60, 40));
            QCOMPARE(editor.edit().selected(), object);
            QCOMPARE(editor.edit().undoStack().count(), 1);
            QTest::keyClick(editor.canvas(), Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(editor.statusText(), QStringLiteral("已保存"));
            editor.close(); // closing by the frame keeps the edits, like OK
        });
        QCOMPARE(report().PreviewDialogKind, 0);
        QVERIFY(!report().commandDialog());
        QCOMPARE(Sha256(templates[0]), hashes[0]);
        QCOMPARE(Sha256(templates[1]), hashes[1]);
        QVERIFY(moved.x() > 10 && moved.y() > 5);

        const report::Page page = shown()->page(0);
        QCOMPARE(page.items.size(), original.items.size());
        const QRectF after = report::ItemRect(page.items[size_t(item)]);
        QVERIFY2(qAbs(after.x() - before.x() - moved.x()) < 1e-6 &&
                     qAbs(after.y() - before.y() - moved.y()) < 1e-6,
                 qPrintable(QStringLiteral("%1,%2 -> %3,%4")
                                .arg(before.x())
                                .arg(before.y())
                                .arg(after.x())
                                .arg(after.y())));
        QCOMPARE(after.size(), before.size());

        browser->widgets().ToolButton9->click();
        QCOMPARE(report::ItemRect(shown()->page(0).items[size_t(item)]), before);
    }

    // Cancel with edits asks first; "否" keeps the editor open, "是" drops them. OK without edits
    // leaves the preview's report as it was.
    void cancelAsksThenDiscards()
    {
        create();
        const auto prepared = shown();
        runEditor([&](ReportEditor& editor) {
            editor.edit().select(someText(editor, QStringLiteral("公民1")));
            QVERIFY(editor.edit().moveBy(QPointF(5, 5)));
            answer = QMessageBox::No;
            QTest::keyClick(editor.canvas(), Qt::Key_Escape);
            QVERIFY(editor.isVisible());
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.last().caption, QStringLiteral("确认信息"));
            answer = QMessageBox::Yes;
            QTest::keyClick(editor.canvas(), Qt::Key_Escape);
            QVERIFY(!editor.isVisible());
        });
        QCOMPARE(shown(), prepared);
        QCOMPARE(report().PreviewDialogKind, 0);

        messages.clear();
        runEditor([](ReportEditor&) {});
        QCOMPARE(shown(), prepared);
        QVERIFY(messages.isEmpty());
    }

    // A rebuild while the editor is open (cards go on being recorded) wins: the edits belonged to
    // the report it replaced, and the operator is told.
    void rebuildWhileEditing()
    {
        create();
        const auto prepared = shown();
        runEditor([&](ReportEditor& editor) {
            editor.edit().select(someText(editor, QStringLiteral("公民0")));
            QVERIFY(editor.edit().moveBy(QPointF(5, 5)));
            report().Button2Click();
        });
        QVERIFY(shown() != prepared);
        QCOMPARE(shown()->page(0).items.size(), prepared->page(0).items.size());
        for (size_t i = 0; i < prepared->page(0).items.size(); ++i)
            QCOMPARE(report::ItemRect(shown()->page(0).items[i]),
                     report::ItemRect(prepared->page(0).items[i]));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.last().caption, QStringLiteral("提示信息"));
    }

    // With nothing in the preview there is nothing to edit: a notice, no editor.
    void emptyPreviewHasNothingToEdit()
    {
        create();
        report().emptyPreview();
        report().ToolButton6->click();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.last().caption, QStringLiteral("提示信息"));
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(report().PreviewDialogKind, 0);
    }

    // The tray's left click with the browser open brings the running editor forward.
    void trayBringsEditorForward()
    {
        create();
        bool forward = false;
        runEditor([&](ReportEditor& editor) {
            QApplication::setActiveWindow(browser.get());
            QTRY_VERIFY(QApplication::activeWindow() != &editor);
            form->trayLeftClick();
            forward = QTest::qWaitFor([&] { return QApplication::activeWindow() == &editor; });
        });
        QVERIFY(forward);
    }
};

QTEST_MAIN(TestReportEditor)
#include "tst_report_editor.moc"
