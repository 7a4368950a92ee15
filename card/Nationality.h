#pragma once

#include <QString>

#include <optional>

namespace cv {

// A country of ISO 3166-1 with its Chinese short name.
struct Country
{
    QString alpha3;
    QString numeric; // three digits
    QString name;
};

// The shipped table (from i18n-iso-countries, MIT; see resources/countries).
std::optional<Country> CountryByAlpha3(const QString& alpha3);
std::optional<Country> CountryByNumeric(const QString& numeric);

// The Chinese name of a nationality code (alpha-3 or three digits), or the code itself when the
// table does not have it.
QString NationalityName(const QString& code);

// The alpha-3 code an operator means by a nationality typed in: a Chinese name, an alpha-3 code
// (either case) or a numeric one; other text trimmed, as it is.
QString NationalityCode(const QString& nameOrCode);

} // namespace cv
