/* idlink: the four-function standard interface (version 1.1) for second-generation resident
 * identity card readers. A caller opens the reader's port, waits for a card, reads what it needs
 * and closes the port; what is read arrives as files in the caller's working directory:
 *
 *   Read_Content(1)  "wz.txt" (the 256-byte text block, UCS-2 little-endian) and "zp.wlt" (the
 *                    1024-byte compressed photo), decoded into "zp.bmp" by the photo decoder
 *   Read_Content(2)  "wz.txt" only
 *   Read_Content(3)  "NewAdd.txt" (the new-address block as the reader delivers it)
 *   Read_Content(4)  management information: read, no file
 *
 * Results: 1 success; 0 no card (Authenticate) or an unknown kind (Read_Content); -8 an output
 * file could not be opened; -10 the reader did not answer (port); -11 the photo decoder failed
 * in an unknown way; -1..-6 the photo decoder's own failure; any other value is the reader
 * library's result, passed on. */
#ifndef IDLINK_H
#define IDLINK_H

#include <stdint.h>

#if defined(_WIN32)
#define IDLINK_CALL __stdcall
#if defined(IDLINK_BUILDING)
#define IDLINK_EXPORT __declspec(dllexport)
#else
#define IDLINK_EXPORT __declspec(dllimport)
#endif
#else
#define IDLINK_CALL
#define IDLINK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* port: 1-16 serial, 1001-1016 USB */
IDLINK_EXPORT int32_t IDLINK_CALL InitComm(int32_t port);
IDLINK_EXPORT int32_t IDLINK_CALL CloseComm(void);
IDLINK_EXPORT int32_t IDLINK_CALL Authenticate(void);
/* kind: 1 text and photo, 2 text, 3 new address, 4 management information */
IDLINK_EXPORT int32_t IDLINK_CALL Read_Content(int32_t kind);

#ifdef __cplusplus
}
#endif

#endif
