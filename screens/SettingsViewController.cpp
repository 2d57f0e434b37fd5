/*
 * Connects the settings table's controls to the stored user defaults. viewWillAppear copies the
 * stored values into the controls, and each control's action writes its change straight back, so
 * there is no separate save step. Row taps open a web page or start a support mail, whose outcome
 * comes back through the mail delegate method. The web and mail addresses are read from the same
 * defaults whenever they are needed.
 */
#include "screens/SettingsViewController.h"

#include <QComboBox>
#include <QPushButton>

#include "analytics/UsageAnalytics.h"
#include "platform/base/SystemVersion.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "platform/ui/UrlOpener.h"
#include "shell/UserSettings.h"

namespace korvane {

namespace {

// Serves both as the threshold that viewWillAppear tests and as the value stored for index 0, so
// the choice "17.0 or later" meets its own test.
constexpr OperatingSystemVersion kWallpaperSystem{17, 0, 0};
// What "an earlier system" is stored as: the newest phone system before wallpaper Live Photos.
constexpr OperatingSystemVersion kEarlierSystem{16, 0, 0};

DeploymentAddresses addresses() {
    return DeploymentAddresses::read(UserSettings::shared().userDefaults);
}

}  // namespace

void SettingsViewController::connectOutlets() {
    TableViewController::connectOutlets();
    m_usageSwitch = outlet<Switch>("usageSwitch");
    m_privacyButton = outlet<QPushButton>("privacyButton");
    m_systemVersionBox = outlet<QComboBox>("systemVersionBox");
    QObject::connect(m_usageSwitch, &Switch::toggled, this, &SettingsViewController::appUsageSwitchChanged);
    QObject::connect(m_privacyButton, &QPushButton::clicked, this, &SettingsViewController::seeMoreTapped);
    // activated fires only when the user picks an entry, not on setCurrentIndex, so filling the
    // box in viewWillAppear does not write the preference back.
    QObject::connect(m_systemVersionBox, &QComboBox::activated, this,
                     &SettingsViewController::targetSystemChanged);
}

void SettingsViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    tableView().setTableFooterView(new QWidget());
    setTitle("Settings");
}

void SettingsViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    // The bar is shown again in case the screen before had hidden it; without it the title would
    // not be seen. Outside a navigation stack there is nothing to do.
    if (auto navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, animated);
    }
    UserSettings& settings = UserSettings::shared();
    m_usageSwitch->setOn(settings.userDefaults.boolForKey(settings.sendUsageDataKey), false);
    // The reverse of targetSystemChanged: 17.0 and later select index 0, anything older, such as
    // 16.0, index 1. The two mappings must change together, along with the order of the entries in
    // the box.
    m_systemVersionBox->setCurrentIndex(SystemVersion::isAtLeast(kWallpaperSystem) ? 0 : 1);
}

void SettingsViewController::appUsageSwitchChanged(bool on) {
    UserSettings& settings = UserSettings::shared();
    settings.userDefaults.setBool(settings.sendUsageDataKey, on);
}

void SettingsViewController::seeMoreTapped() {
    UrlOpener::shared().open(Url::withString(addresses().privacyPolicyURL));
}

void SettingsViewController::targetSystemChanged(int index) {
    const OperatingSystemVersion chosen = index == 0 ? kWallpaperSystem : kEarlierSystem;
    UserSettings::shared().userDefaults.setString(SystemVersion::kPreferenceKey, chosen.text());
}

void SettingsViewController::didSelectRow(const IndexPath& indexPath) {
    // Done before the row is looked at, so rows without an action lose their selection as well.
    tableView().deselectRow(indexPath, true);
    if (indexPath == kDeveloperRow) {
        UsageAnalytics::shared().log(UsageEvent::developerTapped);  // only while usage data is on
        UrlOpener::shared().open(Url::withString(addresses().developerPageURL));
        return;
    }
    if (indexPath == kContactRow) {
        contactSupport();
    }
}

void SettingsViewController::contactSupport() {
    const DeploymentAddresses deployment = addresses();
    // Without a way to send mail from here, the website stands in as the contact route and no
    // composer is made.
    if (!MailComposeViewController::canSendMail()) {
        UrlOpener::shared().open(Url::withString(deployment.websiteURL));
        return;
    }
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setSubject(kMailSubject);
    composer->setToRecipients({deployment.supportEmail});
    composer->setMessageBody("");
    // The screen and the delegate interface are separate bases of this class, so getting from one
    // to the other takes a dynamic cast. shared_from_this also requires the screen to be owned by
    // a shared_ptr.
    composer->setMailComposeDelegate(std::dynamic_pointer_cast<MailComposeDelegate>(shared_from_this()));
    present(composer, true);
}

void SettingsViewController::mailComposeControllerDidFinish(MailComposeViewController& controller,
                                                            MailComposeResult result,
                                                            const std::optional<Error>& /*error*/) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    // The alert is presented from the completion, once the composer is gone, since this screen is
    // still presenting it until then. The result is captured by value and the controller not at
    // all, as it may no longer exist. Results other than sent and failed close without a message.
    controller.dismiss(true, [weakSelf, result] {
        auto self = std::static_pointer_cast<SettingsViewController>(weakSelf.lock());
        if (!self) {
            return;
        }
        if (result == MailComposeResult::sent) {
            self->showAlert("Message Sent", "We will review it and respond shortly");
        } else if (result == MailComposeResult::failed) {
            self->showAlert("Error", "Failed to send email");
        }
    });
}

void SettingsViewController::showAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertController>(title, message, AlertController::Style::alert);
    alert->addAction({"OK", AlertAction::Style::defaultStyle, nullptr});
    present(alert, true);
}

}  // namespace korvane
