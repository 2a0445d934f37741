#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kernel/platform/FileServices.h"
#include "platform/win32/ReaderWriterLock.h"

// What was made of files (their text, their parsed document), by path, each
// with the file's stamp then: served while the file keeps that stamp, so a
// file read at every login is opened only when it changed. Any thread; the
// lock is held only to look, copy or store.
template <class T>
class CStampedCache {
public:
    // A file larger than this is made anew each time rather than held.
    static constexpr std::uint64_t kMostFileSize = 64 * 1024;

    // mostFiles: past it, everything held is let go.
    explicit CStampedCache(std::size_t mostFiles) : mostFiles_(mostFiles) {}
    CStampedCache(const CStampedCache&) = delete;
    CStampedCache& operator=(const CStampedCache&) = delete;

    // A copy of what is held for the file at exactly this stamp.
    std::optional<T> Find(const std::string& path, const UKernel::CFileStamp& stamp) {
        const CReaderWriterLock::CShared looking(lock_);
        const auto found = held_.find(path);
        if (found == held_.end() || !(found->second.stamp == stamp)) return std::nullopt;
        return found->second.value;
    }

    // Held from now on, in place of what was; a file too large is forgotten.
    void Keep(const std::string& path, const UKernel::CFileStamp& stamp, const T& value) {
        const CReaderWriterLock::CExclusive storing(lock_);
        if (stamp.size > kMostFileSize) {
            held_.erase(path);
            return;
        }
        if (held_.size() >= mostFiles_) held_.clear();
        held_[path] = CHeld{stamp, value};
    }

    // What was read from the file, its stamp taken before the read: held
    // only once the file settled, as one written just now may be written
    // again with the same stamp.
    void KeepRead(const std::string& path, const UKernel::CFileStamp& stamp, const T& value) {
        if (UKernel::IsStampSettled(stamp))
            Keep(path, stamp, value);
        else
            Forget(path);
    }

    void Forget(const std::string& path) {
        const CReaderWriterLock::CExclusive forgetting(lock_);
        held_.erase(path);
    }

private:
    struct CHeld {
        UKernel::CFileStamp stamp;
        T value;
    };

    const std::size_t mostFiles_;
    CReaderWriterLock lock_;
    std::map<std::string, CHeld> held_;
};
