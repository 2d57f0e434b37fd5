#include "screens/MenuViewController.h"

#include <QPushButton>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "screens/SettingsViewController.h"
#include "screens/TutorialViewController.h"
#include "shell/navigation/Navigation.h"

namespace korvane {

void MenuViewController::connectOutlets() {
    cardContainers = outletCollection("cardContainers");
    QObject::connect(outlet<QPushButton>("fromVideoButton"), &QPushButton::clicked, this,
                     &MenuViewController::fromVideoTapped);
    QObject::connect(outlet<QPushButton>("fromPhotosButton"), &QPushButton::clicked, this,
                     &MenuViewController::fromPhotosTapped);
    QObject::connect(outlet<QPushButton>("tutorialButton"), &QPushButton::clicked, this,
                     &MenuViewController::wallpaperTutorialTapped);
}

void MenuViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle("Korvane");
    auto settings = BarButtonItem::withImage("settingsBtn", BarButtonItem::Style::plain, this,
                                             &MenuViewController::showSettings);
    settings->setAccessibilityLabel("Settings");
    navigationItem().setRightBarButtonItem(settings);
    hideBackButtonTitle(*this);
    for (QWidget* card : cardContainers) {
        Layer::setCornerRadius(card, 20);
        Layer::setShadow(card, {Layer::systemGray(), QPointF(0, 0), 8, 0.7});
    }
}

// The two ways of making a Live Photo come with the conversion flows.
void MenuViewController::fromVideoTapped() {}

void MenuViewController::fromPhotosTapped() {}

void MenuViewController::wallpaperTutorialTapped() {
    if (auto navigation = navigationController()) {
        navigation->pushViewController(std::make_shared<TutorialViewController>(), true);
    }
}

void MenuViewController::showSettings() {
    if (auto navigation = navigationController()) {
        navigation->pushViewController(instantiateFromStoryboard<SettingsViewController>(), true);
    }
}

}  // namespace korvane
