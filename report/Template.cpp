/*
 * Reads a report template from XML into a Template and answers questions about its geometry and
 * objects. ParseTemplate runs a Loader, which walks the document once with a stream reader: the
 * page first, then the bands with their objects, which are measured against the page width known
 * by then. A problem found on the way goes through Loader::fail, whose exception ParseTemplate
 * turns into an error string, so the caller gets a whole template or none. Once the bands are in,
 * checkFit and checkItems judge them together. MeasurePageFit can be run again after setPageLayout
 * has changed the paper under existing bands.
 */
#include "Template.h"

#include "Page.h"

#include <QBuffer>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace cv::report {

// The order is a contract: a name's position here is the index that Expression::parse stores in
// TextPart::column, so a name must stand where the row holds its value. The names also appear in
// the error text for an unknown field.
const QStringList& ColumnNames()
{
    static const QStringList names = {QStringLiteral("Name"),
                                      QStringLiteral("sex"),
                                      QStringLiteral("IDCardNum"),
                                      QStringLiteral("Folk"),
                                      QStringLiteral("BirthDay"),
                                      QStringLiteral("Address"),
                                      QStringLiteral("NewAddress"),
                                      QStringLiteral("IssueOrgan"),
                                      QStringLiteral("AvailabilityBegin"),
                                      QStringLiteral("AvailabilityEnd"),
                                      QStringLiteral("CardKind"),
                                      QStringLiteral("EnglishName"),
                                      QStringLiteral("Nationality"),
                                      QStringLiteral("PassNum"),
                                      QStringLiteral("IssueTimes"),
                                      QStringLiteral("RenewTimes"),
                                      QStringLiteral("CardVersion"),
                                      QStringLiteral("AcceptOrganCode"),
                                      QStringLiteral("EarlierNumLink"),
                                      QStringLiteral("CardKindName"),
                                      QStringLiteral("NationalityName")};
    // Ties the list to the constants in Template.h: CardKind stands at index 10, Nationality at
    // 12, and the worked-out fields start right after the 19 stored columns. The length is
    // asserted only in debug builds, yet parse indexes the list up to kFieldCount, so the two must
    // change together.
    static_assert(kCardKindColumn == 10 && kNationalityColumn == 12 && kKindNameField == kColumnCount);
    Q_ASSERT(names.size() == kFieldCount);
    return names;
}

// An expression with no parts counts as literal too; that is what both parse and literal give for
// an empty text.
bool Expression::isLiteral() const
{
    for (const TextPart& part : parts)
        if (part.kind != TextPart::Kind::Literal)
            return false;
    return true;
}

// Takes the text as it stands, without looking for brackets: "[Name]" stays a literal of six
// characters.
Expression Expression::literal(const QString& text)
{
    Expression e;
    if (!text.isEmpty())
        e.parts.push_back({TextPart::Kind::Literal, text, -1});
    return e;
}

// Gathers plain characters in literal and closes that run whenever a reference begins: "A[PAGE#]B"
// gives Literal "A", Page, Literal "B". A reference is tried as a variable first, then as a field,
// whatever its letter case, and one that matches neither fails the whole text. error is written
// without a null check, so the caller must pass a valid pointer.
std::optional<Expression> Expression::parse(const QString& text, QString* error)
{
    // The keys must be upper case, because the lookup upper-cases the name it was given.
    static const QHash<QString, TextPart::Kind> variables = {
        {QStringLiteral("DATE"), TextPart::Kind::Date},
        {QStringLiteral("TIME"), TextPart::Kind::Time},
        {QStringLiteral("PAGE#"), TextPart::Kind::Page},
        {QStringLiteral("TOTALPAGES"), TextPart::Kind::TotalPages},
        {QStringLiteral("LINE#"), TextPart::Kind::Line},
    };
    Expression e;
    QString literal;
    // Empty runs are not stored, so two references side by side give two parts with nothing
    // between them.
    auto flush = [&] {
        if (!literal.isEmpty())
            e.parts.push_back({TextPart::Kind::Literal, literal, -1});
        literal.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'[') {
            literal += c;
            continue;
        }
        // Has to come before the search for "]", or the second bracket would become part of a
        // field name. "[[Name]" yields the plain text "[Name]": the pair gives one bracket, and
        // the rest is copied, lone "]" included.
        if (i + 1 < text.size() && text.at(i + 1) == u'[') {
            literal += u'[';
            ++i;
            continue;
        }
        const qsizetype close = text.indexOf(u']', i + 1);
        if (close < 0) {
            *error = QStringLiteral("\"[\" without \"]\" at character %1").arg(i + 1);
            return std::nullopt;
        }
        // Spaces inside the brackets are dropped, so "[ Name ]" equals "[Name]". "[]" leaves an
        // empty name, which matches nothing and is refused as unknown.
        const QString name = text.mid(i + 1, close - i - 1).trimmed();
        // The text before the reference must be stored ahead of it, or the parts would come out in
        // the wrong order.
        flush();
        if (const auto v = variables.constFind(name.toUpper()); v != variables.cend()) {
            e.parts.push_back({*v, {}, -1});
        } else {
            int column = -1;
            for (int c = 0; c < kFieldCount && column < 0; ++c)
                if (ColumnNames().at(c).compare(name, Qt::CaseInsensitive) == 0)
                    column = c;
            if (column < 0) {
                *error = QStringLiteral("unknown field \"[%1]\" (fields: %2; variables: DATE, TIME, PAGE#, "
                                        "TOTALPAGES, LINE#)")
                             .arg(name, ColumnNames().join(QStringLiteral(", ")));
                return std::nullopt;
            }
            e.parts.push_back({TextPart::Kind::Column, {}, column});
        }
        // Jumps to the closing bracket; the loop's own step then moves past it. In "A[PAGE#]B" i
        // goes from 1 to 7, and the next character read is the "B" at 8.
        i = close;
    }
    // Stores the text after the last reference, or the whole text when there was none.
    flush();
    return e;
}

// The orientation turns the stored paper size: A4 is 210 x 297 mm in portrait and 297 x 210 in
// landscape. A width and height written in the template are swapped in the same way.
QSizeF Template::pageSizeMm() const
{
    const QSizeF size = pageSize.size(QPageSize::Millimeter);
    return orientation == QPageLayout::Landscape ? size.transposed() : size;
}

// Measured from the paper's top-left corner: A4 portrait with 10 mm margins gives 190 x 277 mm at
// (10, 10). Margins wider than the paper give a negative size, which PageFit::fits turns down.
QRectF Template::contentRectMm() const
{
    const QSizeF size = pageSizeMm();
    return QRectF(margins.left(), margins.top(), size.width() - margins.left() - margins.right(),
                  size.height() - margins.top() - margins.bottom());
}

QPageLayout Template::pageLayout() const
{
    return QPageLayout(pageSize, orientation, margins, QPageLayout::Millimeter);
}

void Template::setPageLayout(const QPageLayout& layout)
{
    pageSize = layout.pageSize();
    orientation = layout.orientation();
    // Asked for in millimetres whatever unit the layout uses, because contentRectMm subtracts the
    // margins from millimetre sizes.
    margins = layout.margins(QPageLayout::Millimeter);
}

// The pointer goes into the bands vector, so adding or removing bands can leave it dangling. Null
// means the template has no such band, which the measuring code here counts as height 0.
const Band* Template::band(BandKind kind) const
{
    for (const Band& b : bands)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

ReportObject* Template::findObject(const QString& name)
{
    // as_const selects the const overload; without it this call would recurse into itself. Casting
    // the const away again is allowed because this object is not const.
    return const_cast<ReportObject*>(std::as_const(*this).findObject(name));
}

// Matches the name exactly, letter case included. The Loader keeps names unique over all bands, so
// in a freshly loaded template the first hit is the only one.
const ReportObject* Template::findObject(const QString& name) const
{
    // Objects may go unnamed, and an empty name would otherwise find the first of those.
    if (name.isEmpty())
        return nullptr;
    for (const Band& b : bands)
        for (const ReportObject& o : b.objects)
            if (o.name == name)
                return &o;
    return nullptr;
}

namespace {

// Slack for sums of decimal millimetre values that do not come out exact in binary: on a width of
// 190 mm, 190.005 still passes and 190.02 does not.
constexpr double kTolerance = 0.01; // mm
// The message in readPage spells out the same 10 mm, so the two change together.
constexpr double kMinContentMm = 10;

} // namespace

bool PageFit::fits() const
{
    return available.width() >= kMinContentMm && available.height() >= kMinContentMm &&
           needed.width() <= available.width() + kTolerance &&
           needed.height() <= available.height() + kTolerance;
}

// A band the template lacks counts as height 0. With title 20, page header 15, footer 10, row 8
// and summary 30 mm, header is 25 and fixed is 45; the needed height is the largest of 53, 55 and
// 75, so 75.
PageFit MeasurePageFit(const Template& t)
{
    auto height = [&](BandKind kind) {
        const Band* b = t.band(kind);
        return b ? b->height : 0.0;
    };
    const double header = height(BandKind::PageHeader) + height(BandKind::PageFooter);
    const double fixed = height(BandKind::ReportTitle) + header;
    const double data = height(BandKind::MasterData);
    const double summary = height(BandKind::ReportSummary);
    double width = 0;
    // A line may run from right to left, which gives its rect a negative width. Normalizing makes
    // right() the larger x: for a line from x 50 to x 10 it is 50, not 10.
    for (const Band& b : t.bands)
        for (const ReportObject& o : b.objects)
            width = std::max(width, o.rect.normalized().right());
    PageFit fit;
    fit.needed = QSizeF(width, std::max({fixed + data, header + std::max(data, summary), fixed + summary}));
    fit.available = t.contentRectMm().size();
    return fit;
}

namespace {

// A failure while reading: the message says what is wrong; the reader adds where.
struct Failure
{
    QString message;
};

// Good for one document and one call of run, since the reader only moves forward and m_names fills
// up. readPage, readBand and readObject each start with the reader on their element's start tag
// and leave it at that element's end, which lets the loops in run and readBand go on with the next
// sibling.
class Loader
{
public:
    explicit Loader(const QByteArray& xml) : m_xml(xml) {}

    Template run()
    {
        // False both for broken XML and when no element is found, so the reader's own message is
        // preferred when there is one.
        if (!m_xml.readNextStartElement())
            fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("no root element"));
        if (m_xml.name() != u"report")
            fail(QStringLiteral("not a report template: the root element is <%1>, not <report>")
                     .arg(m_xml.name().toString()));
        Template t;
        {
            Attributes a(*this, {QStringLiteral("version"), QStringLiteral("title")});
            const QString version = a.text(QStringLiteral("version"), QStringLiteral("1"));
            // Compared as text, so "1.0" is refused; a missing version counts as 1.
            if (version != u"1")
                fail(QStringLiteral("template format version %1 is not supported (only 1)").arg(version));
            t.title = a.text(QStringLiteral("title"), {});
        }
        bool sawPage = false;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"page") {
                if (sawPage)
                    fail(QStringLiteral("more than one <page>"));
                // readBand checks objects against the page width, so a page read later would leave
                // earlier bands checked against the default one. Without a page element the
                // defaults in Template apply.
                if (!t.bands.empty())
                    fail(QStringLiteral("<page> must come before the bands"));
                readPage(t);
                sawPage = true;
            } else if (m_xml.name() == u"band") {
                readBand(t);
            } else {
                fail(QStringLiteral("unknown element <%1> in <report>").arg(m_xml.name().toString()));
            }
        }
        // readNextStartElement also returns false when the XML breaks off, so the loops end
        // quietly on an error. This check must come before the next two, so that a template cut
        // short fails here instead of being judged and returned.
        checkXml();
        checkFit(t);
        checkItems(t);
        return t;
    }

    // Marked noreturn so that getters with a return value can end in a call to it. The line
    // reported is where the reader stands now: for a wrong reference in a memo that is the end of
    // the element, and for checkFit and checkItems the end of the report.
    [[noreturn]] void fail(const QString& message)
    {
        // The message is filled in last, so a "%1" that it quotes from the template is left alone.
        throw Failure{QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(message)};
    }

private:
    // Typed access to the attributes of the element the reader stands on. The constructor refuses
    // a name that is not in the allowed list, so a misspelt optional attribute fails instead of
    // quietly giving the default. Error messages take the element name from the reader, so the
    // getters have to be called before it moves on to child elements.
    class Attributes
    {
    public:
        Attributes(Loader& loader, const QStringList& allowed)
            : m_loader(loader), m_attrs(loader.m_xml.attributes())
        {
            for (const QXmlStreamAttribute& attr : m_attrs)
                if (!allowed.contains(attr.name().toString()))
                    m_loader.fail(QStringLiteral("unknown attribute \"%1\" on <%2> (allowed: %3)")
                                      .arg(attr.name().toString(), m_loader.m_xml.name().toString(),
                                           allowed.join(QStringLiteral(", "))));
        }

        bool has(const QString& name) const { return m_attrs.hasAttribute(name); }
        QString text(const QString& name, const QString& fallback) const
        {
            return has(name) ? m_attrs.value(name).toString() : fallback;
        }

        // No fallback makes the attribute required. The fallback is returned without the range
        // check, which shrinkTo relies on: its default 0 lies below its minimum of 1. Both bounds
        // are inclusive.
        double number(const QString& name, std::optional<double> fallback, double min, double max) const
        {
            if (!has(name)) {
                if (!fallback)
                    m_loader.fail(QStringLiteral("<%1> needs the attribute \"%2\"")
                                      .arg(m_loader.m_xml.name().toString(), name));
                return *fallback;
            }
            bool ok = false;
            const double value = m_attrs.value(name).toDouble(&ok);
            if (!ok || !std::isfinite(value))
                m_loader.fail(
                    QStringLiteral("\"%1\" on <%2> is not a number: \"%3\"")
                        .arg(name, m_loader.m_xml.name().toString(), m_attrs.value(name).toString()));
            if (value < min || value > max)
                m_loader.fail(QStringLiteral("\"%1\" on <%2> must lie between %3 and %4, not %5")
                                  .arg(name, m_loader.m_xml.name().toString())
                                  .arg(min)
                                  .arg(max)
                                  .arg(value));
            return value;
        }

        // Takes just these four spellings, in lower case; "True" or "yes" fails.
        bool flag(const QString& name, bool fallback) const
        {
            if (!has(name))
                return fallback;
            const QString v = m_attrs.value(name).toString();
            if (v == u"true" || v == u"1")
                return true;
            if (v == u"false" || v == u"0")
                return false;
            m_loader.fail(QStringLiteral("\"%1\" on <%2> must be true or false, not \"%3\"")
                              .arg(name, m_loader.m_xml.name().toString(), v));
        }

        // The fallback is not checked, so callers can pass an invalid QColor to mean no fill; a
        // colour that is written must be valid.
        QColor color(const QString& name, const QColor& fallback) const
        {
            if (!has(name))
                return fallback;
            const QColor c = QColor::fromString(m_attrs.value(name).toString());
            if (!c.isValid())
                m_loader.fail(
                    QStringLiteral("\"%1\" on <%2> is not a colour: \"%3\"")
                        .arg(name, m_loader.m_xml.name().toString(), m_attrs.value(name).toString()));
            return c;
        }

        // Words must match exactly, letter case included. known gathers the words passed over, so
        // it holds the full list by the time the loop ends without a match and the message needs
        // it.
        template <typename T>
        T choice(const QString& name, const QList<std::pair<QString, T>>& choices, T fallback) const
        {
            if (!has(name))
                return fallback;
            const QString v = m_attrs.value(name).toString();
            QStringList known;
            for (const auto& [word, value] : choices) {
                if (word == v)
                    return value;
                known << word;
            }
            m_loader.fail(
                QStringLiteral("\"%1\" on <%2> must be one of %3, not \"%4\"")
                    .arg(name, m_loader.m_xml.name().toString(), known.join(QStringLiteral(", ")), v));
        }

    private:
        Loader& m_loader;
        QXmlStreamAttributes m_attrs;
    };

    // Upper limit for page sides, band heights and object coordinates. It only bounds the numbers;
    // readBand then holds each object to its own band.
    static constexpr double kMaxMm = 2000;

    void checkXml()
    {
        if (m_xml.hasError())
            fail(m_xml.errorString());
    }

    void readPage(Template& t)
    {
        Attributes a(*this, {QStringLiteral("size"), QStringLiteral("width"), QStringLiteral("height"),
                             QStringLiteral("orientation"), QStringLiteral("margins")});
        // True when the size is given in both ways or in neither. A width without a height passes
        // here and is caught by number below, which has no fallback for it.
        if (a.has(QStringLiteral("size")) ==
            (a.has(QStringLiteral("width")) || a.has(QStringLiteral("height"))))
            fail(QStringLiteral("<page> needs either \"size\" or both \"width\" and \"height\""));
        if (a.has(QStringLiteral("size"))) {
            t.pageSize = a.choice<QPageSize::PageSizeId>(QStringLiteral("size"),
                                                         {{QStringLiteral("A3"), QPageSize::A3},
                                                          {QStringLiteral("A4"), QPageSize::A4},
                                                          {QStringLiteral("A5"), QPageSize::A5},
                                                          {QStringLiteral("B5"), QPageSize::B5},
                                                          {QStringLiteral("Letter"), QPageSize::Letter}},
                                                         QPageSize::A4);
        } else {
            const double w = a.number(QStringLiteral("width"), std::nullopt, 20, kMaxMm);
            const double h = a.number(QStringLiteral("height"), std::nullopt, 20, kMaxMm);
            // ExactMatch keeps the size as written instead of snapping to a standard paper that is
            // merely close.
            t.pageSize = QPageSize(QSizeF(w, h), QPageSize::Millimeter, {}, QPageSize::ExactMatch);
        }
        t.orientation =
            a.choice<QPageLayout::Orientation>(QStringLiteral("orientation"),
                                               {{QStringLiteral("portrait"), QPageLayout::Portrait},
                                                {QStringLiteral("landscape"), QPageLayout::Landscape}},
                                               QPageLayout::Portrait);
        if (a.has(QStringLiteral("margins"))) {
            const QStringList words = a.text(QStringLiteral("margins"), {}).split(u' ', Qt::SkipEmptyParts);
            QList<double> values;
            for (const QString& w : words) {
                bool ok = false;
                const double v = w.toDouble(&ok);
                if (!ok || v < 0 || v > kMaxMm)
                    fail(QStringLiteral("\"margins\" on <page> takes four millimetre values (left top right "
                                        "bottom), not \"%1\"")
                             .arg(a.text(QStringLiteral("margins"), {})));
                values << v;
            }
            if (values.size() != 4)
                fail(QStringLiteral("\"margins\" on <page> takes four values (left top right bottom), not %1")
                         .arg(values.size()));
            // QMarginsF takes left, top, right, bottom, the same order as the attribute. Any other
            // count than four has failed above, so the indexes are in range.
            t.margins = QMarginsF(values[0], values[1], values[2], values[3]);
        }
        // Has to wait until size, orientation and margins are all set, since each of them enters
        // the result. On A4 portrait, left and right margins of 100 mm leave 10 mm and pass; 100
        // and 101 leave 9 and fail.
        const QRectF content = t.contentRectMm();
        if (content.width() < kMinContentMm || content.height() < kMinContentMm)
            fail(QStringLiteral("the margins leave less than 10 mm of the page"));
        // Moves to the end of the page element, so that run goes on with the next child of the
        // report; elements inside it are passed over.
        m_xml.skipCurrentElement();
    }

    // Reads one band and its objects and adds it to the template at the end. If the XML breaks off
    // between objects, the loop just ends and the short band is still added; checkXml in run then
    // fails the whole template.
    void readBand(Template& t)
    {
        Attributes a(*this, {QStringLiteral("kind"), QStringLiteral("height")});
        if (!a.has(QStringLiteral("kind")))
            fail(QStringLiteral("<band> needs the attribute \"kind\""));
        Band band;
        band.kind = a.choice<BandKind>(QStringLiteral("kind"),
                                       {{QStringLiteral("ReportTitle"), BandKind::ReportTitle},
                                        {QStringLiteral("PageHeader"), BandKind::PageHeader},
                                        {QStringLiteral("MasterData"), BandKind::MasterData},
                                        {QStringLiteral("PageFooter"), BandKind::PageFooter},
                                        {QStringLiteral("ReportSummary"), BandKind::ReportSummary}},
                                       BandKind::MasterData);
        // Template::band returns the first band of a kind, so a second one would never be found
        // through it.
        if (t.band(band.kind))
            fail(QStringLiteral("a second band of kind %1").arg(a.text(QStringLiteral("kind"), {})));
        // The minimum of 1 mm also keeps checkItems from dividing by zero when it works out the
        // number of rows.
        band.height = a.number(QStringLiteral("height"), std::nullopt, 1, kMaxMm);
        const double width = t.contentRectMm().width();
        while (m_xml.readNextStartElement()) {
            ReportObject object = readObject();
            // Normalized because a line may run leftwards or upwards; its raw right and bottom
            // edges could then be the smaller ones.
            const QRectF r = object.rect.normalized();
            if (r.left() < -kTolerance || r.top() < -kTolerance || r.right() > width + kTolerance ||
                r.bottom() > band.height + kTolerance)
                fail(
                    QStringLiteral("%1 lies outside its band (band %2 x %3 mm; object at %4, %5, %6 x %7 mm)")
                        .arg(object.name.isEmpty() ? QStringLiteral("an object") : object.name)
                        .arg(width)
                        .arg(band.height)
                        .arg(r.left())
                        .arg(r.top())
                        .arg(r.width())
                        .arg(r.height()));
            if (!object.name.isEmpty()) {
                // Names are unique over the whole template, not just the band, because findObject
                // searches all bands. Unnamed objects are not compared.
                if (m_names.contains(object.name))
                    fail(QStringLiteral("a second object named \"%1\"").arg(object.name));
                m_names.insert(object.name);
            }
            band.objects.push_back(std::move(object));
        }
        t.bands.push_back(std::move(band));
    }

    // All four values are required. Width and height start at 0.1, so a rect from here never has
    // the negative size that a line's can have.
    QRectF readRect(const Attributes& a)
    {
        return QRectF(a.number(QStringLiteral("x"), std::nullopt, 0, kMaxMm),
                      a.number(QStringLiteral("y"), std::nullopt, 0, kMaxMm),
                      a.number(QStringLiteral("width"), std::nullopt, 0.1, kMaxMm),
                      a.number(QStringLiteral("height"), std::nullopt, 0.1, kMaxMm));
    }

    // The words add up: "left top" frames two sides, and "none" changes nothing even beside other
    // words. Width and colour are read even when no side is set, so a bad value there still fails.
    Frame readFrame(const Attributes& a)
    {
        Frame f;
        const QString sides = a.text(QStringLiteral("frame"), QStringLiteral("none"));
        for (const QString& side : sides.split(u' ', Qt::SkipEmptyParts)) {
            if (side == u"all")
                f.left = f.top = f.right = f.bottom = true;
            else if (side == u"left")
                f.left = true;
            else if (side == u"top")
                f.top = true;
            else if (side == u"right")
                f.right = true;
            else if (side == u"bottom")
                f.bottom = true;
            else if (side != u"none")
                fail(QStringLiteral("\"frame\" takes all, none or some of left top right bottom, not \"%1\"")
                         .arg(side));
        }
        f.width = a.number(QStringLiteral("frameWidth"), 0.2, 0.01, 10);
        f.color = a.color(QStringLiteral("frameColor"), Qt::black);
        return f;
    }

    // Turns a parse error into a load failure, so a wrong reference is reported when the template
    // is read.
    Expression readExpression(const QString& text)
    {
        QString error;
        std::optional<Expression> e = Expression::parse(text, &error);
        if (!e)
            fail(error);
        return *e;
    }

    // Each branch builds its Attributes with its own allowed list, so an attribute that belongs to
    // another object type is refused. Fields that the element does not set keep their defaults
    // from ReportObject.
    ReportObject readObject()
    {
        static const QStringList boxed = {QStringLiteral("name"),       QStringLiteral("x"),
                                          QStringLiteral("y"),          QStringLiteral("width"),
                                          QStringLiteral("height"),     QStringLiteral("frame"),
                                          QStringLiteral("frameWidth"), QStringLiteral("frameColor"),
                                          QStringLiteral("fill"),       QStringLiteral("kinds")};
        ReportObject o;
        // A view of the reader's current name, so it must not be used once the reader has moved
        // on. The branches compare it before they read any content.
        const QStringView element = m_xml.name();
        // Done once for all object types, ahead of the branches; they still list "kinds" as
        // allowed, or Attributes would refuse it.
        o.kinds = readKinds();
        if (element == u"memo") {
            Attributes a(*this, boxed + QStringList{QStringLiteral("font"), QStringLiteral("size"),
                                                    QStringLiteral("bold"), QStringLiteral("italic"),
                                                    QStringLiteral("align"), QStringLiteral("valign"),
                                                    QStringLiteral("wrap"), QStringLiteral("shrinkTo"),
                                                    QStringLiteral("color")});
            o.kind = ObjectKind::Memo;
            readBoxed(a, o);
            o.fontFamily = a.text(QStringLiteral("font"), o.fontFamily);
            o.fontSize = a.number(QStringLiteral("size"), 10, 1, 200);
            o.bold = a.flag(QStringLiteral("bold"), false);
            o.italic = a.flag(QStringLiteral("italic"), false);
            const Qt::Alignment h = a.choice<Qt::Alignment>(QStringLiteral("align"),
                                                            {{QStringLiteral("left"), Qt::AlignLeft},
                                                             {QStringLiteral("center"), Qt::AlignHCenter},
                                                             {QStringLiteral("right"), Qt::AlignRight}},
                                                            Qt::AlignLeft);
            const Qt::Alignment v = a.choice<Qt::Alignment>(QStringLiteral("valign"),
                                                            {{QStringLiteral("top"), Qt::AlignTop},
                                                             {QStringLiteral("center"), Qt::AlignVCenter},
                                                             {QStringLiteral("bottom"), Qt::AlignBottom}},
                                                            Qt::AlignTop);
            o.alignment = h | v;
            o.wordWrap = a.flag(QStringLiteral("wrap"), true);
            // The font size must be read before this, as it is the upper limit: with size 12,
            // shrinkTo may be 1 to 12. Left out it is 0, a value that cannot be written in the
            // template.
            o.shrinkTo = a.number(QStringLiteral("shrinkTo"), 0, 1, o.fontSize);
            o.textColor = a.color(QStringLiteral("color"), Qt::black);
            // Not trimmed, unlike a barcode's text, so spaces and line breaks around a memo's text
            // are kept.
            o.sourceText = readText();
            o.text = readExpression(o.sourceText);
        } else if (element == u"picture") {
            Attributes a(*this, boxed + QStringList{QStringLiteral("keepAspect")});
            o.kind = ObjectKind::Picture;
            readBoxed(a, o);
            o.keepAspect = a.flag(QStringLiteral("keepAspect"), true);
            const QByteArray data = readText().toLatin1();
            // A picture without content is accepted and leaves the image null.
            if (!data.trimmed().isEmpty()) {
                // simplified turns line breaks and tabs into single spaces, and replace then
                // removes them. The strict decoding option would otherwise stop at the first line
                // break of wrapped base64.
                const auto decoded = QByteArray::fromBase64Encoding(data.simplified().replace(' ', ""),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded || !o.picture.loadFromData(*decoded))
                    fail(QStringLiteral("the content of picture %1 is not a base64 PNG or JPEG picture")
                             .arg(o.name));
            }
        } else if (element == u"barcode") {
            Attributes a(*this, boxed + QStringList{QStringLiteral("type"), QStringLiteral("showText")});
            o.kind = ObjectKind::Barcode;
            readBoxed(a, o);
            if (!a.has(QStringLiteral("type")))
                fail(QStringLiteral("<barcode> needs the attribute \"type\" (code128 or qr)"));
            o.symbology = a.choice<Symbology>(
                QStringLiteral("type"),
                {{QStringLiteral("code128"), Symbology::Code128}, {QStringLiteral("qr"), Symbology::QrCode}},
                Symbology::Code128);
            // The type must be read first, because it decides the default: text is shown under
            // code128 and not under qr.
            o.showText = a.flag(QStringLiteral("showText"), o.symbology == Symbology::Code128);
            // Line breaks and indentation around the text in the XML would otherwise become part
            // of the encoded content.
            o.sourceText = readText().trimmed();
            o.text = readExpression(o.sourceText);
        } else if (element == u"line") {
            // Here "width" is the thickness of the stroke, not the size of a box; the extent comes
            // from the two end points.
            Attributes a(*this, {QStringLiteral("name"), QStringLiteral("x1"), QStringLiteral("y1"),
                                 QStringLiteral("x2"), QStringLiteral("y2"), QStringLiteral("width"),
                                 QStringLiteral("color"), QStringLiteral("kinds")});
            o.kind = ObjectKind::Line;
            o.name = a.text(QStringLiteral("name"), {});
            const QPointF p1(a.number(QStringLiteral("x1"), std::nullopt, 0, kMaxMm),
                             a.number(QStringLiteral("y1"), std::nullopt, 0, kMaxMm));
            const QPointF p2(a.number(QStringLiteral("x2"), std::nullopt, 0, kMaxMm),
                             a.number(QStringLiteral("y2"), std::nullopt, 0, kMaxMm));
            // Keeps the direction of the line: width or height is negative when the second point
            // lies left of or above the first. Code that compares edges has to normalize a copy
            // and leave this rect as it is.
            o.rect = QRectF(p1, p2);
            o.lineWidth = a.number(QStringLiteral("width"), 0.2, 0.01, 10);
            o.lineColor = a.color(QStringLiteral("color"), Qt::black);
            m_xml.skipCurrentElement();
        } else if (element == u"rect") {
            Attributes a(*this,
                         {QStringLiteral("name"), QStringLiteral("x"), QStringLiteral("y"),
                          QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("lineWidth"),
                          QStringLiteral("color"), QStringLiteral("fill"), QStringLiteral("kinds")});
            o.kind = ObjectKind::Rectangle;
            o.name = a.text(QStringLiteral("name"), {});
            o.rect = readRect(a);
            // 0 is accepted here, unlike the thickness of a line object, which starts at 0.01.
            o.lineWidth = a.number(QStringLiteral("lineWidth"), 0.2, 0, 10);
            o.lineColor = a.color(QStringLiteral("color"), Qt::black);
            o.fill = a.color(QStringLiteral("fill"), QColor());
            m_xml.skipCurrentElement();
        } else {
            fail(QStringLiteral("unknown object <%1> in <band> (objects: memo, picture, barcode, line, rect)")
                     .arg(element.toString()));
        }
        return o;
    }

    // "kinds": the card kinds an object is for, letters of kKindLetters apart by spaces.
    QString readKinds()
    {
        // Asks the reader directly, because the Attributes object with the element's allowed list
        // is only built later, in the branch for that element.
        const QXmlStreamAttributes attributes = m_xml.attributes();
        if (!attributes.hasAttribute(QStringLiteral("kinds")))
            return {};
        const QString text = attributes.value(QStringLiteral("kinds")).toString();
        QString kinds;
        for (const QString& letter : text.split(u' ', Qt::SkipEmptyParts)) {
            // The length test is needed because contains looks for a substring: "RJ" occurs in
            // "RJIY" and would pass as one letter.
            if (letter.size() != 1 || !kKindLetters.contains(letter))
                fail(QStringLiteral("\"kinds\" on <%1> takes R, J, I and Y apart by spaces, not \"%2\"")
                         .arg(m_xml.name().toString(), text));
            // Repeats are dropped and the written order is kept: "J R J" gives "JR".
            if (!kinds.contains(letter))
                kinds += letter;
        }
        // An attribute that is present but blank must fail, since an empty result stands for every
        // kind, the opposite of naming none.
        if (kinds.isEmpty())
            fail(QStringLiteral("\"kinds\" on <%1> names no kind").arg(m_xml.name().toString()));
        return kinds;
    }

    // The part that memo, picture and barcode share; their allowed lists all start from boxed,
    // which has to name every attribute read here.
    void readBoxed(const Attributes& a, ReportObject& o)
    {
        o.name = a.text(QStringLiteral("name"), {});
        o.rect = readRect(a);
        o.frame = readFrame(a);
        o.fill = a.color(QStringLiteral("fill"), QColor());
    }

    // Leaves the reader at the end of the element. A child element inside the text makes the
    // reader raise an error, and checkXml reports it at once; without that the caller would go on
    // to parse whatever text came back.
    QString readText()
    {
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkXml();
        return text;
    }

    // Fixed band heights make the page count a matter of arithmetic; that needs at least one data row
    // to fit beside the bands that every page or the first page carries.
    void checkFit(const Template& t)
    {
        // Only the height is compared, because readBand has already held each object to the page
        // width.
        const PageFit fit = MeasurePageFit(t);
        if (fit.needed.height() > fit.available.height() + kTolerance)
            fail(QStringLiteral("the bands are taller than the page: %1 mm of bands, %2 mm of page "
                                "inside the margins")
                     .arg(fit.needed.height())
                     .arg(fit.available.height()));
    }

    // A page laid out from the template must hold no more than a page of ours can (Page.h), or it
    // could be saved but not opened again. Counted as if every band were on the page with as many
    // rows as fit: a framed or filled memo, picture or barcode is two primitives.
    void checkItems(const Template& t)
    {
        const auto items = [&](BandKind kind) {
            qint64 count = 0;
            if (const Band* b = t.band(kind))
                for (const ReportObject& o : b->objects)
                    count += o.kind != ObjectKind::Line && o.kind != ObjectKind::Rectangle &&
                                     (o.fill.isValid() || o.frame.any())
                                 ? 2
                                 : 1;
            return count;
        };
        const auto height = [&](BandKind kind) {
            const Band* b = t.band(kind);
            return b ? b->height : 0.0;
        };
        qint64 rows = 0;
        // Rows are counted as on a page without the title, where the most fit: 277 mm less a 15 mm
        // header and a 10 mm footer leaves 252, and 8 mm rows give 31.5, so 31. The 1e-6 makes up
        // for rounding, so that a quotient of 29.9999999 counts as 30.
        if (const Band* master = t.band(BandKind::MasterData))
            rows = qint64(std::floor(
                (t.contentRectMm().height() - height(BandKind::PageHeader) - height(BandKind::PageFooter)) /
                    master->height +
                1e-6));
        // With 3, 5, 2 and 4 items in the other bands, 31 rows and 10 items a row, this is 14 +
        // 310 = 324. At least one row is counted, because checkFit's tolerance lets through a row
        // a hair taller than the space left, for which rows would be 0.
        const qint64 most = items(BandKind::ReportTitle) + items(BandKind::PageHeader) +
                            items(BandKind::PageFooter) + items(BandKind::ReportSummary) +
                            std::max<qint64>(rows, 1) * items(BandKind::MasterData);
        if (most > kMaxPageItems)
            fail(QStringLiteral("a page could hold %1 objects, more than %2").arg(most).arg(kMaxPageItems));
    }

    QXmlStreamReader m_xml;
    // Names of the objects read so far in all bands, for the check for duplicates in readBand.
    QSet<QString> m_names;
};

} // namespace

// error may be null and is written only on failure. Just Failure is caught, so other exceptions
// pass through to the caller. The half-built template is local to run and is destroyed as the
// exception leaves it.
std::optional<Template> ParseTemplate(const QByteArray& xml, QString* error)
{
    try {
        Loader loader(xml);
        return loader.run();
    } catch (const Failure& failure) {
        if (error)
            *error = failure.message;
        return std::nullopt;
    }
}

} // namespace cv::report
