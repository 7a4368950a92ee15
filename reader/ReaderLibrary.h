/* The card reader's two vendor libraries as this project calls them: the reader library
 * (libsdtapi) and the photo decoder (libWltRS). Both deliverables bind them at load time; the
 * project's virtual reader implements the same functions. Plain C so that any vendor build and
 * any caller can use it. */
#ifndef CARDVERIFY_READER_LIBRARY_H
#define CARDVERIFY_READER_LIBRARY_H

#include <stdint.h>

#if defined(_WIN32)
#define READER_API __stdcall
#else
#define READER_API
#endif

#if defined(_WIN32) && defined(READER_BUILDING_LIBRARY)
#define READER_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define READER_EXPORT __attribute__((visibility("default")))
#else
#define READER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the reader library. */
enum {
    READER_OK = 0x90,             /* success */
    READER_CARD_FOUND = 0x9F,     /* SDT_StartFindIDCard: a card is present */
    READER_NO_CARD = 0x80,        /* SDT_StartFindIDCard: no card */
    READER_SELECT_FAILED = 0x81,  /* SDT_SelectIDCard */
    READER_NO_NEW_ADDRESS = 0x91, /* SDT_ReadNewAppMsg */
    READER_PORT_FAILED = 1,       /* port cannot be opened or is invalid; from a search: reader may be gone */
    READER_TIMEOUT = 2,           /* from a search: reader may be gone */
    READER_SAM_PORT_UNUSABLE = 5, /* SDT_GetCOMBaud */
    READER_BAD_PARAMETER = 0x21   /* SDT_SetCOMBaud */
};

/* Ports: 1-16 serial, 1001-1016 USB (1000 + n); 21-24 tried by the manual connection. */
#define READER_USB_PORT_BASE 1000
/* The last argument of every call that takes an open mode. */
#define READER_OPEN_MODE 1

READER_EXPORT int32_t READER_API SDT_OpenPort(int32_t port);
READER_EXPORT int32_t READER_API SDT_ClosePort(int32_t port);
READER_EXPORT int32_t READER_API SDT_GetSAMStatus(int32_t port, int32_t openMode);
READER_EXPORT int32_t READER_API SDT_ResetSAM(int32_t port, int32_t openMode);
READER_EXPORT int32_t READER_API SDT_StartFindIDCard(int32_t port, unsigned char* found, int32_t openMode);
READER_EXPORT int32_t READER_API SDT_SelectIDCard(int32_t port, unsigned char* selected, int32_t openMode);
/* text block 256 bytes, photo block 1024 bytes; the caller's buffers hold at least that */
READER_EXPORT int32_t READER_API SDT_ReadBaseMsg(int32_t port, unsigned char* text, uint32_t* textLength,
                                                 unsigned char* photo, uint32_t* photoLength,
                                                 int32_t openMode);
READER_EXPORT int32_t READER_API SDT_ReadNewAppMsg(int32_t port, unsigned char* block, uint32_t* length,
                                                   int32_t openMode);
/* the first 28 bytes are the management information */
READER_EXPORT int32_t READER_API SDT_ReadMngInfo(int32_t port, unsigned char* management, int32_t openMode);
READER_EXPORT int32_t READER_API SDT_GetCOMBaud(int32_t port, uint32_t* baud);
READER_EXPORT int32_t READER_API SDT_SetCOMBaud(int32_t port, uint32_t currentBaud, uint32_t newBaud);

/* Photo decoder. interface: 2 for a USB port (above 1000), else 1. On 1 the bitmap was written
 * beside fileName with the extension ".bmp". 0 reader library failure, -1 bad picture data,
 * -2 name does not end in ".wlt", -3 file cannot be opened, -4 wrong size or format,
 * -6 no reader on that interface. */
READER_EXPORT int32_t READER_API GetBmp(char* fileName, int32_t readerInterface);

#ifdef __cplusplus
}
#endif

#endif
