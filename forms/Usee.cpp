/*
 * Offers the records browser's search conditions and turns the ticked ones into a SearchCriteria.
 * The constructor does what lasts for the dialog's whole life: the fixed size, the list of card
 * kinds and the first choice in each combo box. Each showing then runs prepare() before the dialog
 * appears, which clears the ticks and typed texts but leaves the combo choices. criteria() only
 * reads the widgets, so its result holds until the next showing resets them.
 */
#include "Usee.h"

#include "CardKinds.h"
#include "Clock.h"
#include "Nationality.h"

#include <QShowEvent>

namespace cv {

TFDlgSee::TFDlgSee(QWidget* mainWindow) : QDialog(mainWindow)
{
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(341, 301);
    QFont form = font();
    form.setPixelSize(12);
    setFont(form);
    connect(ui.OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    ui.SeeSex->setCurrentIndex(0);
    ui.SeeFolk->setCurrentIndex(0);
    // Each kind by the name the main window gives it; the item's data is the letter stored.
    for (const CardKind kind :
         {CardKind::Resident, CardKind::HkMacaoTaiwan, CardKind::Foreigner2017, CardKind::Foreigner2023})
        ui.SeeKind->addItem(CardKindName(kind), CardKindLetter(kind));
    ui.SeeKind->setCurrentIndex(0);
}

void TFDlgSee::showEvent(QShowEvent* event)
{
    // A spontaneous event comes from the window system, such as when a minimized window is
    // restored; preparing again then would wipe a half-entered search.
    if (!event->spontaneous())
        prepare();
    QDialog::showEvent(event);
}

void TFDlgSee::prepare()
{
    const QDate today = Clock::today();
    ui.SeeBirthday->setDate(today);
    ui.SeeYZDate1->setDate(today);
    ui.SeeYZDate2->setDate(today);
    ui.SeeYZTime1->setTime(QTime(0, 0, 0));
    ui.SeeYZTime2->setTime(QTime(23, 59, 59));
    ui.SeeName->clear();
    ui.SeeAddress->clear();
    ui.SeeID->clear();
    ui.SeeNation->clear();
    for (QCheckBox* box :
         {ui.bName, ui.bSex, ui.bFolk, ui.bBirthday, ui.bAddress, ui.bID, ui.bKind, ui.bNation, ui.bYZ})
        box->setChecked(false);
    ui.SeeName->setFocus();
}

SearchCriteria TFDlgSee::criteria() const
{
    SearchCriteria c;
    // A ticked box with nothing entered searches for the empty value.
    const auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    if (ui.bName->isChecked())
        c.name = text(ui.SeeName->text());
    if (ui.bSex->isChecked())
        c.sex = text(ui.SeeSex->currentText());
    if (ui.bFolk->isChecked())
        c.folk = text(ui.SeeFolk->currentText());
    // The pattern is fixed rather than taken from the locale; capital MM is the month, as mm would
    // give minutes.
    if (ui.bBirthday->isChecked())
        c.birthDay = ui.SeeBirthday->date().toString(QStringLiteral("yyyy-MM-dd"));
    if (ui.bAddress->isChecked())
        c.address = text(ui.SeeAddress->text());
    if (ui.bID->isChecked())
        c.idNumber = text(ui.SeeID->text());
    // The item's data, the stored letter, is searched for, not the name the operator sees.
    if (ui.bKind->isChecked())
        c.cardKind = text(ui.SeeKind->currentData().toString());
    if (ui.bNation->isChecked())
        c.nationality = text(NationalityCode(ui.SeeNation->text()));
    // Both ends are zero-padded with the largest unit first, so comparing them as text also orders
    // them by time.
    if (ui.bYZ->isChecked()) {
        c.checkTimeFrom = ui.SeeYZDate1->date().toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
                          ui.SeeYZTime1->time().toString(QStringLiteral("HH:mm:ss"));
        c.checkTimeTo = ui.SeeYZDate2->date().toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
                        ui.SeeYZTime2->time().toString(QStringLiteral("HH:mm:ss"));
    }
    return c;
}

} // namespace cv
