// The settings: usage data on or off (with the privacy policy), the phone system the Live Photos
// are for, the maker's other apps, and contact with support by mail. A static table laid out in
// the storyboard's scene. Screens (Qt).
#pragma once

#include "platform/ui/MailComposer.h"
#include "platform/ui/StaticTable.h"
#include "shell/DeploymentAddresses.h"

class QComboBox;
class QPushButton;

namespace korvane {

class Switch;

class SettingsViewController : public TableViewController, public MailComposeDelegate {
public:
    // Where the rows are in the table.
    static constexpr IndexPath kDeveloperRow{2, 0};
    static constexpr IndexPath kContactRow{3, 0};
    static constexpr const char* kMailSubject = "Korvane Problem";

    // The usage switch's action.
    void appUsageSwitchChanged(bool on);
    // The privacy control's action.
    void seeMoreTapped();
    // The system version box's action: index 0 is 17.0 or later, 1 an earlier system.
    void targetSystemChanged(int index);

    void didSelectRow(const IndexPath& indexPath) override;
    void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                        const std::optional<Error>& error) override;

    Switch* usageSwitch() const { return m_usageSwitch; }
    QComboBox* systemVersionBox() const { return m_systemVersionBox; }

protected:
    void connectOutlets() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void contactSupport();
    void showAlert(const std::string& title, const std::string& message);

    Switch* m_usageSwitch = nullptr;
    QPushButton* m_privacyButton = nullptr;
    QComboBox* m_systemVersionBox = nullptr;
};

}  // namespace korvane
