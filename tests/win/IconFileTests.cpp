// Icon files as the web ships them, through the real host and helper: each
// lands in the browser-class window at the image the choice rules pick, its
// colour pixels unchanged, or is refused for a reason those rules give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "HelperFixture.h"
#include "PixelHash.h"
#include "UnitPipeServerThread.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

ByteVector ReadCorpusFile(const char* name)
{
    const std::wstring path = BinDir() + L"corpus\\" + std::wstring(name, name + std::strlen(name));
    const std::string bytes = ReadWholeFile(path);
    return ByteVector(bytes.begin(), bytes.end());
}

std::uint32_t Dword(const ByteVector& v, std::size_t at)
{
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (std::uint32_t{v[at + 3]} << 24);
}

// The colour bits of the file's 32-bit bitmap image of this size, read with
// a parser of the test's own; empty when there is none.
ByteVector ColourBits32(const ByteVector& ico, int width, int height)
{
    const std::size_t count = ico[4] | (ico[5] << 8);
    ByteVector bits;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::size_t offset = Dword(ico, entry + 12);
        const std::size_t header = Dword(ico, offset);
        const bool bitmap = header == 40;
        if (bitmap && static_cast<int>(Dword(ico, offset + 4)) == width &&
            static_cast<int>(Dword(ico, offset + 8)) == 2 * height && (ico[offset + 14] | (ico[offset + 15] << 8)) == 32) {
            const auto begin = ico.begin() + static_cast<std::ptrdiff_t>(offset + header);
            bits.assign(begin, begin + static_cast<std::ptrdiff_t>(width) * height * 4);
        }
    }
    return bits;
}

// What the probe window writes for an icon of this size; with the pixels'
// hash when they are known.
std::string ProbeLine(int width, int height, const ByteVector& colourBits = {})
{
    char line[64];
    if (colourBits.empty()) {
        std::snprintf(line, sizeof(line), "icon %dx%d pixels", width, height);
    } else {
        std::snprintf(line, sizeof(line), "icon %dx%d pixels %08x", width, height,
                      static_cast<unsigned>(PixelHash(colourBits.data(), colourBits.size())));
    }
    return line;
}

// A 32-bit favicon image as many writers make it: header and colour pixels
// (a pattern with varying alpha), no mask; the stored size ends at the pixels.
ByteVector MasklessImage(int size)
{
    ByteVector image = BitmapImage(size, size, 32);
    image.resize(40 + static_cast<std::size_t>(size) * size * 4);
    for (std::size_t i = 40; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 37 + size);
    }
    return image;
}

class IconFiles : public Helper {
protected:
    void SetUp() override
    {
        Helper::SetUp();
        Start();
        OpenProbeWindow();
    }

    // Waits for the probe's icon number `count` and returns its line.
    std::string IconLine(int count)
    {
        if (!WaitForIcons(count)) {
            return "no icon " + std::to_string(count);
        }
        const auto lines = Lines(ProbeReport(processId));
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_F(IconFiles, MasklessFaviconAppliesAtTheChosenSizeWithItsPixels)
{
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
    const ByteVector ico = BuildIco(
        {IcoEntry{48, 48, 0, MasklessImage(48)}, IcoEntry{32, 32, 0, MasklessImage(32)}, IcoEntry{16, 16, 0, MasklessImage(16)}});
    ASSERT_EQ(RunHost(DataUrl(EncodeBase64(ico))).exitCode, 0u);
    EXPECT_EQ(IconLine(1), ProbeLine(32, 32, ColourBits32(ico, 32, 32)));
}

struct CorpusCase {
    const char* file;
    int width;            // 0: refused
    int height;
    const char* refusal;  // why, when refused
};

TEST_F(IconFiles, RealIconFilesApplyOrAreRefusedForAReason)
{
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
    const CorpusCase cases[] = {
        {"zabbix-favicon.ico", 32, 32, nullptr},
        {"phpmyadmin-favicon.ico", 32, 32, nullptr},
        {"tomcat-manager-favicon.ico", 32, 32, nullptr},
        {"horizon-favicon.ico", 48, 48, nullptr},  // the monochrome 32 px image has fewer colours
        {"munin-favicon.ico", 41, 60, nullptr},
        {"idle.ico", 0, 0, "too large"},
        {"nagios-favicon.ico", 0, 0, "not an ICO"},
        {"ikiwiki-favicon.ico", 0, 0, "not an ICO"},
    };
    const std::string marker = IconPayload(20);
    int icons = 0;
    for (const CorpusCase& c : cases) {
        const ByteVector ico = ReadCorpusFile(c.file);
        ASSERT_FALSE(ico.empty()) << c.file;
        const std::string payload = EncodeBase64(ico);
        const ProcessResult host = RunHost(DataUrl(payload));
        ASSERT_EQ(host.exitCode, 0u) << c.file;
        if (c.width != 0) {
            ++icons;
            ASSERT_EQ(IconLine(icons).rfind(ProbeLine(c.width, c.height, ColourBits32(ico, c.width, c.height)), 0), 0u)
                << c.file << "\n" << ProbeReport(processId);
            continue;
        }
        if (std::string(c.refusal) == "too large") {
            EXPECT_GT(payload.size(), kMaxPayloadBytes) << c.file;
            // The host refuses it: the helper never sees it.
            EXPECT_EQ(ReplyCode(host), "bad-message") << c.file;
        } else {
            EXPECT_FALSE(ico[0] == 0 && ico[1] == 0 && ico[2] == 1 && ico[3] == 0) << c.file;
        }
        ASSERT_EQ(RunHost(DataUrl(marker)).exitCode, 0u);
        ++icons;
        ASSERT_EQ(IconLine(icons).rfind(ProbeLine(20, 20), 0), 0u) << c.file << " must not set an icon";
    }
}

}  // namespace
