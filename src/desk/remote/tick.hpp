// The workspace's remote-control flag: the publishing tick owns it; the network side lives in remote.hpp.
#pragma once
#include "desk/remote/remote.hpp"

namespace desk {

struct Remote {
    bool started = false;  // the poll and push threads run (once the user is signed in)
    ::remote::Remote link;  // the pairing state shared with the pair, unpair, poll and push threads
};

}  // namespace desk
