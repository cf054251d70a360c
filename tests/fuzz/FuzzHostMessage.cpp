// The host's framing and payload cut over arbitrary standard input, handed
// out in pieces of arbitrary size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "NativeMessage.h"

namespace {

class FuzzInput final : public glyphwick::host::ByteSource {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Read(void* buffer, std::size_t want) override
    {
        // The first byte sets the piece size, as a pipe may split its data.
        const std::size_t piece = size_ > 0 ? std::size_t{1} + data_[0] % 17 : 1;
        const std::size_t n = std::min({want, piece, size_ - offset_});
        std::memcpy(buffer, data_ + offset_, n);
        offset_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace glyphwick::host;
    FuzzInput input(data, size);
    const NativeMessage message = ReadNativeMessage(input);
    if (message.body.size() > size || (message.tooLarge && !message.body.empty())) {
        std::abort();  // never more bytes than arrived
    }
    if (message.declaredLength > 0 && !message.tooLarge &&
        message.body.size() > static_cast<std::size_t>(message.declaredLength)) {
        std::abort();
    }
    if (const auto payload = ExtractPayload(message.body)) {
        const std::size_t comma = message.body.find(',');
        if (payload->data() != message.body.data() + comma + 1 ||
            payload->size() + comma + 2 != message.body.size()) {
            std::abort();
        }
    }
    return 0;
}
