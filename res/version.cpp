#include "res/version.h"

#include <cstring>

#ifndef AMBREVO_VERSION_TEXT
#error "AMBREVO_VERSION_TEXT must carry the project version"
#endif

char g_szVersion[16] = {};

void ShortVersionText(const char* fileVersion, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  std::memset(buffer, 0, size);
  if (fileVersion == nullptr || fileVersion[0] == '\0') return;
  // Characters 1, 3 and 4 of "M.NN.x.y": the major digit and the two minor
  // digits. A shorter text stops at its end.
  char shortForm[5] = {fileVersion[0], '.', 0, 0, 0};
  if (fileVersion[1] != '\0' && fileVersion[2] != '\0') {
    shortForm[2] = fileVersion[2];
    shortForm[3] = fileVersion[3];
  }
  const size_t length = std::strlen(shortForm);
  std::memcpy(buffer, shortForm, length < size ? length : size - 1);
}

void GetFileVersionText(char* buffer, size_t size) {
  ShortVersionText(AMBREVO_VERSION_TEXT, buffer, size);
}

const char* FullVersionText() {
  return AMBREVO_VERSION_TEXT;
}
