#pragma once

#include "Search.h"
#include "ui_Usee.h"

#include <QDialog>

namespace cv {

// The search dialog of the records browser ("数据查询"): each condition with the box that switches
// it on. Prepared afresh each time it is shown; the browser reads it after OK.
class TFDlgSee : public QDialog
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("数据查询");

    // Centred on the main window, which owns it.
    explicit TFDlgSee(QWidget* mainWindow = nullptr);

    const Ui::TFDlgSee& widgets() const { return ui; }

    // Today's date in the date fields, the whole day in the time fields, the texts emptied and all
    // boxes unticked; sex, ethnic group and card kind keep their last choice.
    void prepare();

    // The ticked conditions with their values, as entered; a nationality typed as a Chinese name
    // or a numeric code searches for its alpha-3 code, as the card gives it.
    SearchCriteria criteria() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::TFDlgSee ui;
};

} // namespace cv
