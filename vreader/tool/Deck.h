#pragma once

#include "CardFile.h"

#include <QDate>
#include <QList>
#include <QString>

namespace vreader {

struct DeckCard
{
    QString id;   // file base name
    QString note; // what the card is there to show
    CardFields fields;
    QString newAddress; // empty: none
    QString mngHex;     // empty: derived by the reader
    QString portrait;   // the look, as drawPortrait reads it
};

// Where a deck keeps the cards of the other kinds (residence permits, foreigner cards), beside the
// resident cards: a folder of the deck's.
inline const QString kKindsFolder = QStringLiteral("kinds");

// Reads a deck definition (see vreader/deck/deck.txt), resolving relative dates against
// `today`. Fails with a message naming the line.
bool parseDeck(const QString& text, const QDate& today, QList<DeckCard>* cards, QString* error);

// A date expression: yyyymmdd, "长期", empty, or today/from with +/- Nd, Nm, Ny steps.
bool resolveDate(const QString& expression, const QDate& today, const QString& from, QString* out,
                 QString* error);

// The deck built into the vreader tool.
QString builtInDeck();

// Writes each card (.id2 and sidecars) and its portrait (.png) into `dir` (those of the other
// kinds into its kKindsFolder), plus "index.txt" with the notes. Fails on the first card that cannot be made.
bool writeDeck(const QList<DeckCard>& cards, const QString& dir, QString* error);

} // namespace vreader
