#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop user gets: both programs, the
# resources where the programs look for them, a valid desktop entry and the icon; then runs the
# installed programs from there with the source tree out of reach.
#
#   tests/app/install_check.sh BUILD-DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
for file in bin/Korvane bin/korvane share/applications/app.korvane.Korvane.desktop \
  share/icons/hicolor/scalable/apps/app.korvane.Korvane.svg \
  share/korvane/resources/metadata.mov share/korvane/resources/intro0.mp4 \
  share/korvane/resources/MenuViewController.ui share/korvane/resources/Main.storyboard/SettingsViewController.ui \
  share/korvane/resources/settingsBtn.svg; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
desktop-file-validate "$prefix/share/applications/app.korvane.Korvane.desktop" || fail "the desktop entry is not valid"

# The installed programs find their own resources: the wallpaper conversion needs the template
# movie, and the application its interface files and images.
home=$(mktemp -d -p "$prefix")
KORVANE_HOME=$home "$prefix/bin/korvane" --version >/dev/null || fail "the installed korvane does not start"
found=$(KORVANE_HOME=$home QT_QPA_PLATFORM=offscreen timeout 20 "$prefix/bin/Korvane" --check-resources) ||
  fail "the installed Korvane does not find its resources"
[[ $found == "resources: $prefix/share/korvane/resources/"* ]] || fail "the installed Korvane reads $found"
echo "install check: $(find "$prefix" -type f | wc -l) files installed under the prefix, all in place"
