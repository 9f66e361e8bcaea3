#include "platform/Version.h"

namespace platform {
std::string Version() { return TESSALY_VERSION; }
}
