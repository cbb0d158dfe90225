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
    std::string exchange;     // MX: EXCHANGE; PTR: PTRDNAME; dotted, without the trailing dot
};

// Record type of a mail exchanger.
constexpr uint16_t kDnsTypeMx = 15;
// Record type of a reverse name.
constexpr uint16_t kDnsTypePtr = 12;

// A recursive MX query for domain (one trailing dot allowed). False, out left
// empty, when the domain is empty, has an empty label, a label over 63 bytes
// or a wire name over 255 bytes.
bool BuildMxQuery(uint16_t id, const std::string& domain, std::vector<uint8_t>& out);

// A recursive query of the given type for name, under the same rules as BuildMxQuery.
bool BuildQuery(uint16_t id, const std::string& name, uint16_t type, std::vector<uint8_t>& out);

// A recursive PTR query for a dotted IPv4 address ("198.51.100.7" asks
// "7.100.51.198.in-addr.arpa"); false, out left empty, for text that is not one.
bool BuildPtrQuery(uint16_t id, const std::string& address, std::vector<uint8_t>& out);

// What a message is to the query it may answer.
enum class TDnsReplyKind {
    Foreign,    // not the reply: too short, another id, not a response, or another question
    Failed,     // the reply, with an error code or a record running past the end
    Truncated,  // the reply, cut short by the server (TC): to be asked again over TCP
    Complete,   // the reply, whole: its answer section is given
};

// Reads a message against query (as BuildMxQuery made it). It is the reply when it holds
// at least 12 bytes, the query's id, QR set, and the query's one question (the name with
// ASCII case folded, the same type and class). A complete reply has RCODE 0, TC clear, and
// every answer inside the message, names with backward-only compression pointers; answers
// then holds its answer section in order, and is left empty otherwise.
TDnsReplyKind DecodeDnsReply(const uint8_t* data, size_t size, const std::vector<uint8_t>& query,
                             std::vector<TDnsRecord>& answers);

// The exchange of the MX answer with the lowest preference, the last one among
// equals; empty when there is none.
std::string BestMxExchange(const std::vector<TDnsRecord>& answers);

// Every exchange of the MX answers: BestMxExchange first, then the others by preference (the
// answer's order among equals), each name once (letter case folded); none when the best pick
// is empty.
std::vector<std::string> MxExchanges(const std::vector<TDnsRecord>& answers);

}  // namespace courlane
