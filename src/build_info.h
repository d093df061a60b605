#pragma once

// Values fixed when the executable is built (see cmake/build_info.cpp.in).
namespace tolvarek_desktop::build_info {
extern const char* const kVersion;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdatePublicKey;
extern const bool kDebugBuild;
}  // namespace tolvarek_desktop::build_info
