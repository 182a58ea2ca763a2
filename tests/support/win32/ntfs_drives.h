// The drives scripts/test-windows (tests/windows/ntfs_volumes) links for the NTFS tests under
// Wine, and that the Windows forms of the fixture machine and the NTFS image helper use:
// - I: the folder of the volume images ("n.img", "o.img") and of the drive slots;
// - N: and O: the roots of n.img and o.img, which ntfs-3g keeps mounted for the whole run
//   (default clusters, and 128 KiB clusters): what is written there lands in the image at once;
// - "d::", "e::" and "f::" name "I:\slot-d.img" and so on as the drives' raw volumes: a slot is a
//   hard link to the image a fixture gives the drive, and absent while the drive has none.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>

namespace tolvaskern::test_support::win32_ntfs {

inline constexpr char kImagesDrive = 'I';

struct PreparedVolume {
    char letter;             //!< where its root is mounted
    const char* image;       //!< the image file behind it
    std::uint32_t clusters;  //!< the mkntfs "-c" it was made with; 0 = mkntfs's default
};

inline constexpr PreparedVolume kPreparedVolumes[] = {
    {'N', "I:\\n.img", 0},
    {'O', "I:\\o.img", 131072},
};

//! The file that "x::" names for a drive's raw volume.
inline std::string slot_path(char letter)
{
    return std::string("I:\\slot-") + static_cast<char>(std::tolower(static_cast<unsigned char>(letter))) + ".img";
}

}  // namespace tolvaskern::test_support::win32_ntfs
