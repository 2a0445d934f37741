/*
 * Builds each notification in place at the end of a caller's buffer, which may already hold
 * earlier ones. A CNotice writes the head with zero sizes, its fields are appended behind it, and
 * Close then patches the sizes, which are known only at that point. The field count goes into the
 * head first, so it must equal the number of Add calls that follow.
 */
#include "hotline/UserNoticeTransactions.h"

#include <algorithm>

#include "hotline/FieldIds.h"
#include "hotline/FieldValues.h"
#include "hotline/HotlineBytes.h"
#include "hotline/HotlineTask.h"
#include "hotline/TransactionIds.h"

namespace UHotline {

namespace {

// A notification's head, its two sizes left for Close to fill in once its
// fields are appended in the order of their IDs, as a CHotlineTask writes
// them.
class CNotice {
public:
    // The buffer is held by reference and must outlive the notice; start_ marks where this head
    // begins, so that Close patches this transaction and not an earlier one.
    CNotice(std::string& out, std::uint16_t type, std::uint32_t id, std::uint16_t fieldCount)
        : out_(out), start_(out.size()) {
        out_ += ToBytes(std::uint16_t{0});
        out_ += ToBytes(type);
        out_ += ToBytes(id);
        out_ += ToBytes(std::uint32_t{0});
        out_ += ToBytes(std::uint32_t{0});
        out_ += ToBytes(std::uint32_t{0});
        out_ += ToBytes(fieldCount);
    }
    CNotice(const CNotice&) = delete;
    CNotice& operator=(const CNotice&) = delete;

    void AddNumber(std::uint16_t fieldID, const CHotlineNumber& number) {
        std::string bytes;  // 2 or 4 bytes: no allocation
        number.Serialize(bytes);
        AddBytes(fieldID, bytes);
    }
    void AddBytes(std::uint16_t fieldID, const std::string& bytes) {
        // The length is sent in 16 bits, so the value is cut first and the one size serves both
        // length and bytes.
        const std::size_t size = std::min(bytes.size(), CHotlineTask::kMaxFieldSize);
        out_ += ToBytes(fieldID);
        out_ += ToBytes(static_cast<std::uint16_t>(size));
        out_.append(bytes, 0, size);
    }
    void Close() {
        // The two bytes of the field count lie past the 20-byte head and count as data: one field
        // with a 2-byte value gives 2 + 2 + 2 + 2 = 8.
        const std::string size = ToBytes(static_cast<std::uint32_t>(out_.size() - start_ - kHeadSize));
        out_.replace(start_ + 12, 4, size);
        out_.replace(start_ + 16, 4, size);
    }

private:
    static constexpr std::size_t kHeadSize = 20;
    std::string& out_;
    const std::size_t start_;
};

}  // namespace

void AppendUserChangeTransaction(std::string& out, std::uint32_t id, std::uint16_t userID, std::int16_t icon,
                                 std::uint16_t flags, const std::string& name) {
    CNotice notice(out, kTranNotifyUserChange, id, 4);
    notice.AddBytes(kFieldUserName, name);
    notice.AddNumber(kFieldUserId, CHotlineNumber(userID));
    notice.AddNumber(kFieldUserIconId, CHotlineNumber(icon));
    notice.AddNumber(kFieldUserFlags, CHotlineNumber(flags));
    notice.Close();
}

void AppendUserDeleteTransaction(std::string& out, std::uint32_t id, std::uint16_t userID) {
    CNotice notice(out, kTranNotifyUserDelete, id, 1);
    notice.AddNumber(kFieldUserId, CHotlineNumber(userID));
    notice.Close();
}

}  // namespace UHotline
