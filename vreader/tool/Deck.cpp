#include "Deck.h"

#include "Portrait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace vreader {

QString builtInDeck()
{
    QFile file(QStringLiteral(":/vreader/deck.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool resolveDate(const QString& expression, const QDate& today, const QString& from, QString* out,
                 QString* error)
{
    const QString e = expression.trimmed();
    static const QRegularExpression plain(QStringLiteral("^[0-9]{8}$"));
    if (e.isEmpty() || e == u"长期" || plain.match(e).hasMatch()) {
        *out = e;
        return true;
    }
    static const QRegularExpression relative(QStringLiteral("^(today|from)((?:[+-][0-9]+[dmy])*)$"));
    const auto match = relative.match(e);
    if (!match.hasMatch()) {
        *error = QStringLiteral("\"%1\" is not a date (yyyymmdd, 长期, today+1d, from+20y)").arg(e);
        return false;
    }
    QDate date = today;
    if (match.captured(1) == u"from") {
        date = QDate::fromString(from, QStringLiteral("yyyyMMdd"));
        if (!date.isValid()) {
            *error = QStringLiteral("\"%1\" needs a first day of validity before it").arg(e);
            return false;
        }
    }
    static const QRegularExpression step(QStringLiteral("([+-][0-9]+)([dmy])"));
    for (auto it = step.globalMatch(match.captured(2)); it.hasNext();) {
        const auto m = it.next();
        const int n = m.captured(1).toInt();
        const QChar unit = m.captured(2).at(0);
        date = unit == u'd' ? date.addDays(n) : unit == u'm' ? date.addMonths(n) : date.addYears(n);
    }
    *out = date.toString(QStringLiteral("yyyyMMdd"));
    return true;
}

bool parseDeck(const QString& text, const QDate& today, QList<DeckCard>* cards, QString* error)
{
    cards->clear();
    DeckCard* card = nullptr;
    QString fromExpr, toExpr, birthExpr;
    const auto finish = [&](int line) {
        if (!card)
            return true;
        QString e;
        if (!resolveDate(birthExpr, today, {}, &card->fields.birth, &e) ||
            !resolveDate(fromExpr, today, {}, &card->fields.validFrom, &e) ||
            !resolveDate(toExpr, today, card->fields.validFrom, &card->fields.validTo, &e)) {
            *error = QStringLiteral("card %1 (before line %2): %3").arg(card->id).arg(line).arg(e);
            return false;
        }
        const QString& number = card->fields.number;
        if (card->fields.kind == u"I") {
            if (number.size() != 15 || foreignerCheckCharacter(number.left(14)) != number.right(1)) {
                *error = QStringLiteral("card %1: number %2 does not carry its check character %3")
                             .arg(card->id, number, foreignerCheckCharacter(number.left(14)));
                return false;
            }
        } else if (number.size() != 18 ||
                   checkCharacter(number.left(17)).compare(number.right(1), Qt::CaseInsensitive) != 0) {
            *error = QStringLiteral("card %1: number %2 does not carry its check character %3")
                         .arg(card->id, number, checkCharacter(number.left(17)));
            return false;
        }
        return true;
    };

    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            if (!finish(i + 1))
                return false;
            cards->append(DeckCard{});
            card = &cards->last();
            card->id = line.mid(1, line.size() - 2).trimmed();
            fromExpr.clear();
            toExpr.clear();
            birthExpr.clear();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || !card) {
            *error = QStringLiteral("line %1: expected [card] or key = value").arg(i + 1);
            return false;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        CardFields& f = card->fields;
        if (key == u"note")
            card->note = value;
        else if (key == u"name")
            f.name = value;
        else if (key == u"sex")
            f.sex = value;
        else if (key == u"nation")
            f.nation = value;
        else if (key == u"birth")
            birthExpr = value;
        else if (key == u"address")
            f.address = value;
        else if (key == u"number")
            f.number = value;
        else if (key == u"authority")
            f.authority = value;
        else if (key == u"from")
            fromExpr = value;
        else if (key == u"to")
            toExpr = value;
        else if (key == u"newaddr")
            card->newAddress = value;
        else if (key == u"mng")
            card->mngHex = value;
        else if (key == u"portrait")
            card->portrait = value;
        else if (key == u"kind") {
            if (kindFieldNames(value).isEmpty() || value.isEmpty()) {
                *error = QStringLiteral("line %1: kind \"%2\" is none of J, I, Y").arg(i + 1).arg(value);
                return false;
            }
            f.kind = value;
        } else if (QString* other = cardField(f, key))
            *other = value;
        else {
            *error = QStringLiteral("line %1: unknown key \"%2\"").arg(i + 1).arg(key);
            return false;
        }
    }
    if (!finish(int(lines.size())))
        return false;
    if (cards->isEmpty()) {
        *error = QStringLiteral("the deck has no cards");
        return false;
    }
    return true;
}

bool writeDeck(const QList<DeckCard>& cards, const QString& dirPath, QString* error)
{
    QDir dir(dirPath);
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create %1").arg(dirPath);
        return false;
    }
    QString index;
    for (const DeckCard& card : cards) {
        // The other kinds' cards lie in a folder of their own, after the resident cards.
        const QString folder = card.fields.kind.isEmpty() ? QString() : kKindsFolder + u'/';
        if (!folder.isEmpty() && !dir.mkpath(kKindsFolder)) {
            *error = QStringLiteral("cannot create %1").arg(dir.filePath(kKindsFolder));
            return false;
        }
        const QImage portrait = drawPortrait(card.portrait, error);
        if (portrait.isNull()) {
            *error = QStringLiteral("card %1: %2").arg(card.id, *error);
            return false;
        }
        const QString pngPath = dir.filePath(folder + card.id + QStringLiteral(".png"));
        if (!portrait.save(pngPath, "PNG")) {
            *error = QStringLiteral("cannot write %1").arg(pngPath);
            return false;
        }
        QStringList notes;
        if (!writeCardFile(dir.filePath(folder + card.id + QStringLiteral(".id2")), card.fields, portrait,
                           card.newAddress, card.mngHex, &notes, error)) {
            *error = QStringLiteral("card %1: %2").arg(card.id, *error);
            return false;
        }
        index += QStringLiteral("%1.id2\t%2\t%3\t%4-%5\t%6\n")
                     .arg(folder + card.id,
                          card.fields.name.isEmpty() ? card.fields.englishName : card.fields.name,
                          card.fields.number, card.fields.validFrom, card.fields.validTo, card.note);
    }
    QSaveFile file(dir.filePath(QStringLiteral("index.txt")));
    const QByteArray data = index.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        *error = QStringLiteral("cannot write the deck's index.txt");
        return false;
    }
    return true;
}

} // namespace vreader
