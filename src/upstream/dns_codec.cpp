/*
 * Builds DNS queries (MX, PTR or any type) and reads replies against the query that was sent.
 * BuildQuery writes a 12-byte header with the recursion-desired flag and one question, encoding
 * the name label by label. DecodeDnsReply re-reads that question from the query through TReader, a
 * bounds-checked cursor, and matches id, QR, name, type and class before it takes the answers.
 * BestMxExchange and MxExchanges then rank the MX records.
 */
#include "dns_codec.h"

#include <algorithm>

#include "text_util.h"

namespace courlane {

namespace {

// The fixed header holds id, flags and four section counts, two bytes each.
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 255;  // wire length, length bytes and final zero included

// Appends v in network byte order.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Reads datagram bytes with bounds checks; every read past the end fails.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Pos() const { return pos_; }
    bool Read16(uint16_t& v) {
        // pos_ never passes size_, so the remainder cannot underflow, and comparing it avoids the
        // overflow of pos_ + 2.
        if (size_ - pos_ < 2)
            return false;
        v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool Skip(size_t n) {
        if (size_ - pos_ < n)
            return false;
        pos_ += n;
        return true;
    }
    // Decodes the name at the current position and moves past its own bytes
    // (up to and including the first pointer or the final zero).
    bool ReadName(std::string& name) {
        name.clear();
        size_t at = pos_;
        size_t segmentStart = pos_;  // a pointer must aim below where this run began
        size_t wire = 1;             // the final zero
        bool jumped = false;
        for (;;) {
            if (at >= size_)
                return false;
            const uint8_t len = data_[at];
            // Top bits 11 mark a compression pointer: two bytes whose low 14 bits give an offset
            // into the datagram.
            if ((len & 0xC0) == 0xC0) {
                if (size_ - at < 2)
                    return false;
                const size_t target = static_cast<size_t>(len & 0x3F) << 8 | data_[at + 1];
                // Every jump must aim below the run it leaves, so the offsets strictly fall and a
                // chain of pointers cannot loop.
                if (target >= segmentStart)
                    return false;  // forward or looping pointer
                // Only the first pointer sets where the cursor resumes, since the name's own bytes
                // end there.
                if (!jumped)
                    pos_ = at + 2;
                jumped = true;
                at = segmentStart = target;
                continue;
            }
            if ((len & 0xC0) != 0)
                return false;  // the reserved label types
            if (len == 0) {
                if (!jumped)
                    pos_ = at + 1;
                return true;
            }
            // Here at < size_, so size_ - at - 1 counts the bytes after the length byte.
            if (size_ - at - 1 < len)
                return false;
            // The wire length is counted across jumps as well. For "mx.example.com" it is 1 + 3 +
            // 8 + 4 = 16, so pointers cannot build a name over 255.
            wire += len + 1u;
            if (wire > kMaxName)
                return false;
            if (!name.empty())
                name += '.';
            name.append(reinterpret_cast<const char*>(data_ + at + 1), len);
            at += len + 1u;
        }
    }

private:
    const uint8_t* data_;  // the datagram
    size_t size_;          // its length
    size_t pos_ = 0;       // next byte to read
};

}  // namespace

bool BuildMxQuery(uint16_t id, const std::string& domain, std::vector<uint8_t>& out) {
    return BuildQuery(id, domain, kDnsTypeMx, out);
}

bool BuildPtrQuery(uint16_t id, const std::string& address, std::vector<uint8_t>& out) {
    out.clear();
    if (!IsDottedIPv4(address))
        return false;
    std::string name = "in-addr.arpa";
    size_t start = 0;
    for (;;) {
        const size_t dot = address.find('.', start);
        const size_t end = dot == std::string::npos ? address.size() : dot;
        name = address.substr(start, end - start) + "." + name;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return BuildQuery(id, name, kDnsTypePtr, out);
}

bool BuildQuery(uint16_t id, const std::string& domain, uint16_t type, std::vector<uint8_t>& out) {
    out.clear();
    std::string name = domain;
    // Only one trailing dot is dropped, so "a.." keeps "a." and then fails on the empty label.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return false;
    std::vector<uint8_t> msg;
    Put16(msg, id);
    Put16(msg, 0x0100);  // RD: the server recurses for us
    // The message has one question and no answer, authority or additional records.
    Put16(msg, 1);
    Put16(msg, 0);
    Put16(msg, 0);
    Put16(msg, 0);
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string::npos ? name.size() : dot;
        const size_t len = end - start;
        if (len == 0 || len > kMaxLabel)
            return false;
        msg.push_back(static_cast<uint8_t>(len));
        msg.insert(msg.end(), name.begin() + start, name.begin() + end);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    msg.push_back(0);
    // The bytes after the header are exactly the encoded name, so this checks the 255 limit before
    // type and class are added.
    if (msg.size() - kHeaderSize > kMaxName)
        return false;
    Put16(msg, type);
    Put16(msg, 1);  // IN
    out = std::move(msg);
    return true;
}

TDnsReplyKind DecodeDnsReply(const uint8_t* data, size_t size, const std::vector<uint8_t>& query,
                             std::vector<TDnsRecord>& answers) {
    answers.clear();
    if (data == nullptr || size < kHeaderSize || query.size() < kHeaderSize)
        return TDnsReplyKind::Foreign;
    TReader q(query.data(), query.size());
    TReader r(data, size);
    uint16_t wantId = 0, gotId = 0, flags = 0, qd = 0, an = 0;
    // These reads are unchecked. The query is at least 12 bytes, as is the reply (size >= 12).
    q.Read16(wantId);
    q.Skip(kHeaderSize - 2);
    r.Read16(gotId);
    r.Read16(flags);
    r.Read16(qd);
    r.Read16(an);
    r.Skip(4);  // NSCOUNT, ARCOUNT: those sections play no part
    // 0x8000 is QR; a message without it is a query, not a response.
    if (gotId != wantId || (flags & 0x8000) == 0 || qd != 1)
        return TDnsReplyKind::Foreign;
    std::string wantName, name;
    uint16_t wantType = 0, wantClass = 0, type = 0, klass = 0;
    // The question is checked against the query's own bytes, so the sent name need not be kept
    // elsewhere.
    if (!q.ReadName(wantName) || !q.Read16(wantType) || !q.Read16(wantClass) || !r.ReadName(name) ||
        !r.Read16(type) || !r.Read16(klass) || !SameText(name, wantName) || type != wantType ||
        klass != wantClass) {
        return TDnsReplyKind::Foreign;
    }
    // The low four flag bits are RCODE, and any nonzero code, NXDOMAIN included, gives Failed.
    if ((flags & 0x000F) != 0)
        return TDnsReplyKind::Failed;
    // 0x0200 is TC.
    if ((flags & 0x0200) != 0)
        return TDnsReplyKind::Truncated;
    std::vector<TDnsRecord> out;
    for (uint16_t i = 0; i < an; ++i) {
        TDnsRecord rec;
        uint16_t rdLength = 0;
        // Skip(4) passes over the TTL.
        if (!r.ReadName(name) || !r.Read16(rec.type) || !r.Read16(rec.klass) || !r.Skip(4) ||
            !r.Read16(rdLength)) {
            return TDnsReplyKind::Failed;
        }
        const size_t rdStart = r.Pos();
        if (rec.type == kDnsTypeMx) {
            if (!r.Read16(rec.preference) || !r.ReadName(rec.exchange))
                return TDnsReplyKind::Failed;
            // A name reached through a pointer advances the cursor only by its own bytes, so
            // comparing the position with rdLength catches names that overrun.
            if (r.Pos() - rdStart > rdLength)
                return TDnsReplyKind::Failed;  // the name overran its record
        } else if (rec.type == kDnsTypePtr) {
            if (!r.ReadName(rec.exchange) || r.Pos() - rdStart > rdLength)
                return TDnsReplyKind::Failed;
        }
        // Moves to the end of the record. For other types this skips all of RDATA; for MX and PTR,
        // whatever follows the name. The checks above keep the count from underflowing.
        if (!r.Skip(rdStart + rdLength - r.Pos()))
            return TDnsReplyKind::Failed;
        out.push_back(std::move(rec));
    }
    answers = std::move(out);
    return TDnsReplyKind::Complete;
}

std::string BestMxExchange(const std::vector<TDnsRecord>& answers) {
    // Starting at 65535 and using <= lets a record of preference 65535 still win, and a later
    // equal replaces an earlier one.
    uint16_t best = 65535;
    std::string result;
    for (const TDnsRecord& rec : answers) {
        if (rec.type == kDnsTypeMx && rec.preference <= best) {
            best = rec.preference;
            result = rec.exchange;
        }
    }
    return result;
}

std::vector<std::string> MxExchanges(const std::vector<TDnsRecord>& answers) {
    std::vector<const TDnsRecord*> mx;
    for (const TDnsRecord& rec : answers) {
        if (rec.type == kDnsTypeMx)
            mx.push_back(&rec);
    }
    // stable_sort keeps the answer order among equal preferences.
    std::stable_sort(mx.begin(), mx.end(), [](const TDnsRecord* a, const TDnsRecord* b) {
        return a->preference < b->preference;
    });
    // An empty best pick (a null MX, RFC 7505) finds no exchanger, as the pick alone did.
    const std::string best = BestMxExchange(answers);
    if (best.empty())
        return {};
    // The best pick leads even where the sort disagrees. With a at 10 and then b at 10, the best
    // is b, so the list is b, a.
    std::vector<std::string> names{best};
    for (const TDnsRecord* rec : mx) {
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return SameText(n, rec->exchange);
        });
        // Empty exchanges other than the best are dropped.
        if (!seen && !rec->exchange.empty())
            names.push_back(rec->exchange);
    }
    return names;
}

}  // namespace courlane
