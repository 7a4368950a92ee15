#pragma once

#include <QByteArray>
#include <QString>

namespace cv::gbk {

// Text is QString inside the program; these convert only where bytes leave it for files that
// must hold GBK (code page 936). The user-defined pair F8 DC maps to U+E26F and back.
// A character with no GBK form becomes the codec's replacement ("?") in the output.
QByteArray encode(const QString& text);
QString decode(const QByteArray& bytes);

// Whether this Qt has the GBK codec (it needs ICU); without it every conversion gives empty text.
bool available();

// Appends to out the GBK form of UTF-8 text (as the database hands it out) without a QString in
// between, for writing many values fast: the same bytes as encode() of the decoded text. Returns how
// many characters had no GBK form; each was written as "?", as was each byte of malformed UTF-8.
qsizetype appendFromUtf8(QByteArray& out, const char* utf8, qsizetype size);

} // namespace cv::gbk
