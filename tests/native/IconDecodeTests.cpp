#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "CaseName.h"
#include "Base64.h"
#include "BrowserWindowClass.h"
#include "IcoBuilder.h"
#include "IcoFile.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

ByteVector Bytes(const std::string& s)
{
    return ByteVector(s.begin(), s.end());
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, DecodesLeniently)
{
    EXPECT_EQ(DecodeBase64(GetParam().text), Bytes(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", ""},
        DecodeCase{"NoPadding", "TWFu", "Man"},
        DecodeCase{"OnePad", "TWE=", "Ma"},
        DecodeCase{"TwoPads", "TQ==", "M"},
        DecodeCase{"AllBytes", "AP8Afw==", std::string("\x00\xFF\x00\x7F", 4)},
        DecodeCase{"SkipsBlanksAndBreaks", " TW\r\nFu\tTW E= ", "ManMa"},
        DecodeCase{"TrailingQuote", "TWFu\"", "Man"},
        DecodeCase{"OnlyForeignCharacters", "\"!@#$%^&*() \r\n-_", ""},
        DecodeCase{"ShortLastGroupOfTwo", "TWFuTQ", "ManM"},
        DecodeCase{"ShortLastGroupOfThree", "TWFuTWE", "ManMa"},
        DecodeCase{"LoneCharacterIgnored", "TWFuT", "Man"},
        DecodeCase{"PaddingInTheMiddle", "TQ==TWFu", "MMan"}),
    CaseName());

TEST(Decode, LineBreaksEvery76DecodeTheSame)
{
    ByteVector data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::string flat = EncodeBase64(data);
    std::string wrapped;
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        wrapped += flat.substr(i, 76) + "\r\n";
    }
    EXPECT_EQ(DecodeBase64(flat), data);
    EXPECT_EQ(DecodeBase64(wrapped), data);
    EXPECT_EQ(DecodeBase64("\"" + wrapped + "\""), data);
}

TEST(IcoHeader, NeedsSixBytesAndTypeZeroOrOne)
{
    const struct {
        ByteVector bytes;
        std::optional<std::uint16_t> type;
    } cases[] = {
        {{}, std::nullopt},
        {{0, 0, 1, 0, 1}, std::nullopt},
        {{0, 0, 1, 0, 1, 0}, 1},
        {{0, 0, 0, 0, 0, 0}, 0},
        {{9, 9, 1, 0, 0, 0}, 1},                        // reserved word and count are not tested
        {{0, 0, 2, 0, 1, 0}, std::nullopt},             // a cursor
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A}, std::nullopt},
        {{'B', 'M', 0x36, 0x0C, 0, 0}, std::nullopt},  // a bitmap file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadIcoType(c.bytes), c.type);
    }
}

IcoEntry Bitmap(int size, int colours = 0, int bitCount = 32)
{
    return IcoEntry{size, size, colours, BitmapImage(size, size, bitCount)};
}

TEST(IcoDirectory, ReadsEntriesAndRefusesACountTheDataCannotHold)
{
    const ByteVector ico = BuildIco({Bitmap(16), IcoEntry{256, 256, 0, PngImage(4, 4)}});
    const auto entries = ReadIconDirectory(ico);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].width, 16);
    EXPECT_EQ((*entries)[1].width, 256) << "a stored 0 means 256";
    EXPECT_EQ((*entries)[1].colours, kUnlimitedColours);
    EXPECT_EQ((*entries)[0].imageOffset, 6u + 2 * 16);

    EXPECT_FALSE(ReadIconDirectory(BuildIco({Bitmap(16)}, 1, 200))) << "count larger than the data holds";
    EXPECT_FALSE(ReadIconDirectory(BuildIco({}, 1, 0))) << "no images";
}

struct BoundsCase {
    const char* name;
    IcoEntry entry;
    IconImageError error;
};

void PrintTo(const BoundsCase& c, std::ostream* os)
{
    *os << c.name;
}

class Bounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Bounds, ImageMustLieInsideTheData)
{
    const ByteVector ico = BuildIco({GetParam().entry});
    IconImageError error = IconImageError::None;
    const auto image = SelectIconImage(ico, 32, 32, kUnlimitedColours, &error);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(image.has_value(), GetParam().error == IconImageError::None);
    if (image) {
        EXPECT_EQ(image->bytes, GetParam().entry.image) << "the system gets the image's bytes as they are";
    }
}

ByteVector Truncated(ByteVector v, std::size_t keep)
{
    v.resize(keep);
    return v;
}

// A PNG whose header claims another size than its pixels have.
ByteVector PngClaiming(int width, int height)
{
    ByteVector png = PngImage(16, 16);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
    }
    return png;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bounds,
    ::testing::Values(
        BoundsCase{"Bitmap", Bitmap(32), IconImageError::None},
        BoundsCase{"Bitmap4Bit", Bitmap(32, 16, 4), IconImageError::None},
        BoundsCase{"Png", IcoEntry{32, 32, 0, PngImage(32, 32)}, IconImageError::None},
        BoundsCase{"OffsetPastTheEnd", IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), -1, 1 << 20},
                   IconImageError::OutOfBounds},
        BoundsCase{"SizePastTheEnd", IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), 1 << 20, -1},
                   IconImageError::OutOfBounds},
        BoundsCase{"OffsetPlusSizeOverflows32Bits",
                   IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), 0xFFFFFFF0ll, 0x20}, IconImageError::OutOfBounds},
        BoundsCase{"StoredSizeZero", IcoEntry{0, 0, 0, ByteVector(12, 1), 0, -1}, IconImageError::OutOfBounds},
        BoundsCase{"FewBytesForA256Image", IcoEntry{0, 0, 0, ByteVector(12, 1)}, IconImageError::BadBitmap},
        BoundsCase{"ColourPixelsOneByteShort",
                   IcoEntry{32, 32, 0, Truncated(BitmapImage(32, 32, 32), 40 + 32 * 32 * 4 - 1)},
                   IconImageError::BadBitmap},
        BoundsCase{"Png256StoredAsZero", IcoEntry{0, 0, 0, PngClaiming(256, 256)}, IconImageError::None},
        BoundsCase{"PngClaimingMillionsOfPixels", IcoEntry{32, 32, 0, PngClaiming(8000, 8000)},
                   IconImageError::BadPng},
        BoundsCase{"PngAbove256", IcoEntry{0, 0, 0, PngClaiming(300, 256)}, IconImageError::BadPng},
        BoundsCase{"PngOtherThanItsEntry", IcoEntry{16, 16, 0, PngClaiming(16, 32)}, IconImageError::BadPng},
        BoundsCase{"PngWithoutHeaderChunk", IcoEntry{16, 16, 0, Truncated(PngImage(16, 16), 20)},
                   IconImageError::BadPng},
        BoundsCase{"BitmapHeaderTooBig", IcoEntry{32, 32, 0, BitmapImage(256, 256, 32), 1000, -1},
                   IconImageError::BadBitmap}),
    CaseName());

struct MaskCase {
    const char* name;
    ByteVector image;     // a whole bitmap image, its mask all zero
    std::size_t stored;   // how many of its bytes the entry holds
    std::size_t added;    // mask bytes the copy gains
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissingMask : public ::testing::TestWithParam<MaskCase> {};

// The entry is followed by another image's bytes, so a completion that read
// past the entry would show them instead of zeros.
TEST_P(MissingMask, IsCompletedWithZerosFromInsideTheEntryOnly)
{
    const MaskCase& c = GetParam();
    IcoEntry entry{32, 32, 0, Truncated(c.image, c.stored)};
    const ByteVector ico = BuildIco({entry, IcoEntry{16, 16, 0, BitmapImage(16, 16, 32, 0xEE)}});
    const auto entries = ReadIconDirectory(ico);
    ASSERT_TRUE(entries);
    ASSERT_EQ((*entries)[0].imageOffset % 4, 2u) << "the image must start off the 4-byte grid";
    const auto image = LocateIconImage(ico, (*entries)[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->maskBytesAdded, c.added);
    EXPECT_EQ(image->bytes, c.image);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image->bytes.data()) % 4, 0u);
}

constexpr std::size_t kMask32 = 4 * 32;  // 32 rows of 32 bits

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingMask,
    ::testing::Values(
        MaskCase{"Whole32BitImageKept", BitmapImage(32, 32, 32), 40 + 4096 + kMask32, 0},
        MaskCase{"NoMaskAfter32BitPixels", BitmapImage(32, 32, 32), 40 + 4096, kMask32},
        MaskCase{"HalfAMask", BitmapImage(32, 32, 32), 40 + 4096 + kMask32 / 2, kMask32 / 2},
        MaskCase{"NoMaskAfter8BitPixels", BitmapImage(32, 32, 8), 40 + 256 * 4 + 32 * 32, kMask32},
        MaskCase{"NoMaskAfter4BitPixels", BitmapImage(32, 32, 4), 40 + 16 * 4 + 32 * 16, kMask32}),
    CaseName());

// The ICOs the sample extension builds (extension/generator.js: letters it
// draws, and a 512 x 384 PNG it scaled down) are exactly these files in its
// own tests; here the helper's parser takes them.
class BuiltByTheExtension : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltByTheExtension, EveryImageIsAcceptedAndThe32PixelOneIsChosen)
{
    const std::string path = std::string(GLYPHWICK_EXTENSION_FIXTURES "/") + GetParam();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const ByteVector ico((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto entries = ReadIconDirectory(ico);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    for (const IconDirEntry& entry : *entries) {
        const auto image = LocateIconImage(ico, entry);
        ASSERT_TRUE(image) << entry.width;
        EXPECT_EQ(image->maskBytesAdded, 0u) << "the extension writes the mask";
        EXPECT_FALSE(image->png);
    }
    const auto chosen = SelectIconImage(ico, 32, 32, kUnlimitedColours);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->width, 32);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BuiltByTheExtension, ::testing::Values("generated.ico", "scaled.ico"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

TEST(Bounds, NotAnIconFileOrBrokenDirectory)
{
    IconImageError error = IconImageError::None;
    EXPECT_FALSE(SelectIconImage(BuildIco({Bitmap(16)}, 0), 32, 32, kUnlimitedColours, &error));
    EXPECT_EQ(error, IconImageError::NotAnIconFile) << "type 0 has no images to choose";
    EXPECT_FALSE(SelectIconImage(BuildIco({Bitmap(16)}, 1, 200), 32, 32, kUnlimitedColours, &error));
    EXPECT_EQ(error, IconImageError::BadDirectory);
}

struct ChoiceCase {
    const char* name;
    std::vector<std::array<int, 3>> entries;  // width = height, colours (0 = unlimited)
    std::uint64_t screenColours;
    std::size_t chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, PicksTheImageForTheTarget)
{
    std::vector<IconDirEntry> entries;
    for (const auto& [w, h, colours] : GetParam().entries) {
        IconDirEntry e;
        e.width = w;
        e.height = h;
        e.colours = colours == 0 ? kUnlimitedColours : static_cast<std::uint64_t>(colours);
        entries.push_back(e);
    }
    EXPECT_EQ(ChooseIconImage(entries, 32, 32, GetParam().screenColours), GetParam().chosen);
}

const std::uint64_t kTrueColour = kUnlimitedColours;

INSTANTIATE_TEST_SUITE_P(
    Cases, Choice,
    ::testing::Values(
        ChoiceCase{"SixteenThenThirtyTwoTakesThirtyTwo", {{16, 16, 0}, {32, 32, 0}}, kTrueColour, 1},
        ChoiceCase{"TwentyFourThenThirtySixKeepsTwentyFour", {{24, 24, 0}, {36, 36, 0}}, kTrueColour, 0},
        ChoiceCase{"LargerThanTargetReplacedByCloserLarger", {{48, 48, 0}, {36, 36, 0}}, kTrueColour, 1},
        ChoiceCase{"LaterEntryWinsATie", {{32, 32, 0}, {32, 32, 0}}, kTrueColour, 1},
        ChoiceCase{"TrueColourAfterSixteenColoursIsTaken", {{32, 32, 16}, {32, 32, 0}}, kTrueColour, 1},
        ChoiceCase{"SixteenColoursAfterTrueColourIsNot", {{32, 32, 0}, {32, 32, 16}}, kTrueColour, 0},
        ChoiceCase{"On256ColoursTrueColourIsNeverTaken", {{32, 32, 16}, {32, 32, 0}}, 256, 0},
        ChoiceCase{"On16ColoursSixteenAfterTwoIsTaken", {{32, 32, 2}, {32, 32, 16}}, 16, 1},
        ChoiceCase{"WidthAndHeightMustBothQualify", {{32, 32, 0}, {32, 48, 0}}, kTrueColour, 0},
        ChoiceCase{"FirstIsKeptWhenAloneEvenIfTooColourful", {{64, 64, 0}}, 16, 0}),
    CaseName());

TEST(ScreenColoursTest, UpToEightBitsIsCounted)
{
    EXPECT_EQ(ScreenColours(1, 4), 16u);
    EXPECT_EQ(ScreenColours(1, 8), 256u);
    EXPECT_EQ(ScreenColours(4, 1), 16u);
    EXPECT_EQ(ScreenColours(1, 16), kUnlimitedColours);
    EXPECT_EQ(ScreenColours(1, 32), kUnlimitedColours);
}

TEST(BrowserClass, ExactNamesOnly)
{
    EXPECT_TRUE(IsBrowserWindowClass(L"Chrome_WidgetWin_1"));
    EXPECT_TRUE(IsBrowserWindowClass(L"Chrome_WidgetWin_0"));
    for (const wchar_t* name : {L"Chrome_WidgetWin_2", L"chrome_widgetwin_1", L"Chrome_WidgetWin_10",
                                L"Chrome_WidgetWin_", L"", L"MozillaWindowClass", L" Chrome_WidgetWin_1"}) {
        EXPECT_FALSE(IsBrowserWindowClass(name)) << std::wstring(name).size();
    }
}

}  // namespace
