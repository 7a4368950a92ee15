/*
 * Loads a report template, fills its named objects and prepares it over a list of rows. Preparing
 * works out only the page count and which rows fall on which page; the items of a page are made
 * when page() asks for it, from rows fetched at that moment. Stored reports skip the arithmetic
 * and take their pages from memory or from a page source. Fills and page setups must come before
 * prepare, because the prepared report works on its own copy of the template.
 */
#include "Report.h"

#include "CardKinds.h"
#include "Clock.h"
#include "Nationality.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace cv::report {

namespace {

// Absorbs rounding in the height arithmetic: rows that fill a page exactly may divide to
// 29.9999999999, which floor would turn into 29 instead of 30.
constexpr double kEpsilon = 1e-6;
constexpr double kTextInset = 0.8; // mm

// A letter that is not recognised, such as the empty one of an unselected row, falls back to
// Resident, so every row has a kind.
CardKind rowKind(const ReportRow& row)
{
    return CardKindFromLetter(row[kCardKindColumn]).value_or(CardKind::Resident);
}

// The row's letter among kKindLetters.
QChar kindLetter(const ReportRow& row)
{
    const CardKind kind = rowKind(row);
    return kind == CardKind::Resident ? u'R' : CardKindLetter(kind).at(0);
}

// An absent band counts as height 0, which lets the page arithmetic add and subtract it without a
// special case.
double bandHeight(const Template& t, BandKind kind)
{
    const Band* b = t.band(kind);
    return b ? b->height : 0.0;
}

} // namespace

PreparedReport::PreparedReport(Template filled, std::shared_ptr<const ReportData> data,
                               const QDateTime& printed)
    : m_template(std::move(filled)), m_data(std::move(data))
{
    m_date = printed.toString(QStringLiteral("yyyy-MM-dd"));
    m_time = printed.toString(QStringLiteral("HH:mm:ss"));
    // An empty template leaves m_pageCount at 0. The factories for stored reports pass a template
    // with only a title and set the count themselves afterwards.
    if (m_template.isEmpty())
        return;
    // Read once here, so the bands outside the rows describe the same citizen on every page, even
    // if the selection moves later.
    if (m_data)
        m_current = m_data->currentRow();

    const double available = m_template.contentRectMm().height();
    const double title = bandHeight(m_template, BandKind::ReportTitle);
    const double header = bandHeight(m_template, BandKind::PageHeader);
    const double footer = bandHeight(m_template, BandKind::PageFooter);
    const double summary = bandHeight(m_template, BandKind::ReportSummary);
    const Band* master = m_template.band(BandKind::MasterData);

    double usedOnLast = title + header; // below the top margin, on the last page of rows
    qint64 rowsOnLast = 0;
    int lastRowsPage = 0;
    if (master && m_data) {
        m_rowCount = std::max<qint64>(0, m_data->rowCount());
        // The loader makes sure at least one row fits on every page.
        m_rowsFirstPage = std::max<qint64>(
            1, qint64(std::floor((available - title - header - footer) / master->height + kEpsilon)));
        // Later pages have no title band and so may hold more rows. With 250 mm available, title
        // 20, header 10, footer 10 and rows of 7 mm, the first page takes 210 / 7 = 30 rows and
        // later ones 230 / 7 = 32.
        m_rowsPerPage = std::max<qint64>(
            1, qint64(std::floor((available - header - footer) / master->height + kEpsilon)));
        if (m_rowCount <= m_rowsFirstPage) {
            rowsOnLast = m_rowCount;
            usedOnLast += double(m_rowCount) * master->height;
        } else {
            const qint64 rest = m_rowCount - m_rowsFirstPage;
            // Rounds up. For 100 rows at 30 and then 32 per page, 70 are left, (70 + 31) / 32
            // gives 3 more pages, and the last one holds 70 - 64 = 6 rows.
            const qint64 morePages = (rest + m_rowsPerPage - 1) / m_rowsPerPage;
            const qint64 onLast = rest - (morePages - 1) * m_rowsPerPage;
            // The 2 held back leave room in an int for the step from index to count and for a page
            // added by the summary.
            lastRowsPage = int(std::min<qint64>(morePages, std::numeric_limits<int>::max() - 2));
            rowsOnLast = onLast;
            usedOnLast = header + double(onLast) * master->height;
        }
    }
    m_pageCount = lastRowsPage + 1;
    if (m_template.band(BandKind::ReportSummary)) {
        // The footer's height is kept free on this page too, since the footer stands at the bottom
        // of each page.
        if (usedOnLast + summary <= available - footer + kEpsilon) {
            m_summaryPage = lastRowsPage;
        } else {
            // With the sizes above, 30 rows use 240 mm, so a 30 mm summary moves to page index 1.
            // Header, one row and summary need 47 of 240 mm there, so one row is carried and page
            // 0 keeps 29. At least 2 rows on the last page also means that master is set.
            m_summaryPage = lastRowsPage + 1;
            m_pageCount += 1;
            // A page of the summary alone reads as an empty page (the table header and nothing
            // under it): the last row goes over with the summary, when the page before keeps a row
            // and the next page holds the row and the summary together.
            if (rowsOnLast >= 2 && header + master->height + summary <= available - footer + kEpsilon)
                m_carried = 1;
        }
    }
}

PreparedReport::Rows PreparedReport::rowsOnPage(int index) const
{
    if (index < 0 || index >= m_pageCount || m_rowCount == 0)
        return {};
    // This page lies past the regular row arithmetic, so it is answered first: with 30 rows and
    // one carried, index 1 gets {29, 1}.
    if (m_carried > 0 && index == m_summaryPage)
        return {m_rowCount - m_carried, m_carried};
    // Taking the carried row off here keeps it from appearing on both pages.
    const qint64 placed = m_rowCount - m_carried; // by the page arithmetic, before the summary's page
    if (index == 0)
        return {0, std::min(placed, m_rowsFirstPage)};
    const qint64 first = m_rowsFirstPage + qint64(index - 1) * m_rowsPerPage;
    // A page that holds the summary without rows gets an empty range instead of a negative count.
    if (first >= placed)
        return {placed, 0};
    return {first, std::min(m_rowsPerPage, placed - first)};
}

std::shared_ptr<const PreparedReport>
PreparedReport::fromPages(std::vector<Page> pages, const QPageLayout& layout, const QString& title)
{
    // Only the title is used, through title(); size and layout come from m_layout, whose presence
    // is also what makes isStored() true.
    Template none;
    none.title = title;
    auto report = std::make_shared<PreparedReport>(std::move(none), nullptr, QDateTime());
    auto fixed = std::make_shared<QHash<int, Page>>();
    for (size_t i = 0; i < pages.size(); ++i)
        fixed->insert(int(i), std::move(pages[i]));
    report->m_pageCount = int(pages.size());
    report->m_fixed = std::move(fixed);
    report->m_layout = layout;
    return report;
}

std::shared_ptr<const PreparedReport> PreparedReport::fromSource(std::shared_ptr<const PageSource> source,
                                                                 int pageCount, const QPageLayout& layout,
                                                                 const QString& title)
{
    Template none;
    none.title = title;
    auto report = std::make_shared<PreparedReport>(std::move(none), nullptr, QDateTime());
    // A negative count becomes 0, which leaves no index that could reach the source.
    report->m_pageCount = std::max(0, pageCount);
    report->m_source = std::move(source);
    report->m_layout = layout;
    return report;
}

// Leaves this report as it is and returns a changed copy that shares the list and the page source.
// An index outside the report gives an unchanged copy.
std::shared_ptr<const PreparedReport> PreparedReport::withPage(int index, Page page) const
{
    auto edited = std::make_shared<PreparedReport>(*this);
    if (index < 0 || index >= m_pageCount)
        return edited;
    // The map is shared between copies of a report, so it is cloned before the insert; earlier
    // edits carry over into the clone.
    auto fixed =
        m_fixed ? std::make_shared<QHash<int, Page>>(*m_fixed) : std::make_shared<QHash<int, Page>>();
    fixed->insert(index, std::move(page));
    edited->m_fixed = std::move(fixed);
    return edited;
}

Page PreparedReport::page(int index) const
{
    // Held pages come first, so an edited page hides the one from the source or the template.
    if (m_fixed) {
        if (const auto found = m_fixed->constFind(index); found != m_fixed->cend())
            return *found;
    }
    if (m_source) {
        if (index < 0 || index >= m_pageCount)
            return Page{pageSizeMm(), {}};
        return m_source->page(index);
    }
    // A report made by fromPages gets here only for an index it does not hold, and layOut answers
    // that with an empty page of the right size.
    return layOut(index);
}

Page PreparedReport::layOut(int index) const
{
    Page page;
    page.sizeMm = pageSizeMm();
    if (index < 0 || index >= m_pageCount)
        return page;
    const QRectF content = m_template.contentRectMm();
    // Runs down the page as bands are placed, in the same order in which the constructor added up
    // their heights; changing one without the other would make bands overlap.
    double y = content.top();
    if (index == 0) {
        if (const Band* title = m_template.band(BandKind::ReportTitle)) {
            placeBand(page, *title, y, m_current, index, 0);
            y += title->height;
        }
    }
    if (const Band* header = m_template.band(BandKind::PageHeader)) {
        placeBand(page, *header, y, m_current, index, 0);
        y += header->height;
    }
    const Rows rows = rowsOnPage(index);
    if (rows.count > 0) {
        // Rows exist only when the constructor found both a master band and data, so neither
        // pointer is null here.
        const Band* master = m_template.band(BandKind::MasterData);
        const std::vector<ReportRow> fetched = m_data->rows(rows.first, int(rows.count));
        // A list that shrank since preparing leaves its missing rows empty rather than shifting pages.
        static const ReportRow empty;
        for (qint64 i = 0; i < rows.count; ++i) {
            placeBand(page, *master, y, size_t(i) < fetched.size() ? fetched[size_t(i)] : empty, index,
                      rows.first + i + 1);
            y += master->height;
        }
    }
    // m_summaryPage stays -1 unless the template has a summary band, so the band can be
    // dereferenced. It follows directly under the last row.
    if (index == m_summaryPage)
        placeBand(page, *m_template.band(BandKind::ReportSummary), y, m_current, index, 0);
    // Measured up from the bottom margin rather than from y, so a page with few rows has its
    // footer in the same place.
    if (const Band* footer = m_template.band(BandKind::PageFooter))
        placeBand(page, *footer, content.bottom() - footer->height, m_current, index, 0);
    return page;
}

// Turns one band into page items, moving each object from band coordinates to page coordinates. A
// line of 0 marks a band outside the rows.
void PreparedReport::placeBand(Page& page, const Band& band, double top, const ReportRow& row, int pageIndex,
                               qint64 line) const
{
    const QPointF origin(m_template.contentRectMm().left(), top);
    const QChar kind = kindLetter(row);
    for (const ReportObject& o : band.objects) {
        // An object of other kinds' cards is left out, frame and all.
        if (!o.kinds.isEmpty() && !o.kinds.contains(kind))
            continue;
        const QRectF rect = o.rect.translated(origin);
        // Line is left out because it has no box, and Rectangle because it builds its own below.
        const bool boxed =
            o.kind == ObjectKind::Memo || o.kind == ObjectKind::Picture || o.kind == ObjectKind::Barcode;
        if (boxed && (o.fill.isValid() || o.frame.any()))
            page.items.emplace_back(BoxItem{rect, o.fill, o.frame});
        switch (o.kind) {
        case ObjectKind::Memo: {
            // Text keeps a little distance from the memo's frame.
            // No box shows more than a page of ours holds; a saved page must open again.
            TextItem text{rect.adjusted(kTextInset, 0.2, -kTextInset, -0.2),
                          expand(o.text, row, pageIndex, line).left(kMaxTextLength),
                          o.fontFamily,
                          o.fontSize,
                          o.bold,
                          o.italic,
                          o.textColor,
                          o.alignment,
                          o.wordWrap};
            // Done last, so the size is fitted to the inset rectangle and to the text after
            // expanding and cutting. A shrinkTo of 0 keeps the template's size.
            if (o.shrinkTo > 0)
                text.fontSize = FitFontSize(text, o.shrinkTo);
            page.items.emplace_back(std::move(text));
            break;
        }
        case ObjectKind::Picture:
            if (!o.picture.isNull())
                page.items.emplace_back(ImageItem{rect, o.picture, o.keepAspect});
            break;
        case ObjectKind::Barcode: {
            const QString data = expand(o.text, row, pageIndex, line);
            // The bars are encoded from the whole expanded text; only the text kept beside them is
            // cut to the limit.
            page.items.emplace_back(BarcodeItem{rect, barcode(o.symbology, data), o.symbology,
                                                data.left(kMaxTextLength), o.showText, o.fontFamily});
            break;
        }
        case ObjectKind::Line:
            // The line is the diagonal of the object's rectangle, so a rectangle of no height
            // gives a horizontal line and one of no width a vertical line.
            page.items.emplace_back(
                LineItem{QLineF(rect.topLeft(), rect.bottomRight()), o.lineWidth, o.lineColor});
            break;
        case ObjectKind::Rectangle: {
            Frame frame;
            // A line width of 0 turns off all four sides and leaves just the fill.
            frame.left = frame.top = frame.right = frame.bottom = o.lineWidth > 0;
            frame.width = o.lineWidth;
            frame.color = o.lineColor;
            page.items.emplace_back(BoxItem{rect, o.fill, frame});
            break;
        }
        }
    }
}

// Joins the parts of an expression into one string. Date, time and total pages come from the
// prepared report, the rest from the row, page and line passed in.
QString PreparedReport::expand(const Expression& e, const ReportRow& row, int pageIndex, qint64 line) const
{
    QString out;
    for (const TextPart& part : e.parts) {
        switch (part.kind) {
        case TextPart::Kind::Literal:
            out += part.literal;
            break;
        case TextPart::Kind::Column:
            // Numbers below kColumnCount index the row directly. The two named fields are derived
            // from other columns, and a number that matches none of these adds nothing.
            if (part.column < kColumnCount)
                out += row[size_t(part.column)];
            else if (part.column == kKindNameField)
                out += CardKindName(rowKind(row));
            else if (part.column == kNationalityNameField && !row[kNationalityColumn].isEmpty())
                out += NationalityName(row[kNationalityColumn]);
            break;
        case TextPart::Kind::Date:
            out += m_date;
            break;
        case TextPart::Kind::Time:
            out += m_time;
            break;
        case TextPart::Kind::Page:
            out += QString::number(pageIndex + 1);
            break;
        case TextPart::Kind::TotalPages:
            out += QString::number(m_pageCount);
            break;
        case TextPart::Kind::Line:
            // Bands outside the rows pass 0 and show no number.
            if (line > 0)
                out += QString::number(line);
            break;
        }
    }
    return out;
}

// Encodes each distinct barcode once and reuses the shape, so a code repeated on every page costs
// one encoding. The cache changes inside const methods, so laying out pages of one report on
// several threads at once needs a lock.
std::shared_ptr<const BarcodeShape> PreparedReport::barcode(Symbology symbology, const QString& data) const
{
    // The symbology number ends at the first colon, so colons in the data cannot make two keys
    // equal.
    const QString key = QString::number(int(symbology)) + u':' + data;
    if (auto found = m_barcodes.constFind(key); found != m_barcodes.cend())
        return *found;
    // Bounds memory on a long list with a different code in each row. Shapes already handed out
    // live on through their shared pointers.
    if (m_barcodes.size() > 512)
        m_barcodes.clear();
    auto shape = std::make_shared<const BarcodeShape>(EncodeBarcode(symbology, data));
    m_barcodes.insert(key, shape);
    return shape;
}

Report::Load Report::loadFromFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return Load::Missing;
    // A file that exists but cannot be opened counts as Damaged, not Missing, so rebuild warns
    // about it.
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return Load::Damaged;
    }
    // A template is a few kilobytes; anything far larger is not one.
    constexpr qint64 kMaxTemplateBytes = 16 * 1024 * 1024;
    // Checked before readAll, so an oversized file is not pulled into memory.
    if (file.size() > kMaxTemplateBytes) {
        if (error)
            *error = QStringLiteral("%1 bytes is too large for a report template").arg(file.size());
        return Load::Damaged;
    }
    return loadFromData(file.readAll(), error) ? Load::Loaded : Load::Damaged;
}

bool Report::loadFromData(const QByteArray& xml, QString* error)
{
    // Parsed into a local first; m_template is replaced only on success, which is how a failed
    // load keeps the previous report.
    std::optional<Template> loaded = ParseTemplate(xml, error);
    if (!loaded)
        return false;
    m_template = std::move(*loaded);
    return true;
}

bool Report::setMemoText(const QString& name, const QString& text)
{
    // The fill changes the loaded template itself, so it lasts through later prepares until it is
    // set again or another template is loaded.
    ReportObject* o = findObject(name);
    if (!o || o->kind != ObjectKind::Memo)
        return false;
    o->text = Expression::literal(text);
    // Kept in step with the expression, so the object does not go on carrying the source of the
    // text it replaced.
    o->sourceText = text;
    return true;
}

bool Report::setMemoFont(const QString& name, const QString& family)
{
    ReportObject* o = findObject(name);
    if (!o || o->kind != ObjectKind::Memo)
        return false;
    o->fontFamily = family;
    return true;
}

bool Report::setPicture(const QString& name, const QImage& picture)
{
    ReportObject* o = findObject(name);
    if (!o || o->kind != ObjectKind::Picture)
        return false;
    o->picture = picture;
    return true;
}

std::shared_ptr<const PreparedReport> Report::prepare(std::shared_ptr<const ReportData> data)
{
    // Must run before the copy below, since the handler fills m_template through this report.
    if (m_beginDoc)
        m_beginDoc(*this);
    // The time is taken once per prepare, so all pages show the same date and time however late
    // they are laid out.
    return std::make_shared<const PreparedReport>(m_template, std::move(data), Clock::now());
}

} // namespace cv::report
