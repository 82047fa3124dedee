// SPDX-License-Identifier: MIT
// file_stamp.h - a file's identity and the age of its contents, as stat()
// gives them: what tells a file printer whether to read the file again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace host::printers {

// What stat() says about a file that tells whether its contents may have
// changed.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};  // st_mtim
    timespec changed{};   // st_ctim
    bool operator==(const FileStamp& other) const;
};

inline bool FileStamp::operator==(const FileStamp& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

// The stamp of the file st was filled in for.
inline FileStamp file_stamp(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace host::printers
