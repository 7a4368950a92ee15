/* The standard-interface library: four exports over the reader library and the photo decoder.
 * It keeps only the port between calls; everything read goes to files under fixed bare names in
 * the caller's working directory, written as the reader delivered the bytes. They hold a person's
 * name, number, address and photo: each is made readable by the user only and put in place by a
 * rename, so that a link planted under its name is replaced, never followed. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#define IDLINK_BUILDING
#include "idlink.h"

#include "ReaderLibrary.h"

#include <stdio.h>
#include <string.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

enum {
    IDLINK_OK = 1,
    IDLINK_NOTHING = 0,
    IDLINK_FILE_FAILED = -8,
    IDLINK_READER_GONE = -10,
    IDLINK_DECODER_FAILED = -11
};

#define TEXT_BUFFER_SIZE 1024
#define PHOTO_BUFFER_SIZE 2048
#define CARD_BUFFER_SIZE 2048
#define DECODER_NAME_SIZE 128

/* Set by InitComm; calls before it go to port 0. */
static int32_t currentPort;
/* Receives what the callers never see: the search's serial data, the new-address block (before
 * it is written out) and the management information. */
static unsigned char cardBuffer[CARD_BUFFER_SIZE];

static int32_t commonResult(int32_t r)
{
    if (r == READER_OK)
        return IDLINK_OK;
    if (r == READER_PORT_FAILED)
        return IDLINK_READER_GONE;
    return r;
}

/* Creates or empties the file and writes the bytes. Returns 0 when the file cannot be opened; a
 * write or close that fails afterwards counts the same, so that a caller never takes a short file
 * for a good one. */
#if defined(_WIN32)
static int writeFile(const char* name, const unsigned char* data, uint32_t length, uint32_t capacity)
{
    if (length > capacity)
        length = capacity; /* the library never reports more than the buffer holds; be safe anyway */
    FILE* f = fopen(name, "wb");
    if (!f)
        return 0;
    int ok = fwrite(data, 1, length, f) == length;
    if (fclose(f) != 0)
        ok = 0;
    return ok;
}
#else
static int writeAll(int fd, const unsigned char* data, uint32_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n <= 0)
            return 0;
        data += n;
        length -= (uint32_t)n;
    }
    return 1;
}

/* Writes the bytes into a new file of the user's only (mkstemp: created, never opened through a
 * link) beside the target, then renames it over the target. */
static int writeFile(const char* name, const unsigned char* data, uint32_t length, uint32_t capacity)
{
    if (length > capacity)
        length = capacity; /* the library never reports more than the buffer holds; be safe anyway */
    char temporary[64];
    snprintf(temporary, sizeof temporary, ".%s.XXXXXX", name);
    int fd = mkstemp(temporary);
    if (fd < 0)
        return 0;
    int ok = writeAll(fd, data, length);
    if (close(fd) != 0)
        ok = 0;
    if (ok && rename(temporary, name) != 0)
        ok = 0;
    if (!ok)
        unlink(temporary);
    return ok;
}
#endif

IDLINK_EXPORT int32_t IDLINK_CALL InitComm(int32_t port)
{
    currentPort = port;
    return commonResult(SDT_OpenPort(port));
}

IDLINK_EXPORT int32_t IDLINK_CALL CloseComm(void)
{
    return commonResult(SDT_ClosePort(currentPort));
}

IDLINK_EXPORT int32_t IDLINK_CALL Authenticate(void)
{
    int32_t r = SDT_StartFindIDCard(currentPort, cardBuffer, READER_OPEN_MODE);
    if (r == READER_NO_CARD)
        return IDLINK_NOTHING;
    if (r == READER_PORT_FAILED)
        return IDLINK_READER_GONE;
    if (r != READER_CARD_FOUND)
        return r;
    r = SDT_SelectIDCard(currentPort, cardBuffer, READER_OPEN_MODE);
    return commonResult(r); /* 0x81 (selection failed) and the rest pass on unchanged */
}

static int32_t decoderResult(int32_t d)
{
    if (d == 1 || (d >= -6 && d <= -1))
        return d;
    return IDLINK_DECODER_FAILED;
}

#if defined(_WIN32)
static int32_t decodePhoto(const unsigned char* photo, uint32_t length, uint32_t capacity)
{
    (void)photo;
    (void)length;
    (void)capacity;
    remove("zp.bmp"); /* never the photo of the card before beside this card's text */
    char name[DECODER_NAME_SIZE];
    memset(name, 0, sizeof name);
    strcpy(name, "zp.wlt");
    return decoderResult(GetBmp(name, currentPort > READER_USB_PORT_BASE ? 2 : 1));
}
#else
/* The decoder writes its bitmap beside the photo file, in a way we do not control: it decodes a
 * copy in a folder of our own (mode 0700), and the bitmap is renamed into place from there. */
static int32_t decodePhoto(const unsigned char* photo, uint32_t length, uint32_t capacity)
{
    unlink("zp.bmp"); /* never the photo of the card before beside this card's text */
    char folder[32] = ".idlink.XXXXXX";
    if (!mkdtemp(folder))
        return IDLINK_FILE_FAILED;
    char wlt[DECODER_NAME_SIZE];
    char bmp[DECODER_NAME_SIZE];
    memset(wlt, 0, sizeof wlt);
    snprintf(wlt, sizeof wlt, "%s/zp.wlt", folder);
    snprintf(bmp, sizeof bmp, "%s/zp.bmp", folder);

    int32_t result = IDLINK_FILE_FAILED;
    int fd = open(wlt, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        int ok = writeAll(fd, photo, length > capacity ? capacity : length);
        if (close(fd) != 0)
            ok = 0;
        if (ok) {
            result = decoderResult(GetBmp(wlt, currentPort > READER_USB_PORT_BASE ? 2 : 1));
            if (result == 1 && (chmod(bmp, 0600) != 0 || rename(bmp, "zp.bmp") != 0))
                result = IDLINK_FILE_FAILED;
        }
    }
    unlink(bmp);
    unlink(wlt);
    rmdir(folder);
    return result;
}
#endif

static int32_t readTextAndPhoto(int withPhoto)
{
    unsigned char text[TEXT_BUFFER_SIZE];
    unsigned char photo[PHOTO_BUFFER_SIZE];
    uint32_t textLength = 0, photoLength = 0;
    int32_t r = SDT_ReadBaseMsg(currentPort, text, &textLength, photo, &photoLength, READER_OPEN_MODE);
    if (r != READER_OK)
        return r == READER_PORT_FAILED ? IDLINK_READER_GONE : r;
    if (!writeFile("wz.txt", text, textLength, sizeof text))
        return IDLINK_FILE_FAILED;
    if (!withPhoto)
        return IDLINK_OK;
    if (!writeFile("zp.wlt", photo, photoLength, sizeof photo))
        return IDLINK_FILE_FAILED; /* "wz.txt" stays */

    return decodePhoto(photo, photoLength, sizeof photo);
}

static int32_t readNewAddress(void)
{
    uint32_t length = 0;
    int32_t r = SDT_ReadNewAppMsg(currentPort, cardBuffer, &length, READER_OPEN_MODE);
    if (r == READER_OK)
        return writeFile("NewAdd.txt", cardBuffer, length, sizeof cardBuffer) ? IDLINK_OK
                                                                              : IDLINK_FILE_FAILED;
    if (r == READER_PORT_FAILED)
        return IDLINK_READER_GONE;
    return r; /* 0x91: the card has no new address */
}

IDLINK_EXPORT int32_t IDLINK_CALL Read_Content(int32_t kind)
{
    switch (kind) {
    case 1:
        return readTextAndPhoto(1);
    case 2:
        return readTextAndPhoto(0);
    case 3:
        return readNewAddress();
    case 4:
        /* read, but kept to ourselves: the interface gives the caller no management data */
        return commonResult(SDT_ReadMngInfo(currentPort, cardBuffer, READER_OPEN_MODE));
    default:
        return IDLINK_NOTHING;
    }
}
