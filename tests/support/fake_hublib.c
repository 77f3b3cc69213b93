/* A scripted hub library for the EFUSE and scaler unit tests: one or more hubs
 * with an EFUSE that only sets bits, a selector byte, and an I2C bridge whose
 * registers keep what was written and answer reads through per-register
 * masks and scripted sequences. Every bridge transfer is recorded. The tests
 * load it as the program does and reach its state through FakeHub_State. */
#include "tests/support/fake_hublib.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static struct FakeHub g_hub;

EXPORT struct FakeHub* FakeHub_State(void) {
  return &g_hub;
}

EXPORT void FakeHub_Reset(void) {
  memset(&g_hub, 0, sizeof g_hub);
  g_hub.hubCount = 1;
  g_hub.selector = 0x00;
  /* All-ones AND masks and zero OR masks make a read return the stored byte unchanged. The fail
     registers below need -1, because the 0 left by memset would select register 0. */
  for (int r = 0; r < 256; ++r) g_hub.readAnd[r] = 0xFF;
  g_hub.outFailRegister = -1;
  g_hub.inFailRegister = -1;
}

/* A handle is the hub index plus one, which leaves 0 to mean a failed open. With hubCount 2,
   handles 1 and 2 pass, whether or not they were opened. */
static int ValidHandle(uint32_t h) {
  return h >= 1 && h <= g_hub.hubCount;
}

EXPORT uint32_t QsHub_Open(uint32_t* index) {
  if (index == NULL || *index >= g_hub.hubCount) return 0;
  ++g_hub.opens;
  return *index + 1;
}
EXPORT int QsHub_Close(uint32_t h) {
  return ValidHandle(h) ? 0 : 1;
}
EXPORT int QsHub_Speed(uint32_t h, uint32_t* speed) {
  if (!ValidHandle(h) || speed == NULL) return 1;
  *speed = 3;
  return 0;
}
EXPORT int QsHub_VIDPID(uint32_t h, uint16_t* vid, uint16_t* pid) {
  if (!ValidHandle(h)) return 1;
  *vid = 0x2C7E;
  *pid = 0x8620;
  return 0;
}
EXPORT int QsHub_VdCmdEnable(uint32_t h, uint32_t on) {
  (void)on;
  return ValidHandle(h) ? 0 : 1;
}
EXPORT int QsHub_GetLocation(uint32_t h, uint32_t* a, uint32_t* b) {
  if (!ValidHandle(h)) return 1;
  *a = 1;
  *b = h;
  return 0;
}
EXPORT int QsHub_GetAddrCheckSum(uint32_t h, uint32_t* value) {
  if (!ValidHandle(h)) return 1;
  *value = 0;
  return 0;
}
EXPORT int QsHub_Status(uint32_t h, uint8_t* buf, uint32_t len) {
  if (!ValidHandle(h)) return 1;
  memset(buf, 0, len);
  return 0;
}
EXPORT int QsHub_ResetCode(uint32_t h, uint32_t a, uint32_t b) {
  (void)a;
  (void)b;
  if (!ValidHandle(h) || g_hub.resetFails) return 1;
  ++g_hub.resets;
  return 0;
}
EXPORT int QsHub_ReadMem(uint32_t h, uint16_t addr, uint8_t* buf, uint32_t len) {
  if (!ValidHandle(h) || g_hub.memReadFails || len != 1) return 1;
  *buf = addr == 0xDFFF ? g_hub.selector : 0;
  return 0;
}
EXPORT int QsHub_ReadEfuse(uint32_t h, uint32_t offset, uint8_t* buf, uint32_t len) {
  if (!ValidHandle(h) || offset + len > sizeof g_hub.efuse) return 1;
  ++g_hub.efuseReads;
  /* Each failing call uses up one count: with 2, two reads return 4 and the third succeeds. Failed
     attempts are included in efuseReads. */
  if (g_hub.efuseReadFails > 0) {
    --g_hub.efuseReadFails;
    return 4;
  }
  memcpy(buf, g_hub.efuse + offset, len);
  return 0;
}
EXPORT int QsHub_WriteEfuse(uint32_t h, uint32_t offset, const uint8_t* buf, uint32_t len) {
  if (!ValidHandle(h) || offset + len > sizeof g_hub.efuse) return 1;
  ++g_hub.efuseWrites;
  if (g_hub.efuseWriteFails > 0) {
    --g_hub.efuseWriteFails;
    return 4;
  }
  /* OR can set bits but not clear them: writing 0x0F over 0x30 leaves 0x3F. */
  for (uint32_t i = 0; i < len; ++i) g_hub.efuse[offset + i] |= buf[i];
  return 0;
}

/* The I2C bridge. */

static void Record(int kind, const uint8_t setup[8], const uint8_t* data, int failed) {
  /* A full list drops the record and raises the flag, but the caller still carries out the
     transfer. */
  if (g_hub.recordCount >= FAKE_HUB_RECORDS) {
    g_hub.recordOverflow = 1;
    return;
  }
  struct FakeTransfer* t = &g_hub.records[g_hub.recordCount++];
  t->kind = kind;
  memcpy(t->setup, setup, 8);
  /* The length is stored low byte first, so setup bytes 0x00, 0x01 mean 256. */
  t->length = (uint16_t)(setup[6] | (setup[7] << 8));
  t->firstByte = (data != NULL && t->length > 0) ? data[0] : 0;
  /* Recording comes before the register write, so a write to 0x64..0x66 is recorded with the
     address as it stood before. */
  t->address =
      ((uint32_t)g_hub.regs[0x64] << 16) | ((uint32_t)g_hub.regs[0x65] << 8) | g_hub.regs[0x66];
  t->failed = failed;
}

EXPORT int QsHub_CtlPipeOut(uint32_t h, const uint8_t setup[8], const uint8_t* data) {
  if (!ValidHandle(h)) return 1;
  const uint8_t reg = setup[2];
  int fail = 0;
  ++g_hub.outCalls;
  if (g_hub.outFailFrom != 0 && g_hub.outCalls >= g_hub.outFailFrom) fail = 1;
  if (g_hub.outFailRegister == reg) {
    ++g_hub.outToFailRegister;
    /* With outFailNth 2, the second transfer to this register fails and the third goes through
       unless outFailAlways is set. */
    if (g_hub.outToFailRegister >= g_hub.outFailNth &&
        (g_hub.outFailAlways || g_hub.outToFailRegister == g_hub.outFailNth))
      fail = 1;
  }
  Record(FAKE_OUT, setup, data, fail);
  /* A failed transfer is recorded but leaves the registers and pageBytes as they were. */
  if (fail) return 4;
  /* Data sent to 0x70 is only counted, not stored. */
  if (setup[1] == 0xC6 && reg == 0x70) {
    g_hub.pageBytes += (uint32_t)(setup[6] | (setup[7] << 8));
  } else if (setup[1] == 0xC6) {
    g_hub.regs[reg] = data[0];
  }
  return 0;
}

EXPORT int QsHub_CtlPipeIn(uint32_t h, const uint8_t setup[8], uint8_t* data) {
  if (!ValidHandle(h)) return 1;
  const uint8_t reg = setup[2];
  ++g_hub.inCalls;
  int fail = g_hub.inFailFrom != 0 && g_hub.inCalls >= g_hub.inFailFrom;
  if (g_hub.inFailRegister == reg) {
    ++g_hub.inOfFailRegister;
    if (g_hub.inOfFailRegister >= g_hub.inFailNth &&
        (g_hub.inFailAlways || g_hub.inOfFailRegister == g_hub.inFailNth))
      fail = 1;
  }
  Record(FAKE_IN, setup, NULL, fail);
  if (fail) return 4;
  uint8_t value = g_hub.regs[reg];
  struct FakeScript* s = &g_hub.scripts[reg];
  /* Scripted values go first, one per successful read; a failed read has returned above and uses
     none. The masks apply to scripted and stored values alike: 0x6F with AND 0xDB gives 0x4B, and
     OR 0x90 then makes 0xDB. */
  if (s->next < s->count) value = s->values[s->next++];
  data[0] = (uint8_t)((value & g_hub.readAnd[reg]) | g_hub.readOr[reg]);
  return 0;
}

EXPORT int QsHub_CtlPipeNoDataOut(uint32_t h, const uint8_t setup[8]) {
  if (!ValidHandle(h)) return 1;
  /* Unlike the EFUSE failure counts, noDataFails is not used up, so these transfers fail until it
     is cleared. */
  Record(FAKE_NODATA, setup, NULL, g_hub.noDataFails);
  return g_hub.noDataFails ? 4 : 0;
}
