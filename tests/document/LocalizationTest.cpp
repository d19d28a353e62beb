// The effect model's names and the services' texts come from one lookup: what the application
// installs through either face translates both.
#include <gtest/gtest.h>

#include "effects/QVEffectsSupport.h"
#include "services/QVSLocalization.h"

namespace {

TEST(Localization, OneLookupServesEffectNamesAndServiceTexts) {
    const auto german = [](std::string_view key) -> std::string {
        if (key == "Amount") return "Menge";
        if (key == "Processing...") return "Verarbeitung...";
        return {};  // not known here
    };
    const struct {
        const char* installedThrough;
        void (*install)(std::function<std::string(std::string_view)>);
    } faces[] = {
        {"services", [](std::function<std::string(std::string_view)> f) { QVSLocalization::setLookup(std::move(f)); }},
        {"effects", [](std::function<std::string(std::string_view)> f) { QVSetLocalizationProvider(std::move(f)); }},
    };
    for (const auto& face : faces) {
        face.install(german);
        EXPECT_EQ(QVLocalizedString("Amount"), "Menge") << face.installedThrough;
        EXPECT_EQ(QVSLocalization::localizedStringForKey("Amount"), "Menge") << face.installedThrough;
        EXPECT_EQ(QVLocalizedString("Processing..."), "Verarbeitung...") << face.installedThrough;
        EXPECT_EQ(QVSLocalization::localizedStringForKey("Processing...", "a comment"), "Verarbeitung...")
            << face.installedThrough;
        // Unknown keys are their own text.
        EXPECT_EQ(QVLocalizedString("Radius"), "Radius") << face.installedThrough;
        EXPECT_EQ(QVSLocalization::localizedStringForKey("Radius"), "Radius") << face.installedThrough;
        // Removing it through the one face removes it for both.
        face.install(nullptr);
        EXPECT_EQ(QVLocalizedString("Amount"), "Amount") << face.installedThrough;
        EXPECT_EQ(QVSLocalization::localizedStringForKey("Amount"), "Amount") << face.installedThrough;
    }
}

}  // namespace
