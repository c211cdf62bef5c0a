// The workspace's remote-control flag: the publishing tick owns it; the network side lives in remote.hpp.
#pragma once

namespace desk {

struct Remote {
    bool started = false;  // the poll and push threads run (once the user is signed in)
};

}  // namespace desk
