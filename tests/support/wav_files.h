// Sound files for tests: a private temporary directory, writing and
// reading small files with libsndfile, and whole files as bytes.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vorlix::test {

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // Directories a test locked must open again before they can go.
        std::error_code ignored;
        const auto unlock = [&](const std::filesystem::path& p) {
            std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        };
        unlock(path_);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) unlock(it->path());
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // Names in the directory, sorted.
    std::vector<std::string> List() const { return ListOf(path_); }
    static std::vector<std::string> ListOf(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Writes interleaved samples; `format` is a libsndfile format, e.g.
// SF_FORMAT_FLAC | SF_FORMAT_PCM_16.
template <typename Sample>
void WriteSound(const std::string& path, std::span<const Sample> interleaved, int channels, int rate = 48000,
                int format = kWav16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    sf_count_t written = 0;
    if constexpr (std::is_same_v<Sample, float>) {
        written = sf_writef_float(file, interleaved.data(), frames);
    } else {
        written = sf_writef_short(file, interleaved.data(), frames);
    }
    sf_close(file);
    if (written != frames) throw std::runtime_error(path + ": short write");
}

inline void WriteIq(const std::string& path, std::span<const int16_t> interleaved, int format = kWav16) {
    WriteSound<int16_t>(path, interleaved, 2, 48000, format);
}

struct Sound {
    SF_INFO info{};
    std::vector<int16_t> samples;  // interleaved
};

inline Sound ReadSound(const std::string& path) {
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    sound.samples.resize(static_cast<size_t>(sound.info.frames * sound.info.channels));
    const sf_count_t read = sf_readf_short(file, sound.samples.data(), sound.info.frames);
    sf_close(file);
    if (read != sound.info.frames) throw std::runtime_error(path + ": short read");
    return sound;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error(path + ": cannot write");
}

// What a WAV or RF64 file's header says of its sizes, beside what the file
// holds; libsndfile reading it forgives a header that counts too much.
struct WavSizes {
    uint64_t riffDeclared = 0;  // the RIFF (or RF64 ds64) size: the file less 8 bytes
    uint64_t dataDeclared = 0;  // the data chunk's size
    uint64_t fileBytes = 0;
    uint64_t dataPresent = 0;  // bytes from the start of the data to the end of the file
    bool Consistent() const { return riffDeclared + 8 == fileBytes && dataDeclared == dataPresent; }
};

inline WavSizes ReadWavSizes(const std::string& path) {
    const std::string b = ReadBytes(path);
    const auto u32 = [&](size_t at) -> uint64_t {
        if (at + 4 > b.size()) throw std::runtime_error(path + ": header cut short");
        uint64_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
        return v;
    };
    const auto u64 = [&](size_t at) { return u32(at) | u32(at + 4) << 32; };
    WavSizes sizes;
    sizes.fileBytes = b.size();
    const bool rf64 = b.compare(0, 4, "RF64") == 0;
    if (!rf64 && b.compare(0, 4, "RIFF") != 0) throw std::runtime_error(path + ": neither RIFF nor RF64");
    sizes.riffDeclared = u32(4);
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        uint64_t size = u32(at + 4);
        if (id == "ds64") {
            sizes.riffDeclared = u64(at + 8);
            sizes.dataDeclared = u64(at + 16);
        }
        if (id == "data") {
            if (!rf64) sizes.dataDeclared = size;
            sizes.dataPresent = b.size() - (at + 8);
            return sizes;
        }
        at += 8 + size + (size & 1);
    }
    throw std::runtime_error(path + ": no data chunk");
}

}  // namespace vorlix::test
