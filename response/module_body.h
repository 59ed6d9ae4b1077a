#pragma once

#include <cstdint>

namespace vellod {

struct HandlerContext;
struct ModuleStep;

// The most body bytes a module's request may bring when the server takes its body whole before
// the module runs (a chunked body): beyond them the request is answered 413 (message 1125).
inline constexpr int32_t kMostModuleBody = int32_t{16} << 20;

// ModuleBodyFollows()
//
// Whether the request being dispatched on `slot` has body bytes still on its socket that its
// module must have before it runs: the body of a client that waits for "100 Continue", or a
// chunked body beyond the request area. (A body by length beyond the request area is read by the
// module itself, as before.)
bool ModuleBodyFollows(const HandlerContext& slot);

// ParkForModuleBody()
//
// Takes the rest of the body of `step`'s request from the handler's loop, never waiting on the
// socket, before its module runs: sends "100 Continue" first when the client waits for it, then
// reads a body by length as far as the request area would have held it (the rest stays on the
// socket for the module, as for any long body) or decodes a chunked body whole, up to
// kMostModuleBody bytes; the module then sees a body of known length. Parks the request on its
// connection; once the body is there the park runs the module step (RunModuleStep()), and a park
// the module makes follows it. A body beyond the bound is answered 413 with message 1125, a bad
// chunk 400, both closing the connection; a client that stops sending is logged with 400 and
// loses its connection. Returns 0; a failed send of "100 Continue" throws SendFailure.
int ParkForModuleBody(ModuleStep& step);

}  // namespace vellod
