#include "record/pq_library.h"

bool PqLibrary::Load(std::string* error) {
  // Kept mapped: libpq's own dependencies (the TLS library) register exit
  // handlers that must still find their code when the process ends.
  if (!library_.OpenSystem("libpq.so.5", true)) {
    if (error != nullptr) *error = "libpq cannot be loaded: " + library_.LastError();
    return false;
  }
  bool all = true;
#define RECORD_PQ_BIND(name) all = library_.Bind(name, #name) && all;
  RECORD_PQ_FUNCTIONS(RECORD_PQ_BIND)
#undef RECORD_PQ_BIND
  if (all) return true;
#define RECORD_PQ_CLEAR(name) name = nullptr;
  RECORD_PQ_FUNCTIONS(RECORD_PQ_CLEAR)
#undef RECORD_PQ_CLEAR
  library_.Close();
  if (error != nullptr) *error = "libpq.so.5 lacks a function the record needs";
  return false;
}
