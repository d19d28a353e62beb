#pragma once
// An error handed back through an out-argument: a domain, a code and a text to show the user.

#include <string>

// The application's code-name error domain and its bundle identifier, as error domains.
inline constexpr const char* kQVErrorDomain = "com.quorvel.Quandrel";
inline constexpr const char* kQVBundleIdentifier = "com.quorvel.OrvaneHDRPro";

struct QVError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;

    static QVError make(std::string description, long code = -1, std::string domain = kQVErrorDomain) {
        return {std::move(domain), code, std::move(description)};
    }
};
