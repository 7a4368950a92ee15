/*
 * Turns text into the rectangles of a barcode: it rejects empty or overlong text, lets libzint
 * encode the rest, and copies the symbol's size and dark rectangles into a BarcodeShape. Each
 * failure returns a shape with only its error set, which callers test before using the bars.
 */
#include "Barcode.h"

#include "Page.h"

#include <zint.h>

#include <memory>

namespace cv::report {

BarcodeShape EncodeBarcode(Symbology symbology, const QString& data)
{
    BarcodeShape shape;
    if (data.isEmpty()) {
        shape.error = QStringLiteral("no data");
        return shape;
    }
    // More than any symbol holds, and more than a saved page keeps.
    if (data.size() > kMaxTextLength) {
        shape.error = QStringLiteral("data too long");
        return shape;
    }
    // The deleter frees the symbol on each return below; what the shape keeps is copied out before
    // that.
    const std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(),
                                                                          &ZBarcode_Delete);
    if (!symbol) {
        shape.error = QStringLiteral("out of memory");
        return shape;
    }
    symbol->symbology = symbology == Symbology::QrCode ? BARCODE_QRCODE : BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    // The report draws the human-readable line itself, in the report's font.
    symbol->show_hrt = 0;
    // Held in a variable because libzint reads through the pointer. The length is in bytes: one
    // common Chinese character counts 3.
    const QByteArray utf8 = data.toUtf8();
    int result = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(utf8.constData()),
                                 static_cast<int>(utf8.size()));
    // Results below ZINT_ERROR are success or warnings, and a warning still leaves a usable symbol
    // to lay out.
    if (result < ZINT_ERROR)
        result = ZBarcode_Buffer_Vector(symbol.get(), 0);
    if (result >= ZINT_ERROR || !symbol->vector) {
        shape.error = QString::fromUtf8(symbol->errtxt);
        if (shape.error.isEmpty())
            shape.error = QStringLiteral("cannot encode");
        return shape;
    }
    shape.size = QSizeF(symbol->vector->width, symbol->vector->height);
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour == -1 || r->colour == 7) // foreground or black
            shape.bars.append(QRectF(r->x, r->y, r->width, r->height));
    if (shape.bars.size() > kMaxBarcodeBars) {
        // Starting afresh drops the size and bars, so an error never comes with half a symbol.
        shape = BarcodeShape();
        shape.error = QStringLiteral("data too long");
    }
    return shape;
}

} // namespace cv::report
