// libFuzzer entry: any datagram through the reply decoder. The first two bytes
// are taken as the expected id so that the fuzzer reaches past the header check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dns_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    std::vector<courlane::TDnsRecord> answers;
    if (courlane::DecodeDnsReply(data, size, id, answers)) {
        // A name of at most 255 wire bytes spells at most 253 text bytes.
        for (const auto& rec : answers) {
            if (rec.exchange.size() > 253)
                __builtin_trap();
        }
        courlane::BestMxExchange(answers);
    }
    return 0;
}
