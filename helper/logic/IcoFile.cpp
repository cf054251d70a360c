/*
 * Picks one image out of an ICO file held in memory and copies it out once its bounds are checked.
 * SelectIconImage runs the steps in order: the type word, the directory, the choice of an entry,
 * then LocateIconImage, which tests the chosen bytes as a PNG or as a bitmap. Each step relies on
 * the checks of the one before it, and a failure ends the search with an error code instead of
 * trying another entry.
 */
#include "IcoFile.h"

#include <cstdlib>

namespace glyphwick {

namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kBitmapInfoHeaderBytes = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Little-endian, like all numbers in the container and in bitmap headers. Neither this nor Dword
// checks bounds: callers first make sure that `data` reaches far enough.
std::uint16_t Word(Bytes data, std::size_t at)
{
    return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t Dword(Bytes data, std::size_t at)
{
    return std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) | (std::uint32_t{data[at + 2]} << 16) |
           (std::uint32_t{data[at + 3]} << 24);
}

bool IsPng(Bytes image)
{
    if (image.size() < sizeof(kPngSignature)) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof(kPngSignature); ++i) {
        if (image[i] != kPngSignature[i]) {
            return false;
        }
    }
    return true;
}

// A PNG-form image must declare, in its IHDR chunk, the size its directory
// entry gives: a few kilobytes must not make a decoder reserve memory for
// millions of pixels.
bool PngHeaderMatches(Bytes image, int width, int height)
{
    // Comes to 24 bytes, so the size test also covers the reads at 12 to 23 below.
    constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 4 + 4;  // signature, length, type, width, height
    if (image.size() < kIhdrEnd || image[12] != 'I' || image[13] != 'H' || image[14] != 'D' || image[15] != 'R') {
        return false;
    }
    // PNG stores its numbers with the high byte first, so Dword would read them reversed.
    const auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t{image[at]} << 24) | (std::uint32_t{image[at + 1]} << 16) |
               (std::uint32_t{image[at + 2]} << 8) | std::uint32_t{image[at + 3]};
    };
    return bigEndian(16) == static_cast<std::uint32_t>(width) && bigEndian(20) == static_cast<std::uint32_t>(height);
}

struct BitmapLayout {
    std::uint64_t colourEnd = 0;  // header, colour masks, colour table and colour bits
    std::uint64_t maskEnd = 0;    // and the AND mask after them
};

// A bitmap-form icon image: BITMAPINFOHEADER (or a larger version), colour
// table, colour bits and AND mask. None when the header is not one the
// system can draw as an icon.
std::optional<BitmapLayout> ReadBitmapLayout(Bytes image)
{
    if (image.size() < kBitmapInfoHeaderBytes) {
        return std::nullopt;
    }
    const std::uint32_t headerSize = Dword(image, 0);
    const auto width = static_cast<std::int32_t>(Dword(image, 4));
    const auto doubledHeight = static_cast<std::int32_t>(Dword(image, 8));
    const std::uint16_t planes = Word(image, 12);
    const std::uint16_t bitCount = Word(image, 14);
    const std::uint32_t compression = Dword(image, 16);
    const std::uint32_t coloursUsed = Dword(image, 32);

    // Icons are at most a few hundred pixels; the cap keeps the sums below exact.
    constexpr std::int32_t kMaxSide = 4096;
    // An icon's bitmap states twice its height, for the colour rows and the mask rows together,
    // hence the doubled limit. Zero and negative sizes are refused here, so the later conversions
    // to unsigned keep their value.
    if (headerSize < kBitmapInfoHeaderBytes || headerSize > image.size() || planes != 1 || width <= 0 ||
        width > kMaxSide || doubledHeight <= 0 || doubledHeight > 2 * kMaxSide) {
        return std::nullopt;
    }
    std::uint64_t masks = 0;
    switch (compression) {
    case 0:  // BI_RGB
        break;
    case 3:  // BI_BITFIELDS: three colour masks follow a 40-byte header
        if (bitCount != 16 && bitCount != 32) {
            return std::nullopt;
        }
        // Larger headers hold the masks within themselves, so adding 12 bytes for them would count
        // the masks twice.
        masks = headerSize == kBitmapInfoHeaderBytes ? 12 : 0;
        break;
    default:
        return std::nullopt;
    }
    std::uint64_t tableEntries = 0;
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
        // Zero means a full table: 16 entries for 4 bits per pixel, 64 bytes at four bytes each.
        tableEntries = coloursUsed != 0 ? coloursUsed : (std::uint64_t{1} << bitCount);
        if (tableEntries > (std::uint64_t{1} << bitCount)) {
            return std::nullopt;
        }
        break;
    case 16:
    case 24:
    case 32:
        // At these depths pixels don't index a table, so zero really means none, but a table that
        // is declared still takes up room before the colour bits.
        tableEntries = coloursUsed;
        if (tableEntries > 256) {
            return std::nullopt;
        }
        break;
    default:
        return std::nullopt;
    }
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t h = static_cast<std::uint64_t>(doubledHeight) / 2;
    // A stated height of 1 halves to 0, which leaves no row to draw.
    if (h == 0) {
        return std::nullopt;
    }
    // Rows are padded to whole 32-bit units. A row of 17 pixels at 4 bits needs 68 bits and takes
    // 12 bytes; its mask row needs 17 bits and takes 4.
    const std::uint64_t colourStride = (w * bitCount + 31) / 32 * 4;
    const std::uint64_t maskStride = (w + 31) / 32 * 4;
    BitmapLayout layout;
    // A 16 x 16 image at 32 bits with a 40-byte header and no table has its colours end at 40 + 64
    // * 16 = 1064 and its mask at 1064 + 4 * 16 = 1128.
    layout.colourEnd = headerSize + masks + tableEntries * 4 + colourStride * h;
    layout.maskEnd = layout.colourEnd + maskStride * h;
    return layout;
}

}  // namespace

// Type 0 passes here too; SelectIconImage is where anything but 1 is turned away.
std::optional<std::uint16_t> ReadIcoType(Bytes data)
{
    if (data.size() < kHeaderBytes) {
        return std::nullopt;
    }
    const std::uint16_t type = Word(data, 2);
    if (type > 1) {
        return std::nullopt;
    }
    return type;
}

std::optional<std::vector<IconDirEntry>> ReadIconDirectory(Bytes data)
{
    if (data.size() < kHeaderBytes) {
        return std::nullopt;
    }
    const std::size_t count = Word(data, 4);
    // The count comes from 16 bits, so the product stays near one megabyte at most and can't
    // overflow.
    if (count == 0 || kHeaderBytes + count * kEntryBytes > data.size()) {
        return std::nullopt;
    }
    std::vector<IconDirEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderBytes + i * kEntryBytes;
        IconDirEntry& e = entries[i];
        e.width = data[at] == 0 ? 256 : data[at];
        e.height = data[at + 1] == 0 ? 256 : data[at + 1];
        e.colours = data[at + 2] == 0 ? kUnlimitedColours : data[at + 2];
        // Size and offset are taken as stored; LocateIconImage checks them, and only for the entry
        // that is chosen.
        e.bytesInRes = Dword(data, at + 8);
        e.imageOffset = Dword(data, at + 12);
    }
    return entries;
}

std::uint64_t ScreenColours(int planes, int bitsPerPixel)
{
    // Multiplied as long long, since the product of two large ints could overflow. 1 plane of 8
    // bits gives 256 colours, while 24 bits gives unlimited.
    const long long bits = static_cast<long long>(planes) * bitsPerPixel;
    if (bits < 0 || bits > 8) {
        return kUnlimitedColours;
    }
    return std::uint64_t{1} << bits;
}

std::size_t ChooseIconImage(std::span<const IconDirEntry> entries, int targetWidth, int targetHeight,
                            std::uint64_t screenColours)
{
    // `d` is the candidate's distance from the target and `c` the present choice's, negative when
    // smaller. For a target of 32, 40 replaces 48 (8 against 16) and 16 also replaces 48 (equally
    // far, but not larger), while 48 doesn't replace 16.
    const auto closerOrEqual = [](long long d, long long c) { return std::llabs(d) <= std::llabs(c) && (d <= 0 || d <= c); };
    // The first entry is the choice without any test. If it has more colours than the screen it
    // stays, because no later entry can have at least as many and still fit the screen. For an
    // empty span the result is 0, which isn't a valid index.
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const IconDirEntry& e = entries[i];
        const IconDirEntry& c = entries[chosen];
        if (e.colours <= screenColours && e.colours >= c.colours &&
            closerOrEqual(e.width - targetWidth, c.width - targetWidth) &&
            closerOrEqual(e.height - targetHeight, c.height - targetHeight)) {
            chosen = i;
        }
    }
    return chosen;
}

std::optional<IconImage> LocateIconImage(Bytes data, const IconDirEntry& entry, IconImageError* error)
{
    const auto fail = [error](IconImageError why) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    // Added in 64 bits: in 32 bits an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to 0x10
    // and pass the test.
    const std::uint64_t end = std::uint64_t{entry.imageOffset} + entry.bytesInRes;
    if (entry.bytesInRes == 0 || end > data.size()) {
        return fail(IconImageError::OutOfBounds);
    }
    const Bytes stored = data.subspan(entry.imageOffset, entry.bytesInRes);
    IconImage image;
    image.width = entry.width;
    image.height = entry.height;
    image.png = IsPng(stored);
    if (image.png) {
        if (!PngHeaderMatches(stored, entry.width, entry.height)) {
            return fail(IconImageError::BadPng);
        }
        image.bytes.assign(stored.begin(), stored.end());
    } else {
        const auto layout = ReadBitmapLayout(stored);
        // Only the colour bits have to be there in full; a short mask is dealt with below.
        if (!layout || layout->colourEnd > stored.size()) {
            return fail(IconImageError::BadBitmap);
        }
        image.bytes.assign(stored.begin(), stored.end());
        if (layout->maskEnd > stored.size()) {
            // With the layout that ends at 1064 and 1128, an entry of 1064 bytes gets 64 zero
            // bytes. The copy is extended, so whatever follows the entry in the file is never
            // taken for its mask.
            image.maskBytesAdded = static_cast<std::size_t>(layout->maskEnd - stored.size());
            image.bytes.resize(static_cast<std::size_t>(layout->maskEnd), 0);
        }
    }
    if (error != nullptr) {
        *error = IconImageError::None;
    }
    return image;
}

std::optional<IconImage> SelectIconImage(Bytes data, int targetWidth, int targetHeight, std::uint64_t screenColours,
                                         IconImageError* error)
{
    // An empty result also differs from 1, so data too short for a header is reported the same way
    // as a wrong type.
    if (ReadIcoType(data) != std::uint16_t{1}) {
        if (error != nullptr) {
            *error = IconImageError::NotAnIconFile;
        }
        return std::nullopt;
    }
    const auto entries = ReadIconDirectory(data);
    if (!entries) {
        if (error != nullptr) {
            *error = IconImageError::BadDirectory;
        }
        return std::nullopt;
    }
    const std::size_t chosen = ChooseIconImage(*entries, targetWidth, targetHeight, screenColours);
    // The index is valid because ReadIconDirectory never returns an empty list.
    return LocateIconImage(data, (*entries)[chosen], error);
}

}  // namespace glyphwick
