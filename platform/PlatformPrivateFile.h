#pragma once
// Small files that only their owner may read (secret keys), and the user's
// configuration folder they live in.

#include <cstddef>
#include <string>

namespace Veltrane::QOV::Platform {

/// Outcome of a private-file operation.
enum class ePrivateFileResult {
    Ok,        ///< read, or created
    Missing,   ///< the file does not exist
    Exists,    ///< creation found a file already there (another process's)
    Insecure,  ///< not a regular file of the effective user with no group or
               ///< other permission bits, a link, or not of the expected size
    Failed,    ///< an OS call failed (errno kept)
};

/// The user's configuration folder, without a trailing '/':
/// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, else the
/// password database's home folder + "/.config". False when none is known.
[[nodiscard]] bool GetUserConfigFolder(std::string& out);

/// Reads exactly n bytes from `path` into p. The file must be a regular file
/// (not a symbolic link) owned by the effective user, without any group or
/// other permission bit, and exactly n bytes long; otherwise Insecure and
/// nothing is read.
[[nodiscard]] ePrivateFileResult ReadPrivateFile(const char* path, void* p, size_t n) noexcept;

/// Creates `path` with mode 0600 holding the n bytes, atomically: the bytes
/// go to a temporary file in the same folder which is then linked to `path`,
/// so a reader never sees a partial file. Missing folders on the way are
/// made with mode 0700. Exists when the file is already there (left as it
/// is); Failed when it cannot be made.
[[nodiscard]] ePrivateFileResult CreatePrivateFile(const char* path, const void* p, size_t n) noexcept;

}  // namespace Veltrane::QOV::Platform
