// libFuzzer entry: any message through the reply decoder, against a query for
// example.org. The first two bytes are taken as the query's id so that the fuzzer
// reaches past the header check; the seeds carry the question.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dns_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    std::vector<uint8_t> query;
    if (!courlane::BuildMxQuery(id, "example.org", query))
        __builtin_trap();
    std::vector<courlane::TDnsRecord> answers;
    const courlane::TDnsReplyKind kind = courlane::DecodeDnsReply(data, size, query, answers);
    if (kind != courlane::TDnsReplyKind::Complete && !answers.empty())
        __builtin_trap();  // only a whole reply gives answers
    // A name of at most 255 wire bytes spells at most 253 text bytes.
    for (const auto& rec : answers) {
        if (rec.exchange.size() > 253)
            __builtin_trap();
    }
    const std::vector<std::string> all = courlane::MxExchanges(answers);
    if (!all.empty() && all.front() != courlane::BestMxExchange(answers))
        __builtin_trap();  // the best pick leads the list
    return 0;
}
