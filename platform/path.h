// Lexical path handling for both path flavours, so that the Windows rules
// (drive letters, UNC shares, either slash) are tested on every build.
// Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace ostrelay::platform {

enum class PathFlavor { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathFlavor kNativePathFlavor = PathFlavor::kWindows;
#else
inline constexpr PathFlavor kNativePathFlavor = PathFlavor::kPosix;
#endif

// The leading volume name: "C:" for a drive path, "\\host\share" (with the
// separators as written) for a UNC path; empty on POSIX and otherwise.
std::string_view VolumeName(std::string_view path, PathFlavor flavor);

// Lexical cleaning: separators unified (backslash on Windows) and collapsed,
// "." dropped, ".." resolved, no trailing separator except in a root, and
// "." for an empty result.
std::string CleanPath(std::string_view path, PathFlavor flavor);

// The cleaned directory part of a program argument, before it is made
// absolute: the volume name plus the cleaned text up to the last separator.
std::string DirectoryPart(std::string_view program_argument, PathFlavor flavor);

// The path of a file in directory dir: dir, the flavour's separator, then
// name, joined as they are (a root directory gives a doubled separator).
std::string JoinPath(std::string_view dir, std::string_view name,
                     PathFlavor flavor = kNativePathFlavor);

}  // namespace ostrelay::platform
