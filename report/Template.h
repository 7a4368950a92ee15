#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace cv::report {

// The columns of a report's row: the citizen list's ten (the resident card's), in list order, then
// the card kind's own as stored (the kind letter, empty for a resident card, and the fields of the
// other kinds, empty where the kind lacks them).
inline constexpr int kColumnCount = 19;
inline constexpr int kCardKindColumn = 10;
inline constexpr int kNationalityColumn = 12;
// Fields worked out from a row's columns: the kind's name ("居民身份证" for a row without a kind)
// and the nationality's Chinese name.
inline constexpr int kKindNameField = 19;
inline constexpr int kNationalityNameField = 20;
inline constexpr int kFieldCount = 21;
// The names of the fields, columns first; a memo names them as [Name], [sex], ...
const QStringList& ColumnNames();

// The kind letters an object can be limited to: "R" the resident card, "J", "I", "Y" as on the card.
inline const QString kKindLetters = QStringLiteral("RJIY");

// What a memo or barcode text holds once its references are resolved at load time: literal text,
// a column of the list, or one of the report's variables.
struct TextPart
{
    enum class Kind { Literal, Column, Date, Time, Page, TotalPages, Line };
    Kind kind = Kind::Literal;
    QString literal; // Literal only
    int column = -1; // Column only: a field, below kFieldCount
};

struct Expression
{
    std::vector<TextPart> parts;

    bool isLiteral() const;
    // Splits "第 [PAGE#] 页" into its parts; "[[" stands for a literal "[". False with a reason.
    static std::optional<Expression> parse(const QString& text, QString* error);
    static Expression literal(const QString& text);
};

struct Frame
{
    bool left = false, top = false, right = false, bottom = false;
    double width = 0.2; // mm
    QColor color = Qt::black;

    bool any() const { return left || top || right || bottom; }
};

enum class ObjectKind { Memo, Picture, Barcode, Line, Rectangle };
enum class Symbology { Code128, QrCode };

// One object of a band. Positions and sizes are millimetres from the band's top-left corner.
struct ReportObject
{
    ObjectKind kind = ObjectKind::Memo;
    QString name;
    QRectF rect;
    // The card kinds the object is laid out for (letters of kKindLetters), judged by the row the
    // band shows; empty: every kind.
    QString kinds;

    // Memo
    Expression text;
    QString sourceText; // the text as written, for error messages and the designer's eye
    QString fontFamily = QStringLiteral("WenQuanYi Micro Hei");
    double fontSize = 10; // points
    bool bold = false;
    bool italic = false;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    // A text too large for its box is set smaller, down to this size (points), until it fits;
    // 0 keeps the size, and what does not fit is clipped.
    double shrinkTo = 0;
    QColor textColor = Qt::black;

    // Memo, picture, barcode, rectangle
    Frame frame;
    QColor fill; // invalid: no fill

    // Picture
    QImage picture;
    bool keepAspect = true;

    // Barcode
    Symbology symbology = Symbology::Code128;
    bool showText = true;

    // Line (from rect's top-left to its bottom-right) and rectangle outline
    double lineWidth = 0.2; // mm
    QColor lineColor = Qt::black;
};

enum class BandKind { ReportTitle, PageHeader, MasterData, PageFooter, ReportSummary };
inline constexpr int kBandKindCount = 5;

struct Band
{
    BandKind kind = BandKind::MasterData;
    double height = 0; // mm, fixed: a band never grows
    std::vector<ReportObject> objects;
};

// A report template as loaded from its file: page, bands and their objects.
struct Template
{
    QString title;
    QPageSize pageSize = QPageSize(QPageSize::A4);
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF margins = QMarginsF(10, 10, 10, 10); // mm

    std::vector<Band> bands; // at most one of each kind

    bool isEmpty() const { return bands.empty(); }
    QSizeF pageSizeMm() const;
    QRectF contentRectMm() const;
    QPageLayout pageLayout() const;
    // Takes paper, orientation and margins from a page setup; the bands stay as they are, so
    // whether they still fit is for PageFit to say.
    void setPageLayout(const QPageLayout& layout);
    const Band* band(BandKind kind) const;
    ReportObject* findObject(const QString& name);
    const ReportObject* findObject(const QString& name) const;
};

// What a template's bands need of the page inside its margins, and what the page offers there
// (millimetres): the widest object across, and the tallest of the band combinations a page carries
// (title, header and footer with one data row; header and footer with one row or the summary; title,
// header and footer with the summary).
struct PageFit
{
    QSizeF needed;
    QSizeF available;

    // Also false when the margins leave less than 10 mm of the page either way.
    bool fits() const;
};
PageFit MeasurePageFit(const Template& t);

// Reads a template from XML (report/README.md describes the format). Anything the format does not
// allow gives std::nullopt and one line saying what and where, never a half-read template.
std::optional<Template> ParseTemplate(const QByteArray& xml, QString* error);

} // namespace cv::report
