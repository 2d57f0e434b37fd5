/*
 * Gives a screen's navigation item a plain back button with an empty title.
 */
#include "shell/navigation/Navigation.h"

#include "platform/ui/BarButtonItem.h"

namespace korvane {

void hideBackButtonTitle(ViewController& screen) {
    screen.navigationItem().setBackBarButtonItem(BarButtonItem::withTitle("", BarButtonItem::Style::plain));
}

}  // namespace korvane
