#include "UComSet.h"

#include <QShowEvent>
#include <QWindow>

#include <limits>

namespace cv {

TFComSet::TFComSet(QWidget* mainWindow) : m_mainWindow(mainWindow)
{
    ui.setupUi(this);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    // Opened from the settings dialog, which stays above other windows: this one has to as well, or
    // it could open behind it, out of reach.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setFixedSize(size());
    connect(ui.OKbtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TFComSet::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        PlaceOverWindow(this, m_mainWindow);
    QDialog::showEvent(event);
}

bool TFComSet::chosenRate(quint32* rate) const
{
    return ParseBaudRate(ui.ComboBox1->currentText(), rate);
}

void PlaceOverWindow(QWidget* dialog, const QWidget* window)
{
    if (!window)
        return;
    const QSize outer = dialog->frameGeometry().size();
    dialog->move(window->frameGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2));
    // A dialog that already stays over a window of its own (one of the browser's) keeps it.
    if (dialog->windowHandle() && window->windowHandle() && !dialog->windowHandle()->transientParent())
        dialog->windowHandle()->setTransientParent(window->windowHandle());
}

bool ParseBaudRate(const QString& text, quint32* rate)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const qulonglong value = digits.toULongLong();
    if (value == 0 || value > qulonglong(std::numeric_limits<qint32>::max()))
        return false;
    *rate = quint32(value);
    return true;
}

} // namespace cv
