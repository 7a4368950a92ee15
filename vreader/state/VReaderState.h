/* The virtual reader's state directory: one small file per setting, so that another process
 * (the vreader tool, a test) can plug the reader, place cards and script faults while a program
 * polls. Shared by libsdtapi, libWltRS and the vreader tool, so there is one way to find, lock,
 * read and write the state. Plain C, POSIX. */
#ifndef VREADER_STATE_H
#define VREADER_STATE_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* File names inside the state directory. */
#define VR_FILE_PORT "port"            /* "PORT GENERATION": the reader answers on PORT; absent: unplugged */
#define VR_FILE_CARD "card.id2"        /* the card on the reader: 256-byte text + 1024-byte photo */
#define VR_FILE_NEWADDR "card.newaddr" /* the card's new-address block (raw); absent: none */
#define VR_FILE_MNG "card.mng"         /* the card's 28 bytes of management data; absent: derived */
#define VR_FILE_CARDSTATE "cardstate"  /* "FOUND SELECTED TAKEN" for the card placed; written by libsdtapi */
#define VR_FILE_SAM "sam"              /* ok | fail | second; absent: ok */
#define VR_FILE_BAUD "baud"            /* serial rate of the security module; absent: 115200 */
#define VR_FILE_REFIND "refind"        /* on | off; absent: off */
#define VR_FILE_FORCE_PREFIX "force."  /* force.FUNCTION: forced results, consumed in order */
#define VR_FILE_LOG "log"              /* one line per call: FUNCTION PORT RESULT */
#define VR_FILE_LOCK "lock"

#define VR_CARD_TEXT_SIZE 256
#define VR_CARD_PHOTO_SIZE 1024
#define VR_CARD_FILE_SIZE (VR_CARD_TEXT_SIZE + VR_CARD_PHOTO_SIZE)
#define VR_MNG_SIZE 28
#define VR_NEWADDR_MAX 1024
#define VR_DEFAULT_BAUD 115200u

/* Result of a read attempt, beside 0x90: no card, or the card was not selected. */
#define VR_READ_FAILED 0x41
/* The security module does not answer. */
#define VR_SAM_FAILED 0x60

typedef struct vr_session
{
    char dir[PATH_MAX];
    int lockFd;
} vr_session;

/* The state directory: $VREADER_DIR, else $XDG_RUNTIME_DIR/vreader, else /tmp/vreader-UID.
 * Created (mode 0700) when missing. Returns 0 when it cannot be used. */
int vr_state_dir(char* out, size_t cap);

/* Resolves the directory and takes its lock; every read-modify-write happens inside one
 * session. Returns 0 (and holds nothing) when the directory cannot be used. */
int vr_begin(vr_session* s);
void vr_end(vr_session* s);

/* Whole-file access. vr_read returns the file's size (which may exceed cap; only cap bytes are
 * copied), or -1 when the file is absent or unreadable. vr_write replaces the file atomically
 * (temporary file + rename), so a reader never sees half a file. Both return/take raw bytes. */
long vr_read(const vr_session* s, const char* name, void* buf, size_t cap);
int vr_write(const vr_session* s, const char* name, const void* data, size_t len);
int vr_remove(const vr_session* s, const char* name);

/* Small text files: the content with surrounding white space removed, NUL-terminated.
 * Returns 0 when absent. */
int vr_read_text(const vr_session* s, const char* name, char* buf, size_t cap);
int vr_write_text(const vr_session* s, const char* name, const char* text);

/* The port the reader answers on and the generation of that plugging (a re-plug gives a new
 * one, which invalidates ports opened before). Returns 0 when unplugged. */
int vr_plugged(const vr_session* s, int32_t* port, uint64_t* generation);
int vr_plug(const vr_session* s, int32_t port);

/* Port numbers a reader can answer on: 1-16, 21-24 serial, 1001-1016 USB. */
int vr_valid_port(int32_t port);

/* The next forced result of a function, consumed. Returns 1 and sets *result when one was
 * queued; a queued "pass" is consumed and returns 0 (the function behaves normally). */
int vr_force_take(const vr_session* s, const char* function, int32_t* result);

/* Appends "FUNCTION PORT RESULT" to the call log. */
void vr_log(const vr_session* s, const char* function, int32_t port, int32_t result);

/* Parses a result as written by a user: decimal or 0x-hexadecimal, optionally negative.
 * Returns 1 on success. */
int vr_parse_result(const char* text, int32_t* value);

#ifdef __cplusplus
}
#endif

#endif
