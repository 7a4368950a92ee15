/*
 * Shows a small fixed-size window in which a long text climbs through a panel, one pixel per timer
 * tick, and starts again from below once it has gone by. The constructor sizes the label, installs
 * the event filter and then starts the timer. Timer1Timer does the moving, while eventFilter
 * switches m_scrolling, so resting the mouse on the text holds it still.
 */
#include "Uabout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace cv {

namespace {

// The line breaks here set the label's height, and with it how long one round of scrolling takes.
const QString kScrollText = QStringLiteral("澜棱信息科技有限公司\n"
                                           "专注于身份证件的识读\n"
                                           "与信息核验，从读卡\n"
                                           "终端到管理软件，\n"
                                           "一路自主研发。\n"
                                           "\n"
                                           "我们以“读得准、验得快、\n"
                                           "存得稳”为宗旨，为酒店、\n"
                                           "网吧、营业厅、物流网点\n"
                                           "和各类服务窗口提供\n"
                                           "第二代居民身份证\n"
                                           "验证终端与核验软件。\n"
                                           "\n"
                                           "地址：江东市澜棱路88号\n"
                                           "      科创园三号楼五层\n"
                                           "邮编：300988\n"
                                           "电话：0577-6650 2005\n"
                                           "传真：0577-6650 2006\n"
                                           "网址：www.lanleng.example\n"
                                           "\n"
                                           "软件设计：林沐川\n"
                                           "\n"
                                           "感谢您选用澜棱产品！");

} // namespace

TAboutBox::TAboutBox()
{
    ui.setupUi(this);
    // A size in pixels keeps the text in step with the fixed window size, whatever the screen's
    // DPI.
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    // Closing deletes the object, so it has to be created with new; one on the stack would be
    // destroyed twice.
    setAttribute(Qt::WA_DeleteOnClose);

    const QPixmap product(QStringLiteral(":/pictures/small.png"));
    ui.ProgramIcon->setPixmap(
        product.scaled(ui.ProgramIcon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // FormCreate
    ui.Label3->setText(kScrollText);
    // Timer1Timer measures the text by the label's height, so the label must be as tall as its
    // whole text; otherwise the end would be cut off.
    ui.Label3->adjustSize();
    m_scrolling = true;
    ui.Label3->installEventFilter(this);
    connect(ui.OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // Centred on the screen. A window of its own, like the other dialogs, so the main window's look
    // does not spill into it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_timer1.setInterval(50);
    connect(&m_timer1, &QTimer::timeout, this, &TAboutBox::Timer1Timer);
    m_timer1.start();
}

void TAboutBox::Timer1Timer()
{
    // The timer keeps running during a pause, so the text goes on from where it stopped.
    if (!m_scrolling)
        return;
    QLabel* text = ui.Label3;
    // With a text 300 pixels high in a panel of 200, the label climbs from 200 to -331, the first
    // position below -330, and is put back at 200. That is 531 ticks, about 27 seconds at 50 ms
    // each.
    text->move(text->x(), text->y() - 1);
    // Once the whole text and 30 pixels more have passed the top edge, it comes in again from below.
    if (text->y() < -text->height() - 30)
        text->move(text->x(), ui.Panel3->height());
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches: the events still reach the label.
    if (watched == ui.Label3) {
        if (event->type() == QEvent::Enter)
            m_scrolling = false;
        else if (event->type() == QEvent::Leave)
            m_scrolling = true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace cv
