#include <gtest/gtest.h>

#include <string>

#include "hotline/HotlineServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kTooBig[] = "Warning: banner file is too big, maximum banner file size is 262140 bytes";
constexpr char kUnreadable[] = "Warning: couldn't read banner file";

class HotlineServerBannerTest : public quortest::RecordingLogTest {
protected:
    quortest::TempFolder base_;
    quortest::CurrentDirectory inBase_{base_.Path()};
};

TEST_F(HotlineServerBannerTest, BannerOfTheOptions) {
    const std::string exact(CHotlineServer::kMaxBannerSize, 'b');
    quortest::WriteFileBytes("exact.gif", exact);
    quortest::WriteFileBytes("big.gif", exact + "b");
    quortest::WriteFileBytes("empty.gif", "");
    quortest::WriteFileBytes("crlf.gif", "a\r\nb");
    const std::string url = "http://banner.example/";
    struct Case {
        const char* name;
        std::map<std::string, std::string> options;
        std::string url, fileName, bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"url only", {{"banner-url", url}}, url, "", "", nullptr},
        {"file only", {{"banner-file", "exact.gif"}}, "", "", "", nullptr},
        {"neither", {}, "", "", "", nullptr},
        {"largest file", {{"banner-url", url}, {"banner-file", "exact.gif"}}, url, "exact.gif", exact, nullptr},
        {"file too big", {{"banner-url", url}, {"banner-file", "big.gif"}}, "", "", "", kTooBig},
        {"empty file", {{"banner-url", url}, {"banner-file", "empty.gif"}}, "", "", "", kUnreadable},
        {"missing file", {{"banner-url", url}, {"banner-file", "missing.gif"}}, "", "", "", nullptr},
        {"bytes as they are", {{"banner-url", url}, {"banner-file", "crlf.gif"}}, url, "crlf.gif", "a\r\nb", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().Clear();
        CHotlineServer server(c.options);
        server.LoadBanner();
        EXPECT_EQ(server.GetBannerURL(), c.url);
        EXPECT_EQ(server.GetBannerFileName(), c.fileName);
        EXPECT_EQ(server.GetBannerBytes(), c.bytes);
        for (const char* warning : {kTooBig, kUnreadable}) {
            const auto records = recorder().WithMessage(warning);
            ASSERT_EQ(records.size(), c.logged == warning ? 1u : 0u) << warning;
            if (!records.empty()) EXPECT_EQ(records[0].level, ULog::kLevelInfo);
        }
    }
}

}  // namespace
