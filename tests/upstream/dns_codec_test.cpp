/*
 * Checks the DNS codec in four areas. Query building, for MX and reverse PTR queries, must produce
 * exact wire bytes and reject names over the label and name limits. Reply decoding is classified
 * against the query it answers, as Complete, Foreign, Failed or Truncated. Compression pointers
 * are followed, and loops, forward pointers and overruns are rejected. From the decoded answers,
 * BestMxExchange and MxExchanges pick exchanges. Replies are assembled with test::TReply, which
 * appends to its byte vector b. The question name starts at offset 12, right after the 12-byte
 * header, so Pointer(12) names the question.
 */
#include "dns_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns_reply.h"

namespace courlane {
namespace {

using Bytes = std::vector<uint8_t>;

using test::TReply;

// kId must match the id of Query(). kReplyFlags has the QR bit set; the "QR clear" case, 0x0180,
// differs only in that bit and has response code 0.
constexpr uint16_t kId = 0x4242;
constexpr uint16_t kReplyFlags = 0x8180;

// The query the replies below answer.
Bytes Query(const std::string& domain = "example.org") {
    Bytes q;
    BuildMxQuery(kId, domain, q);
    return q;
}

std::vector<TDnsRecord> Decode(const Bytes& b, bool& ok) {
    std::vector<TDnsRecord> answers;
    // ok is true only for Complete, and every reply is compared with the example.org query built
    // with kId.
    ok = DecodeDnsReply(b.data(), b.size(), Query(), answers) == TDnsReplyKind::Complete;
    return answers;
}

TEST(DnsQuery, EncodesHeaderQuestionByteForByte) {
    Bytes q;
    ASSERT_TRUE(BuildMxQuery(0x1234, "mail.example.com", q));
    // The header is the id, flags 0x0100, one question and zero for the other counts. The name
    // follows as length-prefixed labels ending in 0, then type 15 (MX) and class 1.
    const Bytes want = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        4,    'm',  'a',  'i',  'l',  7,    'e',  'x',  'a',  'm',  'p',  'l',
                        'e',  3,    'c',  'o',  'm',  0,    0x00, 0x0F, 0x00, 0x01};
    EXPECT_EQ(q, want);

    Bytes dotted;
    ASSERT_TRUE(BuildMxQuery(0x1234, "mail.example.com.", dotted));
    EXPECT_EQ(dotted, want) << "one trailing dot names the same domain";
}

TEST(DnsQuery, LabelAndNameLimits) {
    const std::string l63(63, 'a'), l64(64, 'a');
    // 4 labels of 63 bytes: 4 * 64 + 1 = 257 wire bytes; 3 of 63 plus one of 61 is exactly 255.
    const std::string name255 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');
    const std::string name256 = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'b');
    struct {
        std::string domain;
        bool ok;
    } cases[] = {{l63 + ".com", true}, {l64 + ".com", false}, {name255, true},
                 {name256, false},     {"", false},           {".", false},
                 {"a..b", false},      {".a", false},         {"a.b..", false},
                 {"x", true}};
    for (const auto& c : cases) {
        // q starts with one element, so a failure must be seen to clear it.
        Bytes q{1};
        EXPECT_EQ(BuildMxQuery(7, c.domain, q), c.ok) << c.domain.size() << ": " << c.domain;
        if (!c.ok) {
            EXPECT_TRUE(q.empty());
        }
    }
}

TEST(DnsReply, FollowsCompressionInOwnerAndExchange) {
    // Question example.org at 12; first exchange "mx1" + pointer to 12; the second
    // exchange is a bare pointer into the first one's data.
    TReply r(kId, kReplyFlags, 1, 2);
    r.Question("example.org");
    // This is the offset of the "mx1" label. Past the question (12 + 13 + 4 = 29) come the owner
    // pointer (2), the fixed record fields (10) and the preference (2), so 29 + 14 = 43.
    const uint16_t mx1At = static_cast<uint16_t>(r.b.size() + 2 + 10 + 2);
    r.MxTo(5, "mx1", 12);
    // The second record has owner example.org, type 15 and a 4-byte RDATA: preference 7, then a
    // bare pointer to "mx1", which itself points on to example.org.
    r.Pointer(12).Rr(15, 4).U16(7).Pointer(mx1At);
    bool ok = false;
    const auto a = Decode(r.b, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].type, 15);
    EXPECT_EQ(a[0].klass, 1);
    EXPECT_EQ(a[0].preference, 5);
    EXPECT_EQ(a[0].exchange, "mx1.example.org");
    EXPECT_EQ(a[1].preference, 7);
    EXPECT_EQ(a[1].exchange, "mx1.example.org");
}

TEST(DnsReply, BestPickLowestPreferenceLastAmongEquals) {
    TReply r(kId, kReplyFlags, 1, 3);
    // The lowest preference wins, and among equals the last one does: b and c both have 10, so c
    // is picked.
    r.Question("example.org").MxTo(20, "a", 12).MxTo(10, "b", 12).MxTo(10, "c", 12);
    bool ok = false;
    EXPECT_EQ(BestMxExchange(Decode(r.b, ok)), "c.example.org");
    EXPECT_TRUE(ok);

    TReply single(kId, kReplyFlags, 1, 1);
    single.Question("example.org").MxTo(65535, "last", 12);
    EXPECT_EQ(BestMxExchange(Decode(single.b, ok)), "last.example.org");
}

TEST(DnsReply, EveryExchangeBestFirstThenByPreference) {
    struct Case {
        std::vector<std::pair<uint16_t, std::string>> mx;
        std::vector<std::string> want;
    };
    // MxExchanges puts the best pick first, then the rest in answer order by preference. A name
    // that appears again in other letter case is dropped. When the best pick is empty, the list is
    // empty too, which ties the two functions together.
    const Case cases[] = {
        // the best pick (last among equals) first, then the answer's order by preference
        {{{20, "a"}, {10, "b"}, {10, "c"}, {30, "d"}},
         {"c.example.org", "b.example.org", "a.example.org", "d.example.org"}},
        {{{10, "mx"}}, {"mx.example.org"}},
        {{{20, "backup"}, {10, "mx"}}, {"mx.example.org", "backup.example.org"}},
        {{{10, "mx"}, {20, "MX"}}, {"mx.example.org"}},  // one name once, in any case
        {{{10, ""}, {20, "mx"}}, {}},  // a null MX first: no mail, as the best pick says
        {{}, {}},
    };
    for (const Case& c : cases) {
        TReply r(kId, kReplyFlags, 1, static_cast<uint16_t>(c.mx.size()));
        r.Question("example.org");
        for (const auto& [pref, label] : c.mx)
            r.MxTo(pref, label, 12);
        bool ok = false;
        const std::vector<TDnsRecord> answers = Decode(r.b, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(MxExchanges(answers), c.want);
        EXPECT_EQ(c.want.empty() ? "" : c.want.front(), BestMxExchange(answers));
    }
}

TEST(DnsReply, ReverseQueryAndItsName) {
    Bytes q;
    ASSERT_TRUE(BuildPtrQuery(0x1234, "198.51.100.7", q));
    // For a PTR query, the octets are reversed and followed by in-addr and arpa, then type 12
    // (PTR) and class 1.
    Bytes want = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (const std::string label : {"7", "100", "51", "198", "in-addr", "arpa"}) {
        want.push_back(static_cast<uint8_t>(label.size()));
        want.insert(want.end(), label.begin(), label.end());
    }
    want.insert(want.end(), {0, 0x00, 0x0C, 0x00, 0x01});
    EXPECT_EQ(q, want);
    // A missing, non-numeric, IPv6, three-part or out-of-range address is rejected, and q is
    // cleared.
    for (const char* bad : {"", "host.example", "::1", "198.51.100", "198.51.100.256"}) {
        EXPECT_FALSE(BuildPtrQuery(1, bad, q)) << bad;
        EXPECT_TRUE(q.empty());
    }

    // The reply: the question as asked, one PTR whose name is one label and a pointer back
    // into the question ("in-addr.arpa" would do as well; "arpa" keeps it short).
    ASSERT_TRUE(BuildPtrQuery(kId, "198.51.100.7", q));
    TReply r(kId, kReplyFlags, 1, 1);
    // The question is copied from the query past its 12-byte header, so it matches exactly.
    r.Raw(Bytes(q.begin() + 12, q.end()));
    // 12 + (1+1) + (1+3) + (1+2) + (1+3) + (1+7) = 33, the offset of the "arpa" label.
    const size_t arpaAt = 12 + 2 + 4 + 3 + 4 + 8;  // past "7", "100", "51", "198", "in-addr"
    // The RDATA length 8 is two labels of 2 and 4 bytes plus a 2-byte pointer. The decoded name
    // lands in the exchange field, and MxExchanges ignores the record because it is not an MX.
    r.Pointer(12).Rr(12, 2 + 4 + 2).Raw({1, 'h', 3, 'n', 'a', 'm'});
    r.Pointer(static_cast<uint16_t>(arpaAt));
    std::vector<TDnsRecord> answers;
    ASSERT_EQ(DecodeDnsReply(r.b.data(), r.b.size(), q, answers), TDnsReplyKind::Complete);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, kDnsTypePtr);
    EXPECT_EQ(answers[0].exchange, "h.nam.arpa");
    EXPECT_TRUE(MxExchanges(answers).empty());
}

TEST(DnsReply, OnlyMxAnswersCount) {
    // A CNAME first, then the MX: the CNAME's data is skipped by its length.
    TReply cname(kId, kReplyFlags, 1, 2);
    // The CNAME's 6 data bytes are the "www" label and a pointer, and the decoder passes over them
    // by that length.
    cname.Question("example.org").Pointer(12).Rr(5, 6).Raw({3, 'w', 'w', 'w', 0xC0, 12});
    cname.MxTo(10, "mx", 12);
    bool ok = false;
    auto a = Decode(cname.b, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].type, 5);
    EXPECT_EQ(BestMxExchange(a), "mx.example.org");

    // An MX that stands only in the additional section plays no part.
    TReply extra(kId, kReplyFlags, 1, 0, 0, 1);
    extra.Question("example.org").MxTo(10, "mx", 12);
    a = Decode(extra.b, ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(BestMxExchange(a), "");
}

TEST(DnsReply, TellsTheReplyFromOtherMessages) {
    const auto reply = [](uint16_t id, uint16_t flags, const std::string& name, uint16_t type) {
        TReply r(id, flags, 1, 1);
        // The question is written field by field, so its name and type can differ from the query.
        r.Name(name).U16(type).U16(1).MxTo(10, "mx", 12);
        return r.b;
    };
    using K = TDnsReplyKind;
    struct {
        const char* what;
        Bytes message;
        K kind;
    } cases[] = {
        {"the reply", reply(kId, kReplyFlags, "example.org", 15), K::Complete},
        {"question in another letter case", reply(kId, kReplyFlags, "EXAMPLE.org", 15),
         K::Complete},
        {"other id", reply(kId + 1, kReplyFlags, "example.org", 15), K::Foreign},
        {"QR clear", reply(kId, 0x0180, "example.org", 15), K::Foreign},
        {"other question name", reply(kId, kReplyFlags, "example.net", 15), K::Foreign},
        {"question of a parent", reply(kId, kReplyFlags, "org", 15), K::Foreign},
        {"other question type", reply(kId, kReplyFlags, "example.org", 1), K::Foreign},
        {"no question", TReply(kId, kReplyFlags, 0, 0).b, K::Foreign},
        {"two questions",
         TReply(kId, kReplyFlags, 2, 0).Question("example.org").Question("example.org").b,
         K::Foreign},
        {"header only", TReply(kId, kReplyFlags, 1, 1).b, K::Foreign},
        {"NXDOMAIN", reply(kId, 0x8183, "example.org", 15), K::Failed},
        {"SERVFAIL", reply(kId, 0x8182, "example.org", 15), K::Failed},
        {"truncated", reply(kId, 0x8380, "example.org", 15), K::Truncated},
        {"truncated, cut inside its answers",
         TReply(kId, 0x8380, 1, 3).Question("example.org").MxTo(20, "backup", 12).b, K::Truncated},
    };
    for (const auto& c : cases) {
        std::vector<TDnsRecord> a{TDnsRecord{}};
        EXPECT_EQ(DecodeDnsReply(c.message.data(), c.message.size(), Query(), a), c.kind) << c.what;
        // The list starts with one record and must be empty whenever the reply is not Complete.
        EXPECT_EQ(a.empty(), c.kind != K::Complete) << c.what;
    }
    std::vector<TDnsRecord> a;
    // A null buffer of length 0 is Foreign.
    EXPECT_EQ(DecodeDnsReply(nullptr, 0, Query(), a), K::Foreign);
}

TEST(DnsReply, EveryCutOffIsRejected) {
    TReply r(kId, kReplyFlags, 1, 2);
    r.Question("example.org").Pointer(12).Rr(5, 6).Raw({3, 'w', 'w', 'w', 0xC0, 12});
    r.MxTo(10, "mx", 12);
    // 12 header bytes, 13 for example.org, 4 for type and class: 29. Every shorter prefix is
    // Foreign, and every longer but incomplete one is Failed.
    const size_t questionEnd = 12 + 13 + 4;
    for (size_t n = 0; n < r.b.size(); ++n) {
        std::vector<TDnsRecord> a;
        // Cut inside the question, it cannot be told for the reply; after, it is a bad one.
        EXPECT_EQ(DecodeDnsReply(r.b.data(), n, Query(), a),
                  n < questionEnd ? TDnsReplyKind::Foreign : TDnsReplyKind::Failed)
            << "cut at " << n;
    }
}

TEST(DnsReply, RejectsLoopsAndMalformedNames) {
    const auto header = [] { return TReply(kId, kReplyFlags, 1, 1); };
    struct {
        const char* what;
        TReply reply;
    } cases[] = {
        {"question points at itself", header().Pointer(12).U16(15).U16(1)},
        {"question points forward", header().Pointer(14).Raw({1, 'a', 0}).U16(15).U16(1)},
        // The exchange's label then pointer back to that label: x.x.x... forever.
        {"exchange loops on its own label",
         header().Question("example.org").Pointer(12).Rr(15, 6).U16(1).Raw({1, 'x', 0xC0, 43})},
        // RDLENGTH 3 but the exchange needs 4 bytes after the preference.
        {"exchange overruns its record",
         header().Question("example.org").Pointer(12).Rr(15, 3).U16(1).Raw({1, 'x', 0xC0, 12})},
        {"reserved label type", header().Raw({0x41, 'a', 0}).U16(15).U16(1)},
        {"RDLENGTH past the end", header().Question("example.org").Pointer(12).Rr(1, 200)},
    };
    for (auto& c : cases) {
        bool ok = true;
        Decode(c.reply.b, ok);
        EXPECT_FALSE(ok) << c.what;
    }

    // Owner names chained by backward pointers, each adding a 63-byte label to example.org
    // (13 wire bytes): three spell 205 wire bytes, the fourth 269, over the limit of 255.
    for (uint16_t count : {3, 4}) {
        TReply chain(kId, kReplyFlags, 1, count);
        chain.Question("example.org");
        uint16_t prev = 12;
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t here = static_cast<uint16_t>(chain.b.size());
            chain.Raw({63}).Raw(Bytes(63, static_cast<uint8_t>('a' + i))).Pointer(prev).Rr(1, 0);
            prev = here;
        }
        bool ok = false;
        Decode(chain.b, ok);
        EXPECT_EQ(ok, count == 3) << count << " owner names";
    }
}

}  // namespace
}  // namespace courlane
