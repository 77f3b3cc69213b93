// The production record: one CSV line (RFC 4180, CR LF, header line first)
// per hub and write, appended to "Ambrevo-results.csv" in the program folder,
// which the stations of a line may share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

extern const char* const kProductionRecordFileName;

struct ProductionRecord {
  platform::LocalTime time;  // when the write of this hub began
  std::string command;       // "-w", "-s" or "dialog"
  std::string profile;       // file name of the IC profile
  std::string location;      // "bus-port.port..."; empty when no hub was found
  std::string serialBefore;
  std::string firmwareBefore;
  std::string serialAfter;
  std::string firmwareAfter;
  std::string binName;    // without folder
  std::string binSha256;  // empty when the file could not be read
  uint32_t resultCode = 0;
  // The operator stopped the write: the code is that of the step it stopped
  // in, and the text says it was a stop, not a fault.
  bool stoppedByOperator = false;
  // The board was taken out during the write: the text says so after the
  // error of the step it was in.
  bool removedDuringUpdate = false;
  uint32_t durationMs = 0;
  // Filled by the record when empty: the station's name and an id of its own
  // for this line, which makes its copy in the database unique.
  std::string station;
  std::string unitId;
};

// The CSV's columns in order, as the header names them.
constexpr int kProductionRecordColumns = 15;

// The header line, CR LF included.
std::string ProductionRecordHeader();

// One record as a CSV line, CR LF included. The result text is the message of
// the result code on one line, or "PASS" for 0.
std::string FormatProductionRecord(const ProductionRecord& record);

// A field quoted as RFC 4180 asks: in double quotes, inner quotes doubled, when
// it holds a comma, a quote, CR or LF, or starts or ends with a blank.
std::string CsvField(const std::string& text);

// Appends the records to the file in `folder` (ending with '/') with one write,
// the header first when the file is empty. False, with the reason in `error`
// (when given), when they cannot be written. The production record's own
// rules (what is required, lines kept for later, the database) are in
// record/record_store.h.
bool AppendProductionRecords(const std::string& folder,
                             const std::vector<ProductionRecord>& records, std::string* error);

// Splits one CSV line (without its CR LF) into fields as RFC 4180 reads them;
// false when a quote is left open.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields);

// A new unit id: a random (version 4) UUID in its text form.
std::string NewUnitId();

// Whether the file in `folder` can take records: a read-only program folder
// (an installed one) cannot, and then nothing is gathered for it.
bool ProductionRecordWritable(const std::string& folder);
