#include "admin/admin_module.h"

#include <utility>

#include "admin/admin_commands.h"
#include "access/sign_in_throttle.h"
#include "admin/admin_guard.h"
#include "admin/metrics.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "response/handler_context.h"
#include "response/module_step.h"

namespace vellod {

int RunAdministrationModule(ModuleStep& step) {
  HttpRequest& request = step.request;
  int status = CheckAdministrator(request, step.host);
  if (status == 0 || status == 401) {
    // Guessing is throttled per client address; a signed-in connection keeps its place when the
    // administration port runs short of room.
    status = JudgeSignIn(step.slot.sign_ins, request.authorization != nullptr, status == 0,
                         step.connection.peer_address, request.request_time);
    step.connection.signed_in = status == 0 || step.connection.signed_in;
  }
  if (status == 0) {
    if (StartsWithNoCase(step.first_segment, "qorcfg")) {
      status = RunAdminCommand(request, &step.slot, &step.connection);
    } else if (EqualsNoCase(step.first_segment, "metrics")) {
      status = AnswerMetrics(request, &step.slot, &step.connection);
    } else {
      status = 500;
    }
  }
  if (status >= 400) {
    request.param_count = kReplyFlagWrap;
    if (request.reply != nullptr && request.reply_room > 0) {
      request.reply[0] = '\0';  // the error reply's own text, nothing of the command
    }
  }
  return status;
}

void RegisterAdministration(AdminContext context) {
  SetAdminContext(std::move(context));
  SetBuiltInModuleHook(&RunAdministrationModule);
}

}  // namespace vellod
