#include "platform/Version.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

std::string Version() { return TESSALY_VERSION; }

std::string FileVersionText(const std::string& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return {};
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t markerSize = std::strlen(kFileVersionMarker);
        for (std::size_t at = bytes.find(kFileVersionMarker); at != std::string::npos;
             at = bytes.find(kFileVersionMarker, at + 1)) {
            std::size_t end = at + markerSize;
            int numbers = 0;
            bool digits = false;
            for (; end < bytes.size(); ++end) {
                const char c = bytes[end];
                if (c >= '0' && c <= '9') {
                    digits = true;
                } else if (c == '.' && digits && numbers < 3) {
                    ++numbers;
                    digits = false;
                } else {
                    break;
                }
            }
            if (numbers == 3 && digits)
                return bytes.substr(at + markerSize, end - at - markerSize);
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace platform
