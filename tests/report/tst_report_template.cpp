/*
 * Checks how template XML becomes a Template and what is reported when it cannot. Well-formed and
 * broken documents are mostly built by wrap() and go straight to ParseTemplate as bytes, whereas
 * the shipped and damaged files go through Report::loadFromFile. Each broken document is paired
 * with a piece of its message, and the shared test also requires the message to begin with a line
 * position. The last test uses one Report for a series of loads, because it is about what a failed
 * load leaves behind.
 */
#include "ReportFixture.h"

#include "Report.h"
#include "Template.h"

#include <QTemporaryDir>
#include <QTest>

using namespace cv::report;

namespace {

QByteArray wrap(const QByteArray& bands,
                const QByteArray& page = R"(<page size="A4" margins="10 10 10 10"/>)")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report version=\"1\" title=\"t\">\n" + page + "\n" +
           bands + "\n</report>\n";
}

} // namespace

class TestReportTemplate : public QObject
{
    Q_OBJECT
private slots:
    void shippedTemplatesLoad_data();
    void shippedTemplatesLoad();
    void goodTemplate();
    void brokenTemplates_data();
    void brokenTemplates();
    void damagedOrMissingFileKeepsTheLoadedReport();
};

void TestReportTemplate::shippedTemplatesLoad_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("hasMasterData");
    QTest::addColumn<bool>("hasPicture4");
    QTest::newRow("standard") << "UFRtest.frf"
                              << "标准报表" << true << false;
    QTest::newRow("card") << "UFRpic.frf"
                          << "证件格式" << false << true;
}

void TestReportTemplate::shippedTemplatesLoad()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(bool, hasMasterData);
    QFETCH(bool, hasPicture4);
    Report report;
    QString error;
    QCOMPARE(report.loadFromFile(cv::test::ShippedTemplate(file), &error), Report::Load::Loaded);
    // A successful load must leave the error text empty, not merely return Loaded.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(report.content().title, title);
    // band() gives null for a kind the template lacks, so one comparison covers both the presence
    // and the absence of rows.
    QCOMPARE(report.content().band(BandKind::MasterData) != nullptr, hasMasterData);
    for (const char* memo : {"IssueAddr", "CardTime"}) {
        const ReportObject* o = report.findObject(QString::fromLatin1(memo));
        // The pointer is tested before its kind is read, and the memo's name serves as the
        // message, since the loop would not otherwise show which one failed.
        QVERIFY2(o && o->kind == ObjectKind::Memo, memo);
    }
    QVERIFY(report.findObject(QStringLiteral("Picture1")));
    QCOMPARE(report.findObject(QStringLiteral("Picture1"))->kind, ObjectKind::Picture);
    QCOMPARE(report.findObject(QStringLiteral("Picture4")) != nullptr, hasPicture4);
    // Some of the rare-character memos, and a barcode of the identity number.
    QVERIFY(report.findObject(QStringLiteral("Memo4")));
    QVERIFY(report.findObject(QStringLiteral("Memo46")));
    const ReportObject* barcode = report.findObject(QStringLiteral("BarCode1"));
    QVERIFY(barcode && barcode->kind == ObjectKind::Barcode);
    // sourceText is the text as written, with the field still in brackets.
    QCOMPARE(barcode->sourceText, QStringLiteral("[IDCardNum]"));
}

void TestReportTemplate::goodTemplate()
{
    // The line ends at x 190 and y 8, exactly on the edges of the band, which must still count as
    // inside. The line and the rectangle have no name, so names are optional.
    const QByteArray xml =
        wrap(R"(
  <band kind="MasterData" height="8">
    <memo name="M1" x="0" y="0" width="50" height="8" font="Sans" size="9.5" bold="true" align="right" valign="bottom" wrap="false" frame="left bottom" frameWidth="0.5" color="#ff0000" fill="#eeeeee">No. [[[LINE#]] [name] of [TOTALPAGES]</memo>
    <barcode name="B1" x="60" y="0" width="30" height="8" type="qr">[IDCardNum]</barcode>
    <line x1="0" y1="8" x2="190" y2="8" width="0.3"/>
    <rect x="100" y="1" width="10" height="5" fill="blue"/>
  </band>)",
             R"(<page width="210" height="100" orientation="portrait" margins="10 10 10 10"/>)");
    QString error;
    const std::optional<Template> t = ParseTemplate(xml, &error);
    QVERIFY2(t, qPrintable(error));
    QCOMPARE(t->pageSizeMm(), QSizeF(210, 100));
    // The rectangle starts at the margins: 210 - 20 by 100 - 20 mm.
    QCOMPARE(t->contentRectMm(), QRectF(10, 10, 190, 80));
    const ReportObject* m = t->findObject(QStringLiteral("M1"));
    QVERIFY(m);
    QCOMPARE(m->fontFamily, QStringLiteral("Sans"));
    QCOMPARE(m->fontSize, 9.5);
    QVERIFY(m->bold && !m->wordWrap);
    QCOMPARE(m->alignment, Qt::AlignRight | Qt::AlignBottom);
    // The sides that were not listed are checked too, so a parser that draws a full frame for a
    // partial list fails.
    QVERIFY(m->frame.left && m->frame.bottom && !m->frame.top && !m->frame.right);
    QCOMPARE(m->textColor, QColor(Qt::red));
    // Literal "[", the line number, a column named without regard to case, a variable.
    QCOMPARE(m->text.parts.size(), size_t(6));
    // A doubled bracket stands for a literal one, so "[[[LINE#]]" reads as "[", the field, and
    // "]". The six parts are "No. [", the line number, "] ", the column, " of " and the page
    // total.
    QCOMPARE(m->text.parts[0].literal, QStringLiteral("No. ["));
    QCOMPARE(m->text.parts[1].kind, TextPart::Kind::Line);
    QCOMPARE(m->text.parts[3].kind, TextPart::Kind::Column);
    QCOMPARE(m->text.parts[3].column, 0);
    QCOMPARE(m->text.parts[5].kind, TextPart::Kind::TotalPages);
    QCOMPARE(t->findObject(QStringLiteral("B1"))->symbology, Symbology::QrCode);
    // Memo, barcode, line and rectangle; objects without a name are kept as well.
    QCOMPARE(t->bands.front().objects.size(), size_t(4));
}

// Each row holds one fault in an otherwise acceptable document, so that the message can be tied to
// it. The expected pieces are short, which leaves the rest of the wording free to change.
void TestReportTemplate::brokenTemplates_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("expected"); // a piece of the error text

    QByteArray memo = R"(<band kind="MasterData" height="8"><memo x="0" y="0" width="10" height="5">)";
    // Even an empty file reports a position, so the message has the same form as for other faults.
    QTest::newRow("empty file") << QByteArray() << "line 1";
    QTest::newRow("not XML") << QByteArray("PK\x03\x04 binary junk") << "line 1";
    // The prologue and the page take 110 bytes, so the cut at 120 falls inside the opening band
    // tag, right after "<band kind".
    QTest::newRow("truncated") << wrap(R"(<band kind="MasterData" height="8">)").left(120) << "line";
    QTest::newRow("other root") << QByteArray("<html><body/></html>") << "root element is <html>";
    QTest::newRow("future version") << QByteArray(R"(<report version="2"/>)") << "version 2";
    QTest::newRow("unknown element") << wrap("<table/>") << "unknown element <table>";
    QTest::newRow("unknown object") << wrap(R"(<band kind="MasterData" height="8"><chart/></band>)")
                                    << "unknown object <chart>";
    // The required height is missing as well, but the unknown attribute is to be reported, as that
    // points at the actual typing error.
    QTest::newRow("misspelt attribute")
        << wrap(R"(<band kind="MasterData" heigth="8"/>)") << "unknown attribute \"heigth\"";
    QTest::newRow("band without height")
        << wrap(R"(<band kind="MasterData"/>)") << "needs the attribute \"height\"";
    QTest::newRow("unknown band") << wrap(R"(<band kind="GroupHeader" height="8"/>)") << "must be one of";
    QTest::newRow("second band of a kind")
        << wrap(R"(<band kind="PageHeader" height="8"/><band kind="PageHeader" height="8"/>)")
        << "a second band";
    // replace() changes memo itself, so a row added after this one would start from the altered
    // text.
    QTest::newRow("not a number") << wrap(memo.replace("width=\"10\"", "width=\"ten\"") + "x</memo></band>")
                                  << "\"width\" on <memo> is not a number";
    QTest::newRow("negative height") << wrap(R"(<band kind="MasterData" height="-3"/>)")
                                     << "must lie between";
    // The upper limit is the memo's own font size, 8 here, rather than a fixed number.
    QTest::newRow("shrinking to a larger size")
        << wrap(
               R"(<band kind="MasterData" height="8"><memo x="0" y="0" width="10" height="5" size="8" shrinkTo="9">x</memo></band>)")
        << "\"shrinkTo\" on <memo> must lie between 1 and 8";
    // 277 rows of ten framed memos on an A4 page.
    QByteArray cells;
    // Ten memos of 10 mm side by side, from x 0 to 100, well within the band. Only their number is
    // at fault.
    for (int i = 0; i < 10; ++i)
        cells += QByteArray(R"(<memo x=")") + QByteArray::number(i * 10) +
                 R"(" y="0" width="10" height="1" frame="all">[Name]</memo>)";
    // A band 1 mm high repeats 277 times on the page. 277 * 10 memos is 2770, and 5540 is twice
    // that, so a framed memo counts as two objects.
    QTest::newRow("more objects than a page holds")
        << wrap(R"(<band kind="MasterData" height="1">)" + cells + "</band>")
        << QStringLiteral("a page could hold 5540 objects, more than %1").arg(cv::report::kMaxPageItems);
    QTest::newRow("unknown field")
        << wrap(
               R"(<band kind="MasterData" height="8"><memo x="0" y="0" width="10" height="5">[Nmae]</memo></band>)")
        << "unknown field \"[Nmae]\"";
    // One unknown letter refuses the list, although R beside it is valid.
    QTest::newRow("unknown card kind")
        << wrap(
               R"(<band kind="MasterData" height="8"><memo kinds="R X" x="0" y="0" width="10" height="5"/></band>)")
        << "\"kinds\" on <memo> takes R, J, I and Y";
    // A blank list is refused instead of being read as no restriction.
    QTest::newRow("no card kind")
        << wrap(R"(<band kind="MasterData" height="8"><line kinds=" " x1="0" y1="0" x2="5" y2="5"/></band>)")
        << "\"kinds\" on <line> names no kind";
    QTest::newRow("unclosed bracket")
        << wrap(
               R"(<band kind="MasterData" height="8"><memo x="0" y="0" width="10" height="5">a [Name</memo></band>)")
        << "\"[\" without \"]\"";
    QTest::newRow("same name twice")
        << wrap(R"(<band kind="MasterData" height="8"><memo name="A" x="0" y="0" width="10" height="5"/>
                  <memo name="A" x="20" y="0" width="10" height="5"/></band>)")
        << "a second object named \"A\"";
    // 150 + 50 = 200 mm runs past the 190 mm of the band. The message uses the object's name to
    // point it out.
    QTest::newRow("object outside band")
        << wrap(
               R"(<band kind="MasterData" height="8"><memo name="Wide" x="150" y="0" width="50" height="5"/></band>)")
        << "Wide lies outside its band";
    // Either band fits alone; together they need 300 mm of the 277 available.
    QTest::newRow("bands taller than page")
        << wrap(R"(<band kind="ReportTitle" height="200"/><band kind="MasterData" height="100"/>)")
        << "taller than the page";
    // 210 - 100 - 105 leaves a width of 5 mm. There are no bands, so the margins alone cause the
    // error.
    QTest::newRow("margins eat the page")
        << wrap({}, R"(<page size="A4" margins="100 10 105 10"/>)") << "margins leave";
    // A named size and explicit measures could contradict each other, so giving both is refused.
    QTest::newRow("page size and width")
        << wrap({}, R"(<page size="A4" width="100" height="100"/>)") << "either \"size\"";
    QTest::newRow("unknown page size")
        << wrap({}, R"(<page size="A9"/>)") << "\"size\" on <page> must be one of";
    QTest::newRow("bad colour")
        << wrap(
               R"(<band kind="MasterData" height="8"><rect x="0" y="0" width="5" height="5" fill="reddish"/></band>)")
        << "is not a colour";
    QTest::newRow("bad picture")
        << wrap(
               R"(<band kind="MasterData" height="8"><picture name="P" x="0" y="0" width="5" height="5">bm90IGEgcGljdHVyZQ==</picture></band>)")
        << "not a base64 PNG or JPEG";
    QTest::newRow("barcode without type")
        << wrap(
               R"(<band kind="MasterData" height="8"><barcode x="0" y="0" width="5" height="5">x</barcode></band>)")
        << "needs the attribute \"type\"";
    QTest::newRow("element inside memo")
        << wrap(
               R"(<band kind="MasterData" height="8"><memo x="0" y="0" width="5" height="5">a<b>c</b></memo></band>)")
        << "line";
}

// No template may come back along with an error, and each message has to start with the position,
// including those about values that are valid XML.
void TestReportTemplate::brokenTemplates()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    QString error;
    const std::optional<Template> t = ParseTemplate(xml, &error);
    QVERIFY(!t);
    QVERIFY2(error.contains(expected), qPrintable(error));
    QVERIFY2(error.startsWith(QStringLiteral("line ")), qPrintable(error));
}

void TestReportTemplate::damagedOrMissingFileKeepsTheLoadedReport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Report report;
    QString error;
    // A missing file is told apart from a damaged one, and a report that never loaded anything
    // stays empty.
    QCOMPARE(report.loadFromFile(dir.filePath(QStringLiteral("absent.frf")), &error), Report::Load::Missing);
    QVERIFY(report.content().isEmpty());

    QCOMPARE(report.loadFromFile(cv::test::ShippedTemplate(QStringLiteral("UFRpic.frf")), &error),
             Report::Load::Loaded);

    QFile damaged(dir.filePath(QStringLiteral("damaged.frf")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // The first 900 bytes of a valid template stand for a file whose writing was interrupted. It
    // is the standard report, so its title could not be mistaken for that of the card format
    // loaded before.
    damaged.write(cv::test::ReadFile(cv::test::ShippedTemplate(QStringLiteral("UFRtest.frf"))).left(900));
    // Closing flushes the bytes to disk before the load reads them.
    damaged.close();
    QCOMPARE(report.loadFromFile(damaged.fileName(), &error), Report::Load::Damaged);
    QVERIFY(!error.isEmpty());
    QCOMPARE(report.content().title, QStringLiteral("证件格式"));

    QCOMPARE(report.loadFromFile(dir.path(), &error), Report::Load::Missing); // a folder is no template
    QCOMPARE(report.content().title, QStringLiteral("证件格式"));
    // Only an explicit clear() empties the report; the failed loads above did not.
    report.clear();
    QVERIFY(report.content().isEmpty());
}

// Parsing needs no window system, so this test runs on a core application without a display.
QTEST_GUILESS_MAIN(TestReportTemplate)
#include "tst_report_template.moc"
