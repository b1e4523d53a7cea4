/*
 * Holds the display names of the 27 user rights and the texts of the 9 room actions, both numbered
 * from 1. Lookups outside those ranges give empty text instead of indexing the tables.
 */
#include "room/uRoomRights.h"

const std::array<std::string_view, 27> kRightNames = {
    "系统管理",
    "隐身",
    "登陆消息全站显示",
    "进入满人房间",
    "踢人、解除踢人",
    "保密模式房间显示用户列表",
    "踢人封IP、解除封IP",
    "在线列表红名显示",
    "房间管理功能组1（发布公告，一般为临时管理级权限）",
    "房间管理功能组2（仅可锁房／开锁等操作，一般为房管级权限）",
    "房间管理功能组3（可修改房间基本设置，一般为房主级权限）,",
    "房间管理功能组4（可修房间高级设置，一般为系统管理员级权限）",
    "开启私麦",
    "强行接收私麦",
    "不能被踢出房间",
    "进入任何房间",
    "计时房间免扣分",
    "忽略房间限定",
    "醒目登陆退出提示",
    "可进入VIP房间",
    "可以使用会员表情",
    "是否可查看对方IP所在位置",
    "可随时隐身",
    "发布公告",
    "城主",
    "城后",
    "清空被封列表、查询房间人气",
};

const std::array<std::string_view, 9> kActionTexts = {
    "把XX踢出房间",         "封XX的IP",         "查看XX的IP",
    "请出XX并禁止进入房间", "禁止XX发言",       "抱XX上下麦",
    "允许连接XX的VIP私麦",  "允许连接XX的密麦", "设置/取消XX的临时管理",
};

std::string_view RightName(int n) {
    // The bounds check comes first, so 0, negative numbers and 28 or more return an empty view and
    // never reach the table.
    if (n < 1 || n > static_cast<int>(kRightNames.size())) {
        return {};
    }
    return kRightNames[static_cast<size_t>(n - 1)];
}

std::string ActionText(int n, std::string_view targetName) {
    if (n < 1 || n > static_cast<int>(kActionTexts.size())) {
        return {};
    }
    const std::string_view text = kActionTexts[static_cast<size_t>(n - 1)];
    // Every action text in the table holds "XX" once, so `at` is a real position. The target's
    // name replaces those two characters, and the text before and after them is kept.
    const size_t at = text.find("XX");
    std::string out(text.substr(0, at));
    out += targetName;
    out += text.substr(at + 2);
    return out;
}
