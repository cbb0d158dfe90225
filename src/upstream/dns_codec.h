// The DNS messages of an MX lookup: the query we send and the reply we read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace courlane {

// One resource record of a reply's answer section.
struct TDnsRecord {
    uint16_t type = 0;        // TYPE (15 for MX)
    uint16_t klass = 0;       // CLASS
    uint16_t preference = 0;  // MX only: PREFERENCE
    std::string exchange;     // MX only: EXCHANGE, dotted, without the trailing dot
};

// Record type of a mail exchanger.
constexpr uint16_t kDnsTypeMx = 15;

// A recursive MX query for domain (one trailing dot allowed). False, out left
// empty, when the domain is empty, has an empty label, a label over 63 bytes
// or a wire name over 255 bytes.
bool BuildMxQuery(uint16_t id, const std::string& domain, std::vector<uint8_t>& out);

// Decodes a reply to query id: at least 12 bytes, the id, QR set, RCODE 0,
// every question and answer inside the datagram, names with backward-only
// compression pointers. Gives the answer section in order; false on any fault.
bool DecodeDnsReply(const uint8_t* data, size_t size, uint16_t id,
                    std::vector<TDnsRecord>& answers);

// The exchange of the MX answer with the lowest preference, the last one among
// equals; empty when there is none.
std::string BestMxExchange(const std::vector<TDnsRecord>& answers);

}  // namespace courlane
