#include "Registration.h"

#include <algorithm>

namespace glyphwick::install {

namespace {

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::vector<std::string> AllowedIds(const std::vector<std::string>& given)
{
    std::vector<std::string> ids = {kSampleExtensionId};
    for (const std::string& id : given) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    return ids;
}

const std::vector<Browser>& Browsers()
{
    static const std::vector<Browser> browsers = {
        {"Google Chrome", "Software\\Google\\Chrome\\NativeMessagingHosts"},
        {"Chromium", "Software\\Chromium\\NativeMessagingHosts"},
        {"Microsoft Edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts"},
        {"Brave", "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts"},
        {"Vivaldi", "Software\\Vivaldi\\NativeMessagingHosts"},
    };
    return browsers;
}

bool IsExtensionId(std::string_view id)
{
    if (id.size() != 32) {
        return false;
    }
    for (const char c : id) {
        if (c < 'a' || c > 'p') {
            return false;
        }
    }
    return true;
}

bool IsHostName(std::string_view name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

std::string HostManifestJson(std::string_view name, std::string_view hostPath, const std::vector<std::string>& ids)
{
    std::string json = "{\n";
    json += "  \"name\": " + JsonString(name) + ",\n";
    json += "  \"description\": \"Glyphwick: gives a browser window its own icon\",\n";
    json += "  \"path\": " + JsonString(hostPath) + ",\n";
    json += "  \"type\": \"stdio\",\n";
    json += "  \"allowed_origins\": [";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        json += (i > 0 ? ", " : "") + JsonString("chrome-extension://" + ids[i] + "/");
    }
    json += "]\n}\n";
    return json;
}

}  // namespace glyphwick::install
