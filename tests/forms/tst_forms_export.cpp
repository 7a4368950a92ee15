/*
 * Drives the records browser's two export buttons, ToolButton10 for records and ToolButton14 for
 * photos, through their real file dialogs and checks the files written. Before each test the
 * folder is emptied, a database of 35 generated citizens is built, the clock is fixed and a new
 * browser is opened on it. A test queues an answer for the file dialog, sets m_answer for the
 * message boxes, and only then clicks. Both answers have to be in place before the click, because
 * it returns only when the dialogs are done. Record and photo contents follow from the row index,
 * so expected files can be computed.
 */
#include "Clock.h"
#include "Database.h"
#include "Export.h"
#include "MessageBox.h"
#include "RecordsFixture.h"
#include "Ureport.h"
#include "Usee.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace cv;
using cv::test::RawDb;

namespace {

// Ten fixed digits plus the index padded to eight give 18 characters: 7 becomes
// 110101199000000007. The last two digits give the index back as long as it stays below 100.
QString number(int i)
{
    return QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0'));
}

// What the save dialog showed, and the name the "operator" gives it.
struct DialogSeen
{
    QString title;
    QStringList filters;
    QString selectedFilter;
    QString proposedName;
    // Starts false, so a dialog that was never answered fails the check on it.
    bool qtOwnDialog = false;
};

// Answers the next save dialog with path (empty: Cancel), from inside its event loop.
void answerNextFileDialog(DialogSeen* seen, const QString& path, const QString& filter = {})
{
    // The zero timer is queued before the click and fires once the dialog runs its own event loop.
    // The lambda copies path and filter but keeps the bare pointer, so seen must outlive the
    // click.
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // Another window, or none, is modal at this moment, so the attempt is queued again
            // until a file dialog is in front.
            answerNextFileDialog(seen, path, filter);
            return;
        }
        seen->title = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        seen->selectedFilter = dialog->selectedNameFilter();
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            seen->proposedName = edit->text();
        seen->qtOwnDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (!filter.isEmpty())
            dialog->selectNameFilter(filter);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

} // namespace

class TestFormsExport : public QObject
{
    Q_OBJECT

private:
    // One folder serves all tests of the object; init() empties it between them.
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<TFreport> m_browser;
    std::unique_ptr<TFDlgSee> m_search;
    QList<MessageRequest> m_messages;
    // Looked up at each message, so a test can change the answer without installing a new
    // responder.
    std::function<QMessageBox::StandardButton(const MessageRequest&)> m_answer;

    // Exports get a subfolder of their own, which keeps the database out of the file count in
    // allPhotos().
    QString outDir() const { return m_dir.filePath(QStringLiteral("out")); }
    QString out(const QString& name) const { return QDir(outDir()).filePath(name); }

private slots:
    void init()
    {
        // This removes the temporary folder itself as well; mkpath() below brings it back together
        // with "out".
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(outDir()));
        // The proposed export name carries the date: 15 March 2024 gives ID240315.
        Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(10, 0, 0)));
        m_db = std::make_unique<Database>();
        QString error;
        QVERIFY2(m_db->open(m_dir.path(), &error), qPrintable(error));
        {
            RawDb raw(m_dir.filePath(kDatabaseFileName));
            // One transaction around the 35 inserts spares a commit for each row.
            QVERIFY(raw.run(QStringLiteral("BEGIN")));
            for (int i = 0; i < 35; ++i) {
                QVERIFY(raw.run(
                    QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, "
                                   "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo) "
                                   "VALUES (?, ?, '男', '汉', '1990-01-01', '北京市', '', '北京市公安局', "
                                   "'2015-06-01', '2025-06-01', ?)"),
                    {number(i), i % 2 ? QStringLiteral("王五") : QStringLiteral("赵六"),
                     test::photoBytes(i)}));
            }
            QVERIFY(raw.run(QStringLiteral("COMMIT")));
        }
        m_messages.clear();
        m_answer = [](const MessageRequest&) { return QMessageBox::Ok; };
        SetMessageResponder([this](const MessageRequest& request) {
            m_messages << request;
            return m_answer(request);
        });
        m_browser = std::make_unique<TFreport>(*m_db, m_dir.path());
        m_search = std::make_unique<TFDlgSee>();
        m_browser->setSearchDialog(m_search.get());
        m_browser->show();
        // click() does nothing on a disabled button, so both must be enabled before a test relies
        // on them.
        QVERIFY(m_browser->widgets().ToolButton10->isEnabled());
        QVERIFY(m_browser->widgets().ToolButton14->isEnabled());
    }
    void cleanup()
    {
        // The responder captures this object and goes first. The browser follows, before the
        // search dialog and the database it was given.
        SetMessageResponder({});
        m_browser.reset();
        m_search.reset();
        m_db.reset();
        Clock::reset();
    }

    void recordExportDialogAndFile()
    {
        DialogSeen seen;
        answerNextFileDialog(&seen, out(QStringLiteral("id240315")));
        m_browser->widgets().ToolButton10->click();

        QCOMPARE(seen.title, QStringLiteral("导出文件"));
        QVERIFY(seen.qtOwnDialog);
        QCOMPARE(seen.filters,
                 QStringList({QStringLiteral("XML记录格式(*.xml)"), QStringLiteral("Excel文本CSV(*.csv)"),
                              QStringLiteral("Excel文本CSV，含证件类型(*.csv)")}));
        QCOMPARE(seen.selectedFilter, QStringLiteral("Excel文本CSV(*.csv)"));
        QCOMPARE(seen.proposedName, QStringLiteral("ID240315"));

        // Every citizen, not only the rows on screen; the name in capitals with ".CSV".
        const QByteArray csv = test::readFile(out(QStringLiteral("ID240315.CSV")));
        // One header line and 35 records.
        QCOMPARE(csv.count("\r\n"), 36);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).text, QStringLiteral("已导出 35 条记录。"));
        QCOMPARE(m_messages.at(0).caption, QStringLiteral("提示信息"));

        // Again as XML under a search: only the listed citizens; the existing file is asked about.
        SearchCriteria byName;
        byName.name = QStringLiteral("王五");
        m_browser->IDSet().setCriteria(byName);
        m_browser->IDSet().open();
        // The dialog will be given "names", yet the question must come up for NAMES.XML, so the
        // check for an existing file has to use the finished name.
        QVERIFY(test::writeFile(out(QStringLiteral("NAMES.XML")), "earlier"));
        m_messages.clear();
        m_answer = [](const MessageRequest&) { return QMessageBox::Ok; };
        answerNextFileDialog(&seen, out(QStringLiteral("names")), QStringLiteral("XML记录格式(*.xml)"));
        m_browser->widgets().ToolButton10->click();
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages.at(0).text, QStringLiteral("文件已经存在，要覆盖吗？"));
        QCOMPARE(m_messages.at(0).caption, QStringLiteral("提示信息"));
        QCOMPARE(m_messages.at(0).buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(m_messages.at(0).icon, QMessageBox::Warning);
        QCOMPARE(m_messages.at(1).text, QStringLiteral("已导出 17 条记录。"));
        // The count also shows that the earlier content was replaced.
        QCOMPARE(test::readFile(out(QStringLiteral("NAMES.XML"))).count("<z:row "), 17);

        // The CSV with the card kinds: the same name rule, the kind columns after the eleven.
        m_messages.clear();
        answerNextFileDialog(&seen, out(QStringLiteral("kinds")),
                             QStringLiteral("Excel文本CSV，含证件类型(*.csv)"));
        m_browser->widgets().ToolButton10->click();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.at(0).text, QStringLiteral("已导出 17 条记录。"));
        const QByteArray kinds = test::readFile(out(QStringLiteral("KINDS.CSV")));
        QCOMPARE(kinds.count("\r\n"), 18);
        QVERIFY(kinds.startsWith(csv.left(csv.indexOf("\r\n")) + ","));
        // 19 commas separate 20 columns: the eleven of the plain CSV and nine for the card kinds.
        QCOMPARE(kinds.left(kinds.indexOf("\r\n")).count(','), 19);

        // Cancel in the dialog: nothing happens.
        m_messages.clear();
        answerNextFileDialog(&seen, QString());
        m_browser->widgets().ToolButton10->click();
        QVERIFY(m_messages.isEmpty());
    }

    void allPhotos()
    {
        m_browser->IDSet().setCurrentRow(3);
        bool busyWhileAsked = false;
        m_answer = [&](const MessageRequest& r) {
            // Written at every message, so the value left at the end is the one seen during the
            // closing count message: the flag is still set then.
            busyWhileAsked = m_browser->PhotoExportBusy;
            // No to the scope question selects all photos; the closing message gets Ok.
            return r.caption == QStringLiteral("请确定") ? QMessageBox::No : QMessageBox::Ok;
        };
        DialogSeen seen;
        answerNextFileDialog(&seen, out(QStringLiteral("ignored.jpg")));
        m_browser->widgets().ToolButton14->click();

        QCOMPARE(seen.title, QStringLiteral("导出照片"));
        QCOMPARE(seen.filters, QStringList{QStringLiteral("图片文件(*.jpg)")});
        QCOMPARE(seen.proposedName, number(3));
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages.at(0).text, kPhotoScopeQuestion);
        QCOMPARE(m_messages.at(0).buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(m_messages.at(0).icon, QMessageBox::Information);
        QCOMPARE(m_messages.at(1).text, QStringLiteral("已导出 35 张照片。"));
        QVERIFY(busyWhileAsked);
        QVERIFY(!m_browser->PhotoExportBusy);
        // Exporting all photos leaves the last row current, index 34 of 35, not row 3 where it
        // began.
        QCOMPARE(m_browser->IDSet().currentRow(), 34);
        const QStringList files = QDir(outDir()).entryList(QDir::Files | QDir::Hidden);
        // Exactly 35, hidden files included, so neither ignored.jpg nor a leftover temporary file
        // may exist.
        QCOMPARE(files.size(), 35);
        QCOMPARE(test::readFile(out(number(7) + QStringLiteral(".jpg"))), test::photoBytes(7));
    }

    void singlePhotoAndCancel()
    {
        m_browser->IDSet().setCurrentRow(5);
        const int row5 = 5;
        // Column 2 holds the card number. Reading it from the row avoids assuming a sort order;
        // its last two digits then select the expected photo.
        const QString shown = m_browser->IDSet().rowValues(row5).value(2);
        m_answer = [](const MessageRequest&) { return QMessageBox::Yes; };
        DialogSeen seen;
        answerNextFileDialog(&seen, out(QStringLiteral("a")));
        m_browser->widgets().ToolButton14->click();
        // The dialog was given "a", so the export adds ".jpg".
        QCOMPARE(test::readFile(out(QStringLiteral("a.jpg"))), test::photoBytes(shown.right(2).toInt()));
        QCOMPARE(m_messages.size(), 1); // the scope question; a single photo ends silently
        QCOMPARE(m_browser->IDSet().currentRow(), 5);

        // Cancel in the scope question: nothing written, the busy flag cleared.
        m_messages.clear();
        m_answer = [](const MessageRequest&) { return QMessageBox::Cancel; };
        answerNextFileDialog(&seen, out(QStringLiteral("b")));
        m_browser->widgets().ToolButton14->click();
        QVERIFY(!QFileInfo::exists(out(QStringLiteral("b.jpg"))));
        QVERIFY(!m_browser->PhotoExportBusy);
    }
};

// The tests show real widgets, so they need the QApplication this macro creates.
QTEST_MAIN(TestFormsExport)
#include "tst_forms_export.moc"
