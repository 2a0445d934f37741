/*
 * Turns a user's path into an item, tells folders from files, recognizes the user's file root,
 * names the privilege for an action and lays out times as text. The kind that an item reports
 * decides both the casts and the privilege names. No function here keeps state between calls.
 */
#include "commands/FileCommandWords.h"

#include <cstdio>

#include "kernel/platform/StringConversions.h"
#include "ns/FileRoot.h"

namespace NSCommands {

CSharedPtr<UNS::CItem> ResolveItem(std::uint32_t userSlotID, const std::string& path) {
    return CSharedPtr<UNS::CItem>(UNS::ResolveUserPath(userSlotID, path));
}

UNS::CFolder* AsFolder(UNS::CItem& item) {
    // The reported kind and the cast must both agree, or the result is null. The pointer is
    // borrowed and lasts no longer than the item.
    return item.GetKind() == UNS::kKindFolder ? dynamic_cast<UNS::CFolder*>(&item) : nullptr;
}

UNS::CFile* AsFile(UNS::CItem& item) {
    return item.GetKind() == UNS::kKindFile ? dynamic_cast<UNS::CFile*>(&item) : nullptr;
}

namespace {

// A native path as the file system compares it.
std::string Comparable(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    // With trailing separators gone and case folded, "C:\Share\" and "c:\share" compare equal.
    ToLower(path);
    return path;
}

}  // namespace

bool IsFileRoot(std::uint32_t userSlotID, UNS::CItem& item) {
    return AsFolder(item) != nullptr && Comparable(item.GetFSPath()) == Comparable(UNS::GetFileRoot(userSlotID));
}

std::string PrivilegeForKind(UNS::CItem& item, const std::string& action) {
    return action + (item.GetKind() == UNS::kKindFolder ? "-folders" : "-files");
}

// Broken down by hand: the runtime's gmtime refuses times before 1970.
std::string TimeText(UNS::ItemTime time) {
    static const char* const kWeekdaysFromThursday[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonthsFromMarch[] = {"Mar", "Apr", "May", "Jun", "Jul", "Aug",
                                                   "Sep", "Oct", "Nov", "Dec", "Jan", "Feb"};
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = time / kDay;
    std::int64_t seconds = time % kDay;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder: -1
    // gives day 0 and second -1, corrected to day -1 and second 86399, which is 23:59:59.
    if (seconds < 0) {
        seconds += kDay;
        --days;
    }
    // Days to a civil date in 400-year eras that begin on 1 March.
    const std::int64_t shifted = days + 719468;
    // Subtracting 146096 first makes the division round down for negative days. Day 0 gives era 4,
    // day of era 135080, year of era 369, day of year 306, month 10 and day 1.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    // January and February are months 10 and 11 here and belong to the next calendar year: 369 +
    // 1600 + 1 is 1970.
    const long long year = yearOfEra + era * 400 + (monthFromMarch >= 10 ? 1 : 0);
    char text[64];
    // Day 0 is a Thursday, and the double modulo keeps the index within 0 to 6: day -1 gives 6,
    // "Wed".
    std::snprintf(text, sizeof text, "%s %s%3d %.2d:%.2d:%.2d %lld",
                  kWeekdaysFromThursday[((days % 7) + 7) % 7], kMonthsFromMarch[monthFromMarch], day,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60), year);
    return text;
}

bool HasWords(Cmd::CCommand::Input& input, std::size_t needed, const char* usage, Cmd::CCommand::Output& output) {
    if (input.GetArguments().size() >= needed) return true;
    output.WriteLine(usage);
    return false;
}

}  // namespace NSCommands
