#pragma once

#include "Template.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace cv::report {

// A barcode as vector shapes in the symbol's own units (libzint's X-dimension), so it can be drawn
// sharp at any size: bars and modules as rectangles, QR finder patterns included.
struct BarcodeShape
{
    QSizeF size; // of the whole symbol, quiet zones excluded
    QList<QRectF> bars;
    QString error; // set when the data cannot be encoded; nothing else is then
};

// Encodes UTF-8 text as Code 128 or QR Code through libzint's vector output.
BarcodeShape EncodeBarcode(Symbology symbology, const QString& data);

} // namespace cv::report
