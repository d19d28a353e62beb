#pragma once
// Notifications between processes (the application and the host plug-ins waiting for it) as
// D-Bus signals on the session bus. The signal's member is the notification's name, as hosts
// listen for "app_termination_ok" and "app_termination_cancel"; no arguments are sent.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVDistributedNotificationCenter {
public:
    static constexpr const char* kObjectPath = "/org/orvane/HDRPro";
    static constexpr const char* kInterface = "org.orvane.HDRPro.Notifications";

    // Sends the signal and waits until it has left the process (the sender often ends right
    // after). False with a message when there is no session bus or the send failed.
    static bool post(const std::string& name, std::string* error = nullptr);

    // Receives the notifications sent by others from the moment it is made.
    class Listener {
    public:
        // None with a message when no session bus is reachable.
        static std::unique_ptr<Listener> create(std::string* error = nullptr);
        ~Listener();
        // Names received so far, in order, collecting until `count` names have arrived or the
        // time is up.
        std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds timeout);
        // The next name not yet handed out by `next`, waiting at most `timeout`.
        std::optional<std::string> next(std::chrono::milliseconds timeout);

    private:
        Listener() = default;
        void drain();
        struct State;
        std::unique_ptr<State> state_;
    };
};
