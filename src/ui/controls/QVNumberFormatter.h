#pragma once
// Base of the slider's value formatters: parses what the user types into the value field,
// restricts typing to well-formed numbers and snaps values read back from the thumb.
//
// Numbers are read as the platform's scanner reads a float: optional leading white space
// (full parse only), an optional sign, digits with an optional decimal point and an optional
// exponent; nothing else ("inf", "nan", hex) is a number. Parsing never depends on the locale.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What a formatter is asked to format: nothing usable, a text, or a number.
using QVFormatterObject = std::variant<std::monostate, std::string, double>;

class QVNumberFormatter {
public:
    virtual ~QVNumberFormatter() = default;

    // The object's text parsed and written back as the parsed number's text; none when the
    // object is not a text or number, or its text does not parse.
    std::optional<std::string> stringForObjectValue(const QVFormatterObject& object) const;
    // YES with the number in *value (when given); NO with the error text in *error (when given).
    virtual bool getObjectValue(double* value, std::string_view string, std::string* error) const = 0;
    // Whether a text being typed may stand: empty, a lone "-", or exactly one number of the format.
    bool isPartialStringValid(std::string_view partial) const;

    // The text of a parsed number, as the platform's number objects write themselves.
    virtual std::string stringValue(double number) const = 0;

protected:
    // Reads a float at `pos`, moving it past the number; skipping leading white space only when asked.
    static bool scanFloat(std::string_view s, std::size_t& pos, float& out, bool skipSpace);
    static bool scanInt(std::string_view s, std::size_t& pos);
    // Full parse: white space, a float, then the end of the text (trailing white space allowed).
    static bool scanWholeFloat(std::string_view s, float& out);
    static std::string conversionError();
    virtual bool partialScan(std::string_view s, std::size_t& pos) const = 0;
};
