#pragma once

// Values fixed when the executable is built (see cmake/build_info.cpp.in).
namespace tolvarek_desktop::build_info {
extern const char* const kVersion;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdatePublicKey;
// The sentence model's download address and file pins (empty: none).
extern const char* const kModelBaseUrl;
extern const char* const kModelSha256;
// Whether this build knows the addresses of the online service (false in a local build).
extern const bool kOnlineService;
extern const bool kDebugBuild;
}  // namespace tolvarek_desktop::build_info
