// SPDX-License-Identifier: MIT
// temp_dir.h - a private scratch folder for one test, removed with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testing_pc {

// Owns one newly made directory for the object's lifetime; operator/ builds paths inside it for
// write_file and read_file.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X's in place, so it needs a writable string; an empty TMPDIR
        // counts as unset.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vardelux-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // With an error_code, a failed removal is reported there instead of thrown out of the
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened yields an empty string, just like an empty file.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_pc
