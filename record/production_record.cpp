/*
 * Turns production records into CSV lines, appends them to the results file and splits such lines
 * back into fields. AppendProductionRecords formats each record with FormatProductionRecord, which
 * passes each value through CsvField, and hands the joined text and the header to one shared
 * append. SplitCsvLine reverses that quoting for the database sender, which reads the same file.
 * The functions share no state.
 */
#include "record/production_record.h"

#include <cstdio>

#include "platform/shared_append.h"
#include "platform/system.h"
#include "res/strings.h"

const char* const kProductionRecordFileName = "Ambrevo-results.csv";

namespace {

std::string IsoTime(const platform::LocalTime& t) {
  // A four-digit year gives 19 characters with 'T' at index 10, the form the database sender
  // checks before it sends a line.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string ResultText(uint32_t code) {
  return code == 0 ? "PASS" : LoadStringTextOneLine(code);
}

}  // namespace

std::string CsvField(const std::string& text) {
  // For example, 5" hub becomes "5"" hub", while an empty text stays empty and unquoted.
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string ProductionRecordHeader() {
  return "Time,Command,Profile,Location,Serial Before,Firmware Before,Serial After,"
         "Firmware After,Bin File,Bin SHA-256,Result Code,Result Text,Duration ms,Station,Unit "
         "ID\r\n";
}

namespace {

// The order decides: code 0 is PASS whatever the flags say, and an operator's stop wins over a
// removal when both are set.
std::string ResultTextOf(const ProductionRecord& r) {
  if (r.resultCode == 0) return ResultText(0);
  if (r.stoppedByOperator) return "Stopped by the operator: " + ResultText(r.resultCode);
  if (r.removedDuringUpdate)
    return ResultText(r.resultCode) + " The hub was removed during its update.";
  return ResultText(r.resultCode);
}

}  // namespace

std::string FormatProductionRecord(const ProductionRecord& r) {
  // The order must match the header and the sender's column list, since the sender picks fields by
  // position: 10 and 12 must be digits, 14 the unit id.
  const std::string fields[] = {IsoTime(r.time),
                                r.command,
                                r.profile,
                                r.location,
                                r.serialBefore,
                                r.firmwareBefore,
                                r.serialAfter,
                                r.firmwareAfter,
                                r.binName,
                                r.binSha256,
                                std::to_string(r.resultCode),
                                ResultTextOf(r),
                                std::to_string(r.durationMs),
                                r.station,
                                r.unitId};
  std::string line = CsvField(fields[0]);
  for (size_t i = 1; i < sizeof fields / sizeof fields[0]; ++i) line += ',' + CsvField(fields[i]);
  return line + "\r\n";
}

bool ProductionRecordWritable(const std::string& folder) {
  return platform::CanAppendTo(folder + kProductionRecordFileName);
}

bool AppendProductionRecords(const std::string& folder,
                             const std::vector<ProductionRecord>& records, std::string* error) {
  // Nothing to append counts as success, and the file is not touched, not even for its header.
  if (records.empty()) return true;
  std::string lines;
  for (const ProductionRecord& record : records) lines += FormatProductionRecord(record);
  return platform::AppendShared(folder + kProductionRecordFileName, ProductionRecordHeader(), lines,
                                error);
}

bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  std::string field;
  bool quoted = false;
  bool inQuotes = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inQuotes) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        // Skips the second quote of a pair, so "a""b" yields a"b and the field stays open.
        ++i;
      } else {
        inQuotes = false;
      }
    } else if (c == ',') {
      fields->push_back(field);
      field.clear();
      quoted = false;
    } else if (c == '"' && field.empty() && !quoted) {
      inQuotes = quoted = true;
    } else {
      field += c;
    }
  }
  // The last field has no comma after it, so "a," gives two fields and an empty line gives one
  // empty field.
  fields->push_back(field);
  return !inQuotes;
}

std::string NewUnitId() {
  uint8_t b[16];
  platform::RandomBytes(b, sizeof b);
  // Sets the version and variant bits and keeps the other random ones: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF in the next line.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // Holds 32 hex digits, 4 hyphens and the closing null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}
