#pragma once

#include <string>

// Machine facts of the messenger's login report. Any thread.
class TNetInfo {
public:
    // The local IPv4 address as dotted text: the first interface that is up, running and no
    // loopback; empty when there is none.
    static std::string GetLocalIP();
};

class TCommonFun {
public:
    // The first network adapter's address as 12 upper-case hexadecimal digits; empty when no
    // adapter has one.
    static std::string GetMacAddress();
};
