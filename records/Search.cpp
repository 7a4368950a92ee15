#include "Search.h"

#include <QStringList>

namespace cv {

SqlCondition CitizenCondition(const SearchCriteria& c, const QString& q)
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
