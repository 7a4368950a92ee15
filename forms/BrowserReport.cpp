/*
 * Builds the records browser's report and shows it in the preview beside the list. The report
 * button and the timer both end in rebuild(), which takes a snapshot of the list's row keys and
 * hands it to the builder; row contents are read later by key, as pages ask for them. During a
 * build the begin-of-document hook fills in the selected citizen, read live from the browser. A
 * held row key is shared between the timer, the rebuild and the two clearing methods: while it
 * matches the selected row, the timer leaves the preview alone.
 */
#include "BrowserReport.h"

#include "CitizenListModel.h"
#include "Clock.h"
#include "Database.h"
#include "Filling.h"
#include "KindColumns.h"
#include "SettingsFile.h"
#include "Ureport.h"
#include "Usee.h" // Ureport.h holds a QPointer to the search dialog

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMenu>
#include <QSqlQuery>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace cv {

namespace {

// The report's columns by key, from the browser's database; a file of an earlier version has no
// kind columns, and its rows are resident cards'.
QHash<qint64, report::ReportRow> reportRows(const QString& connectionName, const std::vector<qint64>& keys)
{
    QHash<qint64, report::ReportRow> byKey;
    if (keys.empty())
        return byKey;
    // With false, Qt hands back the connection without trying to open it, so a closed database
    // gives a failing query and an empty result here.
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    // The list keeps its full length even where columns are missing: NULL stands in for each
    // absent one and reads back as an empty string, so a value's position still equals its column
    // index.
    QStringList columns = report::ColumnNames().mid(0, report::kColumnCount);
    if (!HasKindColumns(db))
        for (int c = report::kCardKindColumn; c < report::kColumnCount; ++c)
            columns[c] = QStringLiteral("NULL");
    QStringList marks;
    for (size_t i = 0; i < keys.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Column names go into the text because they cannot be bound; the keys are bound, one per
    // question mark. Three keys give "IN (?,?,?)".
    query.prepare(QStringLiteral("SELECT rowid, %1 FROM citizen WHERE rowid IN (%2)")
                      .arg(columns.join(QStringLiteral(", ")), marks.join(u',')));
    for (const qint64 key : keys)
        query.addBindValue(key);
    // A failed query is not reported. Its keys are simply missing from the hash, which callers see
    // as empty rows, the same as for deleted records.
    if (query.exec()) {
        while (query.next()) {
            report::ReportRow row;
            // Value 0 is the rowid, so report column c sits at c + 1.
            for (int c = 0; c < report::kColumnCount; ++c)
                row[size_t(c)] = query.value(c + 1).toString();
            byKey.insert(query.value(0).toLongLong(), row);
        }
    }
    return byKey;
}

} // namespace

CitizenReportData::CitizenReportData(const CitizenListModel& list, const QString& connectionName)
    : m_keys(list.keySnapshot()), m_connectionName(connectionName)
{
    // The selected citizen is read at once, unlike the page rows, so currentRow() keeps the state
    // at the rebuild. A negative key means no row is selected and leaves m_current empty.
    const qint64 current = list.keyAt(list.currentRow());
    if (current >= 0)
        m_current = reportRows(connectionName, {current}).value(current);
}

std::vector<report::ReportRow> CitizenReportData::rows(qint64 first, int count) const
{
    std::vector<report::ReportRow> out;
    if (first < 0 || count <= 0 || first >= rowCount())
        return out;
    // The last page may be short: with 45 rows, first 40 and count 20 give end 45 and five rows.
    const qint64 end = std::min<qint64>(rowCount(), first + count);
    const QHash<qint64, report::ReportRow> byKey =
        reportRows(m_connectionName, std::vector<qint64>(m_keys->begin() + first, m_keys->begin() + end));
    // In list order; a row deleted since the rebuild stays as an empty line.
    out.reserve(size_t(end - first));
    // The query returns rows in no promised order, so the key snapshot decides the sequence and
    // the result has exactly end - first entries.
    for (qint64 i = first; i < end; ++i)
        out.push_back(byKey.value((*m_keys)[size_t(i)]));
    return out;
}

BrowserReport::BrowserReport(TFreport& browser, const QString& programDir)
    : QObject(&browser), m_browser(browser),
      m_builder(report::TemplateDirectories(programDir, QCoreApplication::applicationDirPath())),
      m_databaseFile(QDir(programDir).filePath(kDatabaseFileName))
{
    const Ui::TFreport& ui = browser.widgets();

    // The rare-character font, when it is installed, also goes to the report's named memos.
    const QString rareFont = SettingsFile(QDir(programDir).filePath(kSettingsFileName)).readRarelyFont();
    // A configured font that is not installed leaves m_rareFont empty, and that empty name is what
    // the fill step receives.
    if (!rareFont.isEmpty() && QFontDatabase::families().contains(rareFont))
        m_rareFont = rareFont;

    frPreview1 = new report::ReportPreview(ui.PreviewArea);
    frPreview1->setObjectName(QStringLiteral("frPreview1"));
    ui.PreviewLayout->addWidget(frPreview1);

    // Creation order is the order on the toolbar, left to right, which is why ToolButton6 comes
    // before ToolButton5. This first button gets no click handler, as pressing it opens its menu.
    ToolButton1 =
        addButton(QStringLiteral("ToolButton1"), QStringLiteral("ZOOM"), QStyle::SP_TitleBarMaxButton);
    ToolButton2 =
        addButton(QStringLiteral("ToolButton2"), QStringLiteral("打 开"), QStyle::SP_DialogOpenButton);
    ToolButton3 =
        addButton(QStringLiteral("ToolButton3"), QStringLiteral("保 存"), QStyle::SP_DialogSaveButton);
    ToolButton4 =
        addButton(QStringLiteral("ToolButton4"), QStringLiteral("设 置"), QStyle::SP_FileDialogDetailedView);
    ToolButton6 =
        addButton(QStringLiteral("ToolButton6"), QStringLiteral("修 改"), QStyle::SP_FileDialogInfoView);
    ToolButton5 = addButton(QStringLiteral("ToolButton5"), QStringLiteral("打 印"), QStyle::SP_ComputerIcon);
    // The file, setup, edit and print commands come with the preview's own dialogs.
    connect(ToolButton2, &QToolButton::clicked, this, &BrowserReport::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &BrowserReport::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &BrowserReport::ToolButton4Click);
    connect(ToolButton6, &QToolButton::clicked, this, &BrowserReport::ToolButton6Click);
    connect(ToolButton5, &QToolButton::clicked, this, &BrowserReport::ToolButton5Click);

    DropZMenu = new QMenu(ToolButton1);
    DropZMenu->setObjectName(QStringLiteral("DropZMenu"));
    const std::pair<const char*, int> percents[] = {{"N101", 10},  {"N201", 25},   {"N501", 50},
                                                    {"N751", 75},  {"N1001", 100}, {"N1501", 150},
                                                    {"N2001", 200}};
    // The percentage travels in the action's data, where zoomChosen reads it; the view items below
    // carry none and are told apart by object name, so those names must match.
    for (const auto& [name, percent] : percents) {
        QAction* item = DropZMenu->addAction(QStringLiteral("%1%").arg(percent));
        item->setObjectName(QString::fromLatin1(name));
        item->setData(percent);
    }
    const std::pair<const char*, const char*> views[] = {{"N1", "整页"}, {"N2", "页宽"}, {"N3", "双页"}};
    for (const auto& [name, caption] : views) {
        QAction* item = DropZMenu->addAction(QString::fromUtf8(caption));
        item->setObjectName(QString::fromLatin1(name));
    }
    DropZMenu->addSeparator()->setObjectName(QStringLiteral("N4"));
    N5 = DropZMenu->addAction(QStringLiteral("标准报表"));
    N5->setObjectName(QStringLiteral("N5"));
    N11 = DropZMenu->addAction(QStringLiteral("证件格式"));
    N11->setObjectName(QStringLiteral("N11"));
    // Check marks, not radio bullets: the two items are kept apart by templateChosen.
    for (QAction* item : {N5, N11})
        item->setCheckable(true);
    // Any template other than the card one counts as the standard report, so exactly one item
    // starts checked.
    N5->setChecked(browser.TemplateFile != report::kCardTemplate);
    N11->setChecked(browser.TemplateFile == report::kCardTemplate);
    ToolButton1->setMenu(DropZMenu);
    ToolButton1->setPopupMode(QToolButton::InstantPopup);
    connect(DropZMenu, &QMenu::triggered, this, [this](QAction* item) {
        if (item == N5 || item == N11)
            templateChosen(item);
        else
            zoomChosen(item);
    });

    connect(ui.ToolButton9, &QToolButton::clicked, this, &BrowserReport::Button2Click);
    ui.ToolButton9->setEnabled(true);
    connect(browser.Timer1, &QTimer::timeout, this, &BrowserReport::Timer1Timer);
    connect(&browser, &TFreport::closed, this, &BrowserReport::clearReport);
    m_builder.report().setBeginDoc([this](report::Report& r) { frReport1BeginDoc(r); });
}

QToolButton* BrowserReport::addButton(const QString& name, const QString& caption, int icon)
{
    const Ui::TFreport& ui = m_browser.widgets();
    auto* button = new QToolButton(ui.ToolBar1);
    button->setObjectName(name);
    button->setText(caption);
    button->setFixedSize(39, 51);
    button->setIconSize(QSize(32, 32));
    button->setIcon(button->style()->standardIcon(QStyle::StandardPixmap(icon)));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    // Before the spacer that closes the row.
    ui.ToolBar1Layout->insertWidget(ui.ToolBar1Layout->count() - 1, button);
    return button;
}

void BrowserReport::Button2Click()
{
    rebuild();
}

void BrowserReport::Timer1Timer()
{
    // Returning here or at the check below leaves the timer running, so the test repeats at the
    // next tick.
    if (!report::RebuildDue(m_browser.LastScrollTime, Clock::now()))
        return;
    const CitizenListModel& list = m_browser.IDSet();
    // The report lists the whole list: while its rest is still on its way from the worker, taking
    // it here would read all of it on the window's thread. The next tick rebuilds once it is in.
    if (!list.isComplete())
        return;
    // With key 57 held, a tick on row 57 keeps the preview and a tick on row 58 rebuilds. With
    // nothing held it rebuilds.
    if (!m_heldRowKey || *m_heldRowKey != list.keyAt(list.currentRow()))
        rebuild();
    // Reached whether or not a rebuild took place, so a held preview does not keep the timer
    // ticking.
    m_browser.Timer1->stop();
}

void BrowserReport::holdPreview()
{
    const CitizenListModel& list = m_browser.IDSet();
    m_heldRowKey = list.keyAt(list.currentRow());
}

void BrowserReport::rebuild()
{
    // Any rebuild ends the hold, even one that yields no report.
    m_heldRowKey.reset();
    auto data =
        std::make_shared<CitizenReportData>(m_browser.IDSet(), m_browser.connection().connectionName());
    const auto prepared = m_builder.rebuild(m_browser.TemplateFile, std::move(data));
    // When the builder returns nothing, the pages already in the preview stay.
    if (prepared)
        frPreview1->setReport(prepared);
}

void BrowserReport::frReport1BeginDoc(report::Report& report)
{
    report::FillValues values;
    values.browserActive = QApplication::activeWindow() == &m_browser;
    values.photoExportBusy = m_browser.PhotoExportBusy;
    if (!values.browserActive || values.photoExportBusy)
        return; // the template's own contents show
    values.rareFont = m_rareFont;
    values.regionText = m_browser.RegionText;
    const QTableView* times = m_browser.widgets().DBGrid2;
    // Without a current cell in the times grid the first row is used.
    const int timeRow = times->currentIndex().isValid() ? times->currentIndex().row() : 0;
    values.cardTime = m_browser.TimeSet().cardTime(timeRow);
    // PicQry
    const QStringList current = m_browser.IDSet().rowValues(m_browser.IDSet().currentRow());
    QSqlQuery query(m_browser.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT IDCardNum, Photo FROM citizen WHERE IDCardNum = ?"));
    // Column 2 of the list row is matched against the ID card number; value() gives an empty
    // string if the row has fewer columns.
    query.addBindValue(current.value(2));
    // The first match supplies the photo. With no match or a failed query it stays empty, and the
    // fill goes ahead regardless.
    if (query.exec() && query.next())
        values.photo = query.value(1).toByteArray();
    const report::FillResult result = report::FillReport(report, values);
    if (!result.photoPlaced)
        m_browser.widgets().Image2->hide();
}

void BrowserReport::zoomChosen(QAction* item)
{
    const QString name = item->objectName();
    // Whole names are compared, so "N2" does not catch "N201", which falls through to its stored
    // 25 percent.
    if (name == u"N1")
        frPreview1->setZoom(report::PageView::Zoom::WholePage);
    else if (name == u"N2")
        frPreview1->setZoom(report::PageView::Zoom::PageWidth);
    else if (name == u"N3")
        frPreview1->setZoom(report::PageView::Zoom::TwoPages);
    else
        frPreview1->setZoomPercent(item->data().toInt());
    // The button's caption then shows the zoom in force instead of its initial text.
    ToolButton1->setText(item->text());
}

void BrowserReport::templateChosen(QAction* item)
{
    // Takes effect at the next rebuild.
    m_browser.TemplateFile = item == N11 ? report::kCardTemplate : report::kStandardTemplate;
    // Clicking a checkable item toggles it, so choosing the checked one again would uncheck it;
    // setting both restores the pair. setChecked does not emit triggered, so this method is not
    // entered again. A held preview stays held after a template change.
    N5->setChecked(item == N5);
    N11->setChecked(item == N11);
}

void BrowserReport::clearReport()
{
    // Unlike emptyPreview, this also empties the builder's report, not just the pages on view.
    m_builder.report().clear();
    m_heldRowKey.reset();
    frPreview1->clear();
}

void BrowserReport::emptyPreview()
{
    // Dropping the hold lets the next due tick rebuild even though the same row is still selected.
    m_heldRowKey.reset();
    frPreview1->clear();
}

} // namespace cv
