#pragma once

#include "Page.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QUndoStack>

#include <vector>

namespace cv::report {

// Where a primitive lies on its page (a line: the rectangle its two ends span).
QRectF ItemRect(const PageItem& item);

// One object as the operator sees it: a primitive, or a frame with the text, picture or barcode it
// frames (layout gives a framed memo as a box followed by its text), which move and resize together.
struct EditObject
{
    int first = 0; // index of its first primitive in the page's items
    int count = 1;
};

// The parts of a selected object that a drag can take.
enum class Handle { None, Move, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// The font of a text, as the editor changes it.
struct TextFont
{
    QString family;
    double size = 10; // points
    bool bold = false;
    bool italic = false;
};

// Editing one laid-out page: selecting, moving, resizing, deleting objects, changing a text and its
// font, adding a text, each change one step of an undo stack. Lengths are the page's millimetres.
// No widgets: the page editor window draws page() and turns mouse and keys into these calls.
class PageEdit : public QObject
{
    Q_OBJECT
public:
    explicit PageEdit(Page page, QObject* parent = nullptr);

    const Page& page() const { return m_page; }
    QUndoStack& undoStack() { return m_undo; }
    // Whether the page differs from the one the edit began with (undone steps do not count).
    bool edited() const { return m_undo.index() != 0; }

    int objectCount() const { return int(m_objects.size()); }
    EditObject object(int index) const { return m_objects.at(size_t(index)); }
    QRectF objectRect(int index) const;
    // The text of object index, or null when it shows no text.
    const TextItem* objectText(int index) const;

    int selected() const { return m_selected; }
    void select(int index); // -1: none
    // Tab and Shift+Tab: the next or previous object, round the page.
    void selectNext(bool backwards = false);

    // The topmost object under point, -1 for none. tolerance widens every object (thin lines) and is
    // the reach of an unfilled rectangle's outline, which is picked only near its edges.
    int objectAt(const QPointF& point, double tolerance) const;
    // What of the selected object lies under point: a resize handle (squares of handleSize around its
    // corners and edge middles), its body, or nothing.
    Handle handleAt(const QPointF& point, double handleSize, double tolerance) const;

    // Changes to the selected object, each one undo step; false when there is nothing to change.
    // Objects stay on the page and keep at least kMinimumSize where they had a size.
    bool moveBy(const QPointF& by);
    bool setRect(const QRectF& rect);
    bool resizeBy(const QSizeF& by);
    // Consecutive changes to one text merge into one step, so typing a word is one undo.
    bool setText(const QString& text);
    bool setFont(const TextFont& font);
    bool removeSelected();
    // Drawn last (over everything) or first (under everything); the object stays selected.
    bool bringToFront();
    bool sendToBack();
    // A new text of size kNewTextSize at point (kept on the page), selected. Returns its object.
    int addText(const QPointF& point, const QString& text);

    // A mouse drag shows the object where the mouse is and becomes one undo step when it ends.
    void beginDrag(Handle handle, const QPointF& point);
    void dragTo(const QPointF& point);
    void endDrag();
    void cancelDrag();
    bool dragging() const { return m_drag.handle != Handle::None; }

    static constexpr double kMinimumSize = 1.0; // mm
    static constexpr QSizeF kNewTextSize{40.0, 8.0};

signals:
    void pageChanged();
    void selectionChanged(int index);

private:
    friend class ReplaceItems;
    // Takes items [first, first + count) out and puts items in at `to`; the undo commands' one operation.
    void replace(int first, int count, int to, const std::vector<PageItem>& items);
    // One undo step of that, the new items in the old ones' place unless `to` says where.
    void push(int first, int count, std::vector<PageItem> items, const QString& what, int mergeId = -1,
              int to = -1);
    void regroup();
    int objectStartingAt(int item) const;
    // The selected object's primitives placed in rect, offsets to its frame kept.
    std::vector<PageItem> placed(int index, const QRectF& rect) const;
    // Places the selected object in rect as one undo step; false when it is there already.
    bool placeSelected(const QRectF& rect, const QString& what);
    QRectF keptOnPage(QRectF rect) const;
    QRectF resized(const QRectF& from, Handle handle, const QPointF& by) const;

    Page m_page;
    std::vector<EditObject> m_objects;
    int m_selected = -1;
    QUndoStack m_undo;

    struct Drag
    {
        Handle handle = Handle::None;
        QPointF start;
        QRectF rect;                  // the object's rect when the drag began
        std::vector<PageItem> before; // its primitives then
    } m_drag;
};

} // namespace cv::report
