// DNS replies written byte by byte for the tests of the DNS client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace courlane::test {

// Hand-written replies: every byte in the tests is visible in the test itself.
struct TReply {
    std::vector<uint8_t> b;

    TReply(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0,
           uint16_t ar = 0) {
        for (uint16_t v : {id, flags, qd, an, ns, ar})
            U16(v);
    }
    TReply& U16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    TReply& Raw(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // Uncompressed name, dotted.
    TReply& Name(const std::string& dotted) {
        size_t start = 0;
        while (start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string::npos)
                dot = dotted.size();
            b.push_back(static_cast<uint8_t>(dot - start));
            b.insert(b.end(), dotted.begin() + start, dotted.begin() + dot);
            start = dot + 1;
        }
        b.push_back(0);
        return *this;
    }
    TReply& Pointer(uint16_t offset) { return U16(0xC000 | offset); }
    TReply& Question(const std::string& name) { return Name(name).U16(15).U16(1); }
    // Record header after its owner name: type, class IN, TTL 300, RDLENGTH.
    TReply& Rr(uint16_t type, uint16_t rdLength) {
        return U16(type).U16(1).U16(0).U16(300).U16(rdLength);
    }
    // An MX answer owned by the question name (offset 12), exchange as label + pointer.
    TReply& MxTo(uint16_t pref, const std::string& label, uint16_t suffixAt) {
        Pointer(12).Rr(15, static_cast<uint16_t>(2 + 1 + label.size() + 2)).U16(pref);
        b.push_back(static_cast<uint8_t>(label.size()));
        b.insert(b.end(), label.begin(), label.end());
        return Pointer(suffixAt);
    }
};

}  // namespace courlane::test
