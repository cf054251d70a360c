// The ICO container: header test, directory, image choice and the bounds of
// the chosen image. Plain C++ over bytes; nothing here reads outside `data`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace glyphwick {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint64_t kUnlimitedColours = std::numeric_limits<std::uint64_t>::max();

// The 6-byte header: at least 6 bytes and a type word of 0 or 1. Returns the
// type word, or none.
std::optional<std::uint16_t> ReadIcoType(Bytes data);

struct IconDirEntry {
    int width = 0;                 // 1..256 (a stored 0 means 256)
    int height = 0;                // 1..256
    std::uint64_t colours = 0;     // a stored 0 means kUnlimitedColours
    std::uint32_t bytesInRes = 0;
    std::uint32_t imageOffset = 0;
};

// All entries of a type-1 file; none when the data does not hold the whole
// directory or the directory is empty.
std::optional<std::vector<IconDirEntry>> ReadIconDirectory(Bytes data);

// Screen colours for `bitsPerPixel` times `planes`: 2 to that power up to 8
// bits, otherwise unlimited.
std::uint64_t ScreenColours(int planes, int bitsPerPixel);

// The index of the entry to use for an icon of targetWidth x targetHeight on
// a screen with `screenColours`. A later entry replaces the choice when it
// has no more colours than the screen, no fewer than the choice, and for
// width and height alike is no farther from the target and not larger than
// the target unless it is closer from above than the choice.
std::size_t ChooseIconImage(std::span<const IconDirEntry> entries, int targetWidth, int targetHeight,
                            std::uint64_t screenColours);

struct IconImage {
    // What the system is given: a copy of the image's bytes in a buffer of
    // its own (so it starts on a 4-byte boundary), a bitmap's missing mask
    // completed with zeros.
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    bool png = false;
    std::size_t maskBytesAdded = 0;
};

enum class IconImageError { None, NotAnIconFile, BadDirectory, OutOfBounds, BadBitmap, BadPng };

// The image of `entry`, checked: it lies inside `data`, and either is a PNG
// whose header declares the entry's own size, or a bitmap whose header,
// colour table and colour bits fit inside it. A mask that does not fit
// (writers of 32-bit favicons often leave it out) is completed with zeros,
// which draw every pixel; nothing outside the entry is read.
std::optional<IconImage> LocateIconImage(Bytes data, const IconDirEntry& entry, IconImageError* error = nullptr);

// Header, directory, choice and bounds in one: what the icon object does when
// its handle is first asked for.
std::optional<IconImage> SelectIconImage(Bytes data, int targetWidth, int targetHeight,
                                         std::uint64_t screenColours, IconImageError* error = nullptr);

}  // namespace glyphwick
