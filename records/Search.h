#pragma once

#include <QString>
#include <QVariantList>

#include <optional>

namespace cv {

// The records browser's search: each ticked box of the search dialog with the value entered.
// A box that is not ticked is std::nullopt; a ticked box with empty text is an empty string, which
// matches only the empty value.
struct SearchCriteria
{
    std::optional<QString> name;
    std::optional<QString> sex;
    std::optional<QString> folk;
    std::optional<QString> birthDay; // yyyy-MM-dd
    std::optional<QString> address;
    std::optional<QString> idNumber; // compared without regard to letter case
    // The card's kind letter ("J", "I", "Y"); the empty text is the resident card, whose rows have
    // no kind.
    std::optional<QString> cardKind;
    // ISO 3166-1 alpha-3 as stored from the card; compared without regard to letter case.
    std::optional<QString> nationality;
    // Verification-time range, both bounds "yyyy-MM-dd HH:mm:ss" and included. Narrows only the
    // selected citizen's verification times, never the citizen list.
    std::optional<QString> checkTimeFrom;
    std::optional<QString> checkTimeTo;

    bool narrowsCitizens() const
    {
        return name || sex || folk || birthDay || address || idNumber || cardKind || nationality;
    }
    bool narrowsTimes() const { return checkTimeFrom && checkTimeTo; }
};

// A WHERE condition with its bound values, in the order of its "?" placeholders. `where` is empty
// when nothing narrows; entered values only ever travel in `values`.
struct SqlCondition
{
    QString where;
    QVariantList values;
};

// The citizen-list condition of a search (the ticked text boxes, exact equality joined with AND)
// over columns named as in citizen and SeekOut. `qualifier` (e.g. "citizen.") is put before each
// column name where a statement joins tables. A file without the kind columns (of an earlier
// version) holds resident cards only: `kindColumns` false makes the kind and nationality conditions
// say so without naming the columns.
SqlCondition CitizenCondition(const SearchCriteria& criteria, const QString& qualifier = {},
                              bool kindColumns = true);

// The verification-time condition over CardTime's CardTime column; empty when no range is ticked.
SqlCondition CheckTimeCondition(const SearchCriteria& criteria, const QString& qualifier = {});

} // namespace cv
