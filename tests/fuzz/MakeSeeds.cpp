// Writes seed inputs for the fuzzers into the given folder.
#include <cstdio>
#include <string>
#include <vector>

#include "IcoBuilder.h"

using namespace glyphwick::test;

namespace {

void Write(const std::string& path, const std::string& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<ByteVector> icons = {
        BuildIco({IcoEntry{16, 16, 0, BitmapImage(16, 16, 32)}, IcoEntry{32, 32, 0, BitmapImage(32, 32, 32)}}),
        BuildIco({IcoEntry{32, 32, 16, BitmapImage(32, 32, 4)}, IcoEntry{32, 32, 0, BitmapImage(32, 32, 8)}}),
        BuildIco({IcoEntry{1, 1, 2, BitmapImage(1, 1, 1)}}),
        BuildIco({IcoEntry{0, 0, 0, PngImage(8, 8)}}),
        BuildIco({IcoEntry{16, 16, 0, BitmapImage(16, 16, 24)}}, 0),
    };
    int n = 0;
    for (const ByteVector& ico : icons) {
        Write(dir + "/ico-" + std::to_string(n), std::string(ico.begin(), ico.end()));
        Write(dir + "/b64-" + std::to_string(n), EncodeBase64(ico));
        const std::string message = "\"data:image/x-icon;base64," + EncodeBase64(ico) + "\"";
        std::string framed(4, '\0');
        for (int i = 0; i < 4; ++i) {
            framed[i] = static_cast<char>((message.size() >> (8 * i)) & 0xFF);
        }
        Write(dir + "/msg-" + std::to_string(n), framed + message);
        ++n;
    }
    return 0;
}
