#pragma once
// The local rich-presence endpoint (HTTP/1.1 on 127.0.0.1, first free port of 6473–6482).

#include "core/application_handle.hpp"

namespace rpc {

// True when the endpoint listens and its threads run; false when none of the ten ports could be
// bound (then nothing was started).
bool start_rpc_server(core::ApplicationHandle app);

}  // namespace rpc
