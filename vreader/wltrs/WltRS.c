/* The virtual photo decoder: GetBmp turns the virtual card's photo block (PhotoBlock.h) into a
 * 102 x 126 24-bit bitmap beside the given file. Like the vendor's decoder it only works with a
 * reader attached on the interface the caller names. */
#define _POSIX_C_SOURCE 200809L
#include "PhotoBlock.h"
#include "ReaderLibrary.h"
#include "VReaderState.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

enum {
    BMP_OK = 1,
    BMP_READER_FAILED = 0,
    BMP_BAD_PICTURE = -1,
    BMP_BAD_SUFFIX = -2,
    BMP_CANNOT_OPEN = -3,
    BMP_BAD_FORMAT = -4,
    BMP_NO_DEVICE = -6
};

static int hasWltSuffix(const char* name, size_t len)
{
    return len > 4 && strcasecmp(name + len - 4, ".wlt") == 0;
}

static int readerOnInterface(const vr_session* s, int32_t readerInterface)
{
    int32_t port;
    if (!vr_plugged(s, &port, NULL))
        return 0;
    if (readerInterface == 2)
        return port > READER_USB_PORT_BASE;
    if (readerInterface == 1)
        return port <= READER_USB_PORT_BASE;
    return 0;
}

static int32_t decode(const vr_session* s, const char* fileName, int32_t readerInterface)
{
    if (!fileName)
        return BMP_BAD_SUFFIX;
    size_t len = strnlen(fileName, PATH_MAX);
    if (len >= PATH_MAX || !hasWltSuffix(fileName, len))
        return BMP_BAD_SUFFIX;
    if (!readerOnInterface(s, readerInterface))
        return BMP_NO_DEVICE;

    FILE* f = fopen(fileName, "rb");
    if (!f)
        return BMP_CANNOT_OPEN;
    uint8_t block[VR_PHOTO_BLOCK_SIZE + 1];
    size_t n = fread(block, 1, sizeof block, f);
    int readFailed = ferror(f);
    fclose(f);
    if (readFailed)
        return BMP_CANNOT_OPEN;

    uint8_t rgb[VR_PHOTO_RGB_SIZE];
    switch (vr_photo_decode(block, n, rgb)) {
    case VR_PHOTO_OK:
        break;
    case VR_PHOTO_BAD_FORMAT:
        return BMP_BAD_FORMAT;
    default:
        return BMP_BAD_PICTURE;
    }

    char bmpName[PATH_MAX];
    memcpy(bmpName, fileName, len - 4);
    memcpy(bmpName + len - 4, ".bmp", 5);
    if (!vr_write_bmp24(bmpName, rgb, VR_PHOTO_WIDTH, VR_PHOTO_HEIGHT))
        return BMP_CANNOT_OPEN;
    return BMP_OK;
}

READER_EXPORT int32_t READER_API GetBmp(char* fileName, int32_t readerInterface)
{
    vr_session s;
    if (!vr_begin(&s))
        return BMP_READER_FAILED;
    int32_t r;
    if (!vr_force_take(&s, "GetBmp", &r))
        r = decode(&s, fileName, readerInterface);
    /* The log's port column holds the interface for this function. */
    vr_log(&s, "GetBmp", readerInterface, r);
    vr_end(&s);
    return r;
}
