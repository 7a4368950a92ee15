#include "Search.h"

#include <QStringList>

namespace cv {

SqlCondition CitizenCondition(const SearchCriteria& c, const QString& q, bool kindColumns)
{
    SqlCondition out;
    QStringList parts;
    const auto add = [&](const std::optional<QString>& value, const char* column, const char* collate) {
        if (!value)
            return;
        parts << q + QLatin1String(column) + QStringLiteral(" = ?") + QLatin1String(collate);
        // A ticked box with empty text matches the stored empty text; never NULL.
        out.values << QVariant(value->isNull() ? QStringLiteral("") : *value);
    };
    add(c.name, "Name", "");
    add(c.sex, "sex", "");
    add(c.folk, "Folk", "");
    add(c.birthDay, "BirthDay", "");
    add(c.address, "Address", "");
    add(c.idNumber, "IDCardNum", " COLLATE NOCASE");
    if (kindColumns) {
        // A resident card's row has no kind at all (NULL); an empty one counts the same.
        if (c.cardKind) {
            parts << QStringLiteral("IFNULL(%1CardKind, '') = ?").arg(q);
            out.values << QVariant(c.cardKind->isNull() ? QStringLiteral("") : *c.cardKind);
        }
        add(c.nationality, "Nationality", " COLLATE NOCASE");
    } else if ((c.cardKind && !c.cardKind->isEmpty()) || c.nationality) {
        // Every row is a resident card's, which has no nationality.
        parts << QStringLiteral("0");
    }
    out.where = parts.join(QStringLiteral(" AND "));
    return out;
}

SqlCondition CheckTimeCondition(const SearchCriteria& c, const QString& q)
{
    if (!c.narrowsTimes())
        return {};
    return {q + QStringLiteral("CardTime BETWEEN ? AND ?"), {*c.checkTimeFrom, *c.checkTimeTo}};
}

} // namespace cv
