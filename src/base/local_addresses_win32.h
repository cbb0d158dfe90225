// The adapters' list of Windows, which the local addresses and the name servers both read.
#pragma once

#include <vector>

namespace courlane {

// GetAdaptersAddresses for the family and flags into buffer, grown as the list needs; the
// call's result (NO_ERROR, ERROR_NO_DATA, ...).
unsigned long ReadAdapters(unsigned long family, unsigned long flags,
                           std::vector<unsigned char>& buffer);

}  // namespace courlane
