#pragma once

#include <memory>

#include "panel/panel_host.h"

namespace vellod {

struct ServerState;
struct ServerPanelPlace;

// ServerPanelHost
//
// The table through which the control panel drives the server of `state`: the first start
// (ServerInit and ServerStart), the restart and shutdown sequences, the counters of the running
// service, its run state and the paths of the installation. The only place where the panel meets
// the server's own interfaces. Making it also exports QORDIR (when it is not set and the
// installation directory exists), so that the panel's threads never see the environment change
// later: make it before the panel starts any thread. `state` must outlive it.
class ServerPanelHost {
 public:
  explicit ServerPanelHost(ServerState& state);
  ~ServerPanelHost();
  ServerPanelHost(const ServerPanelHost&) = delete;
  ServerPanelHost& operator=(const ServerPanelHost&) = delete;

  const PanelHost& table() const { return table_; }

 private:
  std::unique_ptr<ServerPanelPlace> place_;
  PanelHost table_{};
};

}  // namespace vellod
