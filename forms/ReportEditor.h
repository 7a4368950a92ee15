#pragma once

#include "PageEdit.h"

#include <QDialog>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace cv {

class PageCanvas;

// The page editor of the report preview ("修 改"): one page of the prepared report, its objects
// selected, moved and resized with the mouse or the keys, a text's wording and font changed in the
// panel beside it, objects deleted and texts added, every step undoable. Its save writes nothing:
// the edits live in the report on screen, never in the template files. OK or closing the window
// keeps the edits, Cancel and Esc drop them (after asking, when there are any).
class ReportEditor : public QDialog
{
    Q_OBJECT
public:
    explicit ReportEditor(report::Page page, QWidget* parent = nullptr);

    report::PageEdit& edit() { return m_edit; }
    const report::Page& page() const { return m_edit.page(); }
    // Whether the page differs from the one the editor was given.
    bool edited() const { return m_edit.edited(); }
    QString statusText() const;

    // "保存": answered as done. The edited page goes to the preview when the editor closes.
    void save();

    QWidget* canvas() const;
    // Where page millimetres lie on the canvas, and back.
    QPointF toCanvas(const QPointF& mm) const;
    QPointF toPage(const QPointF& canvasPoint) const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showSelection();
    void textEdited();
    void fontEdited();
    void addText();

    report::PageEdit m_edit;
    PageCanvas* m_canvas;
    QAction* m_save;
    QAction* m_undo;
    QAction* m_redo;
    QAction* m_add;
    QAction* m_delete;
    QAction* m_front;
    QAction* m_back;
    QPlainTextEdit* m_text;
    QFontComboBox* m_family;
    QDoubleSpinBox* m_size;
    QCheckBox* m_bold;
    QCheckBox* m_italic;
    QLabel* m_status;
    QLabel* m_position;
    bool m_showing = false; // the panel is being filled from the page, not edited
};

} // namespace cv
