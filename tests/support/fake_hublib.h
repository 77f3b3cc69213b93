/* State of the scripted hub library (fake_hublib.c), shared with the tests
 * that drive it. Plain C so that the library and the tests agree on layout. */
#ifndef AMBREVO_TESTS_SUPPORT_FAKE_HUBLIB_H
#define AMBREVO_TESTS_SUPPORT_FAKE_HUBLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { FAKE_OUT = 0, FAKE_IN = 1, FAKE_NODATA = 2 };
enum { FAKE_HUB_RECORDS = 8192, FAKE_SCRIPT_VALUES = 32 };

struct FakeTransfer {
  int kind;
  uint8_t setup[8];
  uint16_t length;
  uint8_t firstByte;
  uint32_t address; /* bridge registers 0x64..0x66 when the transfer came */
  int failed;
};

/* Values a register answers before it falls back to what was written. */
struct FakeScript {
  uint32_t count;
  uint32_t next;
  uint8_t values[FAKE_SCRIPT_VALUES];
};

struct FakeHub {
  uint32_t hubCount;
  uint32_t opens;
  uint32_t resets;
  int resetFails; /* every reset request is refused */
  uint8_t selector;
  int memReadFails;

  uint8_t efuse[40];
  uint32_t efuseReads;
  uint32_t efuseWrites;
  uint32_t efuseReadFails;  /* the next n reads fail */
  uint32_t efuseWriteFails; /* the next n writes fail */

  uint8_t regs[256];
  uint8_t readAnd[256]; /* a read answers (value AND readAnd) OR readOr */
  uint8_t readOr[256];
  struct FakeScript scripts[256];
  uint32_t pageBytes;

  uint32_t outCalls;
  uint32_t outFailFrom; /* CtlPipeOut calls from this one (1-based) on fail; 0 never */
  int outFailRegister;  /* -1 none */
  uint32_t outFailNth;  /* the nth transfer to that register fails ... */
  int outFailAlways;    /* ... and, when set, every one after it */
  uint32_t outToFailRegister;
  uint32_t inCalls;
  uint32_t inFailFrom; /* CtlPipeIn calls from this one on fail; 0 never */
  int inFailRegister;  /* -1 none; reads of it fail like outFailRegister's writes */
  uint32_t inFailNth;
  int inFailAlways;
  uint32_t inOfFailRegister;
  int noDataFails;

  struct FakeTransfer records[FAKE_HUB_RECORDS];
  uint32_t recordCount;
  int recordOverflow;
};

#ifdef __cplusplus
}
#endif

#endif
