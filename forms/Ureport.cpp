#include "Ureport.h"

#include "BrowserReport.h"
#include "CardKinds.h"
#include "Clock.h"
#include "Database.h"
#include "Filling.h"
#include "IdNumber.h"
#include "Region.h"
#include "SettingsFile.h"
#include "SortKeys.h"
#include "Umain.h"
#include "Usee.h"
#include "WindowStacking.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>

namespace cv {

namespace {

const char* const kDataGridProperty = "dataGrid";
// The card panel's caption of the ethnic group, as the form draws it.
constexpr int kFolkCaptionWidth = 30;

// DBGrid1DrawColumnCell: odd record numbers on the tooltip colour in blue, even ones on pale green
// in navy, the selected row included.
class RowColours : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool odd = index.row() % 2 == 0; // record numbers count from 1
        const QColor background =
            odd ? QApplication::palette().color(QPalette::ToolTipBase) : QColor(192, 220, 192);
        const QColor text = odd ? QColor(0, 0, 255) : QColor(0, 0, 128);
        option->backgroundBrush = background;
        option->palette.setColor(QPalette::Base, background);
        option->palette.setColor(QPalette::Highlight, background);
        option->palette.setColor(QPalette::Text, text);
        option->palette.setColor(QPalette::HighlightedText, text);
    }
};

void setUpGrid(QTableView* grid)
{
    grid->setProperty(kDataGridProperty, true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // A fixed row height: a million rows cost nothing to lay out.
    QHeaderView* rows = grid->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(18);
    rows->setMinimumWidth(14);
    rows->setDefaultAlignment(Qt::AlignCenter);
}

// The widest text a column commonly holds, by field: the designed widths were drawn for a smaller
// font and cut an identity number short. Free texts (addresses, authorities) keep their widths.
QString widestCommonText(const QString& field)
{
    static const QHash<QString, QString> widest = {
        {QStringLiteral("Name"), QStringLiteral("阿依古丽·买买提")},
        {QStringLiteral("IDCardNum"), QStringLiteral("44088219880808888X")},
        {QStringLiteral("Folk"), QStringLiteral("柯尔克孜族")},
        {QStringLiteral("BirthDay"), QStringLiteral("1988-08-08")},
        {QStringLiteral("AvailabilityBegin"), QStringLiteral("2028-08-08")},
        {QStringLiteral("AvailabilityEnd"), QStringLiteral("2028-08-08")},
        {QStringLiteral("CardTime"), QStringLiteral("2028-08-28 20:08:08")},
        {QStringLiteral("CardKind"), QStringLiteral("外国人永久居留身份证（2023版）")},
        {QStringLiteral("Nationality"), QStringLiteral("巴布亚新几内亚")},
    };
    return widest.value(field);
}

// A column's width: the designed one, or what its widest common text and its title with the sort
// marker need in the grid's fonts, whichever is more.
int fittedColumnWidth(const QTableView* grid, int designed, const QString& widest, const QString& title)
{
    const QStyle* style = grid->style();
    QStyleOptionViewItem cell;
    cell.initFrom(grid);
    cell.font = grid->font();
    cell.fontMetrics = QFontMetrics(cell.font);
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.text = widest;
    cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The grid line takes the column's last pixel.
    const int cellWidth =
        widest.isEmpty() ? 0
                         : style->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), grid).width() +
                               (grid->showGrid() ? 1 : 0);
    const QHeaderView* header = grid->horizontalHeader();
    QStyleOptionHeader section;
    section.initFrom(header);
    section.fontMetrics = header->fontMetrics();
    section.text = title + QStringLiteral("△");
    const int titleWidth =
        style->sizeFromContents(QStyle::CT_HeaderSection, &section, QSize(), header).width();
    return std::max({designed, cellWidth, titleWidth});
}

} // namespace

QImage CardPanelPhoto(const QByteArray& bytes)
{
    QImage image = report::DecodeCardPhoto(bytes).value_or(QImage());
    if (!bytes.startsWith("BM") || image.width() < 3 || image.height() < 3)
        return image;
    // The bitmap's background shows the card through: its colour at (2, 2) is drawn transparent.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(2, 2);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == key)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return image;
}

QString CardPanelBirthday(const QString& birthDay)
{
    return birthDay.mid(0, 4) + QStringLiteral("年") + birthDay.mid(5, 2) + QStringLiteral("月") +
           birthDay.mid(8, 2) + QStringLiteral("日");
}

CardPanelLayout CardPanelLayoutOf(CardKind kind)
{
    CardPanelLayout layout;
    switch (kind) {
    case CardKind::Resident:
        break;
    case CardKind::HkMacaoTaiwan:
        // No ethnic group: the pass number stands in its place.
        layout.title = CardKindName(kind);
        layout.folkCaption = QStringLiteral("通行证");
        break;
    case CardKind::Foreigner2017:
    case CardKind::Foreigner2023:
        // As the main window shows them: the nationality where the ethnic group goes, the English
        // name where the address goes.
        layout.title = CardKindName(kind);
        layout.folkCaption = QStringLiteral("国籍");
        layout.addressCaption = QStringLiteral("英文姓名");
        layout.numberCaption = QStringLiteral("证件号码");
        break;
    }
    return layout;
}

TFreport::TFreport(Database& database, const QString& programDir, QWidget* parent)
    : QWidget(parent), m_database(database), m_programDir(programDir)
{
    ui.setupUi(this);
    setWindowFlag(Qt::Window);
    QFont form = font();
    form.setPixelSize(12);
    setFont(form);

    for (int i = 0; i < 4; ++i) {
        m_panels[i] = new QLabel(ui.StatusBar1);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setFixedWidth(i == 0 ? 410 : 130);
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        ui.StatusBar1->addWidget(m_panels[i]);
    }
    ui.Splitter1->setStretchFactor(0, 0);
    ui.Splitter1->setStretchFactor(1, 1);
    ui.Splitter1->setSizes({327, 468});
    ui.Splitter2->setStretchFactor(0, 1);
    ui.Splitter2->setStretchFactor(1, 0);
    ui.Splitter3->setStretchFactor(0, 0);
    ui.Splitter3->setStretchFactor(1, 0);
    ui.Splitter3->setSizes({63, 197});
    ui.Splitter2->setSizes({320, 63 + 2 + 197});

    ui.DBGrid1->setModel(&m_idSet);
    ui.DBGrid2->setModel(&m_timeSet);
    setUpGrid(ui.DBGrid1);
    setUpGrid(ui.DBGrid2);
    ui.DBGrid1->setItemDelegate(new RowColours(ui.DBGrid1));
    // Wheel messages are looked at for the whole program, as long as the browser exists; the same
    // filter sees the grids' keys and the card panel's frame resizing.
    qApp->installEventFilter(this);

    m_cardFace.load(QStringLiteral(":/pictures/cardface.png"));
    ui.Image1->setPixmap(m_cardFace.scaled(ui.Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui.Image2->hide();
    for (QLabel* value : {ui.sName, ui.sSex, ui.sFolk, ui.sBirthday, ui.sAddress, ui.sIDNumber})
        value->clear();
    // The other kinds are named over the card, as on the main window.
    m_kindTitle = new QLabel(ui.Panel5);
    m_kindTitle->setObjectName(QStringLiteral("sKind"));
    m_kindTitle->setStyleSheet(
        QStringLiteral("color: #008080; font-weight: bold; font-size: 12px; background: transparent;"));
    m_kindTitle->setGeometry(22, 8, 280, 16);
    m_kindTitle->hide();
    // Two lines where the caption is longer than the resident card's.
    ui.Label5->setWordWrap(true);
    ui.Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.Label5->resize(ui.Label5->width(), 32);

    // The toolbar's pictures come from the style, so that they match the desktop.
    const std::pair<QToolButton*, QStyle::StandardPixmap> icons[] = {
        {ui.ToolButton7, QStyle::SP_FileDialogContentsView}, {ui.ToolButton8, QStyle::SP_FileDialogListView},
        {ui.ToolButton9, QStyle::SP_FileDialogDetailedView}, {ui.ToolButton10, QStyle::SP_DialogSaveButton},
        {ui.ToolButton11, QStyle::SP_DriveHDIcon},           {ui.ToolButton12, QStyle::SP_DirOpenIcon},
        {ui.ToolButton13, QStyle::SP_DialogResetButton},     {ui.ToolButton14, QStyle::SP_FileIcon}};
    for (const auto& [button, icon] : icons)
        button->setIcon(style()->standardIcon(icon));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);

    connect(ui.ToolButton7, &QToolButton::clicked, this, &TFreport::ToolButton7Click);
    connect(ui.ToolButton8, &QToolButton::clicked, this, &TFreport::ToolButton8Click);
    connect(ui.ToolButton10, &QToolButton::clicked, this, &TFreport::ToolButton10Click);
    connect(ui.ToolButton14, &QToolButton::clicked, this, &TFreport::ToolButton14Click);
    ui.ToolButton10->setEnabled(true);
    ui.ToolButton14->setEnabled(true);
    connect(ui.DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFreport::DBGrid1TitleClick);
    connect(&m_idSet, &CitizenListModel::currentRowChanged, this, &TFreport::currentRowMoved);
    connect(ui.DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!m_syncingGrid && current.isValid())
                    m_idSet.setCurrentRow(current.row());
            });
    // A new list (open, sort, search) replaces the grid's selection model state.
    connect(&m_idSet, &CitizenListModel::listReset, this, [this] { showRowInGrid(m_idSet.currentRow()); });
    connect(&m_timeSet, &QAbstractItemModel::modelReset, this, &TFreport::verificationCounts);
    connect(ui.DBGrid2->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TFreport::verificationCounts);
    connect(ui.DBGrid2->selectionModel(), &QItemSelectionModel::currentRowChanged, &m_timeSet,
            [this](const QModelIndex& current) { m_timeSet.setCurrentRow(current.row()); });

    // While the list is not in the order asked for, the grid says so over its first rows.
    m_orderNotice = new QLabel(kPreparingOrderText, ui.DBGrid1);
    m_orderNotice->setObjectName(QStringLiteral("OrderNotice"));
    m_orderNotice->setAutoFillBackground(true);
    m_orderNotice->setStyleSheet(QStringLiteral("background: #FFFBF0; color: navy; border: 1px solid gray; "
                                                "padding: 2px 6px;"));
    m_orderNotice->hide();
    connect(&m_idSet, &CitizenListModel::orderStateChanged, this, &TFreport::showOrderState);
    // Until the start-up has keyed the rows and built the indexes, sorting waits for them.
    m_orderWatch = new QTimer(this);
    m_orderWatch->setInterval(250);
    connect(m_orderWatch, &QTimer::timeout, this, &TFreport::followOrderReadiness);
    followOrderReadiness();

    FormCreate();
    // In the grids' final fonts, the rare-character one included.
    for (int c = 0; c < CitizenListModel::kColumnCount; ++c)
        ui.DBGrid1->setColumnWidth(c,
                                   fittedColumnWidth(ui.DBGrid1, CitizenListModel::columnWidth(c),
                                                     widestCommonText(CitizenListModel::fieldNames().at(c)),
                                                     CitizenListModel::titles().at(c)));
    const QStringList timeFields = {QStringLiteral("IDCardNum"), QStringLiteral("CardTime")};
    for (int c = 0; c < 2; ++c)
        ui.DBGrid2->setColumnWidth(c, fittedColumnWidth(ui.DBGrid2, VerificationListModel::columnWidth(c),
                                                        widestCommonText(timeFields.at(c)),
                                                        m_timeSet.headerData(c, Qt::Horizontal).toString()));
    m_report = new BrowserReport(*this, m_programDir);
    emptyReportPreview = [this] { m_report->emptyPreview(); };
}

TFreport::~TFreport()
{
    qApp->removeEventFilter(this);
}

void TFreport::FormCreate()
{
    const SettingsFile file(QDir(m_programDir).filePath(kSettingsFileName));
    const QString rareFont = file.readRarelyFont();
    if (!rareFont.isEmpty() && QFontDatabase::families().contains(rareFont)) {
        for (QWidget* widget : {static_cast<QWidget*>(ui.DBGrid1), static_cast<QWidget*>(ui.sName),
                                static_cast<QWidget*>(ui.sFolk), static_cast<QWidget*>(ui.sAddress)}) {
            QFont font = widget->font();
            font.setFamilies({rareFont});
            widget->setFont(font);
        }
    }
    TemplateFile = QStringLiteral("UFRtest.frf");
    m_idSet.setConnectionName(m_database.connection().connectionName());
    // The verification list and the counts are open from the start; the citizen list waits for
    // the first showing.
    m_timeSet.setConnectionName(m_database.connection().connectionName());
    move(screen()->availableGeometry().center() - rect().center());
}

void TFreport::setSearchDialog(TFDlgSee* dialog)
{
    m_searchDialog = dialog;
}

QSqlDatabase TFreport::connection() const
{
    return m_idSet.database();
}

void TFreport::followOrderReadiness()
{
    const bool ready = !m_viewingMain || m_database.orderReady();
    m_idSet.setOrderReady(ready);
    if (ready)
        m_orderWatch->stop();
    else if (!m_orderWatch->isActive())
        m_orderWatch->start();
}

void TFreport::showOrderState()
{
    if (!m_idSet.preparingOrder()) {
        m_orderNotice->hide();
        return;
    }
    m_orderNotice->adjustSize();
    m_orderNotice->move(ui.DBGrid1->viewport()->geometry().topLeft() + QPoint(4, 4));
    m_orderNotice->show();
    m_orderNotice->raise();
}

void TFreport::useDatabase(const QString& connectionName)
{
    m_viewingMain = connectionName == m_database.connection().connectionName();
    followOrderReadiness();
    m_idSet.setConnectionName(connectionName);
    m_timeSet.setCriteria({});
    m_timeSet.setConnectionName(connectionName);
    m_idSet.setCriteria({});
    m_idSet.open();
    // The count of the file now shown, whether or not the row refresh runs.
    showCitizenCount();
}

void TFreport::useMainDatabase()
{
    // Rows that another program wrote meanwhile get their sort keys first; while the start-up
    // still prepares the file, its own thread keys them all.
    if (m_database.integrity() == Database::Integrity::Sound && m_database.orderReady())
        FillSortKeys(m_database.connection());
    useDatabase(m_database.connection().connectionName());
}

void TFreport::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

void TFreport::FormShow()
{
    // Back to the current database with a fresh list: search cleared, sort kept.
    useMainDatabase();
}

void TFreport::closeEvent(QCloseEvent* event)
{
    emit closed();
    QWidget::closeEvent(event);
}

void TFreport::changeEvent(QEvent* event)
{
    // FormActivate: the card panel catches up with moves made while the browser was not active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        rowRefresh();
    QWidget::changeEvent(event);
}

QString TFreport::statusText(int panel) const
{
    return panel >= 0 && panel < 4 ? m_panels[panel]->text() : QString();
}

void TFreport::setStatus(int panel, const QString& text)
{
    m_panels[panel]->setText(text);
}

// ---- Commands ----

void TFreport::ToolButton7Click()
{
    if (!m_searchDialog)
        return;
    // The dialog is placed on the main window but stays over the browser, which takes the focus back,
    // as it had it; its activation brings the card panel up to date.
    const int answer = ExecOver(m_searchDialog, this);
    if (answer != QDialog::Accepted || !m_searchDialog)
        return;
    const SearchCriteria criteria = m_searchDialog->criteria();
    m_timeSet.setCriteria(criteria);
    m_idSet.setCriteria(criteria);
    m_idSet.open();
}

void TFreport::ToolButton8Click()
{
    m_idSet.dropSort();
    m_idSet.setCriteria({});
    m_timeSet.setCriteria({});
    m_idSet.open();
}

void TFreport::DBGrid1TitleClick(int column)
{
    // The start-up may have finished preparing the order since the last look.
    if (m_orderWatch->isActive())
        followOrderReadiness();
    m_idSet.sortBy(column);
}

void TFreport::recorded(const QString& idNumber)
{
    // A viewed backup is not the database the card went into.
    if (!m_viewingMain || !m_idSet.isOpen())
        return;
    if (m_idSet.recorded(idNumber) < 0) {
        m_timeSet.reload();
    }
}

// ---- Moves of the current row ----

void TFreport::showRowInGrid(int row)
{
    m_syncingGrid = true;
    if (row < 0) {
        ui.DBGrid1->selectionModel()->clearCurrentIndex();
    } else {
        const int column = std::max(0, ui.DBGrid1->currentIndex().column());
        const QModelIndex index = m_idSet.index(row, column);
        if (ui.DBGrid1->currentIndex() != index)
            ui.DBGrid1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                     QItemSelectionModel::Rows);
        ui.DBGrid1->scrollTo(index);
    }
    m_syncingGrid = false;
}

void TFreport::currentRowMoved(int row)
{
    showRowInGrid(row);
    // TimeSet follows the selected citizen whatever the guard says; so do its counts.
    const QStringList values = m_idSet.rowValues(row);
    m_timeSet.setIdNumber(values.isEmpty() ? QString() : values.value(2));
    rowRefresh();
}

bool TFreport::guardOpen() const
{
    return QApplication::activeWindow() == this && !PhotoExportBusy;
}

void TFreport::verificationCounts()
{
    // The models announce themselves while the window is being built, before it has a connection.
    if (!connection().isOpen())
        return;
    setStatus(2, QStringLiteral("当前验证次数：") + QString::number(m_timeSet.rowCount()));
    setStatus(3, QStringLiteral("验证总次数：") + QString::number(VerificationCount(connection())));
}

void TFreport::clearCardPanel()
{
    for (QLabel* value : {ui.sName, ui.sSex, ui.sFolk, ui.sBirthday, ui.sAddress, ui.sIDNumber})
        value->clear();
    showCardKind(CardKind::Resident);
    ui.Image2->hide();
}

void TFreport::showCardKind(CardKind kind)
{
    const CardPanelLayout layout = CardPanelLayoutOf(kind);
    m_kindTitle->setText(layout.title);
    m_kindTitle->setVisible(!layout.title.isEmpty());
    ui.Label3->setText(layout.folkCaption);
    // A longer caption reaches further to the left, ending where the resident card's does.
    const QRect folk = ui.Label3->geometry();
    const int width = std::max(kFolkCaptionWidth, ui.Label3->sizeHint().width());
    ui.Label3->setGeometry(folk.right() + 1 - width, folk.y(), width, folk.height());
    ui.Label5->setText(layout.addressCaption);
    ui.Label6->setText(layout.numberCaption);
}

void TFreport::showCitizenCount()
{
    if (connection().isOpen())
        setStatus(1, QStringLiteral("身份证数：") +
                         QString::number(std::max<qint64>(0, CitizenCount(connection()))));
}

void TFreport::rowRefresh()
{
    if (!guardOpen())
        return;
    showCitizenCount();
    const QStringList values = m_idSet.rowValues(m_idSet.currentRow());
    if (values.isEmpty()) {
        clearCardPanel();
        return;
    }
    const CardKind kind =
        CardKindFromLetter(values.value(CitizenListModel::kKindColumn)).value_or(CardKind::Resident);
    const KindPanelTexts own = kind == CardKind::Resident ? KindPanelTexts() : kindPanelTexts();
    showCardKind(kind);
    ui.sName->setText(values.value(0));
    ui.sSex->setText(values.value(1));
    ui.sBirthday->setText(CardPanelBirthday(values.value(4)));
    ui.sIDNumber->setText(values.value(2));
    switch (kind) {
    case CardKind::Resident:
        ui.sFolk->setText(values.value(3));
        ui.sAddress->setText(values.value(5));
        break;
    case CardKind::HkMacaoTaiwan:
        ui.sFolk->setText(own.passNumber);
        ui.sAddress->setText(values.value(5));
        break;
    case CardKind::Foreigner2017:
    case CardKind::Foreigner2023:
        ui.sFolk->setText(
            CitizenListModel::nationalityText(values.value(CitizenListModel::kNationalityColumn)));
        ui.sAddress->setText(own.englishName);
        break;
    }
    // A long country name or English name is shown whole on pointing at it.
    ui.sFolk->setToolTip(ui.sFolk->text());
    ui.sAddress->setToolTip(ui.sAddress->text());
    const QString number = ui.sIDNumber->text();
    showPhoto(number);
    if (!number.isEmpty()) {
        const QString remark = CheckCardNumber(kind, number, m_database.SearchSet());
        const QString region = CardRegionText(kind, number, m_database.SearchSet());
        // The resident card's line reads as it always has.
        const QString caption =
            kind == CardKind::Resident ? QStringLiteral("初次编号户口所在地：") : CardRegionCaption(kind);
        setStatus(0, caption + region + remark);
        RegionText = region + remark;
    }
    Timer1->start();
    LastScrollTime = Clock::now();
}

TFreport::KindPanelTexts TFreport::kindPanelTexts() const
{
    KindPanelTexts texts;
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT PassNum, EnglishName FROM citizen WHERE rowid = ?"));
    query.bindValue(0, m_idSet.keyAt(m_idSet.currentRow()));
    if (query.exec() && query.next()) {
        texts.passNumber = query.value(0).toString();
        texts.englishName = query.value(1).toString();
    }
    return texts;
}

void TFreport::showPhoto(const QString& number)
{
    // PicQry
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT IDCardNum, Photo FROM citizen WHERE IDCardNum = ?"));
    query.bindValue(0, number);
    const QImage photo =
        query.exec() && query.next() ? CardPanelPhoto(query.value(1).toByteArray()) : QImage();
    if (photo.isNull()) {
        ui.Image2->hide();
        return;
    }
    ui.Image2->setPixmap(
        QPixmap::fromImage(photo).scaled(ui.Image2->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui.Image2->show();
}

// ---- Window events ----

void TFreport::Panel7Resize()
{
    ui.Panel5->move((ui.Panel7->width() - ui.Panel5->width()) / 2,
                    (ui.Panel7->height() - ui.Panel5->height()) / 2);
}

bool TFreport::wheelOverGrid(QObject* watched, QEvent* event)
{
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Horizontal wheels are another message; they scroll as usual.
    if (wheel->angleDelta().y() == 0)
        return false;
    for (QObject* o = watched; o; o = o->parent()) {
        auto* grid = qobject_cast<QAbstractItemView*>(o);
        if (grid && grid->property(kDataGridProperty).toBool()) {
            // One notch, one row, whatever the distance.
            const int key = wheel->angleDelta().y() < 0 ? Qt::Key_Down : Qt::Key_Up;
            QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
            QCoreApplication::postEvent(grid, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
            return true;
        }
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            break;
    }
    return false;
}

bool TFreport::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        return wheelOverGrid(watched, event);
    case QEvent::Resize:
        if (watched == ui.Panel7)
            Panel7Resize();
        break;
    case QEvent::KeyPress:
        if (watched == ui.DBGrid1 || watched == ui.DBGrid2) {
            // Home and End go to the first and the last row.
            auto* key = static_cast<QKeyEvent*>(event);
            auto* grid = static_cast<QTableView*>(watched);
            // A move past the rows read so far needs the whole list, while only its first rows are in.
            if (watched == ui.DBGrid1 && !m_idSet.isComplete()) {
                const int page =
                    std::max(1, grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize());
                const int reach = key->key() == Qt::Key_End        ? m_idSet.rowCount()
                                  : key->key() == Qt::Key_PageDown ? m_idSet.currentRow() + page
                                  : key->key() == Qt::Key_Down     ? m_idSet.currentRow() + 1
                                                                   : 0;
                if (reach >= m_idSet.rowCount() - 1)
                    m_idSet.ensureComplete();
            }
            const int rows = grid->model()->rowCount();
            if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && rows > 0 &&
                !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
                const int row = key->key() == Qt::Key_Home ? 0 : rows - 1;
                const QModelIndex index =
                    grid->model()->index(row, std::max(0, grid->currentIndex().column()));
                grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
                grid->scrollTo(index);
                return true;
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The main window's side ----

void AttachBrowser(CompanionWindows& companions, TFreport& browser, TFDlgSee& searchDialog)
{
    browser.setSearchDialog(&searchDialog);
    companions.browser = &browser;
    companions.searchDialog = &searchDialog;
    const QPointer<TFreport> window = &browser;
    companions.refreshBrowser = [window](const QString& idNumber) {
        if (window)
            window->recorded(idNumber);
    };
    companions.previewDialog = [window]() -> QWidget* {
        return window ? window->report().commandDialog() : nullptr;
    };
}

} // namespace cv
