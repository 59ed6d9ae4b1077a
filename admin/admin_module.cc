#include "admin/admin_module.h"

#include <utility>

#include "admin/admin_commands.h"
#include "admin/admin_guard.h"
#include "admin/metrics.h"
#include "base/text.h"
#include "response/module_step.h"

namespace vellod {

int RunAdministrationModule(ModuleStep& step) {
  HttpRequest& request = step.request;
  int status = CheckAdministrator(request, step.host);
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
