#include "Umain.h"

#include "AutoFill.h"
#include "Backup.h"
#include "Clock.h"
#include "CompactLayout.h"
#include "Database.h"
#include "MessageBox.h"
#include "ReadingCycle.h"
#include "Recording.h"
#include "ServerSync.h"
#include "SettingsFile.h"
#include "WindowStacking.h"
#include "WindowSystem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSqlDatabase>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace cv {

namespace {

// The form names the fonts of the systems it was drawn on. Where they are missing, the CJK fonts
// that come with the system stand in, so that Chinese text does not depend on per-glyph fallback.
void installFontSubstitutes()
{
    static const bool installed = [] {
        // Compact line heights first: the layout was drawn for fonts as tall as they are wide.
        const QStringList cjk = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("Droid Sans Fallback")};
        QFont::insertSubstitutions(QStringLiteral("宋体"), cjk);
        QFont::insertSubstitutions(QStringLiteral("宋体-方正超大字符集"), cjk);
        QFont::insertSubstitutions(QStringLiteral("华文彩云"), cjk);
        // The headline wants a font with a drawn bold face: glyphs this large are not thickened.
        QFont::insertSubstitutions(QStringLiteral("黑体"), {QStringLiteral("Noto Sans CJK SC"),
                                                            QStringLiteral("WenQuanYi Micro Hei")});
        return true;
    }();
    Q_UNUSED(installed);
}

// Registers the program's own font with the one user-defined character of the cards (U+E26F, the
// first character of the ethnic group name of code 60), once; its family, or empty when it failed.
QString registerRareCharacterFont()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/cardverify-rare.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty())
            return QString();
        // Every text of the program falls back to it for that character: lists, reports, boxes.
        for (const QString& cjk :
             {QStringLiteral("宋体"), QStringLiteral("宋体-方正超大字符集"), QStringLiteral("华文彩云"),
              QStringLiteral("黑体"), QStringLiteral("WenQuanYi Micro Hei"),
              QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
              QStringLiteral("Droid Sans Fallback")})
            QFont::insertSubstitution(cjk, families.first());
        return families.first();
    }();
    return family;
}

void toFront(QWidget* window)
{
    window->raise();
    window->activateWindow();
}

// Shown at once: the reading cycle runs on this thread and the card must be on screen before it
// goes on.
void setFieldText(QWidget* field, const QString& text)
{
    SetFieldText(field, text);
    field->repaint();
}

// The tray's tooltip: the caption, and under it what the shared server is doing when there is one.
QString trayToolTip(const QString& serverText)
{
    return serverText.isEmpty() ? TForm1::kCaption : TForm1::kCaption + u'\n' + serverText;
}

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

TForm1::TForm1(const QString& programDir, Database& database, QWidget* parent)
    : QWidget(parent), m_programDir(programDir), m_database(database)
{
    installFontSubstitutes();
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kNormalClientSize);
    m_kindView = std::make_unique<CardKindView>(this, ui);

    // Captions take the width of their text, as the form's labels do. Their height stays that of
    // the type size, so that fonts with tall line spacing keep the characters where the form has them.
    for (QLabel* label :
         {ui.Label15, ui.Label16, ui.Label18, ui.Label19, ui.Label23, ui.Ver,    ui.Label24, ui.Build,
          ui.Label1,  ui.Label14, ui.Label8,  ui.Label10, ui.Label9,  ui.Label7, ui.Label26, ui.Label3,
          ui.Label5,  ui.Label13, ui.Label2,  ui.Label4,  ui.Label6,  ui.Label11}) {
        label->ensurePolished();
        label->resize(label->sizeHint().width(), label->height());
    }

    m_pop1 = new QMenu(this);
    m_pop1->setObjectName(QStringLiteral("Pop1"));
    m_n2 = m_pop1->addAction(QStringLiteral("数据查询"), this, &TForm1::SpeedButton6Click);
    m_n2->setObjectName(QStringLiteral("N2"));
    m_n3 = m_pop1->addAction(QStringLiteral("简洁模式"), this, &TForm1::compactSwitch);
    m_n3->setObjectName(QStringLiteral("N3"));
    m_n1 = m_pop1->addAction(QStringLiteral("关于"), this, &TForm1::N1Click);
    m_n1->setObjectName(QStringLiteral("N1"));
    m_aaa1 = m_pop1->addAction(QStringLiteral("退出"), ui.SpeedButton4, &QToolButton::click);
    m_aaa1->setObjectName(QStringLiteral("aaa1"));

    for (QWidget* field :
         {static_cast<QWidget*>(ui.esName), static_cast<QWidget*>(ui.esSex), static_cast<QWidget*>(ui.esFolk),
          static_cast<QWidget*>(ui.esBirth), static_cast<QWidget*>(ui.esAddr), static_cast<QWidget*>(ui.esID),
          static_cast<QWidget*>(ui.esIssue), static_cast<QWidget*>(ui.esBegin),
          static_cast<QWidget*>(ui.esEnd), static_cast<QWidget*>(ui.esNewAddr)})
        field->installEventFilter(this);
    for (QWidget* field : m_kindView->fields())
        field->installEventFilter(this);
    ui.Image1->installEventFilter(this);
    ui.Image2->installEventFilter(this);
    ui.Image3->installEventFilter(this);
    for (QLabel* marker : markers())
        marker->installEventFilter(this);
    for (QLabel* marker : m_kindView->markers())
        marker->installEventFilter(this);

    // The handlers are there before anything can show a box: the reader's first connection may
    // show one, and the exit command of the tray must work meanwhile.
    connect(ui.SpeedButton1, &QToolButton::clicked, this, [this] {
        if (m_cycle)
            m_cycle->SpeedButton1Click();
    });
    connect(ui.SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(ui.SpeedButton5, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);
    connect(ui.SpeedButton6, &QToolButton::clicked, this, &TForm1::SpeedButton6Click);
    connect(ui.SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(ui.SpeedButton7, &QToolButton::clicked, this, &TForm1::SpeedButton7Click);
    connect(ui.SpeedButton10, &QToolButton::clicked, this, [this] {
        if (m_companions.showSettingsDialog)
            m_companions.showSettingsDialog();
    });

    FormCreate();

    setCompanions({});
    centreOnScreen();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    m_rareFontName = QStringLiteral("宋体");
    // Dates and times are written and read by the program itself (yyyy-MM-dd, HH:mm:ss); the user's
    // regional settings stay as they are.

    // The cycle takes the run stamp as it is made.
    m_cycle = new ReadingCycle(*this, m_database.SearchSet(), m_programDir, this);
    m_serverShowTimer = new QTimer(this);
    m_serverShowTimer->setObjectName(QStringLiteral("ServerShowTimer"));
    m_serverShowTimer->setSingleShot(true);
    m_serverShowTimer->setInterval(kServerShowEveryMs);
    connect(m_serverShowTimer, &QTimer::timeout, this, &TForm1::showServerStatus);
    // Before anything is recorded: with a server, every card writes its entry for it as it is stored,
    // the cards an earlier run kept included.
    if (const ServerSettings server =
            SettingsFile(QDir(m_programDir).filePath(kSettingsFileName)).readServer();
        server.enabled)
        startServerSync(server);
    m_recorder = new Recorder(m_database, this);
    connect(m_recorder, &Recorder::statusChanged, this, &TForm1::setStatusText);
    // Kept cards were written: their entries go to the server now.
    connect(m_recorder, &Recorder::statusChanged, this, [this] {
        if (m_serverSync)
            m_serverSync->wake();
    });
    connect(m_recorder, &Recorder::databaseDamaged, this, [this](const QString& text) {
        ShowMessageBox(text, kWarningCaption, QMessageBox::Critical, QMessageBox::Ok);
    });
    // Preparing a file from an older version or another program runs on a thread after the window
    // shows; the status line tells how far it is.
    m_startupWatch = new QTimer(this);
    m_startupWatch->setObjectName(QStringLiteral("StartupWatch"));
    m_startupWatch->setInterval(250);
    connect(m_startupWatch, &QTimer::timeout, this, &TForm1::showStartupProgress);
    if (!m_database.orderReady())
        m_startupWatch->start();
    m_managementShown = false;

    clearDisplayFields();

    const SettingsFile file(QDir(m_programDir).filePath(kSettingsFileName));
    const QString bkPic = file.readBkPic();
    const QString logoPic = file.readLogoPic();
    m_rareFontName = file.readRarelyFont();
    m_saveRawData = file.readSaveSrv();
    // Without the named font installed (the default names one of another system), the program's
    // own draws the character.
    const QString ownRareFont = registerRareCharacterFont();
    if (!QFontDatabase::families().contains(m_rareFontName) && !ownRareFont.isEmpty())
        m_rareFontName = ownRareFont;

    if (QFontDatabase::families().contains(m_rareFontName)) {
        for (QWidget* field : {static_cast<QWidget*>(ui.esName), static_cast<QWidget*>(ui.esFolk),
                               static_cast<QWidget*>(ui.esAddr), static_cast<QWidget*>(ui.esIssue),
                               static_cast<QWidget*>(ui.esNewAddr)}) {
            QFont font = field->font();
            // The field's own family stays next, for every other character.
            font.setFamilies({m_rareFontName, font.family()});
            field->setFont(font);
        }
    }

    const QSqlDatabase db = m_database.connection();
    ui.ListBox1->addItems(db.tables(QSql::Tables) + db.tables(QSql::Views));

    createTrayIcon();

    loadPicture(ui.Image3, bkPic);
    loadPicture(ui.Image4, logoPic);

    file.LoadSettings(m_settings);
    if (m_settings.bAutoHide)
        m_countdowns.setHideDelay(m_settings.nAutoHideTime);
    if (m_settings.bAutoClear)
        m_countdowns.setClearDelay(m_settings.nAutoClearTime);

    m_cycle->FormCreateConnect();
}

void TForm1::createTrayIcon()
{
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setObjectName(QStringLiteral("TrayIcon"));
    m_tray->setToolTip(trayToolTip(m_serverText));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            trayLeftClick();
        else if (reason == QSystemTrayIcon::Context)
            trayRightClick();
    });
    m_tray->show();
}

void TForm1::loadPicture(QLabel* target, const QString& path)
{
    if (path.isEmpty())
        return;
    const QString file = QDir(m_programDir).filePath(path);
    // The database's files are no pictures, and only the engine may open them.
    if (!QFileInfo(file).isFile() || IsLiveDatabaseFile(file, QDir(m_programDir).filePath(kDatabaseFileName)))
        return;
    QPixmap picture;
    if (picture.load(file))
        target->setPixmap(picture);
}

void TForm1::setCompanions(CompanionWindows companions)
{
    m_companions = std::move(companions);
    const bool browser = !m_companions.browser.isNull();
    ui.SpeedButton6->setEnabled(browser);
    m_n2->setEnabled(browser);
    m_n1->setEnabled(bool(m_companions.showAboutBox));
}

bool TForm1::browserShowing() const
{
    return m_companions.browser && m_companions.browser->isVisible();
}

// ---- Display ----

void TForm1::clearDisplayFields()
{
    for (QWidget* field :
         {static_cast<QWidget*>(ui.esName), static_cast<QWidget*>(ui.esSex), static_cast<QWidget*>(ui.esFolk),
          static_cast<QWidget*>(ui.esBirth), static_cast<QWidget*>(ui.esAddr), static_cast<QWidget*>(ui.esID),
          static_cast<QWidget*>(ui.esIssue), static_cast<QWidget*>(ui.esBegin),
          static_cast<QWidget*>(ui.esEnd), static_cast<QWidget*>(ui.esNewAddr),
          static_cast<QWidget*>(ui.esCardGL), static_cast<QWidget*>(ui.esCardSN),
          static_cast<QWidget*>(ui.esCardDN)})
        setFieldText(field, QString());
    m_kindView->clear();
    ui.Label25->clear();
    ui.Label25->repaint();
}

void TForm1::showStartupProgress()
{
    const QString progress = m_database.startupProgress();
    const QString shown = ui.txtCard->text();
    const bool ours = !m_startupShown.isEmpty() && shown == m_startupShown;
    if (!ours && shown != m_startupOther) {
        // Another text came (a card, the reader): it stays a while before the progress comes back.
        m_startupOther = shown;
        m_startupOtherSince.start();
    }
    if (progress.isEmpty() && m_database.orderReady()) {
        m_startupWatch->stop();
        if (ours)
            setStatusText(m_startupReplaced);
        m_startupShown.clear();
        return;
    }
    if (progress.isEmpty() || progress == shown)
        return;
    if (!ours && m_startupOtherSince.isValid() && m_startupOtherSince.elapsed() < kStartupOtherTextMs &&
        !m_startupShown.isEmpty())
        return;
    if (!ours)
        m_startupReplaced = shown;
    m_startupShown = progress;
    setStatusText(progress);
}

void TForm1::setStatusText(const QString& text)
{
    ui.txtCard->setText(text);
    ui.txtCard->repaint();
}

void TForm1::setStartButtonCaption(const QString& caption)
{
    ui.SpeedButton1->setText(caption);
}

void TForm1::setReaderButtonsEnabled(bool enabled)
{
    ui.SpeedButton10->setEnabled(enabled);
    ui.SpeedButton3->setEnabled(enabled);
    ui.SpeedButton7->setEnabled(enabled);
}

void TForm1::clearCardDisplay()
{
    ui.Image1->clear();
    ui.Image1->repaint();
    clearDisplayFields();
}

void TForm1::showCard(const CardDisplay& card)
{
    setFieldText(ui.esName, card.esName);
    setFieldText(ui.esSex, card.esSex);
    setFieldText(ui.esFolk, card.esFolk);
    setFieldText(ui.esBirth, card.esBirth);
    setFieldText(ui.esAddr, card.esAddr);
    setFieldText(ui.esID, card.esID);
    setFieldText(ui.esIssue, card.esIssue);
    setFieldText(ui.esBegin, card.esBegin);
    setFieldText(ui.esEnd, card.esEnd);
    showManagement(card.esCardGL, card.esCardSN, card.esCardDN);
    const CardKind before = m_kindView->kind();
    m_kindView->show(card);
    if (m_kindView->kind() != before)
        updateMarkers();
}

void TForm1::showManagement(const QString& iin, const QString& sn, const QString& dn)
{
    setFieldText(ui.esCardGL, iin);
    setFieldText(ui.esCardSN, sn);
    setFieldText(ui.esCardDN, dn);
}

void TForm1::setElapsedText(const QString& text)
{
    ui.Label12->setText(text);
}

void TForm1::setRegionText(const QString& text)
{
    ui.Label25->setText(text);
    ui.Label25->repaint();
}

void TForm1::showNewAddress(const QString& text)
{
    setFieldText(ui.esNewAddr, text);
}

void TForm1::showPhoto(const QImage& photo)
{
    ui.Image1->setPixmap(QPixmap::fromImage(photo));
}

// ---- Messages, sounds, waits ----

QMessageBox::StandardButton TForm1::ShowMessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons)
{
    return cv::ShowMessageBox(this, text, caption, icon, buttons);
}

void TForm1::ShowMessageBox(const QString& text, const QString& caption, MessageIcon icon)
{
    ShowMessageBox(text, caption, boxIcon(icon), QMessageBox::Ok);
}

void TForm1::beep()
{
    QApplication::beep();
}

void TForm1::wait(int ms)
{
    // The window keeps painting, but clicks wait until the pause is over.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// ---- Hiding and clearing ----

void TForm1::HideMainWindow()
{
    if (trayHostAvailable()) {
        hide();
        return;
    }
    // No tray to come back from: the window goes to the task bar instead, and says so once.
    if (!m_noTrayTold) {
        m_noTrayTold = true;
        ShowMessageBox(QStringLiteral("桌面没有系统托盘，窗口将最小化到任务栏，而不是隐藏到托盘。\n"
                                      "点击任务栏中的“%1”可恢复窗口；按“退出”结束程序。")
                           .arg(kCaption),
                       kCaption, QMessageBox::Information, QMessageBox::Ok);
    }
    showMinimized();
}

bool TForm1::trayHostAvailable() const
{
    return m_trayHostCheck ? m_trayHostCheck() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TForm1::ArmAfterCard()
{
    // The windows come up as for a click on the tray icon, but the focus stays where the operator
    // types: the card may be for the program being filled in.
    if (m_settings.bAutoHide)
        leftClickStep(false);
    m_countdowns.armAfterCard(m_settings.bAutoHide, Clock::now());
}

void TForm1::CheckHideAndClear()
{
    const Countdowns::Due due =
        m_countdowns.check(m_settings.bAutoHide, m_settings.nAutoHideTime, m_settings.bAutoClear,
                           m_settings.nAutoClearTime, Clock::now());
    if (due.hide)
        HideMainWindow();
    if (due.clear)
        clearCardDisplay();
}

// ---- Auto-fill and recording ----

void TForm1::FillAllTargets()
{
    const TargetTexts texts = {
        FieldText(ui.esName),   FieldText(ui.esSex),     FieldText(ui.esFolk),   FieldText(ui.esBirth),
        FieldText(ui.esAddr),   FieldText(ui.esID),      FieldText(ui.esIssue),  FieldText(ui.esBegin),
        FieldText(ui.esEnd),    FieldText(ui.esNewAddr), FieldText(ui.esCardGL), FieldText(ui.esCardSN),
        FieldText(ui.esCardDN),
    };
    cv::FillAllTargets(texts, m_cycle->card().BirthDate, m_settings);
    cv::FillKindTargets(m_kindView->texts(), m_settings);
}

void TForm1::FillTarget(int target, const QString& text)
{
    cv::FillTarget(target, text, m_settings);
}

CycleSettings TForm1::cycleSettings() const
{
    CycleSettings s;
    s.AutoFill = m_settings.AutoFill;
    s.AutoPushDatabase = m_settings.AutoPushDatabase;
    s.bReadNewAddr = m_settings.bReadNewAddr;
    s.bSaveSrv = m_saveRawData;
    return s;
}

QString TForm1::recordVerification(const strInfo& card, const QString& photoJpeg)
{
    // The card's own texts: a display field would change some characters on the way.
    CardToRecord record = CardToRecordFrom(card);
    record.photoPath = photoJpeg;
    record.MaxRecord = m_settings.MaxRecord;
    record.browserShowing = browserShowing();
    record.refreshBrowser = m_companions.refreshBrowser;
    const RecordOutcome outcome = m_recorder->record(record);
    if (m_serverSync)
        m_serverSync->wake();
    if (!outcome.warningText.isEmpty())
        ShowMessageBox(outcome.warningText, kWarningCaption, QMessageBox::Warning, QMessageBox::Ok);
    return outcome.statusText;
}

// ---- The shared server ----

void TForm1::startServerSync(const ServerSettings& server)
{
    m_serverSync = std::make_unique<ServerSync>(m_database, server);
    connect(m_serverSync.get(), &ServerSync::statusChanged, this, &TForm1::takeServerStatus);
    // A change of state shows at once; the counts in between wait for the timer.
    connect(m_serverSync.get(), &ServerSync::said, this, [this] {
        m_serverDirty = true;
        showServerStatus();
    });
    ui.ServerStatus->show();
    m_serverSync->start();
}

void TForm1::stopServerSync(bool turnOff)
{
    if (!m_serverSync)
        return;
    if (turnOff)
        m_serverSync->turnOffWhenStopped();
    // Waits for a statement under way, bounded by the connection's time-outs.
    m_serverSync.reset();
    m_serverShowTimer->stop();
    m_serverDirty = false;
    m_serverText.clear();
    ui.ServerStatus->clear();
    ui.ServerStatus->hide();
    if (m_tray)
        m_tray->setToolTip(kCaption);
}

void TForm1::applyServerSettings(const ServerSettings& server)
{
    stopServerSync(!server.enabled);
    if (server.enabled)
        startServerSync(server);
}

void TForm1::takeServerStatus(const ServerStatus& status)
{
    using State = ServerStatus::State;
    m_serverText = ServerStatusText(status);
    m_serverTone = status.state == State::Unavailable || status.state == State::Refused ? 2
                   : status.state == State::Connected                                   ? 1
                                                                                        : 0;
    m_serverDirty = true;
    if (!m_serverShowTimer->isActive())
        showServerStatus();
}

void TForm1::showServerStatus()
{
    if (!m_serverDirty || !m_serverSync)
        return;
    m_serverDirty = false;
    static const QString colours[] = {QStringLiteral("#1f4e9c"), QStringLiteral("#007a00"),
                                      QStringLiteral("#c00000")};
    ui.ServerStatus->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(colours[std::clamp(m_serverTone, 0, 2)]));
    // A long reason (the server's own words) is cut at the line's end; the whole text is its tooltip.
    ui.ServerStatus->ensurePolished();
    ui.ServerStatus->setText(ui.ServerStatus->fontMetrics().elidedText(
        m_serverText, Qt::ElideRight, ui.ServerStatus->contentsRect().width()));
    ui.ServerStatus->setToolTip(m_serverText);
    if (m_tray)
        m_tray->setToolTip(trayToolTip(m_serverText));
    m_serverShowTimer->start();
}

// ---- Tray icon ----

void TForm1::trayLeftClick()
{
    leftClickStep(true);
}

void TForm1::leftClickStep(bool activate)
{
    if (m_closing)
        return;
    const auto forward = [activate](QWidget* window) {
        if (activate)
            toFront(window);
        else
            window->raise();
    };
    if (QWidget* about = FindTopLevelByCaption(kAboutCaption)) {
        SetTopmost(this, true);
        SetTopmost(about, true);
        about->move(100, 100);
        about->resize(414, 278);
        return;
    }
    if (browserShowing()) {
        QWidget* browser = m_companions.browser;
        SetTopmost(this, false);
        SetTopmost(browser, false);
        // A dialog of the browser that is open comes first.
        for (const QString& caption :
             {QStringLiteral("导出文件"), QStringLiteral("数据库备份"), QStringLiteral("导出照片")}) {
            if (QWidget* dialog = FindTopLevelByCaption(caption)) {
                forward(dialog);
                return;
            }
        }
        for (QWidget* dialog : {m_companions.searchDialog.data(), m_companions.backupViewer.data()}) {
            if (dialog && dialog->isVisible()) {
                forward(dialog);
                return;
            }
        }
        // Found by the object the command holds: a caption can be shared by another window.
        if (m_companions.previewDialog) {
            if (QWidget* dialog = m_companions.previewDialog(); dialog && dialog->isVisible()) {
                forward(dialog);
                return;
            }
        }
        SetTopmost(this, true);
        SetTopmost(browser, true);
        // Both above the others, the browser above the main window, as it was opened over it.
        browser->raise();
        return;
    }
    if (m_companions.settingsDialog && m_companions.settingsDialog->isVisible()) {
        SetTopmost(this, false);
        QWidget* baud = m_companions.baudDialog;
        forward(baud && baud->isVisible() ? baud : m_companions.settingsDialog.data());
        return;
    }
    if (activate)
        BringForward(this);
    else
        BringUpQuietly(this);
    SetTopmost(this, true);
}

void TForm1::trayRightClick()
{
    bool restricted = false;
    if (isVisible()) {
        m_n1->setEnabled(false);
        m_n2->setEnabled(false);
        m_n3->setEnabled(true);
        restricted = true;
    }
    if (browserShowing() || FindTopLevelByCaption(kAboutCaption)) {
        m_n1->setEnabled(false);
        m_n3->setEnabled(false);
        m_n2->setEnabled(false);
        restricted = true;
    }
    if (!restricted) {
        // Items whose window does not exist yet stay greyed.
        m_n1->setEnabled(bool(m_companions.showAboutBox));
        m_n3->setEnabled(true);
        m_n2->setEnabled(!m_companions.browser.isNull());
    }
    m_pop1->exec(QCursor::pos());
    if (restricted)
        trayLeftClick();
}

// ---- Commands ----

void TForm1::SpeedButton6Click()
{
    if (!m_companions.browser)
        return;
    SetTopmost(this, false);
    m_companions.browser->show();
    m_companions.browser->setWindowState(Qt::WindowMaximized);
}

void TForm1::N1Click()
{
    if (m_companions.showAboutBox)
        m_companions.showAboutBox(this);
}

void TForm1::SpeedButton5Click()
{
    const bool show = !m_managementShown;
    for (QWidget* w : {static_cast<QWidget*>(ui.Label12), static_cast<QWidget*>(ui.Label4),
                       static_cast<QWidget*>(ui.Label6), static_cast<QWidget*>(ui.Label11),
                       static_cast<QWidget*>(ui.esCardGL), static_cast<QWidget*>(ui.esCardSN),
                       static_cast<QWidget*>(ui.esCardDN)})
        w->setVisible(show);
    // The markers of these fields only ever leave with them; target setting shows them again.
    if (!show) {
        for (QWidget* marker : {ui.S11, ui.S12, ui.S13})
            marker->hide();
    }
    m_managementShown = show;
}

void TForm1::SpeedButton4Click()
{
    if (m_companions.settingsDialog && m_companions.settingsDialog->isVisible() &&
        m_companions.settingsDialogDelayTexts) {
        const auto [hideText, clearText] = m_companions.settingsDialogDelayTexts();
        bool ok = false;
        const int hide = hideText.trimmed().toInt(&ok);
        m_settings.nAutoHideTime = ok ? hide : 5;
        const int clear = clearText.trimmed().toInt(&ok);
        m_settings.nAutoClearTime = ok ? clear : 15;
    }

    const WriteResult saved =
        SettingsFile(QDir(m_programDir).filePath(kSettingsFileName)).SaveSettings(m_settings);
    if (!saved.ok())
        ShowMessageBox(QStringLiteral("设置未能保存：") + saved.error, kWarningCaption, QMessageBox::Warning,
                       QMessageBox::Ok);

    if (m_cycle->reading()) {
        m_cycle->setExiting(true);
        m_cycle->SpeedButton1Click();
    }

    if (m_tray) {
        // The exit may come from the tray icon's own menu: let its signal finish first.
        m_tray->hide();
        m_tray->deleteLater();
        m_tray = nullptr;
    }
    if (browserShowing())
        m_companions.browser->close();
    closeMainWindow();
}

void TForm1::closeMainWindow()
{
    m_closing = true;
    close();
}

// ---- Compact mode ----

bool TForm1::isCompact() const
{
    return width() == kCompactSize.width();
}

void TForm1::setFrameless(bool frameless)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, frameless);
    if (QWindow* handle = windowHandle()) {
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void TForm1::compactSwitch()
{
    const bool toCompact = !isCompact();
    if (toCompact && isVisible())
        m_frameExtra = frameGeometry().size() - size();

    setFrameless(toCompact);
    m_n3->setText(toCompact ? QStringLiteral("正常模式") : QStringLiteral("简洁模式"));
    setFixedSize(toCompact ? kCompactSize : kNormalClientSize);
    ui.Image2->move(toCompact ? QPoint(0, 0) : kCardPictureNormalPos);
    for (const CardOffset& entry : CardOffsets()) {
        if (auto* control = findChild<QWidget*>(QString::fromLatin1(entry.control)))
            control->move(CardPosition(entry, toCompact));
    }
    m_kindView->place(toCompact);
    for (QWidget* w : {static_cast<QWidget*>(ui.Label15), static_cast<QWidget*>(ui.Label16),
                       static_cast<QWidget*>(ui.Label17), static_cast<QWidget*>(ui.Image4)})
        w->setVisible(!toCompact);

    SetTopmost(this, true);
    centreOnScreen();
}

void TForm1::centreOnScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = size() + (isCompact() ? QSize() : m_frameExtra);
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

bool TForm1::photoDragEvent(QEvent* event)
{
    // Every event of the photo passes here: only the mouse's are mouse events.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
    case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton && isCompact()) {
            m_photoPressed = true;
            m_pressGlobal = mouse->globalPosition().toPoint();
        }
        return false;
    case QEvent::MouseMove: {
        if (!m_photoPressed)
            return false;
        const QPoint global = mouse->globalPosition().toPoint();
        if (!m_photoDragging) {
            if ((global - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
                return false;
            m_photoDragging = true;
            SetTopmost(this, false);
            // The window manager moves the window where it can; otherwise the window follows the mouse.
            if (windowHandle() && windowHandle()->startSystemMove()) {
                m_photoPressed = m_photoDragging = false;
                return true;
            }
            m_dragOffset = m_pressGlobal - frameGeometry().topLeft();
        }
        move(global - m_dragOffset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_photoPressed = m_photoDragging = false;
        return false;
    default:
        return false;
    }
}

// ---- Target setting ----

QList<QLabel*> TForm1::markers() const
{
    return {ui.S1, ui.S2, ui.S3, ui.S4, ui.S5, ui.S6, ui.S7, ui.S8, ui.S9, ui.S10, ui.S11, ui.S12, ui.S13};
}

void TForm1::SpeedButton3Click()
{
    const WriteResult saved =
        m_targetMode.toggle(SettingsFile(QDir(m_programDir).filePath(kSettingsFileName)), m_settings);
    updateMarkers();
    ui.SpeedButton3->setText(m_targetMode.buttonCaption());
    if (!saved.ok())
        ShowMessageBox(QStringLiteral("设置未能保存：") + saved.error, kWarningCaption, QMessageBox::Warning,
                       QMessageBox::Ok);
}

void TForm1::updateMarkers()
{
    const QList<QLabel*> all = markers();
    for (int i = 0; i < all.size(); ++i)
        all[i]->setVisible(m_targetMode.markerShown(i + 1, m_managementShown) &&
                           ResidentFieldShown(m_kindView->kind(), i + 1));
    const QList<QLabel*>& own = m_kindView->markers();
    for (int i = 0; i < own.size(); ++i)
        own[i]->setVisible(m_targetMode.isOn() && m_kindView->fieldShown(i + 1));
}

void TForm1::SpeedButton7Click()
{
    FillAllTargets();
}

bool TForm1::markerEvent(QLabel* marker, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        S1MouseDown(marker, static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonRelease:
        S1MouseUp(marker, static_cast<QMouseEvent*>(event));
        return true;
    default:
        return false;
    }
}

void TForm1::S1MouseDown(QLabel* marker, const QMouseEvent* event)
{
    // The marker keeps the mouse until it is let go, wherever that is: over another program.
    marker->grabMouse();
    if (event->button() == Qt::LeftButton && !m_dragCursor) {
        QApplication::setOverrideCursor(Qt::DragMoveCursor);
        m_dragCursor = true;
    }
}

void TForm1::S1MouseUp(QLabel* marker, const QMouseEvent* event)
{
    marker->releaseMouse();
    if (m_dragCursor) {
        QApplication::restoreOverrideCursor();
        m_dragCursor = false;
    }
    WindowSystem& windows = ActiveWindowSystem();
    const QPoint cursor = event->globalPosition().toPoint();
    const QString message = PickTarget(marker->objectName(), windows.controlAt(cursor), {winId(), kCaption},
                                       windows.unavailableReason(), m_settings);
    if (!message.isEmpty())
        ShowMessageBox(message, kWarningCaption, QMessageBox::Warning, QMessageBox::Ok);
}

// ---- Events ----

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* marker = qobject_cast<QLabel*>(watched);
        marker && (markers().contains(marker) || m_kindView->markers().contains(marker)))
        return markerEvent(marker, event);
    if ((watched == ui.Image1 || watched == ui.Image2) && event->type() == QEvent::MouseButtonDblClick) {
        m_photoPressed = m_photoDragging = false;
        compactSwitch();
        return true;
    }
    if (watched == ui.Image1)
        return photoDragEvent(event);
    if (watched == ui.Image3 && event->type() == QEvent::MouseButtonPress) {
        SetTopmost(this, false);
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_settings.bAutoHide) {
            HideMainWindow();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!m_closing) {
        // The frame's close box only puts the window away; the program goes on in the tray.
        event->ignore();
        HideMainWindow();
        return;
    }
    event->accept();
    emit exited();
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        trayHostAvailable()) {
        // Minimising hides the window instead; it comes back from the tray as it was.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QTimer::singleShot(0, this, &TForm1::HideMainWindow);
    }
}

} // namespace cv
