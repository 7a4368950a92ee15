/*
 * Keeps one page as a flat list of primitives and edits it as the objects an operator sees. The
 * grouping into objects is derived from the list, so it is rebuilt whenever items are taken out or
 * put in, and object indices hold only until then. A committed change builds new primitives from
 * copies and hands them to push, whose undo command calls back into replace; that swaps the items,
 * regroups, selects the result and signals. A drag is the exception: it writes straight into the
 * list for display, and puts the old primitives back before it is committed or dropped.
 */
#include "PageEdit.h"

#include "Template.h"

#include <QUndoCommand>

#include <algorithm>

namespace cv::report {

// A horizontal or vertical line gives a rectangle with a zero side, which the resizing, hit
// testing and handle code below test for. Normalizing matters because a line may run right to left
// or upwards.
QRectF ItemRect(const PageItem& item)
{
    return std::visit(
        [](const auto& i) -> QRectF {
            using T = std::decay_t<decltype(i)>;
            if constexpr (std::is_same_v<T, LineItem>)
                return QRectF(i.line.p1(), i.line.p2()).normalized();
            else
                return i.rect;
        },
        item);
}

namespace {

// The content of a framed memo, picture or barcode lies inside its box, each edge at most this close.
constexpr double kFrameReach = 1.0; // mm

// Geometry and order alone decide this, no link is stored: the box must come first and the content
// must be neither a box nor a line. A text inset by 0.5 mm on each side belongs to its box; with
// one edge 1.2 mm inside it does not. The small e lets content whose edge coincides with the box's
// survive rounding.
bool frames(const PageItem& box, const PageItem& content)
{
    if (!std::holds_alternative<BoxItem>(box) || std::holds_alternative<BoxItem>(content) ||
        std::holds_alternative<LineItem>(content))
        return false;
    const QRectF b = ItemRect(box);
    const QRectF c = ItemRect(content);
    const double e = 1e-6;
    return c.left() >= b.left() - e && c.top() >= b.top() - e && c.right() <= b.right() + e &&
           c.bottom() <= b.bottom() + e && c.left() - b.left() <= kFrameReach &&
           c.top() - b.top() <= kFrameReach && b.right() - c.right() <= kFrameReach &&
           b.bottom() - c.bottom() <= kFrameReach;
}

// Items placed from the rectangle they filled to another: a line's ends scale with it, everything
// else keeps the distance of each edge to the object's edge (a memo's text its inset).
std::vector<PageItem> Placed(const std::vector<PageItem>& items, const QRectF& from, const QRectF& to)
{
    std::vector<PageItem> out = items;
    for (PageItem& item : out) {
        std::visit(
            [&](auto& i) {
                using T = std::decay_t<decltype(i)>;
                if constexpr (std::is_same_v<T, LineItem>) {
                    // A flat line has no extent to scale by, so the factor is 1 instead of a
                    // division by zero; its offset on that axis is zero anyway and it lands on the
                    // target's edge. Otherwise a line spanning 20 mm placed into 40 mm gets factor
                    // 2, and a point 5 mm from the left ends up 10 mm from it.
                    const double sx = from.width() > 0 ? to.width() / from.width() : 1;
                    const double sy = from.height() > 0 ? to.height() / from.height() : 1;
                    const auto map = [&](const QPointF& p) {
                        return QPointF(to.left() + (p.x() - from.left()) * sx,
                                       to.top() + (p.y() - from.top()) * sy);
                    };
                    // The ends are mapped one by one and not normalized, so the line keeps its
                    // direction.
                    i.line = QLineF(map(i.line.p1()), map(i.line.p2()));
                } else {
                    const QRectF r = i.rect;
                    const double left = to.left() + (r.left() - from.left());
                    const double top = to.top() + (r.top() - from.top());
                    const double right = to.right() + (r.right() - from.right());
                    const double bottom = to.bottom() + (r.bottom() - from.bottom());
                    // Insets of 1 mm on both sides in an object shrunk to 1 mm would give a width
                    // of -1, so the size stops at zero.
                    i.rect = QRectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
                }
            },
            item);
    }
    return out;
}

} // namespace

// One change of the page: items [first, first + before.size()) are taken out and after is put in
// at `to` (an index of the list without them; first, unless the change reorders), and back.
class ReplaceItems : public QUndoCommand
{
public:
    ReplaceItems(PageEdit& edit, int first, int to, std::vector<PageItem> before, std::vector<PageItem> after,
                 const QString& what, int mergeId)
        : QUndoCommand(what), m_edit(edit), m_first(first), m_to(to), m_before(std::move(before)),
          m_after(std::move(after)), m_mergeId(mergeId)
    {
    }

    void redo() override { m_edit.replace(m_first, int(m_before.size()), m_to, m_after); }
    void undo() override { m_edit.replace(m_to, int(m_after.size()), m_first, m_before); }
    int id() const override { return m_mergeId; }
    // QUndoStack asks this only of neighbouring commands with the same id other than -1, which is
    // what makes the cast valid. The older command keeps its before and takes over the newer
    // after, so one undo leads back to the state ahead of the first change. A reorder, another
    // place or another number of items keeps the steps apart.
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* next = static_cast<const ReplaceItems*>(other);
        if (m_first != m_to || next->m_first != m_to || next->m_to != m_to ||
            next->m_before.size() != m_after.size() || next->m_after.size() != m_after.size())
            return false;
        m_after = next->m_after;
        return true;
    }

private:
    PageEdit& m_edit;
    int m_first;
    int m_to;
    std::vector<PageItem> m_before;
    std::vector<PageItem> m_after;
    int m_mergeId;
};

namespace {
// Different ids keep typing and a font change apart as two undo steps. The other changes use -1,
// which Qt takes as not mergeable.
enum MergeId { TextMerge = 1, FontMerge = 2 };
}

PageEdit::PageEdit(Page page, QObject* parent) : QObject(parent), m_page(std::move(page))
{
    regroup();
}

// Walks the list once, so the objects are consecutive runs that together cover every primitive. A
// box, its text and a line become {0, 2} and {2, 1}. Since position decides the pairing, an edit
// that moves a primitive can also change which objects there are.
void PageEdit::regroup()
{
    m_objects.clear();
    const int n = int(m_page.items.size());
    for (int i = 0; i < n;) {
        const bool pair = i + 1 < n && frames(m_page.items[size_t(i)], m_page.items[size_t(i + 1)]);
        m_objects.push_back(EditObject{i, pair ? 2 : 1});
        i += pair ? 2 : 1;
    }
}

// Finds the object that contains the item, not just one that begins with it: after a change the
// item may have become the content of a box in front of it.
int PageEdit::objectStartingAt(int item) const
{
    for (int i = 0; i < objectCount(); ++i) {
        const EditObject& o = m_objects[size_t(i)];
        if (item >= o.first && item < o.first + o.count)
            return i;
    }
    return -1;
}

// The index must be valid, as object() looks it up with at(), which throws for -1.
QRectF PageEdit::objectRect(int index) const
{
    const EditObject o = object(index);
    QRectF r = ItemRect(m_page.items[size_t(o.first)]);
    for (int k = 1; k < o.count; ++k)
        r = r.united(ItemRect(m_page.items[size_t(o.first + k)]));
    return r;
}

// Accepts -1, and setText and setFont rely on that as their check for a selection. The pointer
// leads into the page's items, so it must not be used after a change to the list.
const TextItem* PageEdit::objectText(int index) const
{
    if (index < 0 || index >= objectCount())
        return nullptr;
    const EditObject o = object(index);
    for (int k = 0; k < o.count; ++k)
        if (const auto* text = std::get_if<TextItem>(&m_page.items[size_t(o.first + k)]))
            return text;
    return nullptr;
}

void PageEdit::select(int index)
{
    if (index < -1 || index >= objectCount())
        index = -1;
    if (index == m_selected)
        return;
    // The drag is undone while m_selected still names the dragged object, because cancelDrag uses
    // it to find where the old primitives go.
    if (dragging())
        cancelDrag();
    m_selected = index;
    emit selectionChanged(index);
}

void PageEdit::selectNext(bool backwards)
{
    const int n = objectCount();
    if (n == 0)
        return select(-1);
    if (m_selected < 0)
        return select(backwards ? n - 1 : 0);
    // Stepping back adds n - 1 so that the remainder stays positive: from 0 of 3 objects, (0 + 2)
    // % 3 gives 2, the last.
    select((m_selected + (backwards ? n - 1 : 1)) % n);
}

int PageEdit::objectAt(const QPointF& point, double tolerance) const
{
    // Later items are drawn over earlier ones, so the search runs from the end.
    for (int i = objectCount() - 1; i >= 0; --i) {
        const QRectF r = objectRect(i);
        if (!r.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(point))
            continue;
        // An outline alone is picked at its edges, so that what it surrounds can be clicked.
        const EditObject o = object(i);
        const auto* box = std::get_if<BoxItem>(&m_page.items[size_t(o.first)]);
        // An unfilled box that frames something has count 2 and is picked anywhere inside.
        const bool hollow = o.count == 1 && box && !box->fill.isValid();
        // With a tolerance of 1, a 20 by 10 mm outline leaves its inner 18 by 8 mm to the objects
        // beneath. A box no wider or higher than twice the tolerance has no such interior and is
        // picked everywhere.
        if (hollow && r.width() > 2 * tolerance && r.height() > 2 * tolerance &&
            r.adjusted(tolerance, tolerance, -tolerance, -tolerance).contains(point))
            continue;
        return i;
    }
    return -1;
}

Handle PageEdit::handleAt(const QPointF& point, double handleSize, double tolerance) const
{
    if (m_selected < 0)
        return Handle::None;
    const QRectF r = objectRect(m_selected);
    const QPointF c = r.center();
    const std::pair<Handle, QPointF> handles[] = {
        {Handle::TopLeft, r.topLeft()},         {Handle::TopRight, r.topRight()},
        {Handle::BottomRight, r.bottomRight()}, {Handle::BottomLeft, r.bottomLeft()},
        {Handle::Left, {r.left(), c.y()}},      {Handle::Right, {r.right(), c.y()}},
        {Handle::Top, {c.x(), r.top()}},        {Handle::Bottom, {c.x(), r.bottom()}}};
    const QPointF half(handleSize / 2, handleSize / 2);
    // The first match wins, and the corners come first, so they take precedence where squares
    // overlap on a small object. On a horizontal line the corners coincide in pairs, and its ends
    // answer as TopLeft and TopRight.
    for (const auto& [handle, at] : handles) {
        // A line's zero side has no edge to pull: its middle is for moving.
        if ((r.height() <= 0 && (handle == Handle::Top || handle == Handle::Bottom)) ||
            (r.width() <= 0 && (handle == Handle::Left || handle == Handle::Right)))
            continue;
        if (QRectF(at - half, at + half).contains(point))
            return handle;
    }
    // The body counts only where the selected object is the topmost one under the point; its
    // handles above are found even beneath another object.
    return objectAt(point, tolerance) == m_selected ? Handle::Move : Handle::None;
}

QRectF PageEdit::keptOnPage(QRectF rect) const
{
    const QSizeF page = m_page.sizeMm;
    // Moves without resizing: on a page 210 wide, a 40 wide rectangle at 190 goes to 170. A side
    // longer than the page is left where it is, since std::clamp needs its lower limit not to
    // exceed the upper.
    if (rect.width() <= page.width())
        rect.moveLeft(std::clamp(rect.left(), 0.0, page.width() - rect.width()));
    if (rect.height() <= page.height())
        rect.moveTop(std::clamp(rect.top(), 0.0, page.height() - rect.height()));
    return rect;
}

// Moves just the edges that belong to the handle, a corner having two, and holds them within the
// page. An edge pulled past the opposite one stops short of it instead of flipping the rectangle:
// with the right edge at 30, a left edge dragged to 35 ends at 29.
QRectF PageEdit::resized(const QRectF& from, Handle handle, const QPointF& by) const
{
    double l = from.left(), t = from.top(), r = from.right(), b = from.bottom();
    const bool left = handle == Handle::Left || handle == Handle::TopLeft || handle == Handle::BottomLeft;
    const bool right = handle == Handle::Right || handle == Handle::TopRight || handle == Handle::BottomRight;
    const bool top = handle == Handle::Top || handle == Handle::TopLeft || handle == Handle::TopRight;
    const bool bottom =
        handle == Handle::Bottom || handle == Handle::BottomLeft || handle == Handle::BottomRight;
    const QSizeF page = m_page.sizeMm;
    if (left)
        l = std::clamp(l + by.x(), 0.0, page.width());
    if (right)
        r = std::clamp(r + by.x(), 0.0, page.width());
    if (top)
        t = std::clamp(t + by.y(), 0.0, page.height());
    if (bottom)
        b = std::clamp(b + by.y(), 0.0, page.height());
    // A side with a size keeps kMinimumSize; the edge that moved gives way. A line's zero side stays.
    const auto keep = [](double& low, double& high, bool lowMoved, bool hadSize) {
        if (!hadSize)
            high = low = lowMoved ? high : low;
        else if (high - low < kMinimumSize)
            (lowMoved ? low : high) = lowMoved ? high - kMinimumSize : low + kMinimumSize;
    };
    // Both axes are checked whichever handle moved, so a side already shorter than the minimum
    // grows to it on a resize.
    keep(l, r, left, from.width() > 0);
    keep(t, b, top, from.height() > 0);
    return QRectF(QPointF(l, t), QPointF(r, b));
}

std::vector<PageItem> PageEdit::placed(int index, const QRectF& rect) const
{
    const EditObject o = object(index);
    const std::vector<PageItem> items(m_page.items.begin() + o.first,
                                      m_page.items.begin() + o.first + o.count);
    return Placed(items, objectRect(index), rect);
}

// The single place where items are taken out or put in, for redo and undo alike. A running drag is
// cancelled first, as its saved primitives go back by position and that position is about to
// shift.
void PageEdit::replace(int first, int count, int to, const std::vector<PageItem>& items)
{
    if (dragging())
        cancelDrag();
    auto& list = m_page.items;
    list.erase(list.begin() + first, list.begin() + first + count);
    list.insert(list.begin() + to, items.begin(), items.end());
    regroup();
    // Needs the fresh grouping from regroup. Nothing put in, as after a deletion or the undo of an
    // added text, leaves no selection.
    const int selected = items.empty() ? -1 : objectStartingAt(to);
    // The value matches no index select can arrive at, so its early return for an unchanged
    // selection is not taken.
    m_selected = -2; // selectionChanged follows every change, the object's values having changed
    select(selected);
    emit pageChanged();
}

void PageEdit::push(int first, int count, std::vector<PageItem> items, const QString& what, int mergeId,
                    int to)
{
    // The old items are read from the page at this moment, so the page must still show the state
    // that undo should return to.
    std::vector<PageItem> before(m_page.items.begin() + first, m_page.items.begin() + first + count);
    // QUndoStack takes ownership and runs redo at once, so the page is already changed and the
    // selection set when push returns.
    m_undo.push(new ReplaceItems(*this, first, to < 0 ? first : to, std::move(before), std::move(items), what,
                                 mergeId));
}

bool PageEdit::bringToFront()
{
    if (m_selected < 0 || m_selected == objectCount() - 1)
        return false;
    const EditObject o = object(m_selected);
    const std::vector<PageItem> items(m_page.items.begin() + o.first,
                                      m_page.items.begin() + o.first + o.count);
    // The target index counts without the object itself: with 5 items and an object of 2, it goes
    // in at 3. Box and content travel together in their order, which the pairing depends on.
    push(o.first, o.count, items, QStringLiteral("置于顶层"), -1, int(m_page.items.size()) - o.count);
    return true;
}

bool PageEdit::sendToBack()
{
    if (m_selected <= 0)
        return false;
    const EditObject o = object(m_selected);
    const std::vector<PageItem> items(m_page.items.begin() + o.first,
                                      m_page.items.begin() + o.first + o.count);
    push(o.first, o.count, items, QStringLiteral("置于底层"), -1, 0);
    return true;
}

bool PageEdit::moveBy(const QPointF& by)
{
    if (m_selected < 0)
        return false;
    // An object already against the page edge is held at its place, so pushing it further adds no
    // undo step.
    return placeSelected(keptOnPage(objectRect(m_selected).translated(by)), QStringLiteral("移动"));
}

bool PageEdit::setRect(const QRectF& rect)
{
    if (m_selected < 0)
        return false;
    const QRectF from = objectRect(m_selected);
    const QRectF wanted = rect.normalized();
    // Placed, then sized through the bottom-right corner, so that the page and the minimum size hold.
    const QRectF moved = keptOnPage(QRectF(wanted.topLeft(), from.size()));
    return placeSelected(resized(moved, Handle::BottomRight,
                                 QPointF(wanted.width() - from.width(), wanted.height() - from.height())),
                         QStringLiteral("改变大小"));
}

bool PageEdit::resizeBy(const QSizeF& by)
{
    if (m_selected < 0)
        return false;
    return placeSelected(
        resized(objectRect(m_selected), Handle::BottomRight, QPointF(by.width(), by.height())),
        QStringLiteral("改变大小"));
}

bool PageEdit::placeSelected(const QRectF& rect, const QString& what)
{
    // Callers pass the rectangle after page and minimum size were applied, so a request those
    // limits cancel out is caught here too.
    if (rect == objectRect(m_selected))
        return false;
    const EditObject o = object(m_selected);
    push(o.first, o.count, placed(m_selected, rect), what);
    return true;
}

bool PageEdit::setText(const QString& text)
{
    const TextItem* item = objectText(m_selected);
    if (!item || item->text == text)
        return false;
    const EditObject o = object(m_selected);
    // The change is made on a copy, because push reads the old text from the page itself.
    std::vector<PageItem> items(m_page.items.begin() + o.first, m_page.items.begin() + o.first + o.count);
    for (PageItem& i : items)
        if (auto* t = std::get_if<TextItem>(&i))
            t->text = text;
    push(o.first, o.count, std::move(items), QStringLiteral("修改文本"), TextMerge);
    return true;
}

bool PageEdit::setFont(const TextFont& font)
{
    const TextItem* item = objectText(m_selected);
    // An empty family or a size of zero or less is refused, and so is a font equal to the current
    // one below, which keeps empty steps off the undo stack.
    if (!item || font.family.isEmpty() || font.size <= 0)
        return false;
    if (item->fontFamily == font.family && item->fontSize == font.size && item->bold == font.bold &&
        item->italic == font.italic)
        return false;
    const EditObject o = object(m_selected);
    std::vector<PageItem> items(m_page.items.begin() + o.first, m_page.items.begin() + o.first + o.count);
    for (PageItem& i : items) {
        if (auto* t = std::get_if<TextItem>(&i)) {
            t->fontFamily = font.family;
            t->fontSize = font.size;
            t->bold = font.bold;
            t->italic = font.italic;
        }
    }
    push(o.first, o.count, std::move(items), QStringLiteral("修改字体"), FontMerge);
    return true;
}

bool PageEdit::removeSelected()
{
    if (m_selected < 0)
        return false;
    const EditObject o = object(m_selected);
    // An empty list puts nothing back in. Undo inserts the primitives at their old index, which
    // restores their place in the drawing order as well as the selection.
    push(o.first, o.count, {}, QStringLiteral("删除"));
    return true;
}

int PageEdit::addText(const QPointF& point, const QString& text)
{
    TextItem item;
    item.rect = keptOnPage(QRectF(point, kNewTextSize));
    item.text = text;
    item.fontFamily = ReportObject().fontFamily; // the templates' own default
    // A count of 0 takes nothing out, so undo simply removes the text again.
    push(int(m_page.items.size()), 0, {PageItem(item)}, QStringLiteral("添加文本"));
    // Replace has selected the new text by now. If it landed closely inside a box that was last in
    // the list, the index is that of the two as one object.
    return m_selected;
}

void PageEdit::beginDrag(Handle handle, const QPointF& point)
{
    if (m_selected < 0 || handle == Handle::None)
        return;
    // An earlier drag is taken back first, so that the snapshot below holds committed positions.
    if (dragging())
        cancelDrag();
    const EditObject o = object(m_selected);
    m_drag.handle = handle;
    m_drag.start = point;
    m_drag.rect = objectRect(m_selected);
    m_drag.before.assign(m_page.items.begin() + o.first, m_page.items.begin() + o.first + o.count);
}

void PageEdit::dragTo(const QPointF& point)
{
    if (!dragging())
        return;
    // Measured from the start of the drag and applied to the snapshot, not to the last position.
    // From 10 to 13 and back to 12 gives an offset of 2, and insets squeezed at a small size
    // return when the object grows again.
    const QPointF by = point - m_drag.start;
    const QRectF to = m_drag.handle == Handle::Move ? keptOnPage(m_drag.rect.translated(by))
                                                    : resized(m_drag.rect, m_drag.handle, by);
    const std::vector<PageItem> items = Placed(m_drag.before, m_drag.rect, to);
    const EditObject o = object(m_selected);
    // Overwrites the same number of items in place and does not regroup, so the object's index and
    // extent stay valid until the drag ends.
    std::copy(items.begin(), items.end(), m_page.items.begin() + o.first);
    emit pageChanged();
}

void PageEdit::endDrag()
{
    if (!dragging())
        return;
    const EditObject o = object(m_selected);
    const QRectF to = objectRect(m_selected);
    std::vector<PageItem> after(m_page.items.begin() + o.first, m_page.items.begin() + o.first + o.count);
    // Back to where the drag began, and forward again as one undo step.
    std::copy(m_drag.before.begin(), m_drag.before.end(), m_page.items.begin() + o.first);
    const Handle handle = m_drag.handle;
    // Cleared before push, so that replace finds no drag to cancel.
    m_drag = Drag();
    // The page holds the old primitives again, so this compares the dragged rectangle with the
    // original one. A drag that ends where it began adds no undo step, just a signal to redraw.
    if (to != objectRect(m_selected))
        push(o.first, o.count, std::move(after),
             handle == Handle::Move ? QStringLiteral("移动") : QStringLiteral("改变大小"));
    else
        emit pageChanged();
}

// Leaves no trace on the undo stack. The selection and grouping must still be those of the drag,
// so select and replace call this before they change either.
void PageEdit::cancelDrag()
{
    if (!dragging())
        return;
    const EditObject o = object(m_selected);
    std::copy(m_drag.before.begin(), m_drag.before.end(), m_page.items.begin() + o.first);
    m_drag = Drag();
    emit pageChanged();
}

} // namespace cv::report
