#pragma once

#include <filesystem>
#include <vector>

namespace vistrel {

// The image files of one folder: each entry is the folder path joined with a directory entry's name,
// ordered by the entries' names compared byte by byte. Paths are the operating system's byte strings.
using ImageList = std::vector<std::filesystem::path>;

// Lists the regular files (symbolic links followed) directly inside `folder` whose names pass
// is_image_extension, sorted byte by byte by name. The folder path is used as given: not made absolute,
// resolved or normalised. Never fails: a folder that cannot be listed gives the empty list, an entry
// whose status cannot be read is left out, and a listing error keeps the entries found until then.
ImageList scan_image_folder(const std::filesystem::path& folder);

// True when the last component of `path` has one of the extensions png, jpg, gif, bmp, ico, cur, jpeg,
// webp, avif, apng or jfif, compared after ASCII-only lower-casing. A name whose only "." is its first
// byte (".png") has no extension.
bool is_image_extension(const std::filesystem::path& path);

}  // namespace vistrel
