#include "response/error_replies.h"

namespace vellod {

// Placeholders until the error replies land.
const ErrorReply* ErrorReplyTable::Find(int) const { return nullptr; }
std::unique_ptr<ErrorReplyTable> LoadErrorReplies(std::string_view, std::string_view) {
  return nullptr;
}
void ExpandEscapes(std::string&) {}
int SendStatusReply(HandlerSlot*, HttpRequest&, int, int, char*, int, const char*,
                    ClientConnection*) {
  return 0;
}

}  // namespace vellod
