#pragma once

#include "ui_Uabout.h"

#include <QDialog>
#include <QTimer>

namespace cv {

// The about box: product, version and build, and the maker's text scrolling upwards in the side
// panel. Made anew each time it is asked for; it frees itself when closed.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("关于澜棱");

    TAboutBox();

    const Ui::TAboutBox& widgets() const { return ui; }
    QTimer& Timer1() { return m_timer1; }
    bool scrolling() const { return m_scrolling; }

    void Timer1Timer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TAboutBox ui;
    QTimer m_timer1;
    bool m_scrolling = true;
};

} // namespace cv
