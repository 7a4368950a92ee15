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

} // namespace cv::gbk
