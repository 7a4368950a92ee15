#include "CardKindView.h"

#include "CompactLayout.h"
#include "ui_Umain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QtMath>

namespace cv {

namespace {

// The kinds' own fields, in the kind target order, with the object names the window gives them.
constexpr std::array<const char*, kKindTargetCount> kFieldNames = {
    "esEnName",     "esNation",  "esPassNo",    "esIssueTimes",
    "esRenewTimes", "esCardVer", "esOrganCode", "esOldNoLink",
};

// The English name and the nationality start at this size and go down to the smaller one, where
// Latin capitals stay legible.
constexpr int kLongFieldPixels = 12;
constexpr int kSmallestFieldPixels = 8;
// The name field's size on the form.
constexpr int kNamePixels = 16;

const QString kCaptionStyle = QStringLiteral("color: #008080; font-weight: bold; font-size: 12px;");
const QString kMarkerStyle = QStringLiteral(
    "color: red; font-weight: bold; font-size: 14px; background-color: #f0f0f0; border: 1px solid; "
    "border-color: #ffffff #a0a0a0 #a0a0a0 #ffffff;");

} // namespace

QString FieldText(const QWidget* field)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->text();
    if (const auto* multi = qobject_cast<const QPlainTextEdit*>(field))
        return multi->toPlainText();
    return {};
}

void SetFieldText(QWidget* field, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setText(text);
    else if (auto* multi = qobject_cast<QPlainTextEdit*>(field))
        multi->setPlainText(text);
}

int FittingPixelSize(QFont font, const QSize& box, const QString& text, int largest, int smallest, bool wrap)
{
    const QRect room(QPoint(0, 0), box);
    for (int size = largest; size > smallest; --size) {
        font.setPixelSize(size);
        const QRect needed = QFontMetrics(font).boundingRect(
            room, Qt::AlignLeft | Qt::AlignTop | (wrap ? Qt::TextWordWrap : Qt::TextSingleLine), text);
        if (needed.width() <= box.width() && needed.height() <= box.height())
            return size;
    }
    return smallest;
}

KindLayout KindLayoutOf(CardKind kind)
{
    KindLayout layout;
    // The foreigner cards put the English name where the address goes, the nationality where the
    // ethnic group goes, and their codes and counts on the issuing authority's line.
    const KindFieldPlace englishName{QStringLiteral("英文姓名"), {32, 134}, {88, 129, 193, 58}, true};
    const KindFieldPlace nationality{QStringLiteral("国  籍"), {132, 67}, {184, 64, 97, 21}};
    switch (kind) {
    case CardKind::HkMacaoTaiwan:
        // The pass number stands over the card, beside its name; the issue count where the ethnic
        // group goes.
        layout[2] = {QStringLiteral("通行证号码"), {200, 8}, {266, 4, 120, 20}};
        layout[3] = {QStringLiteral("签发次数"), {132, 67}, {184, 64, 40, 21}};
        break;
    case CardKind::Foreigner2017:
        layout[0] = englishName;
        layout[1] = nationality;
        layout[6] = {QStringLiteral("受理机关代码"), {0, 266}, {76, 261, 60, 20}};
        layout[5] = {QStringLiteral("证件版本"), {150, 266}, {202, 261, 40, 20}};
        break;
    case CardKind::Foreigner2023:
        layout[0] = englishName;
        layout[1] = nationality;
        layout[4] = {QStringLiteral("换证次数"), {0, 266}, {52, 261, 40, 20}};
        layout[7] = {QStringLiteral("旧证号码关联"), {110, 266}, {186, 261, 50, 20}};
        break;
    case CardKind::Resident:
        break;
    }
    return layout;
}

bool ResidentFieldShown(CardKind kind, int target)
{
    switch (kind) {
    case CardKind::Resident:
        return true;
    case CardKind::HkMacaoTaiwan:
        return target != 3;
    case CardKind::Foreigner2017:
    case CardKind::Foreigner2023:
        return target != 3 && target != 5 && target != 7;
    }
    return true;
}

CardKindView::CardKindView(QWidget* window, Ui::TForm1& form) : m_window(window), ui(form)
{
    m_title = new QLabel(window);
    m_title->setObjectName(QStringLiteral("LabelKind"));
    m_title->setStyleSheet(QStringLiteral("color: #008080; font-weight: bold; font-size: 14px;"));
    m_title->hide();

    for (int i = 0; i < kKindTargetCount; ++i) {
        auto* caption = new QLabel(window);
        caption->setObjectName(QStringLiteral("Label_") + QString::fromLatin1(kFieldNames[i]));
        caption->setStyleSheet(kCaptionStyle);
        caption->hide();
        m_captions.append(caption);

        QWidget* field = nullptr;
        if (i == 0) {
            // An English name of up to 60 characters wraps like the address.
            auto* multi = new QPlainTextEdit(window);
            multi->setReadOnly(true);
            multi->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            multi->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            field = multi;
        } else {
            auto* line = new QLineEdit(window);
            line->setReadOnly(true);
            field = line;
        }
        field->setObjectName(QString::fromLatin1(kFieldNames[i]));
        field->setFont(ui.esFolk->font());
        // The English name (up to 60 characters in three lines) and the nationality's long names
        // take the smaller type, and smaller still where a text needs it (fitText).
        field->setStyleSheet(QStringLiteral("font-size: %1px;").arg(i <= 1 ? kLongFieldPixels : 16));
        field->hide();
        m_fields.append(field);

        auto* marker = new QLabel(QString::number(kTargetCount + 1 + i), window);
        marker->setObjectName(QStringLiteral("S%1").arg(kTargetCount + 1 + i));
        marker->setStyleSheet(kMarkerStyle);
        marker->setAlignment(Qt::AlignCenter);
        marker->resize(22, 18);
        marker->hide();
        m_markers.append(marker);
    }
    // The markers lie over the fields, as the form's own do.
    for (QLabel* marker : m_markers)
        marker->raise();
    applyLayout(CardKind::Resident);
}

QList<QWidget*> CardKindView::fields() const
{
    return m_fields;
}

void CardKindView::applyLayout(CardKind kind)
{
    m_kind = kind;
    m_layout = KindLayoutOf(kind);
    const bool resident = kind == CardKind::Resident;
    m_title->setText(resident ? QString() : CardKindName(kind));
    m_title->setVisible(!resident);

    // The resident fields the kind lacks, with their captions.
    ui.Label8->setVisible(ResidentFieldShown(kind, 3));
    ui.esFolk->setVisible(ResidentFieldShown(kind, 3));
    ui.Label9->setVisible(ResidentFieldShown(kind, 5));
    ui.esAddr->setVisible(ResidentFieldShown(kind, 5));
    ui.Label3->setVisible(ResidentFieldShown(kind, 7));
    ui.esIssue->setVisible(ResidentFieldShown(kind, 7));

    const bool foreigner = kind == CardKind::Foreigner2017 || kind == CardKind::Foreigner2023;
    ui.Label7->setText(foreigner ? QStringLiteral("证件号码") : QStringLiteral("公民身份号码"));
    ui.Label26->setText(CardRegionCaption(kind));
    for (QLabel* label : {ui.Label7, ui.Label26})
        label->resize(label->sizeHint().width(), label->height());

    for (int i = 0; i < kKindTargetCount; ++i) {
        const bool has = !m_layout[i].field.isEmpty();
        m_captions[i]->setText(m_layout[i].caption);
        if (has) {
            m_captions[i]->resize(m_captions[i]->sizeHint().width(), 15);
            m_fields[i]->resize(m_layout[i].field.size());
        }
        m_captions[i]->setVisible(has);
        m_fields[i]->setVisible(has);
        if (!has)
            m_markers[i]->hide();
    }
    place(m_compact);
}

void CardKindView::place(bool compact)
{
    m_compact = compact;
    const QPoint card = compact ? QPoint(0, 0) : kCardPictureNormalPos;
    m_title->move(card + QPoint(8, 6));
    m_title->resize(m_title->sizeHint().width(), 17);
    for (int i = 0; i < kKindTargetCount; ++i) {
        if (m_layout[i].field.isEmpty())
            continue;
        m_captions[i]->move(card + m_layout[i].captionAt);
        m_fields[i]->move(card + m_layout[i].field.topLeft());
        m_markers[i]->move(card + m_layout[i].field.topLeft());
    }
}

void CardKindView::show(const CardDisplay& card)
{
    if (card.kind != m_kind)
        applyLayout(card.kind);
    fitName();
    const std::array<QString, kKindTargetCount> texts = {
        card.esEnName,     card.esNation,  card.esPassNo,    card.esIssueTimes,
        card.esRenewTimes, card.esCardVer, card.esOrganCode, card.esOldNoLink,
    };
    for (int i = 0; i < kKindTargetCount; ++i) {
        // A field the kind lacks holds nothing, so nothing of it can be typed anywhere.
        SetFieldText(m_fields[i], m_layout[i].field.isEmpty() ? QString() : texts[i]);
        if (i <= 1)
            fitText(i);
        m_fields[i]->repaint();
    }
}

namespace {

// The room for the text of a line of the given size: inside its frame, less the few pixels it keeps
// beside the text.
QSize lineRoom(const QLineEdit* line, const QSize& size)
{
    QStyleOptionFrame option;
    option.initFrom(line);
    const int frame = line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line);
    return size - QSize(2 * frame + 4, 2 * frame);
}

void setPixelSize(QWidget* field, int size)
{
    const QString style = QStringLiteral("font-size: %1px;").arg(size);
    if (field->styleSheet() != style)
        field->setStyleSheet(style);
}

} // namespace

void CardKindView::fitText(int index)
{
    QWidget* field = m_fields[index];
    // From the laid-out size: a field not yet shown has not taken its size yet.
    QSize box = m_layout[index].field.size();
    if (const auto* multi = qobject_cast<QPlainTextEdit*>(field)) {
        const int inset = multi->frameWidth() + qCeil(multi->document()->documentMargin());
        box -= QSize(2 * inset, 2 * inset);
    } else {
        box = lineRoom(static_cast<QLineEdit*>(field), box);
    }
    setPixelSize(field, FittingPixelSize(field->font(), box, FieldText(field), kLongFieldPixels,
                                         kSmallestFieldPixels, index == 0));
}

void CardKindView::fitName()
{
    // A foreigner card without a Chinese name has its English name in the name field; the resident
    // card's name keeps the form's size.
    const int size = m_kind == CardKind::Resident
                         ? kNamePixels
                         : FittingPixelSize(ui.esName->font(), lineRoom(ui.esName, ui.esName->size()),
                                            ui.esName->text(), kNamePixels, kSmallestFieldPixels, false);
    setPixelSize(ui.esName, size);
    // Its beginning in view, should even the smallest type not show all of it.
    ui.esName->setCursorPosition(0);
}

void CardKindView::clear()
{
    for (QWidget* field : m_fields) {
        SetFieldText(field, QString());
        field->repaint();
    }
}

KindTargetTexts CardKindView::texts() const
{
    KindTargetTexts texts;
    for (int i = 0; i < kKindTargetCount; ++i)
        texts[i] = FieldText(m_fields[i]);
    return texts;
}

bool CardKindView::fieldShown(int index) const
{
    return index >= 1 && index <= kKindTargetCount && !m_layout[index - 1].field.isEmpty();
}

} // namespace cv
