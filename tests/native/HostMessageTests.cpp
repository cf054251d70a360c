#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CaseName.h"
#include "NativeMessage.h"

using namespace glyphwick::host;

using glyphwick::test::CaseName;

namespace {

// Hands out its bytes in pieces of at most `piece`, then reports the end.
class ScriptedInput final : public ByteSource {
public:
    explicit ScriptedInput(std::string bytes, std::size_t piece = 3)
        : bytes_(std::move(bytes)), piece_(piece) {}

    std::size_t Read(void* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, piece_, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, n);
        offset_ += n;
        largestRequest = std::max(largestRequest, size);
        return n;
    }

    std::size_t largestRequest = 0;

private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

std::string Prefix(std::uint32_t n)
{
    std::string p(4, '\0');
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    return p;
}

struct FramingCase {
    const char* name;
    std::string input;
    std::int32_t declaredLength;
    bool tooLarge;
    std::string body;
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ReadsOneMessage)
{
    const FramingCase& c = GetParam();
    ScriptedInput input(c.input);
    const NativeMessage message = ReadNativeMessage(input);
    EXPECT_EQ(message.declaredLength, c.declaredLength);
    EXPECT_EQ(message.tooLarge, c.tooLarge);
    EXPECT_EQ(message.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"EmptyInput", "", 0, false, ""},
        FramingCase{"ShortPrefix", std::string("\x05\x00\x00", 3), 0, false, ""},
        FramingCase{"ZeroPrefix", Prefix(0) + "ignored", 0, false, ""},
        FramingCase{"NegativePrefix", Prefix(0xFFFFFFFEu) + "ignored", -2, false, ""},
        FramingCase{"WholeMessage", Prefix(5) + "\"a,b\"", 5, false, "\"a,b\""},
        FramingCase{"BodyShorterThanPrefix", Prefix(100) + "\"a,b\"", 100, false, "\"a,b\""},
        FramingCase{"TrailingBytesIgnored", Prefix(3) + "abcdef" + Prefix(2) + "gh", 3, false, "abc"},
        FramingCase{"BinaryBytesKept", Prefix(6) + std::string("\r\n\x1A\0\xFF,", 6), 6, false,
                    std::string("\r\n\x1A\0\xFF,", 6)},
        FramingCase{"LargestAllowed", Prefix(kMaxMessageBytes) + "xy", 64 << 20, false, "xy"},
        FramingCase{"AboveLimit", Prefix(kMaxMessageBytes + 1) + "xy", (64 << 20) + 1, true, ""}),
    CaseName());

TEST(Framing, LyingPrefixAllocatesOnlyForArrivedBytes)
{
    // 2 GiB - 1 announced, 10 bytes sent: the body holds the 10 bytes and the
    // reader never asked for more than one chunk at a time.
    ScriptedInput input(Prefix(0x7FFFFFFFu) + "0123456789", 1 << 20);
    const NativeMessage message = ReadNativeMessage(input);
    EXPECT_TRUE(message.tooLarge);
    EXPECT_TRUE(message.body.empty());

    ScriptedInput allowed(Prefix(kMaxMessageBytes) + "0123456789", 1 << 20);
    const NativeMessage m2 = ReadNativeMessage(allowed);
    EXPECT_EQ(m2.body, "0123456789");
    EXPECT_LT(m2.body.capacity(), 1u << 20);
    EXPECT_LE(allowed.largestRequest, 64u * 1024u);
}

struct CutCase {
    const char* name;
    std::string message;
    bool hasPayload;
    std::string payload;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cut, TakesBytesAfterFirstCommaWithoutLastByte)
{
    const CutCase& c = GetParam();
    const auto payload = ExtractPayload(c.message);
    ASSERT_EQ(payload.has_value(), c.hasPayload);
    if (payload) {
        EXPECT_EQ(std::string(*payload), c.payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cut,
    ::testing::Values(
        CutCase{"DataUrl", "\"data:image/x-icon;base64,AAABAA==\"", true, "AAABAA=="},
        CutCase{"Empty", "", false, ""},
        CutCase{"NoComma", "\"no comma here\"", false, ""},
        CutCase{"CommaLast", "\"abc,", false, ""},
        CutCase{"CommaSecondToLast", "\"abc,\"", true, ""},
        CutCase{"SeveralCommas", "\"a,b,c\"", true, "b,c"},
        CutCase{"NoTrailingQuoteLosesLastByte", "data:x,QUJD", true, "QUJ"},
        CutCase{"OnlyComma", ",", false, ""},
        CutCase{"BinaryKept", std::string("x,\r\n\x1A\0\xFF\"", 8), true,
                std::string("\r\n\x1A\0\xFF", 5)}),
    CaseName());

}  // namespace
