// A file that replaces OUTPUT only once it is complete: written under a
// unique temporary name in OUTPUT's directory, synced, then renamed over
// OUTPUT. Until then an existing OUTPUT is untouched, and the temporary is
// removed on failure, on destruction and when SIGINT, SIGTERM or SIGHUP
// ends the program. While any is pending, a file size limit makes writes
// fail with EFBIG instead of killing the program by SIGXFSZ.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorlix::fileio {

struct PendingSlot;

// What a name leads to: the directory entry itself (a symlink as the link),
// or nothing.
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    static FileId Of(const std::string& path);
    static FileId OfDescriptor(int fd);
    bool operator==(const FileId& other) const;
};

// The name an open file has now, wherever another program moved it; ""
// when it has none any more.
std::string NameOfDescriptor(int fd);

class ReplacementFile {
public:
    // Throws FileError naming `target` when it exists and is not a regular
    // file (a FIFO or a device would lose its nature by being replaced), or
    // when no file can be created beside it; UsageError when another
    // pending ReplacementFile leads to the same file.
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Open for reading, writing and seeking until Commit.
    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temp_; }

    // Syncs the data and puts it in place of the target: a symlink target is
    // replaced by the file, not followed. Throws FileError naming the target.
    void Commit();

    // Syncs the data and gives the file a name while the descriptor stays
    // open for writing on. The target is replaced only while it is still
    // `expected`, what the caller found there before it began (FileId{}
    // for nothing). When another program made, replaced or removed it since,
    // nothing is replaced: the file goes to the target if that is free, else
    // to the first free name of the form NAME-2.EXT, NAME-3.EXT beside it.
    // Returns the name it was given. Throws FileError naming the target.
    std::string Publish(const FileId& expected);

    // What became of the temporary file, which another program may remove
    // or move (with its folder) before it is named.
    enum class Temporary {
        kInPlace,
        // It was removed: a new temporary beside the target holds a copy of
        // it, and the descriptor, at the same offset, now leads there.
        kRestored,
        // It was moved: the target is now the target's name in the folder
        // where it went, and Publish puts it there.
        kMoved,
    };
    // Finds the temporary file again before Publish. Throws FileError
    // naming the target when it cannot be kept.
    Temporary KeepTemporary();

    // For a program that handles SIGINT, SIGTERM and SIGHUP itself: files
    // made from now on install no handlers for them, and the program calls
    // RemoveTemporaries before such a signal ends it.
    static void LeaveSignalsToProgram();
    // Removes every pending temporary file; returns how many it removed.
    // Async-signal-safe.
    static int RemoveTemporaries() noexcept;

private:
    // Where the rename will put the file: the directory and the name in
    // it, and the file that is there now, if any, with symlinks followed.
    struct Destination {
        bool dirKnown = false;
        dev_t dirDev = 0;
        ino_t dirIno = 0;
        std::string name;
        bool exists = false;
        dev_t fileDev = 0;
        ino_t fileIno = 0;
        bool SameAs(const Destination& other) const;
    };

    // Gives up the slot; the last one out restores the signal actions.
    void Release();
    // The temporary's new name, for the signal handler too.
    void Rename(const std::string& temp);

    std::string target_;
    Destination destination_;
    std::string temp_;
    PendingSlot* slot_ = nullptr;  // in the list the signal handler reads
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace vorlix::fileio
