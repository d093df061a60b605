#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

// The extraction of a restore: a tar read as it arrives into an empty staging folder, refusing
// every entry that is not a plain file or folder under the archive's one root.
namespace tolvarek_desktop::services::backup {

// The next piece of a tar; an empty piece ends it. A failure it throws comes back as it was thrown.
using TarSource = std::function<std::span<const unsigned char>()>;

// The first plain first component of the archive's paths. Throws "archive vide", "tar entries: {}",
// "tar entry: {}".
std::string detect_root_prefix(std::span<const unsigned char> tar);

// Extracts regular files under "db/", "files/invoices/" and "config/" and every directory below
// `root` into the empty `staging` folder. Links, devices, FIFOs, global headers, sparse and
// contiguous files refuse the whole archive, checked on the raw headers as well as on what the
// reader reports, so that a reader that folds them into regular files cannot let one through.
void extract_tar_hardened(std::span<const unsigned char> tar, const std::filesystem::path& staging,
                          const std::string& root);

// The SHA-256 (lower-case hex) of each file extracted, taken from the bytes as they were written,
// by its path under the staging folder ("db/vandrelix.db3"): the digest check then needs no
// second read of the files.
using ExtractedDigests = std::map<std::string, std::string>;

// extract_tar_hardened over a tar that arrives from `source`. Without `root`, the root is the
// first plain first component met, as detect_root_prefix finds it: an entry met before it is
// refused with the text that the two passes would have given.
ExtractedDigests extract_tar_stream(const TarSource& source, const std::filesystem::path& staging,
                                    std::optional<std::string> root);

}  // namespace tolvarek_desktop::services::backup
