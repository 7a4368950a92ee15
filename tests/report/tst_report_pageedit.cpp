// Editing a laid-out page without a window: picking objects, moving and resizing them (by call and
// by drag), text and font, deleting and adding, and undo/redo of each as one step.
#include "PageEdit.h"

#include <QSignalSpy>
#include <QTest>

using namespace cv::report;

namespace {

// An A4 page: a framed memo (box + inset text), a free text, a line, an outline round the page
// drawn over everything, and a picture.
Page SamplePage()
{
    // The six items make five objects: the box and its text, items 0 and 1, are object 0, and
    // after that an object's number is one less than its item's. The tests use both numberings, so
    // an item put in between would shift them.
    Page page;
    page.sizeMm = QSizeF(210, 297);
    Frame all;
    all.left = all.top = all.right = all.bottom = true;
    page.items.emplace_back(BoxItem{QRectF(10, 10, 50, 10), QColor(), all});
    TextItem name;
    // The text lies 0.5 mm inside its box at the sides and 0.2 mm at the top and bottom: 50 - 1 =
    // 49 wide, 10 - 0.4 = 9.6 high. Resizing has to keep these distances.
    name.rect = QRectF(10.5, 10.2, 49, 9.6);
    name.text = QStringLiteral("姓名");
    name.fontFamily = QStringLiteral("WenQuanYi Micro Hei");
    page.items.emplace_back(name);
    TextItem value = name;
    value.rect = QRectF(100, 50, 30, 8);
    value.text = QStringLiteral("张三");
    page.items.emplace_back(value);
    page.items.emplace_back(LineItem{QLineF(10, 100, 110, 100)});
    // This box has no fill colour, so a click inside it passes through and it can be picked only
    // near its edge.
    page.items.emplace_back(BoxItem{QRectF(5, 5, 200, 287), QColor(), all});
    QImage photo(30, 40, QImage::Format_RGB32);
    photo.fill(Qt::red);
    page.items.emplace_back(ImageItem{QRectF(150, 150, 30, 40), photo});
    return page;
}

// What a page holds, item by item, in a form that compares and prints well.
QStringList Describe(const Page& page)
{
    // Two decimals keep rounding noise in the sums out of the comparison. Fill, frame and picture
    // content are not written, so a test that changes those has to check them separately.
    QStringList out;
    for (const PageItem& item : page.items) {
        const QRectF r = ItemRect(item);
        // geometry() replaces words 1 and 2 of this line, counted from 0 and split at spaces. The
        // item type must stay first and the rectangle, written with one space, next.
        QString line = QStringLiteral("%1 %2,%3 %4x%5")
                           .arg(item.index())
                           .arg(r.x(), 0, 'f', 2)
                           .arg(r.y(), 0, 'f', 2)
                           .arg(r.width(), 0, 'f', 2)
                           .arg(r.height(), 0, 'f', 2);
        if (const auto* text = std::get_if<TextItem>(&item))
            line += QStringLiteral(" \"%1\" %2 %3%4%5")
                        .arg(text->text, text->fontFamily)
                        .arg(text->fontSize)
                        .arg(text->bold ? "B" : "")
                        .arg(text->italic ? "I" : "");
        // The ends are written as well because the rectangle alone does not tell which way a line
        // runs.
        if (const auto* l = std::get_if<LineItem>(&item))
            line += QStringLiteral(" (%1,%2)-(%3,%4)")
                        .arg(l->line.x1())
                        .arg(l->line.y1())
                        .arg(l->line.x2())
                        .arg(l->line.y2());
        out << line;
    }
    return out;
}

// Writes a rectangle just as Describe() does, for example 105.00,47.00 30.00x8.00. The two formats
// must change together, or the geometry rows fail on spelling alone.
QString Rect(double x, double y, double w, double h)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(x, 0, 'f', 2)
        .arg(y, 0, 'f', 2)
        .arg(w, 0, 'f', 2)
        .arg(h, 0, 'f', 2);
}

// Selects the call that geometry() makes for a data row, and with it how the row's point and size
// are read.
enum class Op { MoveBy, ResizeBy, SetRect, Drag };
using ItemRects = QList<QPair<int, QString>>; // item index, expected rect

} // namespace

// QFETCH passes values through QVariant, so both enums need a metatype. The macro has to stand at
// global scope, which is why it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Handle)

class TestPageEdit : public QObject
{
    Q_OBJECT
private slots:
    // Each test builds its own PageEdit from a fresh page, so none depends on the selection or the
    // undo steps another has left.
    void objects();
    void hitTesting_data();
    void hitTesting();
    void handles_data();
    void handles();
    void geometry_data();
    void geometry();
    void textAndFont();
    void deleteAndAdd();
    void drawingOrder();
    void tabCycles();
};

void TestPageEdit::objects()
{
    PageEdit edit(SamplePage());
    // The framed memo is one object; everything else stands alone.
    QCOMPARE(edit.objectCount(), 5);
    // An object is a run of neighbouring items: first is the index where it starts and count is
    // its length.
    QCOMPARE(edit.object(0).first, 0);
    QCOMPARE(edit.object(0).count, 2);
    QCOMPARE(edit.object(1).first, 2);
    // The object's rectangle is that of the frame, the outer of its two items, while objectText()
    // reaches the text inside.
    QCOMPARE(edit.objectRect(0), QRectF(10, 10, 50, 10));
    QCOMPARE(edit.objectText(0)->text, QStringLiteral("姓名"));
    QVERIFY(!edit.objectText(2)); // the line
    QVERIFY(!edit.edited());
}

void TestPageEdit::hitTesting_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<int>("object");
    QTest::newRow("inside framed memo") << QPointF(20, 15) << 0;
    // The frame's corner is at 10,10 and the text starts at 10.5,10.2, so this point is on the box
    // but not yet on the text.
    QTest::newRow("on the memo's frame, outside its text") << QPointF(10.1, 10.1) << 0;
    QTest::newRow("free text") << QPointF(110, 54) << 1;
    // The line has no height of its own. The point is 0.4 mm below it and is found through the
    // tolerance of 0.5 mm.
    QTest::newRow("near a thin line") << QPointF(50, 100.4) << 2;
    // The point is within the rectangle of object 3, yet nothing is hit, as that box is an outline
    // without a fill.
    QTest::newRow("inside an outline, nothing there") << QPointF(50, 130) << -1;
    QTest::newRow("on the outline's edge") << QPointF(5.3, 150) << 3;
    QTest::newRow("picture under the outline") << QPointF(160, 160) << 4;
    QTest::newRow("off every object") << QPointF(1, 1) << -1;
}

void TestPageEdit::hitTesting()
{
    QFETCH(QPointF, point);
    QFETCH(int, object);
    const PageEdit edit(SamplePage());
    QCOMPARE(edit.objectAt(point, 0.5), object);
}

void TestPageEdit::handles_data()
{
    QTest::addColumn<int>("object");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<Handle>("handle");
    // The free text spans 100,50 - 130,58.
    QTest::newRow("corner") << 1 << QPointF(130.5, 58.5) << Handle::BottomRight;
    QTest::newRow("top middle") << 1 << QPointF(115, 49.6) << Handle::Top;
    QTest::newRow("left middle") << 1 << QPointF(100, 54) << Handle::Left;
    QTest::newRow("body") << 1 << QPointF(115, 54) << Handle::Move;
    // This point is on the framed memo, but object 1 is selected, and handles are reported for the
    // selected object alone.
    QTest::newRow("elsewhere") << 1 << QPointF(20, 15) << Handle::None;
    // A horizontal line has ends to pull, and its middle moves it.
    QTest::newRow("line's end") << 2 << QPointF(110, 100) << Handle::TopRight;
    // On a line without height this point is also the middle of its top and bottom edges. Moving
    // must win there, since such a line cannot be pulled taller.
    QTest::newRow("line's middle") << 2 << QPointF(60, 100) << Handle::Move;
    // Without a selection there is no handle, though the point is in the middle of the free text.
    QTest::newRow("nothing selected") << -1 << QPointF(115, 54) << Handle::None;
}

void TestPageEdit::handles()
{
    QFETCH(int, object);
    QFETCH(QPointF, point);
    QFETCH(Handle, handle);
    PageEdit edit(SamplePage());
    edit.select(object);
    QCOMPARE(edit.handleAt(point, 2.0, 0.5), handle);
}

void TestPageEdit::geometry_data()
{
    QTest::addColumn<int>("object");
    QTest::addColumn<Op>("op");
    QTest::addColumn<Handle>("handle");
    QTest::addColumn<QPointF>("by");  // delta, size change or drag distance; SetRect: its top-left
    QTest::addColumn<QSizeF>("size"); // SetRect only
    QTest::addColumn<ItemRects>("expected");

    // Fills the size column in rows whose operation does not read it.
    const QSizeF none;
    QTest::newRow("move text") << 1 << Op::MoveBy << Handle::None << QPointF(5, -3) << none
                               << ItemRects{{2, Rect(105, 47, 30, 8)}};
    QTest::newRow("move framed memo: frame and text together")
        << 0 << Op::MoveBy << Handle::None << QPointF(10, 0) << none
        << ItemRects{{0, Rect(20, 10, 50, 10)}, {1, Rect(20.5, 10.2, 49, 9.6)}};
    // The text is 30 x 8 on a page of 210 x 297, so x stops at 0 and y at 297 - 8 = 289. Each
    // direction is limited separately and the size is kept.
    QTest::newRow("move off the page stops at its edge")
        << 1 << Op::MoveBy << Handle::None << QPointF(-500, 500) << none
        << ItemRects{{2, Rect(0, 289, 30, 8)}};
    QTest::newRow("resize text") << 1 << Op::ResizeBy << Handle::None << QPointF(10, 2) << none
                                 << ItemRects{{2, Rect(100, 50, 40, 10)}};
    // 30 - 100 and 8 - 100 would be negative. Both sides stop at 1 mm and the top-left corner
    // stays in place.
    QTest::newRow("shrink to the minimum size") << 1 << Op::ResizeBy << Handle::None << QPointF(-100, -100)
                                                << none << ItemRects{{2, Rect(100, 50, 1, 1)}};
    // The new place and width are taken, but the height of 5 is dropped.
    QTest::newRow("line set to a new place keeps its zero height")
        << 2 << Op::SetRect << Handle::None << QPointF(20, 120) << QSizeF(50, 5)
        << ItemRects{{3, Rect(20, 120, 50, 0)}};
    // The text grows by the same 5 mm as its frame, from 49 to 54 and from 9.6 to 14.6, and not in
    // proportion to it.
    QTest::newRow("drag framed memo's corner: text keeps its inset")
        << 0 << Op::Drag << Handle::BottomRight << QPointF(5, 5) << none
        << ItemRects{{0, Rect(10, 10, 55, 15)}, {1, Rect(10.5, 10.2, 54, 14.6)}};
    // The left edge would land at 100 + 80 = 180, beyond the right edge at 130. The width stops at
    // 1, which puts x at 129.
    QTest::newRow("drag left edge past the right one: right edge stays")
        << 1 << Op::Drag << Handle::Left << QPointF(80, 0) << none << ItemRects{{2, Rect(129, 50, 1, 8)}};
    QTest::newRow("drag body") << 4 << Op::Drag << Handle::Move << QPointF(-20, 10.5) << none
                               << ItemRects{{5, Rect(130, 160.5, 30, 40)}};
    // The 3 mm downward are ignored: the line becomes 100 + 40 = 140 long and stays level.
    QTest::newRow("drag a line's end longer")
        << 2 << Op::Drag << Handle::Right << QPointF(40, 3) << none << ItemRects{{3, Rect(10, 100, 140, 0)}};
}

void TestPageEdit::geometry()
{
    QFETCH(int, object);
    QFETCH(Op, op);
    QFETCH(Handle, handle);
    QFETCH(QPointF, by);
    QFETCH(QSizeF, size);
    QFETCH(ItemRects, expected);

    PageEdit edit(SamplePage());
    const QStringList original = Describe(edit.page());
    edit.select(object);
    // The spy is created after select(), so the signals it counts come from the operation under
    // test.
    QSignalSpy changed(&edit, &PageEdit::pageChanged);
    switch (op) {
    case Op::MoveBy:
        QVERIFY(edit.moveBy(by));
        break;
    case Op::ResizeBy:
        QVERIFY(edit.resizeBy(QSizeF(by.x(), by.y())));
        break;
    case Op::SetRect:
        QVERIFY(edit.setRect(QRectF(by, size)));
        break;
    case Op::Drag: {
        // Begun on the handle the test names, moved in two steps: shown at once, one undo step.
        const QPointF start = edit.objectRect(object).center();
        // The handle is named outright, so the drag can start at the object's centre: what counts
        // is the distance from start. dragTo() takes positions and not steps, so the two calls
        // below add up to by, not to one and a half times by.
        edit.beginDrag(handle, start);
        edit.dragTo(start + by / 2);
        QVERIFY(edit.dragging());
        edit.dragTo(start + by);
        // The positions on the way leave nothing on the undo stack; endDrag() puts the whole drag
        // there as one step.
        QCOMPARE(edit.undoStack().count(), 0);
        edit.endDrag();
        break;
    }
    }
    QVERIFY(changed.count() > 0);
    QCOMPARE(edit.undoStack().count(), 1);
    QVERIFY(edit.edited());
    QCOMPARE(edit.selected(), object);
    QStringList wanted = original;
    // The expected page is the original with only the named rectangles replaced, so an item that
    // moved without being named makes the test fail too.
    for (const auto& [item, rect] : expected)
        wanted[item].replace(wanted[item].section(u' ', 1, 2), rect);
    QStringList now = Describe(edit.page());
    // Line ends are checked through the rectangle they span.
    for (QString& line : now)
        line = line.section(QStringLiteral(" ("), 0, 0);
    for (QString& line : wanted)
        line = line.section(QStringLiteral(" ("), 0, 0);
    QCOMPARE(now, wanted);

    // Here the full descriptions are compared, line ends included. edited() is false again once
    // the step is undone, so undoing all changes makes the page count as untouched.
    edit.undoStack().undo();
    QCOMPARE(Describe(edit.page()), original);
    QVERIFY(!edit.edited());
    QCOMPARE(edit.selected(), object);
    edit.undoStack().redo();
    now = Describe(edit.page());
    for (QString& line : now)
        line = line.section(QStringLiteral(" ("), 0, 0);
    QCOMPARE(now, wanted);
}

void TestPageEdit::textAndFont()
{
    PageEdit edit(SamplePage());
    const QStringList original = Describe(edit.page());
    edit.select(2); // the line: no text to change
    QVERIFY(!edit.setText(QStringLiteral("x")));
    QVERIFY(!edit.setFont(TextFont{QStringLiteral("Serif"), 12, true, false}));
    QCOMPARE(edit.undoStack().count(), 0);

    edit.select(0);
    QVERIFY(edit.setText(QStringLiteral("姓")));
    QVERIFY(edit.setText(QStringLiteral("姓名：")));
    QVERIFY(!edit.setText(QStringLiteral("姓名："))); // no change, no step
    QCOMPARE(edit.undoStack().count(), 1);            // typing is one step
    QCOMPARE(edit.objectText(0)->text, QStringLiteral("姓名："));
    QVERIFY(edit.setFont(TextFont{QStringLiteral("DejaVu Serif"), 14, true, true}));
    const TextItem* text = edit.objectText(0);
    QCOMPARE(text->fontFamily, QStringLiteral("DejaVu Serif"));
    QCOMPARE(text->fontSize, 14.0);
    QVERIFY(text->bold && text->italic);
    QCOMPARE(edit.objectRect(0), QRectF(10, 10, 50, 10)); // the frame stays where it was
    // An empty font family and a size of 0 are refused without a step, so the stack still holds
    // two: the typing and the font change.
    QVERIFY(!edit.setFont(TextFont{QString(), 14, true, true}));
    QVERIFY(!edit.setFont(TextFont{QStringLiteral("Serif"), 0, false, false}));
    QCOMPARE(edit.undoStack().count(), 2);

    // The first undo takes back the font and leaves the typed text. The second takes back both
    // text changes at once, as they were merged into one step.
    edit.undoStack().undo();
    QCOMPARE(edit.objectText(0)->fontFamily, QStringLiteral("WenQuanYi Micro Hei"));
    QCOMPARE(edit.objectText(0)->text, QStringLiteral("姓名："));
    edit.undoStack().undo();
    QCOMPARE(Describe(edit.page()), original);
    edit.undoStack().redo();
    edit.undoStack().redo();
    QCOMPARE(edit.objectText(0)->text, QStringLiteral("姓名："));
    QVERIFY(edit.objectText(0)->bold);

    // After a save mark, typing starts a step of its own.
    edit.undoStack().setClean();
    QVERIFY(edit.setText(QStringLiteral("名")));
    QCOMPARE(edit.undoStack().count(), 3);
}

void TestPageEdit::deleteAndAdd()
{
    PageEdit edit(SamplePage());
    const QStringList original = Describe(edit.page());
    QVERIFY(!edit.removeSelected()); // nothing selected
    edit.select(0);
    QVERIFY(edit.removeSelected());
    QCOMPARE(edit.page().items.size(), size_t(4)); // the frame went with its text
    QCOMPARE(edit.objectCount(), 4);
    QCOMPARE(edit.selected(), -1);
    // Undo puts both items back at their old places in the drawing order and selects the object
    // again.
    edit.undoStack().undo();
    QCOMPARE(Describe(edit.page()), original);
    QCOMPARE(edit.selected(), 0);

    // Added near the page's corner: kept on the page, selected, drawn last.
    const int added = edit.addText(QPointF(205, 295), QStringLiteral("备注"));
    // Objects count from 0, so the one added to five gets number 5.
    QCOMPARE(added, 5);
    QCOMPARE(edit.selected(), 5);
    const TextItem* text = edit.objectText(added);
    QVERIFY(text);
    QCOMPARE(text->text, QStringLiteral("备注"));
    // At 205,295 the text would run over the edge of the 210 x 297 page. It is pushed back to
    // 170,289, where its 40 x 8 mm just reach the corner.
    QCOMPARE(text->rect, QRectF(QPointF(210, 297) - QPointF(40, 8), PageEdit::kNewTextSize));
    QVERIFY(!text->fontFamily.isEmpty());
    QCOMPARE(edit.objectAt(QPointF(200, 293), 0.5), added);
    edit.undoStack().undo();
    QCOMPARE(Describe(edit.page()), original);
    // Object 0 was selected before the text was added, but undoing the addition leaves nothing
    // selected.
    QCOMPARE(edit.selected(), -1);
    edit.undoStack().redo();
    QCOMPARE(edit.objectText(5)->text, QStringLiteral("备注"));
}

// A filled box drawn over a text hides it and takes its clicks, until one of them changes place.
void TestPageEdit::drawingOrder()
{
    Page page{QSizeF(100, 100), {}};
    TextItem text;
    text.rect = QRectF(10, 10, 20, 5);
    text.text = QStringLiteral("甲");
    page.items.emplace_back(text);
    // Unlike an outline, a box with a fill colour is hit anywhere in its area, and as the last
    // item it lies above the text.
    page.items.emplace_back(BoxItem{QRectF(0, 0, 50, 50), QColor(Qt::yellow), Frame()});
    const QPointF onText(15, 12);

    // Sending the box back and bringing the text forward lead to the same order, so one set of
    // checks serves both.
    for (const bool boxToBack : {true, false}) {
        PageEdit edit(page);
        const QStringList original = Describe(edit.page());
        QCOMPARE(edit.objectAt(onText, 0.5), 1);
        edit.select(boxToBack ? 1 : 0);
        QVERIFY(!(boxToBack ? edit.bringToFront() : edit.sendToBack())); // already there
        QVERIFY(boxToBack ? edit.sendToBack() : edit.bringToFront());
        QVERIFY(std::holds_alternative<TextItem>(edit.page().items.back()));
        QCOMPARE(edit.selected(), boxToBack ? 0 : 1); // the object moved, still selected
        // The number is 1 as before, but it now means the text: objects are numbered in drawing
        // order, so the two have exchanged numbers.
        QCOMPARE(edit.objectAt(onText, 0.5), 1);
        QCOMPARE(edit.objectText(1)->text, QStringLiteral("甲"));
        edit.undoStack().undo();
        QCOMPARE(Describe(edit.page()), original);
        QCOMPARE(edit.selected(), boxToBack ? 1 : 0);
    }
}

void TestPageEdit::tabCycles()
{
    PageEdit edit(SamplePage());
    QList<int> forward;
    // Six steps over five objects show the wrap from the last one back to the first.
    for (int i = 0; i < 6; ++i) {
        edit.selectNext();
        forward << edit.selected();
    }
    QCOMPARE(forward, (QList<int>{0, 1, 2, 3, 4, 0}));
    // With true the selection steps backwards: from object 0 it wraps to the last, and with
    // nothing selected it starts at the last.
    edit.selectNext(true);
    QCOMPARE(edit.selected(), 4);
    edit.select(-1);
    edit.selectNext(true);
    QCOMPARE(edit.selected(), 4);

    // With no object to go to, the selection stays at -1 and does not become 0.
    PageEdit empty(Page{QSizeF(210, 297), {}});
    empty.selectNext();
    QCOMPARE(empty.selected(), -1);
}

// No GUI application object is created here, so what these tests call in PageEdit must not need a
// screen or measure fonts.
QTEST_GUILESS_MAIN(TestPageEdit)
#include "tst_report_pageedit.moc"
