#pragma once

#include "PhotoBlock.h"
#include "VReaderState.h"

#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace cv::test {

// The virtual reader's state in a directory of its own, set up the way the vreader tool does it.
class VirtualReader
{
public:
    VirtualReader()
    {
        qputenv("VREADER_DIR", m_dir.path().toLocal8Bit());
        vr_session s;
        QVERIFY(vr_begin(&s));
        vr_end(&s);
    }
    ~VirtualReader() { qunsetenv("VREADER_DIR"); }

    void plug(int port)
    {
        session([&](vr_session* s) { return vr_plug(s, port); });
    }
    void unplug()
    {
        session([](vr_session* s) { return vr_remove(s, VR_FILE_PORT); });
    }
    // A card as a fresh one on the reader: found by the next search.
    void place(const QByteArray& text, const QByteArray& photo = samplePhoto())
    {
        const QByteArray card = text + photo;
        session([&](vr_session* s) {
            return vr_remove(s, VR_FILE_CARDSTATE) &&
                   vr_write(s, VR_FILE_CARD, card.constData(), card.size());
        });
    }
    void remove()
    {
        session([](vr_session* s) { return vr_remove(s, VR_FILE_CARD) && vr_remove(s, VR_FILE_CARDSTATE); });
    }
    void setNewAddress(const QByteArray& block)
    {
        session([&](vr_session* s) {
            return block.isEmpty() ? vr_remove(s, VR_FILE_NEWADDR)
                                   : vr_write(s, VR_FILE_NEWADDR, block.constData(), block.size());
        });
    }
    void setText(const char* file, const char* text)
    {
        session([&](vr_session* s) { return vr_write_text(s, file, text); });
    }
    // Results the function returns instead of working, in order ("pass": works once).
    void force(const QString& function, const QString& results)
    {
        const QByteArray name = (VR_FILE_FORCE_PREFIX + function).toLatin1();
        setText(name.constData(), results.toLatin1().constData());
    }
    // "FUNCTION PORT RESULT" per call.
    QStringList log() const
    {
        QByteArray bytes(1 << 20, '\0');
        long size = -1;
        vr_session s;
        if (vr_begin(&s)) {
            size = vr_read(&s, VR_FILE_LOG, bytes.data(), bytes.size());
            vr_end(&s);
        }
        bytes.resize(size < 0 ? 0 : qMin<long>(size, bytes.size()));
        return QString::fromLatin1(bytes).split(u'\n', Qt::SkipEmptyParts);
    }
    void clearLog()
    {
        session([](vr_session* s) { return vr_remove(s, VR_FILE_LOG); });
    }

    // A 102 x 126 portrait on a plain background in the reader's photo block.
    static QByteArray samplePhoto()
    {
        QImage picture(VR_PHOTO_WIDTH, VR_PHOTO_HEIGHT, QImage::Format_RGB888);
        picture.fill(QColor(255, 255, 255));
        for (int y = 30; y < 110; ++y)
            for (int x = 25; x < 77; ++x)
                picture.setPixelColor(x, y, QColor(120, 80, 60));
        QByteArray block(VR_PHOTO_BLOCK_SIZE, '\0');
        int quality = 0;
        if (!vr_photo_encode(picture.constBits(), static_cast<int>(picture.bytesPerLine()),
                             reinterpret_cast<uint8_t*>(block.data()), &quality))
            qFatal("the sample photo does not fit a photo block");
        return block;
    }

private:
    template <typename Change>
    void session(Change change)
    {
        vr_session s;
        QVERIFY(vr_begin(&s));
        const bool done = change(&s);
        vr_end(&s);
        QVERIFY(done);
    }

    QTemporaryDir m_dir;
};

} // namespace cv::test
