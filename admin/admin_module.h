#pragma once

#include "admin/admin_context.h"

namespace vellod {

struct ModuleStep;

// RunAdministrationModule()
//
// The server's built-in module on the administration port. Every request needs the Basic
// credentials of a member of the group "administrators" of the administration configuration
// (CheckAdministrator(): 403 without the group, 401 without valid credentials); then a first path
// segment beginning with "qorcfg" runs RunAdminCommand(), "metrics" answers the Prometheus
// statistics, and any other gives 500. A status of 400 or more leaves no reply text, so the
// dispatcher answers from its error replies. Returns the status.
int RunAdministrationModule(ModuleStep& step);

// RegisterAdministration()
//
// Called once at start, before the administration listener serves: keeps `context` as the
// administration's view of the server and makes RunAdministrationModule() the built-in module.
void RegisterAdministration(AdminContext context);

}  // namespace vellod
