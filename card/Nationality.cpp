/*
 * Looks countries up in a table that is read from a built-in resource on first use and indexed by
 * alpha-3 code, numeric code and name. The two conversions try several of these indexes in turn
 * and give back the input text when none matches, so an unknown value is kept rather than lost.
 */
#include "Nationality.h"

#include <QFile>
#include <QHash>

namespace cv {

namespace {

struct Countries
{
    QHash<QString, Country> byAlpha3;
    QHash<QString, Country> byNumeric;
    QHash<QString, Country> byName;
};

const Countries& countries()
{
    // Built once: if the resource cannot be opened, the empty table stays for the whole run and
    // each lookup misses.
    static const Countries table = [] {
        Countries t;
        QFile file(QStringLiteral(":/countries/iso3166.tsv"));
        if (!file.open(QIODevice::ReadOnly))
            return t;
        bool header = true;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith('#') || line.trimmed().isEmpty())
                continue;
            // The first line that is neither blank nor a # remark is taken as the header, whatever
            // it holds.
            if (header) { // alpha3 numeric alpha2 name
                header = false;
                continue;
            }
            const QList<QByteArray> columns = line.trimmed().split('\t');
            if (columns.size() < 4)
                continue;
            const Country country{QString::fromUtf8(columns[0]), QString::fromUtf8(columns[1]),
                                  QString::fromUtf8(columns[3])};
            // A repeated key replaces the earlier row, in each index separately.
            t.byAlpha3.insert(country.alpha3, country);
            t.byNumeric.insert(country.numeric, country);
            t.byName.insert(country.name, country);
        }
        return t;
    }();
    return table;
}

} // namespace

std::optional<Country> CountryByAlpha3(const QString& alpha3)
{
    const auto it = countries().byAlpha3.constFind(alpha3);
    if (it == countries().byAlpha3.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<Country> CountryByNumeric(const QString& numeric)
{
    const auto it = countries().byNumeric.constFind(numeric);
    if (it == countries().byNumeric.constEnd())
        return std::nullopt;
    return *it;
}

QString NationalityName(const QString& code)
{
    const std::optional<Country> country =
        CountryByAlpha3(code) ? CountryByAlpha3(code) : CountryByNumeric(code);
    return country ? country->name : code;
}

QString NationalityCode(const QString& nameOrCode)
{
    const QString text = nameOrCode.trimmed();
    if (const auto it = countries().byName.constFind(text); it != countries().byName.constEnd())
        return it->alpha3;
    if (const std::optional<Country> country = CountryByNumeric(text))
        return country->alpha3;
    // Only this step folds case: "can" is looked up as "CAN", while CountryByAlpha3 itself
    // compares exactly.
    if (const std::optional<Country> country = CountryByAlpha3(text.toUpper()))
        return country->alpha3;
    return text;
}

} // namespace cv
