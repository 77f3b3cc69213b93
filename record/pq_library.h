// libpq, bound only when a record database is configured: the console stays
// as lean as it is, and a station without the database never maps it.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "platform/library.h"

// The libpq functions the record database calls.
#define RECORD_PQ_FUNCTIONS(X) \
  X(PQconninfoParse)           \
  X(PQconninfoFree)            \
  X(PQfreemem)                 \
  X(PQconnectStartParams)      \
  X(PQconnectPoll)             \
  X(PQstatus)                  \
  X(PQsocket)                  \
  X(PQsetnonblocking)          \
  X(PQerrorMessage)            \
  X(PQfinish)                  \
  X(PQsendQuery)               \
  X(PQsendQueryParams)         \
  X(PQflush)                   \
  X(PQconsumeInput)            \
  X(PQisBusy)                  \
  X(PQgetResult)               \
  X(PQresultStatus)            \
  X(PQresultErrorMessage)      \
  X(PQntuples)                 \
  X(PQgetvalue)                \
  X(PQclear)

class PqLibrary {
 public:
  // Loads libpq.so.5 from the system's library folders and binds the
  // functions below; false (every function null) with the loader's reason.
  bool Load(std::string* error);

#define RECORD_PQ_ENTRY(name) decltype(&::name) name = nullptr;
  RECORD_PQ_FUNCTIONS(RECORD_PQ_ENTRY)
#undef RECORD_PQ_ENTRY

 private:
  platform::SharedLibrary library_;
};
