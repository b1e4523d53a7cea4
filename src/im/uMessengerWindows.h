#pragma once

class TClient;

// The windows the connection makes itself, set as its factories: a one-to-one chat window (no
// owner, mode 0), a user information window and a chat history window (both free themselves
// when closed). The messenger main window calls this once it has made the connection.
void InstallMessengerWindowFactories(TClient& client);
