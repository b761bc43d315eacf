#include "fileio/wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "fileio/sndfile_reason.h"

namespace vorlix::fileio {

Container ContainerForName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return Container::kWav;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "flac" ? Container::kFlac : Container::kWav;
}

WavWriter::WavWriter(int fd, int64_t expectedFrames, std::string name, Container container)
    : fd_(fd), name_(std::move(name)), container_(container) {
    const bool unknown = expectedFrames == kUnknownFrames;
    const bool flac = container == Container::kFlac;
    const bool wav = !flac && !unknown && expectedFrames <= kWavMaxFrames;
    maxFrames_ = wav ? kWavMaxFrames : std::numeric_limits<int64_t>::max();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = (flac ? SF_FORMAT_FLAC : wav ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_PCM_16;
    SF_VIRTUAL_IO io{&FileLength, &Seek, &Read, &WriteBytes, &Tell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (file_ == nullptr) Fail();
    if (unknown && !flac) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

WavWriter::~WavWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void WavWriter::Write(const int16_t* interleaved, int64_t frames) {
    if (frames > maxFrames_ - written_) {
        throw FileError(name_, "cannot write: longer than a WAV file can hold");
    }
    if (sf_writef_short(file_, interleaved, frames) != frames) Fail();
    written_ += frames;
    // libsndfile may write the header again, longer, with the first frames.
    dataOffset_ = lseek(fd_, 0, SEEK_CUR) - written_ * 4;
}

void WavWriter::UpdateHeader() {
    if (container_ == Container::kFlac) return;
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (errno_ != 0) Fail();
}

void WavWriter::Close() {
    SNDFILE* file = file_;
    file_ = nullptr;
    const bool closed = sf_close(file) == 0;
    if (ended_) {
        // A FLAC stream cut short by a failed write keeps the frames its
        // encoder wrote whole, but its header does not count them.
        CountFlacFrames();
        return;
    }
    if (!closed || errno_ != 0) Fail();
}

void WavWriter::KeepFrames(int64_t frames) {
    // A failed write takes back what it added (WriteBytes), so libsndfile,
    // which writes its own count of frames into the header, counts only
    // whole writes; this drops whatever a write could not take back.
    // Cutting back needs no space, so it works on a full disk. A FLAC
    // file's frames have no fixed size: its encoder ends the stream at
    // Close after the last frame it wrote whole.
    if (container_ == Container::kFlac) {
        written_ = frames;
        ended_ = true;
        return;
    }
    errno_ = 0;
    if (ftruncate(fd_, dataOffset_ + frames * 4) != 0 || lseek(fd_, dataOffset_ + frames * 4, SEEK_SET) < 0) {
        errno_ = errno;
        Fail();
    }
    written_ = frames;
}

void WavWriter::CountFlacFrames() {
    if (lseek(fd_, 0, SEEK_SET) != 0) return;
    SF_INFO info{};
    SNDFILE* in = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
    if (in == nullptr) return;
    std::vector<int16_t> buffer(2 * 4096);
    int64_t frames = 0;
    for (sf_count_t n; (n = sf_readf_short(in, buffer.data(), 4096)) > 0;) frames += n;
    sf_close(in);
    // STREAMINFO, the first block after "fLaC", ends its 18th byte with
    // the top 4 of the 36 bits of the stream's length in samples; the
    // next 4 bytes hold the rest. Written in place, it needs no space.
    unsigned char head[26];
    if (pread(fd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0) {
        return;
    }
    head[21] = static_cast<unsigned char>((head[21] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) head[22 + i] = static_cast<unsigned char>(frames >> (24 - 8 * i));
    [[maybe_unused]] const ssize_t ignored = pwrite(fd_, head + 21, 5, 21);
    written_ = frames;
}

void WavWriter::MoveTo(int fd) {
    lseek(fd, lseek(fd_, 0, SEEK_CUR), SEEK_SET);
    fd_ = fd;
}

void WavWriter::Fail() {
    std::string reason = errno_ != 0 ? std::strerror(errno_) : SndfileReason(file_);
    throw FileError(name_, "cannot write: " + reason);
}

sf_count_t WavWriter::FileLength(void* self) {
    struct stat st {};
    if (fstat(static_cast<WavWriter*>(self)->fd_, &st) != 0) return -1;
    return st.st_size;
}

sf_count_t WavWriter::Seek(sf_count_t offset, int whence, void* self) {
    return lseek(static_cast<WavWriter*>(self)->fd_, offset, whence);
}

sf_count_t WavWriter::Read(void* ptr, sf_count_t count, void* self) {
    const ssize_t n = read(static_cast<WavWriter*>(self)->fd_, ptr, static_cast<size_t>(count));
    return n < 0 ? 0 : n;
}

sf_count_t WavWriter::WriteBytes(const void* ptr, sf_count_t count, void* self) {
    auto* w = static_cast<WavWriter*>(self);
    const auto* bytes = static_cast<const char*>(ptr);
    const off_t start = lseek(w->fd_, 0, SEEK_CUR);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = write(w->fd_, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (w->errno_ == 0) w->errno_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (done < count && done > 0 && start >= 0) {
        // libsndfile counts the frames of a partial write as written, and
        // its header would count them too. What this call added to the end
        // of the file goes again, so that the count stays that of whole
        // calls; taking it back needs no space.
        struct stat st {};
        if (fstat(w->fd_, &st) == 0 && st.st_size == start + done && ftruncate(w->fd_, start) == 0 &&
            lseek(w->fd_, start, SEEK_SET) == start) {
            return 0;
        }
    }
    return done;
}

sf_count_t WavWriter::Tell(void* self) { return lseek(static_cast<WavWriter*>(self)->fd_, 0, SEEK_CUR); }

}  // namespace vorlix::fileio
