#pragma once

namespace vellod {

// The module interface version the server speaks (VELLOD_MODULE_INTERFACE_VERSION of the SDK's
// module_interface.h; module_layout.cc ties the two and the record layouts together).
inline constexpr int kModuleInterfaceVersion = 1;

}  // namespace vellod
