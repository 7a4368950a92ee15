/*
 * Rebuilds an identity number's 17-digit body, checks its birth date and digits, and computes the
 * check character from a weighted sum. Checking a number compares that result with the input and
 * turns a failure code into its remark. The latest birth date allowed comes from Clock, so a fixed
 * moment changes the outcome.
 */
#include "IdNumber.h"

#include "Clock.h"

#include <QDate>

#include <array>

namespace cv {

namespace {

constexpr std::array<int, 17> kWeights{7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
constexpr char16_t kCheckCharacters[] = u"10X98765432";

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

} // namespace

QString DeriveIDNumber(const QString& number)
{
    QString body;
    // The 15-digit form has a two-digit year: 491231 becomes 19491231.
    if (number.size() == 15)
        body = number.left(6) + QStringLiteral("19") + number.mid(6);
    else if (number.size() == 17 || number.size() == 18)
        body = number.left(17);
    else
        return QStringLiteral("0");

    const QStringView year = QStringView(body).mid(6, 4);
    const QStringView month = QStringView(body).mid(10, 2);
    const QStringView day = QStringView(body).mid(12, 2);
    if (!allDigits(year) || !allDigits(month) || !allDigits(day))
        return QStringLiteral("2");
    const QDate birth(year.toInt(), month.toInt(), day.toInt());
    if (!birth.isValid())
        return QStringLiteral("2");
    // 1900-01-01 itself is refused, today is accepted.
    if (birth <= QDate(1900, 1, 1) || birth > Clock::today())
        return QStringLiteral("3");

    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        // The date was checked first, so a letter there has already given "2"; one elsewhere gives
        // "1".
        if (!isDigit(body.at(i)))
            return QStringLiteral("1");
        sum += (body.at(i).unicode() - u'0') * kWeights[i];
    }
    // A sum of 167 leaves 2 and picks X.
    return body + QChar(kCheckCharacters[sum % 11]);
}

QString CheckIDNumber(const QString& number)
{
    const QString derived = DeriveIDNumber(number);
    // Failure codes are one character long and a derived number 18, so the length tells them
    // apart. The comparison is exact: a lower-case x fails.
    if (derived.size() > 14)
        return derived == number ? QString() : QStringLiteral("----身份证检验码错误");
    if (derived == u"0")
        return QStringLiteral("----身份证号码格式错");
    if (derived == u"1")
        return QStringLiteral("----身份证号码校验码计算出错");
    if (derived == u"2")
        return QStringLiteral("----身份证号码时间错");
    return QStringLiteral("----身份证号码出生日期有错误");
}

} // namespace cv
