#include "logging/log_file.h"

namespace vellod {

// Placeholders until log files land.
std::shared_ptr<LogFile> CreateLogFile(std::string_view, const SharedList<LogFormat>&, int,
                                       std::string&) {
  return std::make_shared<LogFile>();
}
void ComputeLogPeriod(const struct tm&, uint8_t, std::string&, time_t& start, time_t& end) {
  start = 0;
  end = 0;
}
int NextLogSequence(int) { return 0; }

}  // namespace vellod
