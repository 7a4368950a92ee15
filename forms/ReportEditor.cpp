/*
 * Edits one report page in a dialog: a canvas turns mouse and keys into calls on one shared
 * PageEdit, and a side panel does the same for a text's wording and font. Canvas and panel do not
 * update each other. PageEdit signals that the page or the selection changed, and showSelection
 * then refills the panel, sets the buttons and repaints the canvas. While it does so m_showing is
 * set, so that the panel's own change signals are not taken for edits. The caller reads the page
 * back after the dialog was accepted.
 */
#include "ReportEditor.h"

#include "Backup.h" // kQuestionCaption
#include "MessageBox.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <functional>

namespace cv {

namespace {
constexpr int kMargin = 16;     // around the page on the canvas, pixels
constexpr int kHandlePx = 8;    // resize handles, pixels
constexpr int kTolerancePx = 4; // how near a thin line a click picks it, pixels
constexpr double kStepMm = 1.0; // an arrow key; with Ctrl a tenth of it
const QColor kSelection(0, 120, 215);
} // namespace

// The page, zoomed to fit, with the selected object's outline and handles; mouse and keys become
// edits of the page.
class PageCanvas : public QWidget
{
public:
    PageCanvas(report::PageEdit& edit, QWidget* parent) : QWidget(parent), m_edit(edit)
    {
        setObjectName(QStringLiteral("canvas"));
        // Takes focus by click and by Tab; without focus none of the keys handled below would
        // arrive.
        setFocusPolicy(Qt::StrongFocus);
        // Moves must arrive with no button pressed too, for the cursor shape over the handles.
        setMouseTracking(true);
        setMinimumSize(300, 300);
    }

    std::function<void()> textWanted; // Enter or a double click on a text

    // The smaller of the two ratios, so the page fits both ways. On a 632 by 632 canvas 600 pixels
    // remain inside the margins: a 210 by 297 mm page gives 2.86 and 2.02, and 2.02 is used. The
    // floor of 0.01 keeps the scale positive on a canvas smaller than its margins, since toPage
    // divides by it.
    double pxPerMm() const
    {
        const QSizeF mm = m_edit.page().sizeMm;
        if (mm.width() <= 0 || mm.height() <= 0)
            return 1;
        return std::max(
            0.01, std::min((width() - 2.0 * kMargin) / mm.width(), (height() - 2.0 * kMargin) / mm.height()));
    }
    // Centred, and worked out anew at each call, so a resized window leaves no stale position. In
    // the example above the page is about 424 pixels wide and starts near x = 104, y = 16.
    QRectF pageRect() const
    {
        const QSizeF size = m_edit.page().sizeMm * pxPerMm();
        return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }
    QPointF toCanvas(const QPointF& mm) const { return pageRect().topLeft() + mm * pxPerMm(); }
    // The inverse of toCanvas. A point in the margin gives negative millimetres or some beyond the
    // page size; nothing is clamped here.
    QPointF toPage(const QPointF& px) const { return (px - pageRect().topLeft()) / pxPerMm(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(128, 128, 128));
        const QRectF page = pageRect();
        painter.fillRect(page.translated(3, 3), QColor(60, 60, 60));
        painter.fillRect(page, Qt::white);
        // The clip cuts off objects that reach over the page's edge. It is lifted again before the
        // selection is drawn, whose handles may lie partly outside the page.
        painter.save();
        painter.setClipRect(page);
        report::paintPage(m_edit.page(), painter, page);
        painter.restore();
        if (m_edit.selected() < 0)
            return;
        const QRectF mm = m_edit.objectRect(m_edit.selected());
        const QRectF r(toCanvas(mm.topLeft()), toCanvas(mm.bottomRight()));
        QPen pen(kSelection, 1, Qt::DashLine);
        painter.setPen(pen);
        painter.drawRect(r.adjusted(-1, -1, 1, 1));
        const QPointF c = r.center();
        // The corners are always drawn; the middles of the edges only along a side that has
        // length. A horizontal line of height 0 gets no top and bottom middles, which would both
        // fall on its centre.
        QList<QPointF> handles{r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        if (mm.height() > 0)
            handles << QPointF(c.x(), r.top()) << QPointF(c.x(), r.bottom());
        if (mm.width() > 0)
            handles << QPointF(r.left(), c.y()) << QPointF(r.right(), c.y());
        painter.setPen(kSelection);
        for (const QPointF& h : handles) {
            const QRectF square(h - QPointF(kHandlePx / 2.0, kHandlePx / 2.0), QSizeF(kHandlePx, kHandlePx));
            painter.fillRect(square, Qt::white);
            painter.drawRect(square);
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const QPointF at = toPage(event->position());
        // The sizes are divided by the scale because PageEdit works in millimetres: at 2 pixels
        // per mm the 8 pixel handle becomes 4 mm, so it is equally easy to hit at any zoom. The
        // handles of the present selection are asked first, so they win over another object lying
        // beneath them.
        report::Handle handle = m_edit.handleAt(at, kHandlePx / pxPerMm(), kTolerancePx / pxPerMm());
        if (handle == report::Handle::None) {
            m_edit.select(m_edit.objectAt(at, kTolerancePx / pxPerMm()));
            handle = report::Handle::Move;
        }
        m_edit.beginDrag(handle, at);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPointF at = toPage(event->position());
        // During a drag the cursor keeps the shape it had at the press, even when the pointer runs
        // ahead of the handle.
        if (m_edit.dragging()) {
            m_edit.dragTo(at);
            return;
        }
        using report::Handle;
        // Asks with the same sizes as mousePressEvent, so the shape shown is what a press would
        // do.
        switch (m_edit.handleAt(at, kHandlePx / pxPerMm(), kTolerancePx / pxPerMm())) {
        case Handle::Left:
        case Handle::Right:
            setCursor(Qt::SizeHorCursor);
            break;
        case Handle::Top:
        case Handle::Bottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case Handle::TopLeft:
        case Handle::BottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case Handle::TopRight:
        case Handle::BottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        case Handle::Move:
            setCursor(Qt::SizeAllCursor);
            break;
        case Handle::None:
            unsetCursor();
            break;
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_edit.endDrag();
    }

    // The first press of the pair has already selected the object. The base handler would treat
    // the second one as a press and begin another drag, so it is not called.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && m_edit.objectText(m_edit.selected()) && textWanted)
            textWanted();
    }

    // Tab has to be caught here: QWidget::event uses it to move the focus before keyPressEvent
    // would see it. Shift+Tab usually arrives as Key_Backtab, hence both keys.
    bool event(QEvent* event) override
    {
        // Tab goes round the page's objects; Ctrl+Tab leaves the page for the panel.
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                if (key->modifiers() & Qt::ControlModifier)
                    focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
                else
                    m_edit.selectNext(key->key() == Qt::Key_Backtab);
                // Handled in either case, otherwise the focus would move on as well.
                return true;
            }
        }
        return QWidget::event(event);
    }

    // Arrows move the selected object, or resize it with Shift. Ctrl+Shift+Right, for instance,
    // asks for 0.1 mm more width, and Shift+Up for 1 mm less height.
    void keyPressEvent(QKeyEvent* event) override
    {
        const double step = event->modifiers() & Qt::ControlModifier ? kStepMm / 10 : kStepMm;
        const bool resize = event->modifiers() & Qt::ShiftModifier;
        QPointF by;
        switch (event->key()) {
        case Qt::Key_Left:
            by = QPointF(-step, 0);
            break;
        case Qt::Key_Right:
            by = QPointF(step, 0);
            break;
        case Qt::Key_Up:
            by = QPointF(0, -step);
            break;
        case Qt::Key_Down:
            by = QPointF(0, step);
            break;
        case Qt::Key_Delete:
            m_edit.removeSelected();
            return;
        case Qt::Key_Escape:
            if (m_edit.dragging()) {
                m_edit.cancelDrag();
                return;
            }
            // With no drag under way Esc goes on to the dialog, which calls reject.
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_edit.objectText(m_edit.selected()) && textWanted) {
                textWanted();
                return;
            }
            break;
        default:
            break;
        }
        // A null offset means no arrow was pressed; every key not dealt with above leaves here and
        // passes to the parent.
        if (by.isNull())
            return QWidget::keyPressEvent(event);
        if (resize)
            m_edit.resizeBy(QSizeF(by.x(), by.y()));
        else
            m_edit.moveBy(by);
    }

private:
    // Owned by the ReportEditor. As a member it is destroyed before the dialog's child widgets, so
    // a destructor of the canvas must not use it.
    report::PageEdit& m_edit;
};

// Signals are connected only after the widgets are set up: setRange, for one, lifts the size box
// from 0 to 1 and would otherwise already call fontEdited.
ReportEditor::ReportEditor(report::Page page, QWidget* parent) : QDialog(parent), m_edit(std::move(page))
{
    setObjectName(QStringLiteral("ReportEditor"));
    setWindowTitle(QStringLiteral("设计器 - Untitled"));
    setSizeGripEnabled(true);
    resize(960, 720);

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_save = toolbar->addAction(QStringLiteral("保存"), this, &ReportEditor::save);
    m_save->setObjectName(QStringLiteral("saveAction"));
    m_save->setShortcut(QKeySequence::Save);
    toolbar->addSeparator();
    // The undo stack enables and disables both actions itself, which is why showSelection leaves
    // them alone.
    m_undo = m_edit.undoStack().createUndoAction(this, QStringLiteral("撤销"));
    m_undo->setObjectName(QStringLiteral("undoAction"));
    m_undo->setShortcut(QKeySequence::Undo);
    m_redo = m_edit.undoStack().createRedoAction(this, QStringLiteral("重做"));
    m_redo->setObjectName(QStringLiteral("redoAction"));
    m_redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    toolbar->addAction(m_undo);
    toolbar->addAction(m_redo);
    toolbar->addSeparator();
    m_add = toolbar->addAction(QStringLiteral("添加文本"), this, &ReportEditor::addText);
    m_add->setObjectName(QStringLiteral("addTextAction"));
    m_add->setShortcut(Qt::Key_Insert);
    // Del itself is the page's key (a text field keeps its own Del).
    m_delete = toolbar->addAction(QStringLiteral("删除"), this, [this] { m_edit.removeSelected(); });
    m_delete->setObjectName(QStringLiteral("deleteAction"));
    m_delete->setToolTip(QStringLiteral("删除 (Del)"));
    toolbar->addSeparator();
    // A filled box drawn over a text hides it: either of them can change place in the order.
    m_front = toolbar->addAction(QStringLiteral("置于顶层"), this, [this] { m_edit.bringToFront(); });
    m_front->setObjectName(QStringLiteral("frontAction"));
    m_front->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    m_back = toolbar->addAction(QStringLiteral("置于底层"), this, [this] { m_edit.sendToBack(); });
    m_back->setObjectName(QStringLiteral("backAction"));
    m_back->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));

    m_canvas = new PageCanvas(m_edit, this);
    // Selects the whole wording, so that typing replaces it. m_text is created further down; it is
    // read only when this is called.
    m_canvas->textWanted = [this] {
        m_text->setFocus();
        m_text->selectAll();
    };

    auto* panel = new QGroupBox(QStringLiteral("文本"), this);
    panel->setObjectName(QStringLiteral("textPanel"));
    panel->setFixedWidth(240);
    m_text = new QPlainTextEdit(panel);
    m_text->setObjectName(QStringLiteral("textEdit"));
    // Otherwise Tab would insert a tab character and the keyboard could not leave the field that
    // way.
    m_text->setTabChangesFocus(true);
    m_family = new QFontComboBox(panel);
    m_family->setObjectName(QStringLiteral("fontFamily"));
    m_size = new QDoubleSpinBox(panel);
    m_size->setObjectName(QStringLiteral("fontSize"));
    m_size->setRange(1, 200);
    m_size->setDecimals(1);
    m_size->setSuffix(QStringLiteral(" 磅"));
    m_bold = new QCheckBox(QStringLiteral("粗体"), panel);
    m_bold->setObjectName(QStringLiteral("bold"));
    m_italic = new QCheckBox(QStringLiteral("斜体"), panel);
    m_italic->setObjectName(QStringLiteral("italic"));
    auto* form = new QFormLayout(panel);
    form->addRow(m_text);
    form->addRow(QStringLiteral("字体"), m_family);
    form->addRow(QStringLiteral("字号"), m_size);
    auto* styles = new QHBoxLayout;
    styles->addWidget(m_bold);
    styles->addWidget(m_italic);
    form->addRow(styles);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("position"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // Enter belongs to the page (it opens a text for editing), not to the OK button.
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Goes to the overridden reject, so Cancel and Esc ask the same question.
    connect(buttons, &QDialogButtonBox::rejected, this, &ReportEditor::reject);

    auto* middle = new QHBoxLayout;
    middle->addWidget(m_canvas, 1);
    middle->addWidget(panel, 0, Qt::AlignTop);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_status);
    bottom->addSpacing(24);
    bottom->addWidget(m_position, 1);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    // The menu bar place puts the toolbar across the full width, outside the layout's margins.
    layout->setMenuBar(toolbar);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    connect(m_text, &QPlainTextEdit::textChanged, this, &ReportEditor::textEdited);
    connect(m_family, &QFontComboBox::currentFontChanged, this, &ReportEditor::fontEdited);
    connect(m_size, &QDoubleSpinBox::valueChanged, this, &ReportEditor::fontEdited);
    connect(m_bold, &QCheckBox::toggled, this, &ReportEditor::fontEdited);
    connect(m_italic, &QCheckBox::toggled, this, &ReportEditor::fontEdited);
    // Both signals lead to one full refresh, so their order does not matter.
    connect(&m_edit, &report::PageEdit::pageChanged, this, &ReportEditor::showSelection);
    connect(&m_edit, &report::PageEdit::selectionChanged, this, &ReportEditor::showSelection);
    // Removes the "saved" note at the next step. setClean does not change the index, so save's own
    // note survives. Saved at step 3, an edit moves to step 4 and clears it; undoing back to 3 is
    // clean again but does not bring the note back.
    connect(&m_edit.undoStack(), &QUndoStack::indexChanged, this, [this] {
        if (!m_edit.undoStack().isClean())
            m_status->clear();
    });

    // No signal has come yet, so the first fill is made by hand.
    showSelection();
    m_canvas->setFocus();
}

// Returned as a plain QWidget, since PageCanvas is defined only in this source file.
QWidget* ReportEditor::canvas() const
{
    return m_canvas;
}

QPointF ReportEditor::toCanvas(const QPointF& mm) const
{
    return m_canvas->toCanvas(mm);
}

QPointF ReportEditor::toPage(const QPointF& canvasPoint) const
{
    return m_canvas->toPage(canvasPoint);
}

QString ReportEditor::statusText() const
{
    return m_status->text();
}

void ReportEditor::save()
{
    // The template files stay as they are: what is edited here is the report on screen, which
    // takes the page when the editor closes.
    m_edit.undoStack().setClean();
    m_status->setText(QStringLiteral("已保存"));
}

void ReportEditor::showSelection()
{
    // The setters below emit their signals at once. Going from a 12 point bold text to a 9 point
    // one, setCurrentFont would call fontEdited while the boxes still hold 12 and bold, and write
    // those into the new text. Nothing may return before the flag is cleared at the end.
    m_showing = true;
    const int selected = m_edit.selected();
    const report::TextItem* text = m_edit.objectText(selected);
    // The parent is the group box, so the wording and font controls are switched together; they
    // work only for a text.
    m_text->parentWidget()->setEnabled(text != nullptr);
    if (text) {
        // Left alone while it already says this, so typing keeps its cursor.
        if (m_text->toPlainText() != text->text)
            m_text->setPlainText(text->text);
        m_family->setCurrentFont(QFont(text->fontFamily));
        m_family->setEditText(text->fontFamily); // even when that family is not installed here
        m_size->setValue(text->fontSize);
        m_bold->setChecked(text->bold);
        m_italic->setChecked(text->italic);
    } else {
        m_text->clear();
    }
    m_delete->setEnabled(selected >= 0);
    // A higher index lies further in front. Of three objects, number 2 cannot go forward and
    // number 0 cannot go back.
    m_front->setEnabled(selected >= 0 && selected < m_edit.objectCount() - 1);
    m_back->setEnabled(selected > 0);
    if (selected >= 0) {
        const QRectF r = m_edit.objectRect(selected);
        // One decimal is enough to show the 0.1 mm step of Ctrl with an arrow.
        m_position->setText(QStringLiteral("位置 %1, %2 mm  大小 %3 × %4 mm")
                                .arg(r.x(), 0, 'f', 1)
                                .arg(r.y(), 0, 'f', 1)
                                .arg(r.width(), 0, 'f', 1)
                                .arg(r.height(), 0, 'f', 1));
    } else {
        m_position->clear();
    }
    m_canvas->update();
    m_showing = false;
}

void ReportEditor::textEdited()
{
    if (!m_showing)
        m_edit.setText(m_text->toPlainText());
}

// Whichever control changed, all four properties are sent. The untouched ones are right because
// showSelection filled them from this same text.
void ReportEditor::fontEdited()
{
    const report::TextItem* text = m_edit.objectText(m_edit.selected());
    if (m_showing || !text)
        return;
    // The family only when the family box chose it: it shows the nearest installed family, which
    // may not be the text's own.
    const QString family = sender() == m_family ? m_family->currentFont().family() : text->fontFamily;
    // Ticking bold on a text whose family is not installed keeps that family's name, as the sender
    // is then the check box and not the family box.
    m_edit.setFont(report::TextFont{family, m_size->value(), m_bold->isChecked(), m_italic->isChecked()});
}

void ReportEditor::addText()
{
    const QSizeF page = m_edit.page().sizeMm;
    const QSizeF size = report::PageEdit::kNewTextSize;
    // The position is the top left corner that centres the new text: on a 210 by 297 mm page, a
    // box of 40 by 10 would start at 85, 143.5.
    m_edit.addText(QPointF((page.width() - size.width()) / 2, (page.height() - size.height()) / 2),
                   QStringLiteral("文本"));
    // Comes after the text was added, because it selects whatever wording the panel holds by then.
    m_canvas->textWanted();
}

void ReportEditor::reject()
{
    // In the middle of a drag, only the drag is given up and the dialog stays open; a second Esc
    // or Cancel reaches the question below.
    if (m_edit.dragging()) {
        m_edit.cancelDrag();
        return;
    }
    if (m_edit.edited() &&
        ShowDialogMessageBox(this, QStringLiteral("放弃对本页所做的修改吗？"), kQuestionCaption,
                             QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QDialog::reject();
}

// QDialog's own handler is not called: it would go through reject and ask about dropping the
// edits. accept hides the dialog, so a close event that follows finds it invisible and does not
// accept twice.
void ReportEditor::closeEvent(QCloseEvent* event)
{
    // Closing the window keeps the edits, as OK does: its save has nothing else to keep them in.
    if (isVisible())
        accept();
    event->accept();
}

} // namespace cv
