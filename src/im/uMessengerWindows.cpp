#include "im/uMessengerWindows.h"

#include "im/uChatForm.h"
#include "im/uChatHistoryForm.h"
#include "im/uClient.h"
#include "im/uUserInfoForm.h"

void InstallMessengerWindowFactories(TClient& client) {
    TClient* c = &client;
    client.SetChatFormFactory(
        [c](uint32_t peerId) -> IClientForm* { return new TChatForm(nullptr, 0, peerId, c); });
    client.SetUserInfoFormFactory(
        [c](uint32_t userId) -> IClientForm* { return new TUserInfoForm(nullptr, userId, c); });
    client.SetChatHistoryFormFactory(
        [c](uint32_t userId) -> IClientForm* { return new TChatHistoryForm(nullptr, userId, c); });
}
