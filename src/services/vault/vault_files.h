#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// The files a vault keeps beside its database, and their modes.
namespace tolvarek_desktop::services::vault {

// The database, its journals, the key file, the backup settings store, the recovery file, and the
// folders of the search indexes with the files directly inside them; only those that exist.
std::vector<std::filesystem::path> vault_files(const std::filesystem::path& db_path);

// Vaults made by older versions kept the umask's modes (0644, 0755): each of the vault's files
// that others may read is made the owner's only. Never widens a mode, never follows a link. Logs
// the names narrowed (file names of the vault, never a patient's) and returns how many.
std::size_t narrow_vault_file_modes(const std::filesystem::path& db_path);

// The first of the files an opening uses (the vault, its journals, its key file) or of their
// folder that this process may not read and write (a folder: also enter), or of `also` that it may
// not read, as its effective identity asks; nothing when all may be used. Opening such a vault fails half way, and no
// password would change that.
std::optional<std::filesystem::path> first_unusable_vault_file(const std::filesystem::path& db_path,
                                                               const std::vector<std::filesystem::path>& also = {});

}  // namespace tolvarek_desktop::services::vault
