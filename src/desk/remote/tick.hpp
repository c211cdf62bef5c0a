// The workspace's remote-control handle: the network side's channels and shared state, and what the
// publishing tick and the remote commands remember between frames (remote.hpp).
#pragma once
#include "desk/remote/remote.hpp"

namespace desk {

using Remote = ::remote::Remote;

}  // namespace desk
