#include "http/listen_table.h"

#include <string>

#include "base/message_log.h"
#include "base/text.h"

namespace vellod {
namespace {

// A port as written in a listen value: 0 when the text is not a number of 1 to 65535 (a value
// outside the port range must not wrap around to some other port).
uint16_t PortOf(std::string_view text) {
  long value = 0;
  if (!LeadingNumber(text, value) || value < 1 || value > 65535) {
    return 0;
  }
  return static_cast<uint16_t>(value);
}

void AddEntry(ListenTable& table, std::string_view piece, uint8_t protocol, uint16_t default_port) {
  if (table.count >= kMaxListenEntries) {
    std::string report = "Listening address ignored, all 8 are taken: ";
    report.append(piece);
    LogMessage(kMsgReport, report);
    return;
  }
  ListenEntry& entry = table.entries[table.count++];
  entry = ListenEntry{};
  entry.protocol = protocol;
  size_t colon = piece.find(':');
  if (colon != std::string_view::npos) {
    CopyText(entry.host, piece.substr(0, colon));
    entry.port = PortOf(piece.substr(colon + 1));
    if (entry.port == 0) {
      entry.port = default_port;
    }
  } else if (piece.find('.') != std::string_view::npos) {
    CopyText(entry.host, piece);
    entry.port = default_port;
  } else {
    // Not a number: port 0, which lets the system choose a free port.
    entry.port = PortOf(piece);
  }
}

}  // namespace

bool LeadingNumber(std::string_view text, long& value) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || text[at] < '0' || text[at] > '9') {
    value = 0;
    return false;
  }
  constexpr long kCeiling = 100000000;
  long number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (number < kCeiling) {
      number = number * 10 + (text[at] - '0');
    }
  }
  value = negative ? -number : number;
  return true;
}

void ParseListenValue(ListenTable& table, std::string_view value, uint8_t protocol,
                      uint16_t default_port) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (!piece.empty()) {
      AddEntry(table, piece, protocol, default_port);
    }
  }
}

}  // namespace vellod
