#pragma once

#include <array>
#include <string>
#include <string_view>

// The vocabulary of user rights and room actions. The names are kept by the program; no window
// shows them.

// User rights (bit numbers of a user's rights set, see uRoomBits).
constexpr int kRightSystemAdmin = 1; // chat kind 2 and the system lines
constexpr int kRightHidden = 2;      // arrivals, departures, private-mic requests unannounced
constexpr int kRightSiteWideLogin = 3;
constexpr int kRightEnterFullRoom = 4;
constexpr int kRightKick = 5;
constexpr int kRightSeeListInPrivacy = 6;
constexpr int kRightKickBarIp = 7;
constexpr int kRightRedName = 8;
constexpr int kRightManageGroup1 = 9;  // temporary announcements
constexpr int kRightManageGroup2 = 10; // lock, clear kicked list, user count in privacy mode
constexpr int kRightManageGroup3 = 11; // room settings, manager lists, popularity, IP bans
constexpr int kRightManageGroup4 = 12; // advanced room settings
constexpr int kRightOpenPrivateMic = 13;
constexpr int kRightForceRecvPrivateMic = 14;
constexpr int kRightCannotBeKicked = 15;
constexpr int kRightEnterAnyRoom = 16;
constexpr int kRightNoTimedPointLoss = 17;
constexpr int kRightIgnoreRoomLimits = 18; // chat and grab-mic limits; VIP private mics
constexpr int kRightConspicuousLogin = 19;
constexpr int kRightEnterVipRoom = 20;
constexpr int kRightMemberEmoticons = 21;
constexpr int kRightViewLocation = 22;
constexpr int kRightMayHide = 23;
constexpr int kRightAnnounce = 24; // temporary announcements, chat kind 1
constexpr int kRightCityLord = 25;
constexpr int kRightCityQueen = 26;
constexpr int kRightClearListsPopularity = 27;

// Room actions of the permission entries (bit numbers of their action sets).
constexpr int kActionKick = 1;
constexpr int kActionBarIp = 2;
constexpr int kActionViewIp = 3;
constexpr int kActionKickAndBar = 4;
constexpr int kActionForbidSpeak = 5;
constexpr int kActionMicManage = 6;
constexpr int kActionRecvVipPrivateMic = 7;
constexpr int kActionRecvSecretMic = 8;
constexpr int kActionTempManager = 9;

// Right n's name at index n - 1.
extern const std::array<std::string_view, 27> kRightNames;
// Action n's text at index n - 1; "XX" stands for the target's name.
extern const std::array<std::string_view, 9> kActionTexts;

// The name of right n; empty for a number that is no right.
std::string_view RightName(int n);
// The text of action n with "XX" replaced by the target's name; empty for an unknown action.
std::string ActionText(int n, std::string_view targetName);
