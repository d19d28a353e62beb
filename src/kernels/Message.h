#pragma once
// Diagnostic streams of the bilateral filter module: text written with << is collected and
// written to the stream (standard error by default) with the kind's prefix when std::endl or
// flush() ends the message, or when the object goes. A fatal error is only reported: library
// code never ends the process.

#include <iostream>
#include <sstream>
#include <string>

class Message {
public:
    enum class Kind { Warning, FatalError };

    explicit Message(Kind kind, std::ostream& out = std::cerr) : kind_(kind), out_(out) {}
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { flush(); }

    const char* prefix() const { return kind_ == Kind::Warning ? "warning : " : "fatal error : "; }

    template <typename T>
    Message& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    // std::endl ends the message (with its line end); other manipulators apply to the text.
    Message& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        if (manipulator == static_cast<std::ostream& (*)(std::ostream&)>(std::endl)) {
            text_ << '\n';
            flush();
        } else {
            manipulator(text_);
        }
        return *this;
    }
    void flush() {
        const std::string text = text_.str();
        if (text.empty()) return;
        out_ << prefix() << text;
        out_.flush();
        text_.str(std::string());
    }

private:
    Kind kind_;
    std::ostream& out_;
    std::ostringstream text_;
};

// The warning form, for callers that name the stream by its kind.
class Warning_stream : public Message {
public:
    explicit Warning_stream(std::ostream& out = std::cerr) : Message(Kind::Warning, out) {}
};
