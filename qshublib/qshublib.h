/* QsHubLib: access to the maker's USB hub controllers (vendor 0x2C7E).
 *
 * Plain C so that any program can load the library at run time and look the functions up by
 * name. Every operation is carried out as USB vendor control transfers (protocol/PROTOCOL.md). The
 * hubs are reached through libusb, or through an emulated bench when the environment variable
 * QSHUB_BENCH names a bench folder (emulator/README.md); the variable is read at every
 * QsHub_Open and update-by-id call, and a handle keeps the transport it was opened on.
 *
 * Conventions: a handle is an opaque 32-bit value, 0 meaning none. Every function except
 * QsHub_Open returns 0 on success or one of the QSHUB_E_* codes. Functions may be called from any
 * thread; calls on one handle are not ordered against each other, so give each handle one user at
 * a time. "Blocks" gives the longest wait a call makes on its own.
 */
#ifndef QSHUBLIB_QSHUBLIB_H_
#define QSHUBLIB_QSHUBLIB_H_

#include <stdint.h>

#if defined(QSHUBLIB_BUILD)
#define QSHUB_API __attribute__((visibility("default")))
#else
#define QSHUB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QSHUB_E_INVALID 1   /* unknown or closed handle, null pointer, argument out of range */
#define QSHUB_E_NO_DEVICE 2 /* the hub has left the bus (reset, unplug); the handle is dead */
#define QSHUB_E_REFUSED 3   /* the hub refused: bounds, vendor commands off, busy, wrong mode */
#define QSHUB_E_IO 4        /* the transfer failed */
#define QSHUB_E_TIMEOUT 5   /* the hub did not finish within the time given */

typedef uint32_t QsHubHandle;

typedef struct {
  /* [0] stage (1 find, 2 ROM code, 3 erase, 4 write, 5 verify, 6 reset, 7 done),
   * [1] firmware version to show (nonzero only in the final record), [2] range of the
   * percentage (100), [3] percentage done. */
  uint32_t field[4];
} QsHubProgressRecord;
typedef void (*QsHubProgressFn)(QsHubProgressRecord* record);

/* Opens the hub at *index in the enumeration order (bus, then port path); 0 when there is none
 * or it cannot be opened (QsHub_GetOpenProblem tells which). Only hub-class devices of vendor
 * 0x2C7E count. Blocks for one enumeration. *index is not changed. */
QSHUB_API QsHubHandle QsHub_Open(uint32_t* index);
/* Opens the first hub at location (a, b), as QsHub_GetLocation gives it, whose enumeration index
 * is *index or later, and stores that index in *index; 0 when there is none or it cannot be
 * opened. No other hub is opened, so that threads updating different hubs at the same time never
 * touch each other's hub. Blocks for one enumeration. */
QSHUB_API QsHubHandle QsHub_OpenAt(uint32_t a, uint32_t b, uint32_t* index);
/* Releases the handle, whatever state its hub is in; a nonzero result still releases it. */
QSHUB_API int QsHub_Close(QsHubHandle h);
/* *speed = 3 SuperSpeed, 2 high speed, 1 full speed. No transfer; fails once the hub is gone. */
QSHUB_API int QsHub_Speed(QsHubHandle h, uint32_t* speed);
/* Vendor and product id of the hub. No transfer; fails once the hub is gone. */
QSHUB_API int QsHub_VIDPID(QsHubHandle h, uint16_t* vid, uint16_t* pid);
/* Bus number and packed port path; the same pair for the same port after any reset. On USB, a
 * holds the bus number in its low byte (and levels 5..7 of a deeper port path above it), b the
 * ports of levels 1..4, one byte each. */
QSHUB_API int QsHub_GetLocation(QsHubHandle h, uint32_t* a, uint32_t* b);
/* The hub's address checksum. Works with vendor commands off (used while counting hubs). */
QSHUB_API int QsHub_GetAddrCheckSum(QsHubHandle h, uint32_t* value);
/* Reads the first len (1..32) bytes of the status block: 10..11 firmware version (big-endian),
 * 13 quick-reset flag, 15 bit 1 set while firmware runs, 22..27 serial. Works with vendor
 * commands off. */
QSHUB_API int QsHub_Status(QsHubHandle h, uint8_t* buf, uint32_t len);
/* Switches vendor commands on (1) or off (0); while off, only identification, speed, status
 * and this call are answered. */
QSHUB_API int QsHub_VdCmdEnable(QsHubHandle h, uint32_t on);
/* Restarts the hub: it leaves the bus, the handle dies, and it comes back at the same location
 * running its flash firmware when the flash holds a valid tag, else its ROM code. */
QSHUB_API int QsHub_SWReset(QsHubHandle h);
/* Restarts the hub into its ROM code; the handle dies as with QsHub_SWReset. */
QSHUB_API int QsHub_FWReset(QsHubHandle h, uint16_t value);
/* Restart after a flash or EFUSE update (a, b up to 0xFFFF); as QsHub_SWReset. */
QSHUB_API int QsHub_ResetCode(QsHubHandle h, uint32_t a, uint32_t b);
/* Sets the MCU clock divider (up to 0xFFFF); the hub answers but nothing depends on it. */
QSHUB_API int QsHub_ChangeMCUClk(QsHubHandle h, uint32_t value);
/* Erases the whole flash (mode 0; other modes are refused) in ROM code. Blocks until the erase
 * is done, polling every 10 ms, and fails with QSHUB_E_TIMEOUT after timeoutMs (the erase still
 * completes in the hub). */
QSHUB_API int QsHub_EraseFlash2(QsHubHandle h, uint32_t mode, uint32_t timeoutMs);
/* Programs flash bytes in ROM code; NOR: a write can only clear bits, so erase first. */
QSHUB_API int QsHub_WriteFlash2(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len);
/* Reads flash bytes; offset + len must lie inside the flash. */
QSHUB_API int QsHub_ReadFlash2(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
/* EEPROM of 128 bytes; at most 8 bytes a call, inside the EEPROM. */
QSHUB_API int QsHub_WriteEEPROM(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len);
QSHUB_API int QsHub_ReadEEPROM(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
/* EFUSE of 40 bytes, one-time programmable: a write can only set bits (burnt bits stay 1). */
QSHUB_API int QsHub_WriteEfuse(QsHubHandle h, uint32_t offset, const uint8_t* buf, uint32_t len);
QSHUB_API int QsHub_ReadEfuse(QsHubHandle h, uint32_t offset, uint8_t* buf, uint32_t len);
/* Hub memory (64 KiB address space), 1..64 bytes a call. */
QSHUB_API int QsHub_ReadMem(QsHubHandle h, uint16_t addr, uint8_t* buf, uint32_t len);
QSHUB_API int QsHub_WriteMem(QsHubHandle h, uint16_t addr, const uint8_t* buf, uint32_t len);
/* Sends an 8-byte setup packet unchanged, with wLength bytes of data out, in or none. For the
 * hub's I2C bridge; the direction bit of bmRequestType must match the function. */
QSHUB_API int QsHub_CtlPipeOut(QsHubHandle h, const uint8_t setup[8], const uint8_t* data);
QSHUB_API int QsHub_CtlPipeIn(QsHubHandle h, const uint8_t setup[8], uint8_t* data);
QSHUB_API int QsHub_CtlPipeNoDataOut(QsHubHandle h, const uint8_t setup[8]);
/* The first count (1..256) vendor-setting bytes of the hub. */
QSHUB_API int QsHub_GetVendorSetting(QsHubHandle h, uint8_t* buf, uint32_t count);

/* The library's own firmware update of the first hub with these ids: ROM code, erase, write
 * with the tag held back, verify, tag, reset, and a check that the new firmware runs. Calls fn
 * (may be null) on the calling thread with progress records; context is not used. Blocks for the
 * whole update, including the hub's absences after its resets (at most 30 s each). */
QSHUB_API int QsHub_UpdateFWByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid, uint16_t pid,
                                     QsHubProgressFn fn, void* context);
/* The same for the 40-byte EFUSE: image is the 40 bytes, or a larger image whose vendor block
 * (tag 55 AA or AA 55 at a 256-byte step from the end) holds them after the tag. Refuses an
 * image that would need a burnt bit cleared, before burning anything. */
QSHUB_API int QsHub_UpdateEfuseByVIDPID(const uint8_t* image, uint32_t len, uint16_t vid,
                                        uint16_t pid, QsHubProgressFn fn, void* context);

/* Kinds of QsHub_GetOpenProblem. */
#define QSHUB_OPEN_NO_HUB 0        /* no hub at that index, or nothing more is known */
#define QSHUB_OPEN_NO_PERMISSION 1 /* the hub is there; this user may not open its device node */
#define QSHUB_OPEN_BUSY 2          /* another process holds the hub (one hub, one process) */
#define QSHUB_OPEN_FAILED 3        /* the hub is there but could not be opened */
/* Why the last QsHub_Open or QsHub_OpenAt of the calling thread that returned 0 failed; a
 * successful open clears it.
 * *kind is a QSHUB_OPEN_* value; hub receives which hub it is (on USB "bus 1, port 2.3
 * (/dev/bus/usb/001/005)"), NUL-terminated and cut to len bytes; *holder is the process id of
 * the holder of a busy hub, 0 when unknown. Any pointer may be null. No transfer.
 *
 * A hub is held by the process that opened it from its first QsHub_Open to its last QsHub_Close
 * (an exclusive lock on a file named after its port, the USB 2 side's for both halves of a
 * SuperSpeed hub; in QSHUB_LOCK_DIR when set, else /run/lock/ambrevo, else /run/lock when every
 * user may write there, else /tmp; on a bench in the bench folder); after a reset or a drop-off the
 * lock outlives the close for up to 60 s, so that the hub is found again by the same process. */
QSHUB_API int QsHub_GetOpenProblem(uint32_t* kind, char* hub, uint32_t len, uint32_t* holder);

/* Takes the oldest of the library's notices for the caller's trace: something the library did
 * on its own that a person looking into a problem should know, such as reading the USB device
 * list afresh because no device events arrive. Returns 1 with the notice in text (NUL-terminated,
 * cut to len bytes), 0 when there is none. At most 16 are kept; older ones are dropped. */
QSHUB_API int QsHub_GetNotice(char* text, uint32_t len);

/* Calls fn(context) from a library thread whenever the set of hubs on the bus changes, a hub that
 * was reset and came back included (checked every 250 ms); fn null stops it. fn must not call
 * QsHub_SetChangeCallback itself. */
QSHUB_API int QsHub_SetChangeCallback(void (*fn)(void* context), void* context);
/* Like QsHub_SetChangeCallback, for callers beside it: each added pair (fn, context) is called,
 * from the same library thread, until it is removed again. A change is told within a few
 * milliseconds where the bus can say so (a bench's files, the device nodes), else at the next
 * look. Remove returns when no call of that pair runs any more, and QSHUB_E_INVALID for a pair
 * not added. Neither may be called from a callback. */
QSHUB_API int QsHub_AddChangeCallback(void (*fn)(void* context), void* context);
QSHUB_API int QsHub_RemoveChangeCallback(void (*fn)(void* context), void* context);
/* A number that stays the same while the hub stays enumerated and is another one once it has
 * enumerated again (a reset, pulled and put back, another board in its place), as it was when
 * the handle was opened; 0 when the bus cannot tell. No transfer, no request to the hub. */
QSHUB_API int QsHub_GetEnumeration(QsHubHandle h, uint32_t* value);
/* The locations (pairs as QsHub_GetLocation gives them, a then b) of the hubs on the bus now,
 * each once, in enumeration order, without opening any: *count receives how many there are, and
 * at most max pairs are stored. */
QSHUB_API int QsHub_ListLocations(uint32_t* pairs, uint32_t max, uint32_t* count);

/* Exported for callers that look them up by name; this system never calls them. The three that
 * take a handle validate it and return QSHUB_E_REFUSED: the hubs offer no such service here.
 * QsMultiHub_Open stores the number of hubs on the bus in *count. */
QSHUB_API int QsHub_SendUrb(QsHubHandle h, const uint8_t* urb, uint32_t len);
QSHUB_API int QsHub_SendDescriptorRequest(QsHubHandle h, uint8_t type, uint8_t* buf, uint32_t len);
QSHUB_API int QsHub_PortStatus(QsHubHandle h, uint32_t port, uint32_t* status);
QSHUB_API int QsMultiHub_Open(uint32_t* count);
QSHUB_API int QsMultiHub_TurnOffSS(QsHubHandle h);

#ifdef __cplusplus
}
#endif

#endif /* QSHUBLIB_QSHUBLIB_H_ */
