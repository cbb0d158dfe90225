// The part of the Linux interface list that tests reach without the machine's interfaces.
#pragma once

#include <ifaddrs.h>

#include <string>
#include <vector>

namespace courlane {

// The IPv4 addresses, dotted, of the entries of list whose interface is up, in list order.
std::vector<std::string> UpInterfaceAddresses(const ifaddrs* list);

}  // namespace courlane
