// The request record the server hands to modules is the record of the SDK, field for field: a
// change of either layout fails the build here.

#include "extensions/module_layout.h"

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <cstddef>

#include "http/http_request.h"

namespace vellod::sdk {
#include "extensions/sdk/module_interface.h"
}  // namespace vellod::sdk

namespace vellod {

static_assert(kModuleInterfaceVersion == VELLOD_MODULE_INTERFACE_VERSION);
static_assert(sizeof(::HttpRequest) == sizeof(sdk::HttpRequest));
static_assert(sizeof(::HttpRequest) == VELLOD_MODULE_RECORD_SIZE);
#define VELLOD_SAME_PLACE(field, offset)                     \
  static_assert(offsetof(::HttpRequest, field) == (offset)); \
  static_assert(sizeof(::HttpRequest::field) == sizeof(sdk::HttpRequest::field));
VELLOD_MODULE_LAYOUT(VELLOD_SAME_PLACE)
#undef VELLOD_SAME_PLACE
static_assert(sizeof(::ReplyPart) == sizeof(sdk::ReplyPart));
static_assert(sizeof(::RequestParam) == sizeof(sdk::RequestParam));

}  // namespace vellod
