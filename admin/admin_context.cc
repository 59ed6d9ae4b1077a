/*
 * Keeps one administration context in a function-local static built on first use; MainConfig and
 * TakeSnapshot call its optional functions, yielding null or an empty snapshot when they are
 * unset.
 */
#include "admin/admin_context.h"

#include <utility>

namespace vellod {
namespace {

AdminContext& Context() {
  static AdminContext context;
  return context;
}

}  // namespace

void SetAdminContext(AdminContext context) { Context() = std::move(context); }

const AdminContext& TheAdminContext() { return Context(); }

std::shared_ptr<const ServerConfig> MainConfig() {
  const AdminContext& context = Context();
  return context.main_config ? context.main_config() : nullptr;
}

ServiceSnapshot TakeSnapshot() {
  ServiceSnapshot snapshot;
  const AdminContext& context = Context();
  if (context.snapshot) {
    context.snapshot(snapshot);
  }
  return snapshot;
}

}  // namespace vellod
