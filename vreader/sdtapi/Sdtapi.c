/* The virtual reader library: every reader function of the vendor's libsdtapi, answering from
 * the state directory that the vreader tool (or a test) changes while a program polls.
 *
 * What a port handle is lives in this process, as with a real reader: SDT_OpenPort remembers the
 * port and the plugging it found; a later call on that port fails with 1 when the port was never
 * opened, and with 2 (time-out) when the reader has since been unplugged, moved or plugged in
 * again. Everything about the card lives in the state directory, so that any process sees it. */
#include "ReaderLibrary.h"
#include "VReaderState.h"

#include <stdio.h>
#include <string.h>

#define MAX_OPEN_PORTS 32

typedef struct OpenPort
{
    int32_t port;
    uint64_t generation;
    int samQueries; /* status queries since the port was opened, for "sam second" */
} OpenPort;

static OpenPort openPorts[MAX_OPEN_PORTS];
static int openPortCount;

static OpenPort* findOpen(int32_t port)
{
    for (int i = 0; i < openPortCount; ++i)
        if (openPorts[i].port == port)
            return &openPorts[i];
    return NULL;
}

static void markOpen(int32_t port, uint64_t generation)
{
    OpenPort* p = findOpen(port);
    if (!p) {
        if (openPortCount == MAX_OPEN_PORTS)
            return;
        p = &openPorts[openPortCount++];
    }
    p->port = port;
    p->generation = generation;
    p->samQueries = 0;
}

static void markClosed(int32_t port)
{
    OpenPort* p = findOpen(port);
    if (p)
        *p = openPorts[--openPortCount];
}

/* 0 when the port is open in this process and the reader still answers there; else the result
 * code for the caller. */
static int32_t checkPort(const vr_session* s, int32_t port)
{
    OpenPort* p = findOpen(port);
    if (!p)
        return READER_PORT_FAILED;
    int32_t plugged;
    uint64_t generation;
    if (!vr_plugged(s, &plugged, &generation) || plugged != port || generation != p->generation)
        return READER_TIMEOUT;
    return 0;
}

/* The card placed and what the reader has done with it since it was placed. */
typedef struct Card
{
    unsigned char data[VR_CARD_FILE_SIZE];
    int present;
    int found;    /* a search found it, no selection yet */
    int selected; /* selected: the read functions answer */
    int taken;    /* its text was read: a search no longer finds it (unless "refind on") */
} Card;

static void loadCard(const vr_session* s, Card* card)
{
    memset(card, 0, sizeof *card);
    card->present = vr_read(s, VR_FILE_CARD, card->data, sizeof card->data) == VR_CARD_FILE_SIZE;
    if (!card->present)
        return;
    char text[64];
    if (vr_read_text(s, VR_FILE_CARDSTATE, text, sizeof text))
        sscanf(text, "%d %d %d", &card->found, &card->selected, &card->taken);
}

static void saveCardState(const vr_session* s, const Card* card)
{
    char text[64];
    snprintf(text, sizeof text, "%d %d %d", card->found, card->selected, card->taken);
    vr_write_text(s, VR_FILE_CARDSTATE, text);
}

static int refindOn(const vr_session* s)
{
    char text[16];
    return vr_read_text(s, VR_FILE_REFIND, text, sizeof text) && strcmp(text, "on") == 0;
}

/* Runs one reader function: the lock is held for the whole call, a forced result replaces the
 * function's work, and every call is logged. */
#define READER_CALL(name, port, body)                                                                        \
    do {                                                                                                     \
        vr_session s_;                                                                                       \
        if (!vr_begin(&s_))                                                                                  \
            return READER_PORT_FAILED;                                                                       \
        const vr_session* s = &s_;                                                                           \
        int32_t r_;                                                                                          \
        int forced_ = vr_force_take(s, name, &r_);                                                           \
        if (!forced_) {                                                                                      \
            body                                                                                             \
        }                                                                                                    \
        vr_log(s, name, port, r_);                                                                           \
        vr_end(&s_);                                                                                         \
        return r_;                                                                                           \
    } while (0)

READER_EXPORT int32_t READER_API SDT_OpenPort(int32_t port)
{
    vr_session session;
    if (!vr_begin(&session))
        return READER_PORT_FAILED;
    int32_t r;
    int32_t plugged;
    uint64_t generation = 0;
    int isPlugged = vr_plugged(&session, &plugged, &generation);
    if (vr_force_take(&session, "SDT_OpenPort", &r)) {
        /* A forced success still opens the port, so that what follows behaves as usual. */
        if (r == READER_OK)
            markOpen(port, isPlugged && plugged == port ? generation : 0);
    } else if (vr_valid_port(port) && isPlugged && plugged == port) {
        markOpen(port, generation);
        r = READER_OK;
    } else {
        r = READER_PORT_FAILED;
    }
    vr_log(&session, "SDT_OpenPort", port, r);
    vr_end(&session);
    return r;
}

READER_EXPORT int32_t READER_API SDT_ClosePort(int32_t port)
{
    vr_session session;
    if (!vr_begin(&session))
        return READER_PORT_FAILED;
    int32_t r;
    if (vr_force_take(&session, "SDT_ClosePort", &r)) {
        if (r == READER_OK)
            markClosed(port);
    } else if (findOpen(port)) {
        markClosed(port);
        r = READER_OK;
    } else {
        r = READER_PORT_FAILED;
    }
    vr_log(&session, "SDT_ClosePort", port, r);
    vr_end(&session);
    return r;
}

READER_EXPORT int32_t READER_API SDT_GetSAMStatus(int32_t port, int32_t openMode)
{
    (void)openMode;
    READER_CALL("SDT_GetSAMStatus", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            char sam[16] = "ok";
            vr_read_text(s, VR_FILE_SAM, sam, sizeof sam);
            int queries = ++findOpen(port)->samQueries;
            if (strcmp(sam, "fail") == 0 || (strcmp(sam, "second") == 0 && queries == 1))
                r_ = VR_SAM_FAILED;
            else
                r_ = READER_OK;
        }
    });
}

READER_EXPORT int32_t READER_API SDT_ResetSAM(int32_t port, int32_t openMode)
{
    (void)openMode;
    READER_CALL("SDT_ResetSAM", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            char sam[16] = "ok";
            vr_read_text(s, VR_FILE_SAM, sam, sizeof sam);
            r_ = strcmp(sam, "fail") == 0 ? VR_SAM_FAILED : READER_OK;
        }
    });
}

READER_EXPORT int32_t READER_API SDT_StartFindIDCard(int32_t port, unsigned char* found, int32_t openMode)
{
    (void)found; /* the callers do not use what a real reader puts here */
    (void)openMode;
    READER_CALL("SDT_StartFindIDCard", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            Card card;
            loadCard(s, &card);
            if (!card.present || (card.taken && !refindOn(s))) {
                r_ = READER_NO_CARD;
            } else {
                card.found = 1;
                card.selected = 0;
                saveCardState(s, &card);
                r_ = READER_CARD_FOUND;
            }
        }
    });
}

READER_EXPORT int32_t READER_API SDT_SelectIDCard(int32_t port, unsigned char* selected, int32_t openMode)
{
    (void)selected;
    (void)openMode;
    READER_CALL("SDT_SelectIDCard", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            Card card;
            loadCard(s, &card);
            if (!card.present || !card.found) {
                r_ = READER_SELECT_FAILED;
            } else {
                card.found = 0;
                card.selected = 1;
                saveCardState(s, &card);
                r_ = READER_OK;
            }
        }
    });
}

READER_EXPORT int32_t READER_API SDT_ReadBaseMsg(int32_t port, unsigned char* text, uint32_t* textLength,
                                                 unsigned char* photo, uint32_t* photoLength,
                                                 int32_t openMode)
{
    (void)openMode;
    if (textLength)
        *textLength = 0;
    if (photoLength)
        *photoLength = 0;
    READER_CALL("SDT_ReadBaseMsg", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            Card card;
            loadCard(s, &card);
            if (!text || !textLength || !photo || !photoLength) {
                r_ = READER_BAD_PARAMETER;
            } else if (!card.present || !card.selected) {
                r_ = VR_READ_FAILED;
            } else {
                memcpy(text, card.data, VR_CARD_TEXT_SIZE);
                memcpy(photo, card.data + VR_CARD_TEXT_SIZE, VR_CARD_PHOTO_SIZE);
                *textLength = VR_CARD_TEXT_SIZE;
                *photoLength = VR_CARD_PHOTO_SIZE;
                card.taken = 1;
                saveCardState(s, &card);
                r_ = READER_OK;
            }
        }
    });
}

READER_EXPORT int32_t READER_API SDT_ReadNewAppMsg(int32_t port, unsigned char* block, uint32_t* length,
                                                   int32_t openMode)
{
    (void)openMode;
    if (length)
        *length = 0;
    READER_CALL("SDT_ReadNewAppMsg", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            Card card;
            loadCard(s, &card);
            unsigned char data[VR_NEWADDR_MAX];
            long n;
            if (!block || !length) {
                r_ = READER_BAD_PARAMETER;
            } else if (!card.present || !card.selected) {
                r_ = VR_READ_FAILED;
            } else if ((n = vr_read(s, VR_FILE_NEWADDR, data, sizeof data)) <= 0) {
                r_ = READER_NO_NEW_ADDRESS;
            } else {
                if (n > (long)sizeof data)
                    n = (long)sizeof data;
                memcpy(block, data, (size_t)n);
                *length = (uint32_t)n;
                r_ = READER_OK;
            }
        }
    });
}

/* A card without management data of its own still has some: made from its text, so that each
 * card keeps the same numbers. */
static void deriveManagement(const unsigned char* text, unsigned char* out)
{
    uint32_t h = 2166136261u;
    for (int i = 0; i < VR_CARD_TEXT_SIZE; ++i)
        h = (h ^ text[i]) * 16777619u;
    for (int i = 0; i < VR_MNG_SIZE; ++i) {
        h = (h ^ (uint32_t)i) * 16777619u;
        out[i] = (unsigned char)(h >> 24);
    }
}

READER_EXPORT int32_t READER_API SDT_ReadMngInfo(int32_t port, unsigned char* management, int32_t openMode)
{
    (void)openMode;
    READER_CALL("SDT_ReadMngInfo", port, {
        r_ = checkPort(s, port);
        if (r_ == 0) {
            Card card;
            loadCard(s, &card);
            if (!management) {
                r_ = READER_BAD_PARAMETER;
            } else if (!card.present || !card.selected) {
                r_ = VR_READ_FAILED;
            } else {
                if (vr_read(s, VR_FILE_MNG, management, VR_MNG_SIZE) != VR_MNG_SIZE)
                    deriveManagement(card.data, management);
                r_ = READER_OK;
            }
        }
    });
}

/* The baud-rate functions talk to the security module's serial line on their own, without an
 * opened port; a USB reader has no such line. */
static uint32_t currentBaud(const vr_session* s)
{
    char text[32];
    unsigned long baud = 0;
    if (vr_read_text(s, VR_FILE_BAUD, text, sizeof text) && sscanf(text, "%lu", &baud) == 1 && baud > 0)
        return (uint32_t)baud;
    return VR_DEFAULT_BAUD;
}

static int32_t checkSerialLine(const vr_session* s, int32_t port)
{
    int32_t plugged;
    if (!vr_valid_port(port) || !vr_plugged(s, &plugged, NULL) || plugged != port)
        return READER_PORT_FAILED;
    if (port > READER_USB_PORT_BASE)
        return READER_SAM_PORT_UNUSABLE;
    return 0;
}

READER_EXPORT int32_t READER_API SDT_GetCOMBaud(int32_t port, uint32_t* baud)
{
    READER_CALL("SDT_GetCOMBaud", port, {
        r_ = checkSerialLine(s, port);
        if (r_ == 0) {
            if (!baud) {
                r_ = READER_BAD_PARAMETER;
            } else {
                *baud = currentBaud(s);
                r_ = READER_OK;
            }
        }
    });
}

READER_EXPORT int32_t READER_API SDT_SetCOMBaud(int32_t port, uint32_t currentRate, uint32_t newRate)
{
    READER_CALL("SDT_SetCOMBaud", port, {
        r_ = checkSerialLine(s, port);
        if (r_ == 0) {
            if (newRate != 9600 && newRate != 19200 && newRate != 38400 && newRate != 57600 &&
                newRate != 115200) {
                r_ = READER_BAD_PARAMETER;
            } else if (currentRate != currentBaud(s)) {
                r_ = READER_TIMEOUT; /* spoken to at the wrong rate, the module does not answer */
            } else {
                char text[32];
                snprintf(text, sizeof text, "%lu", (unsigned long)newRate);
                r_ = vr_write_text(s, VR_FILE_BAUD, text) ? READER_OK : READER_TIMEOUT;
            }
        }
    });
}
