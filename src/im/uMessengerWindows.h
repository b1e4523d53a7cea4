#pragma once

struct TIMWindowFactories;

// Fills every empty entry of the messenger main window's factories with the real window: a
// one-to-one chat window TChatForm (no owner, mode 0), the user information window
// TUserInfoForm and the chat history window TChatHistoryForm (both free themselves when
// closed), a search window TfrmSearch owned by the main window (shown modally, frees itself),
// and the program's one settings window TUserSettingForm (owned by the main window, made on
// first use, filled from the own detail lines and shown modally), and the video call entry,
// which starts the call from that friend's chat window (acAVChat).
void InstallMessengerWindowFactories(TIMWindowFactories& windows);
