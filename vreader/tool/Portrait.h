#pragma once

#include <QImage>
#include <QString>

namespace vreader {

// A cartoon head-and-shoulders picture for synthetic cards, described by "key=value" pairs
// separated by ";": bg, skin, hair, shirt, eyes (colours), style (short, long, bun, bob, curly,
// spiky, bald, ponytail, bowl, buzz), clothes (tshirt, shirt, suit, blouse, robe), beard (none,
// stubble, mustache, full), glasses (0/1), hat (none, doppa), age (young, adult, old),
// face (oval, round, long), smile (0/1).
// Returns a null image and sets `error` for an unknown key or value.
QImage drawPortrait(const QString& look, QString* error);

} // namespace vreader
