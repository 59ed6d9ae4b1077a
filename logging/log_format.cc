#include "logging/log_format.h"

namespace vellod {

// Placeholders until log formats land.
int AddLogFormat(std::string_view, SharedList<LogFormat>&) { return -1; }
LogFieldList ParseLogFormat(std::string_view, std::string*) { return {}; }
const LogFormat* FindLogFormat(const SharedList<LogFormat>&, std::string_view) { return nullptr; }

}  // namespace vellod
