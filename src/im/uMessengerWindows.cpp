/*
 * Fills the window factory table of the messenger main window, leaving any entry that is already
 * set untouched, so only the empty ones get these default lambdas. Each entry either creates a
 * window for the client passed in or, for the video call, acts on a window it is handed. Only the
 * settings entry keeps state between calls: a shared pointer to one form.
 */
#include "im/uMessengerWindows.h"

#include "im/uChatForm.h"
#include "im/uChatHistoryForm.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "im/uGChatMain.h"
#include "im/uSearchForm.h"
#include "im/uUserInfoForm.h"
#include "im/uUserSettingForm.h"

#include <QPointer>

#include <memory>

void InstallMessengerWindowFactories(TIMWindowFactories& windows) {
    if (!windows.chatForm) {
        windows.chatForm = [](TClient& client, uint32_t peerId) -> IClientForm* {
            return new TChatForm(nullptr, 0, peerId, &client);
        };
    }
    if (!windows.startAVChat) {
        windows.startAVChat = [](IClientForm& form) {
            // Forms that are not a TChatForm are ignored, so the call does nothing for them.
            if (auto* chat = dynamic_cast<TChatForm*>(&form)) {
                chat->acAVChat();
            }
        };
    }
    if (!windows.userInfoForm) {
        windows.userInfoForm = [](TClient& client, uint32_t userId) -> IClientForm* {
            return new TUserInfoForm(nullptr, userId, &client);
        };
    }
    if (!windows.chatHistoryForm) {
        windows.chatHistoryForm = [](TClient& client, uint32_t userId) -> IClientForm* {
            return new TChatHistoryForm(nullptr, userId, &client);
        };
    }
    if (!windows.searchForm) {
        windows.searchForm = [](QWidget* owner, TClient& client,
                                const std::filesystem::path& cityListFile) -> QDialog* {
            auto* search = new TfrmSearch(owner, &client);
            search->SetCityListFile(cityListFile);
            return search;
        };
    }
    if (!windows.userSetting) {
        // The one settings window lives as long as its owner; the entry is copied with the
        // factories, so the pointer to it is shared.
        auto one = std::make_shared<QPointer<TUserSettingForm>>();
        windows.userSetting = [one](QWidget* owner, TClient& client,
                                    const std::filesystem::path& cityListFile) {
            // QPointer turns null once the form is destroyed, so the next call makes a new form
            // instead of using a dangling pointer.
            if (*one == nullptr) {
                *one = new TUserSettingForm(owner, &client);
            }
            TUserSettingForm* form = *one;
            form->SetCityListFile(cityListFile);
            {
                TDataCenter& data = client.DataCenter();
                // The guard covers only the read of the own record and the fill; its scope ends
                // before the form is shown. Without an own record the form is left unshown.
                auto guard = data.Guard();
                const TUserRecord* own = data.PeekUser(data.UserID());
                if (own == nullptr) {
                    return;
                }
                form->FillFromDetail(own->detail);
            }
            form->ShowForm(true);
        };
    }
}
