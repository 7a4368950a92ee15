#pragma once

#include "AutoFill.h"
#include "CardRecord.h"

#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>

class QLabel;
class QWidget;

namespace cv {

// The text of a card field on the main window, a line or a multi-line box.
QString FieldText(const QWidget* field);
void SetFieldText(QWidget* field, const QString& text);

// The largest pixel size, from largest down to smallest, at which text shows whole in a box of
// that size (wrapped at word boundaries when wrap is on); smallest when none does.
int FittingPixelSize(QFont font, const QSize& box, const QString& text, int largest, int smallest, bool wrap);

namespace Ui {
class TForm1;
}

// Where the card kinds' own fields stand on the card picture, in the kind target order
// (kKindTargetSections): an empty field rectangle means the kind does not have that field.
// Offsets count from the card picture's corner, in both modes.
struct KindFieldPlace
{
    QString caption;
    QPoint captionAt;
    QRect field;
    bool multiLine = false;
};
using KindLayout = std::array<KindFieldPlace, kKindTargetCount>;
KindLayout KindLayoutOf(CardKind kind);

// Whether the kind shows the resident card's field of target 1 to 13: the other kinds have no ethnic
// group, the foreigner cards no address and no issuing authority.
bool ResidentFieldShown(CardKind kind, int target);

// The main window's display of the card kinds: the kind named over the card, the kinds' own fields
// with their captions and markers (S14 to S21), the resident fields a kind lacks hidden, and the
// captions that differ between the kinds. The widgets are the window's children.
class CardKindView
{
public:
    CardKindView(QWidget* window, Ui::TForm1& ui);

    CardKind kind() const { return m_kind; }
    // Lays the window out for the card's kind and shows its own fields' texts.
    void show(const CardDisplay& card);
    // Empties the kind's own fields; the layout stays that of the last card.
    void clear();
    // Places the widgets for the mode (the card picture at 0, 0 in compact mode).
    void place(bool compact);

    KindTargetTexts texts() const;
    const QList<QLabel*>& markers() const { return m_markers; }
    QList<QWidget*> fields() const;
    // Whether kind target index (1 to 8) has its field on show.
    bool fieldShown(int index) const;

private:
    void applyLayout(CardKind kind);
    // Sets a long English name or country name smaller until it shows whole in its field.
    void fitText(int index);
    void fitName();

    QWidget* m_window;
    Ui::TForm1& ui;
    CardKind m_kind = CardKind::Resident;
    KindLayout m_layout;
    QLabel* m_title = nullptr;
    QList<QLabel*> m_captions;
    QList<QWidget*> m_fields;
    QList<QLabel*> m_markers;
    bool m_compact = false;
};

} // namespace cv
