// What the running process may use, on Linux: its open descriptors, and the right to listen
// on a port below 1024. (Windows has neither the limit nor the right.)
#pragma once

namespace courlane {

// Raises the soft limit of open descriptors to the hard one: the relay never uses select, so
// it may have as many as allowed.
void RaiseDescriptorLimit();

// Gives up, for good and in every thread, the right to listen on a port below 1024
// (CAP_NET_BIND_SERVICE, from the effective, permitted, inheritable and ambient sets), which
// the relay's bind alone needs.
void DropBindRight();

}  // namespace courlane
