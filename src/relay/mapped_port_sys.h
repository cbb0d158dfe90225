// What the relay asks of each platform: one direction's copying (TRelayDirection's receives and
// sends, through a pipe where the system splices) and whether an address is this machine's own.
#pragma once

#include "mapped_port.h"

namespace courlane {

// A receive asks for one byte less than the buffer holds, as the blocking reads always have.
constexpr int kRelayChunk = 8192;
// Receives per direction in one step, so that a busy direction leaves the other its turn.
constexpr int kReceivesPerStep = 32;

// True for 0.0.0.0, every 127.x address and every address of the machine's interfaces.
bool IsLocalAddress(in_addr address);

}  // namespace courlane
