// The addresses that belong to a deployment of the application: where support mail goes, the
// privacy policy, the maker's web site and the maker's page of apps. Each is a preference with a
// default, so a deployment sets its own without a rebuild. Application shell.
#pragma once

#include <string>

#include "platform/base/Preferences.h"

namespace korvane {

struct DeploymentAddresses {
    std::string supportEmail;
    std::string privacyPolicyURL;
    std::string websiteURL;
    std::string developerPageURL;

    static constexpr const char* kSupportEmailKey = "SUPPORT_EMAIL";
    static constexpr const char* kPrivacyPolicyKey = "PRIVACY_POLICY_URL";
    static constexpr const char* kWebsiteKey = "WEBSITE_URL";
    static constexpr const char* kDeveloperPageKey = "DEVELOPER_PAGE_URL";

    // The addresses in `store`, each falling back to its default when it is absent or not of its
    // kind (a plain e-mail address; https addresses, or the store's
    // own scheme for the apps page), with a console line naming the key.
    static DeploymentAddresses read(Preferences& store);
    static DeploymentAddresses defaults();
};

}  // namespace korvane
