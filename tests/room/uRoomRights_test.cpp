/*
 * Checks the lookups that turn room right numbers, action codes and login result bytes into
 * display text, including what each gives outside its range.
 */
#include "room/uRoomRefusals.h"
#include "room/uRoomRights.h"

#include <gtest/gtest.h>

TEST(RoomRights, NamesStandInRightOrder) {
    EXPECT_EQ(RightName(1), "系统管理");
    EXPECT_EQ(RightName(11), "房间管理功能组3（可修改房间基本设置，一般为房主级权限）,");
    EXPECT_EQ(RightName(25), "城主");
    EXPECT_EQ(RightName(27), "清空被封列表、查询房间人气");
    // Right numbers outside the table, 0 and 28 here, give an empty name.
    EXPECT_EQ(RightName(0), "");
    EXPECT_EQ(RightName(28), "");
}

TEST(RoomRights, ActionTextsNameTheTarget) {
    EXPECT_EQ(ActionText(kActionKick, "小明"), "把小明踢出房间");
    EXPECT_EQ(ActionText(kActionTempManager, "A"), "设置/取消A的临时管理");
    EXPECT_EQ(ActionText(kActionRecvSecretMic, "B"), "允许连接B的密麦");
    // Action codes outside the table, such as 0 and 10, give an empty text.
    EXPECT_EQ(ActionText(0, "A"), "");
    EXPECT_EQ(ActionText(10, "A"), "");
}

TEST(RoomRefusals, ResultBytesGiveTheirTexts) {
    struct TCase {
        uint8_t result;
        std::string_view text;
    };
    const TCase cases[] = {
        {0, ""},
        {1, "登陆号码或密码错误"},
        {7, "未超过限定时间不能进入被请出的房间"},
        {14, "您被禁止进入任何房间"},
        {15, "未知错误"},
        {255, "未知错误"},
    };
    // Results 15 and 255 both get the same fallback text, while 0 gets an empty one.
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.result));
        EXPECT_EQ(LoginRefusalText(c.result), c.text);
    }
}
