/*
 * Turns stream calls into operations on one entry of a reader, named by its id. Writes become
 * appends, the size is asked from the reader on each call, and setting the size to 0 clears the
 * entry. Since no data or length is kept here, writers of the same entry see each other's changes.
 * The reader stays referenced from constructor to destructor.
 */
#include "ns/appledouble/StreamWriter.h"

#include <stdexcept>
#include <string>

#include "kernel/log/Check.h"
#include "ns/appledouble/AppleDoubleReader.h"

namespace UNS {

CStreamWriter::CStreamWriter(CAppleDoubleReader* reader, std::uint8_t id)
    : reader_(reader), id_(id) {
    // Must precede Retain; when it throws, the destructor does not run and nothing is released.
    Check<std::logic_error>(CheckLevel(reader == nullptr), QUOR_WHERE, kNilValueNotExpected);
    reader_->Retain();
}

CStreamWriter::~CStreamWriter() { reader_->Release(); }

void CStreamWriter::Flush() {}

void CStreamWriter::LockRegion(std::uint64_t, std::uint64_t, bool) {}

void CStreamWriter::UnlockRegion(std::uint64_t, std::uint64_t, bool) {}

void CStreamWriter::Read(std::uint64_t&, void*) {
    Raise<std::logic_error>(QUOR_WHERE, "Can't read out of a resource writer!");
}

void CStreamWriter::Write(std::uint64_t& count, const void* buffer) {
    Check<std::runtime_error>(CheckLevel(count > CAppleDoubleReader::kMaxFileSize), QUOR_WHERE,
                              "Can't write that much at once!");
    // Built from pointer and count, so zero bytes inside the data are kept.
    reader_->AppendToEntry(id_, std::string(static_cast<const char*>(buffer), count));
}

void CStreamWriter::AppendString(const std::string& data) { reader_->AppendToEntry(id_, data); }

std::uint64_t CStreamWriter::Seek(int whence, std::int64_t offset) {
    // Accepts only moves that change nothing: whence 1 or 2 with offset 0.
    const bool accepted = (whence == 1 || whence == 2) && offset == 0;
    Check<std::logic_error>(CheckLevel(!accepted), QUOR_WHERE,
                            "Can't seek a stream writer of a apple double reader");
    return GetSize();
}

std::uint64_t CStreamWriter::GetSize() { return reader_->GetEntryLength(id_); }

void CStreamWriter::SetSize(std::uint64_t size) {
    Check<std::runtime_error>(CheckLevel(size != 0), QUOR_WHERE,
                              "Can't set a non-null length on a resource fork stream writer");
    reader_->ClearEntry(id_);
}

}  // namespace UNS
