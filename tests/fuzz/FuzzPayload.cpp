// The whole payload path: base64, header test, directory, image choice and
// the bounds and bitmap checks of the chosen image. Each input is tried both
// as payload text and as the decoded ICO bytes themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Base64.h"
#include "IcoFile.h"

namespace {

void Exercise(glyphwick::Bytes ico, std::uint64_t screenColours)
{
    using namespace glyphwick;
    if (!ReadIcoType(ico)) {
        return;
    }
    if (const auto entries = ReadIconDirectory(ico)) {
        for (const IconDirEntry& entry : *entries) {
            if (const auto image = LocateIconImage(ico, entry)) {
                // Touch every byte the system would be handed.
                volatile std::uint8_t sink = 0;
                for (const std::uint8_t b : image->bytes) {
                    sink = sink ^ b;
                }
            }
        }
    }
    SelectIconImage(ico, 32, 32, screenColours);
    SelectIconImage(ico, 16, 24, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const glyphwick::Bytes raw(data, size);
    Exercise(raw, glyphwick::kUnlimitedColours);
    const auto decoded = glyphwick::DecodeBase64(std::string_view(reinterpret_cast<const char*>(data), size));
    Exercise(decoded, 256);
    return 0;
}
