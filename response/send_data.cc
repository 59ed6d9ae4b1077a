#include "response/send_data.h"

#include "platform/socket.h"

namespace vellod {

// Placeholder until the reply writer lands: sends everything, no budget, no counters.
int SendData(int socket, const char* data, int length, HandlerSlot*, ClientConnection*) {
  int done = 0;
  int last = 0;
  while (done < length) {
    SysResult sent = SendSome(socket, data + done, static_cast<size_t>(length - done));
    if (!sent.ok()) {
      throw SendFailure{};
    }
    last = static_cast<int>(sent.value);
    done += last;
  }
  return last;
}

int TakeBandwidth(int wanted) { return wanted; }

}  // namespace vellod
